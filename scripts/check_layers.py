#!/usr/bin/env python3
"""Fails when the kernel's folders include each other in a loop, or a library reaches up.

A folder is the first path component under a library's include root (`geo/src/tiling/...` is
`tiling`). Each `#include "folder/..."` of a kernel source is an edge from its own folder to the
folder named; an edge that closes a cycle, or that names a folder of a library above the
includer's, is printed and the script exits 1. `--edges` prints every edge; `--root DIR` reads
the tree at DIR instead of this project's.
"""
import argparse
import re
import sys
from pathlib import Path

PROJECT_ROOT = Path(__file__).resolve().parent.parent
# Lowest first: a library may include its own folders and those of the libraries it lists.
LIBRARIES = {
    "base": ("base/src", []),
    "geo": ("geo/src", ["base"]),
    "simprep": ("simprep/src", ["geo", "base"]),
    "geodata": ("geodata/src", ["simprep", "geo", "base"]),
    "raster": ("raster/src", ["base"]),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folders(base):
    owner = {}
    for lib, (rel, _) in LIBRARIES.items():
        root = base / rel
        if root.is_dir():
            for d in root.iterdir():
                if d.is_dir():
                    owner[d.name] = lib
    return owner


def edges(base, owner):
    found = {}
    for lib, (rel, _) in LIBRARIES.items():
        root = base / rel
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            src = path.relative_to(root).parts[0]
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                head = target.split("/")[0]
                if "/" not in target or head == src or head not in owner:
                    continue
                found.setdefault((src, head), str(path.relative_to(base)))
    return found


def cycles(graph):
    """Tarjan's strongly connected components, iterative; components of two or more are loops."""
    index, low, on, stack, out, counter = {}, {}, set(), [], [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]; counter[0] += 1
        stack.append(start); on.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]; counter[0] += 1
                    stack.append(nxt); on.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    v = stack.pop(); on.discard(v); comp.append(v)
                    if v == node:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--edges", action="store_true", help="print every folder edge")
    parser.add_argument("--root", type=Path, default=PROJECT_ROOT, help="the tree to read")
    args = parser.parse_args(argv)
    if not any((args.root / rel).is_dir() for rel, _ in LIBRARIES.values()):
        print(f"no kernel library under {args.root}", file=sys.stderr)
        return 2
    owner = folders(args.root)
    found = edges(args.root, owner)
    if args.edges:
        for (a, b), where in sorted(found.items()):
            print(f"{owner[a]}/{a} -> {owner[b]}/{b}  ({where})")
    bad = 0
    for (a, b), where in sorted(found.items()):
        la, lb = owner[a], owner[b]
        if la != lb and lb not in LIBRARIES[la][1]:
            print(f"upward include: {la}/{a} -> {lb}/{b} in {where}")
            bad = 1
    graph = {}
    for a, b in found:
        graph.setdefault(a, set()).add(b)
    for comp in cycles(graph):
        inner = sorted(f"{a} -> {b} ({w})" for (a, b), w in found.items() if a in comp and b in comp)
        print("folder loop: " + ", ".join(comp) + "\n  " + "\n  ".join(inner))
        bad = 1
    if not bad:
        print(f"layers: {len(owner)} folders, {len(found)} edges, no loop, nothing upward")
    return bad


if __name__ == "__main__":
    sys.exit(main())
