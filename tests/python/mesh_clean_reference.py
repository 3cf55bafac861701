"""A second, deliberately plain implementation of mesh cleaning for small meshes.

Written step by step from the cleaning rules (dicts, sets and Python floats, which are binary64
like the kernel's arithmetic), with none of the kernel's machinery: no adjacency tables, no
partner tables, no counting sorts. The differential test compares the two on random meshes.
"""

import math
import struct


def _bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def _sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _dot(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def _norm(a):
    return math.sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2])


def _normal(P, f):
    return _cross(_sub(P[f[1]], P[f[0]]), _sub(P[f[2]], P[f[0]]))


def _key(a, b):
    return (min(a, b), max(a, b))


def _canonical(f):
    m = f.index(min(f))
    return (f[m], f[(m + 1) % 3], f[(m + 2) % 3])


def _contains(f, a, b):
    return (f[0], f[1]) == (a, b) or (f[1], f[2]) == (a, b) or (f[2], f[0]) == (a, b)


def _flip(f):
    f[1], f[2] = f[2], f[1]


def _face_ranks(P, F):
    order = sorted(range(len(P)), key=lambda i: (_bits(P[i][0] + 0.0), _bits(P[i][1] + 0.0),
                                                  _bits(P[i][2] + 0.0), i))
    vrank = [0] * len(P)
    r = 0
    for n, i in enumerate(order):
        if n and tuple(_bits(v + 0.0) for v in P[i]) != tuple(_bits(v + 0.0) for v in P[order[n - 1]]):
            r += 1
        vrank[i] = r
    keys = []
    for i, f in enumerate(F):
        a = [vrank[c] for c in f]
        lo, mid, hi = sorted(a)
        first = a.index(lo)
        parity = 1 if a[(first + 1) % 3] == mid else 0
        keys.append(((lo, mid, hi, parity), i))
    keys.sort()
    rank = [0] * len(F)
    for p, (_, i) in enumerate(keys):
        rank[i] = p
    coincident = any(keys[p][0][:3] == keys[p - 1][0][:3] for p in range(1, len(keys)))
    return rank, coincident


def _orient(P, F, rank, report):
    runs = {}
    for i, f in enumerate(F):
        if len(set(f)) == 3:
            for e in range(3):
                runs.setdefault(_key(f[e], f[(e + 1) % 3]), []).append(i)
    report["non_manifold_edges"] = sum(1 for r in runs.values() if len(r) > 2)
    report["closed_components"] = report["open_components"] = 0

    parent = list(range(len(F)))

    def find(x):
        while parent[x] != x:
            x = parent[x]
        return x

    for run in runs.values():
        if len(run) == 2:
            a, b = find(run[0]), find(run[1])
            if a != b:
                parent[a] = b
    groups = {}
    for i in range(len(F)):
        groups.setdefault(find(i), []).append(i)
    components = sorted(groups.values(), key=lambda g: g[0])
    for comp in components:
        s = min(range(len(comp)), key=lambda k: rank[comp[k]])
        comp[0], comp[s] = comp[s], comp[0]
    components.sort(key=lambda comp: rank[comp[0]])
    comp_of = {}
    for k, comp in enumerate(components):
        for f in comp:
            comp_of[f] = k

    visited, prop, final = set(), [0] * len(F), [0] * len(F)
    closed, area = [], []
    for k, comp in enumerate(components):
        queue = [comp[0]]
        visited.add(comp[0])
        while queue:
            f = queue.pop(0)
            c = list(F[f])
            found = []
            for e in range(3):
                a, b = c[e], c[(e + 1) % 3]
                run = runs.get(_key(a, b), [])
                if len(run) != 2 or f not in run:
                    continue
                other = run[1] if run[0] == f else run[0]
                if other not in visited:
                    found.append((other, a, b))
            found.sort(key=lambda t: rank[t[0]])
            for g, a, b in found:
                if g in visited:
                    continue
                visited.add(g)
                if _contains(F[g], a, b):
                    _flip(F[g])
                    prop[g] = 1
                queue.append(g)
        flipped = unflipped = 0.0
        for f in comp:
            n = _norm(_normal(P, F[f]))
            if prop[f]:
                flipped += n
            else:
                unflipped += n
        reverse = flipped > unflipped
        is_closed = True
        for f in comp:
            for e in range(3):
                a, b = F[f][e], F[f][(e + 1) % 3]
                mine = [g for g in runs.get(_key(a, b), []) if comp_of[g] == k]
                if len(mine) != 2 or f not in mine or _contains(F[[g for g in mine if g != f][0]], a, b):
                    is_closed = False
                    break
            if not is_closed:
                break
        if not is_closed:
            report["open_components"] += 1
        else:
            report["closed_components"] += 1
            S, W = 0.0, [0.0, 0.0, 0.0]
            lo, hi = [math.inf] * 3, [-math.inf] * 3
            for f in comp:
                p0, p1, p2 = (P[c] for c in F[f])
                n = _norm(_cross(_sub(p1, p0), _sub(p2, p0)))
                S += 3 * n
                for ax in range(3):
                    W[ax] = ((W[ax] + n * p0[ax]) + n * p1[ax]) + n * p2[ax]
                    for q in (p0, p1, p2):
                        lo[ax] = min(lo[ax], q[ax])
                        hi[ax] = max(hi[ax], q[ax])
            centre = tuple(w / S for w in W) if S > 0 else tuple(lo)
            vol = -0.0
            for f in comp:
                p0, p1, p2 = (_sub(P[c], centre) for c in F[f])
                vol += _dot(p0, _cross(p1, p2))
            if abs(vol) > (_norm(_sub(hi, lo)) * (S / 3)) * 1e-9:
                reverse = vol < 0
        closed.append(is_closed)
        area.append(unflipped + flipped)
        for f in comp:
            if reverse:
                _flip(F[f])
            final[f] = prop[f] ^ int(reverse)

    order = sorted(range(len(components)), key=lambda k: (-area[k], not closed[k], k))
    place = {k: n for n, k in enumerate(order)}
    for g in order:
        if closed[g]:
            continue
        best = None
        for z in components[g]:
            zc = F[z]
            for e in range(3):
                h, m = zc[e], zc[(e + 1) % 3]
                run = runs.get(_key(h, m), [])
                if len(run) < 3:
                    continue
                for v in run:
                    G = comp_of[v]
                    if G == g or place[G] >= place[g]:
                        continue
                    a = [c for c in zc if c not in (h, m)]
                    b = [c for c in F[v] if c not in (h, m)]
                    if not a or not b:
                        continue
                    ev = _sub(P[m], P[h])
                    r = _cross(ev, _sub(P[a[0]], P[h]))
                    s = _cross(ev, _sub(P[b[0]], P[h]))
                    L = _norm(r) * _norm(s)
                    if not (L > 0 and _dot(r, s) < 0 and _norm(_cross(r, s)) <= 1e-4 * L):
                        continue
                    if best is None:
                        better = True
                    else:
                        bz, bv = best[0], best[1]
                        bG = comp_of[bv]
                        better = place[G] < place[bG] or (G == bG and (
                            rank[z] < rank[bz] or (z == bz and rank[v] < rank[bv])))
                    if better:
                        best = (z, v, h, m)
        if best is not None and _contains(F[best[1]], best[2], best[3]):
            for f in components[g]:
                _flip(F[f])
                final[f] ^= 1
    return final


def clean_mesh_reference(points, faces):
    """(points, faces, report) as clean_mesh returns them, or ValueError with its text."""
    V = len(points)
    for f in faces:
        for c in f:
            if c >= V:
                raise ValueError(f"index {c} out of range for {V} vertices")
    report = {k: 0 for k in ("vertices_welded", "degenerate_faces_removed", "duplicate_faces_removed",
                             "faces_flipped", "closed_components", "open_components", "non_manifold_edges")}
    first, remap, welded = {}, [], []
    for i, p in enumerate(points):
        if not all(math.isfinite(v) for v in p):
            raise ValueError(f"vertex {i} has a non-finite coordinate")
        k = tuple(0 if v == 0 else _bits(v) for v in p)
        if k not in first:
            first[k] = len(welded)
            welded.append(p)
        remap.append(first[k])
    P = welded
    F = [[remap[c] for c in f] for f in faces]
    report["vertices_welded"] = V - len(P)

    kept, seen = [], set()
    for f in F:
        if len(set(f)) < 3 or _normal(P, f) == (0.0, 0.0, 0.0):
            report["degenerate_faces_removed"] += 1
        elif _canonical(f) in seen:
            report["duplicate_faces_removed"] += 1
        else:
            seen.add(_canonical(f))
            kept.append(f)
    F = kept

    rank, coincident = _face_ranks(P, F)
    flags = _orient(P, F, rank, report)
    while coincident:
        holder, dropped = {}, set()
        for i, f in enumerate(F):
            k = _canonical(f)
            if k not in holder:
                holder[k] = i
            elif flags[holder[k]] == 1 and flags[i] == 0:
                dropped.add(holder[k])
                holder[k] = i
            else:
                dropped.add(i)
        if not dropped:
            break
        report["duplicate_faces_removed"] += len(dropped)
        keep = [i for i in range(len(F)) if i not in dropped]
        F, rank, flags = [F[i] for i in keep], [rank[i] for i in keep], [flags[i] for i in keep]
        again = _orient(P, F, rank, report)
        flags = [a ^ b for a, b in zip(flags, again)]
    report["faces_flipped"] = sum(flags)
    return P, [tuple(f) for f in F], report
