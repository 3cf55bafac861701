#!/usr/bin/env python3
"""Fails when a kernel source declares an abseil hash table of its own.

abseil's hash tables (flat or node, map or set) break when a growth's allocation fails, so the
kernel uses `flat_table::Map` and `flat_table::Set` (geo/src/flat_table/growth_safe_table.h), the
one file that may name them. Every other line that names one (or includes its header) under the
kernel libraries and the bindings is printed, and the script exits 1. `--root DIR` reads the tree
at DIR instead of this project's.
"""
import argparse
import re
import sys
from pathlib import Path

PROJECT_ROOT = Path(__file__).resolve().parent.parent
SOURCES = ("base/src", "geo/src", "simprep/src", "geodata/src", "raster/src", "bindings/python/src")
OWNER = Path("geo/src/flat_table/growth_safe_table.h")
RAW_TABLE = re.compile(r"\b(?:flat|node)_hash_(?:map|set)\b|\braw_hash_(?:set|map)\b")


def offences(root):
    found = []
    for rel in SOURCES:
        base = root / rel
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".cc", ".hpp") or not path.is_file():
                continue
            if path.relative_to(root) == OWNER:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if RAW_TABLE.search(line):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=PROJECT_ROOT, help="the tree to read")
    args = parser.parse_args(argv)
    if not (args.root / OWNER).is_file():
        print(f"no {OWNER} under {args.root}", file=sys.stderr)
        return 2
    found = offences(args.root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} line(s) name an abseil hash table: use flat_table::Map or flat_table::Set "
              f"({OWNER})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
