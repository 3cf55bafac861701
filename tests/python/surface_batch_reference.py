"""Plain-Python models of surface batching, written from the rules: the area estimate, the
estimate batching, the exact batching over any count function, and the ray-tracing batches."""

import json
import math
import re
import struct

INF = math.inf
EXACT_MAX = 250000
EXACT_SEED_BUDGET = 235929.6


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def estimate(coords, indices, grid):
    if not (math.isfinite(grid) and grid > 0):
        return INF
    if not coords or not indices:
        return 0.0
    points = len(coords) // 3
    total = 0.0
    for i in range(0, len(indices), 3):
        tri = indices[i:i + 3]
        if len(tri) < 3 or any(k < 0 or k >= points for k in tri):
            return 0.0
        a, b, c = (coords[3 * k:3 * k + 3] for k in tri)
        ux, uy, uz = b[0] - a[0], b[1] - a[1], b[2] - a[2]
        vx, vy, vz = c[0] - a[0], c[1] - a[1], c[2] - a[2]
        cx = uy * vz - uz * vy
        cy = uz * vx - ux * vz
        cz = ux * vy - uy * vx
        total += 0.5 * math.sqrt(cx * cx + cy * cy + cz * cz)
    if not math.isfinite(total):
        return INF
    return total / (grid * grid)


def id_key(i):
    return i.encode("utf-8")


def greedy(pairs, budget, closes_before, closes_after):
    out, cur, s = [], [], 0.0
    for i, e in sorted(pairs, key=lambda p: id_key(p[0])):
        if cur and closes_before(s, e):
            out.append(cur)
            cur, s = [], 0.0
        cur.append(i)
        if closes_after(e):
            out.append(cur)
            cur, s = [], 0.0
        else:
            s = s + e
    if cur:
        out.append(cur)
    return out


def batch_by_estimate(buildings, grid, cap):
    """buildings: {id: {"coordinates", "indices"}} with valid lists."""
    pairs = [(k, estimate(v["coordinates"], v["indices"], grid)) for k, v in buildings.items()]
    return greedy(pairs, cap, lambda s, e: s + e > cap, lambda e: e > cap)


def exact_policy(cap):
    if cap is None:
        return EXACT_MAX, EXACT_SEED_BUDGET
    return int(cap), (cap / 250000.0) * EXACT_SEED_BUDGET


class OverBudget(Exception):
    def __init__(self, cells, budget):
        super().__init__(cells, budget)
        self.cells, self.budget = cells, budget


BUDGET_TEXT = re.compile(r"surfgrid region grid cells (\d+) exceed work budget (\d+)$")


def counter_over(om, geometries, mode, grid, offset, budget, **kw):
    """A count function over count_surfaces: the ids' meshes as one scene."""
    calls = []

    def count(ids):
        calls.append(list(ids))
        doc = json.dumps({i: geometries[i] for i in ids})
        try:
            return om.count_surfaces(doc, mode, grid, offset, budget, **kw)
        except ValueError as e:
            m = BUDGET_TEXT.match(str(e))
            if m:
                raise OverBudget(int(m.group(1)), int(m.group(2)))
            raise

    count.calls = calls
    return count


def exact_plan(estimates, count, cap=None):
    """estimates: [(id, seed)]; count(ids) -> int or raises OverBudget. Returns [(ids, n)] or
    raises ValueError with the refusal text."""
    target, budget = exact_policy(cap)
    seeds = greedy(estimates, budget, lambda s, e: budget < s + e, lambda e: not e <= budget)
    split = []

    def try_count(ids):
        try:
            return count(ids), None
        except OverBudget as o:
            return None, o

    def split_batch(ids):
        while True:
            n = len(ids)
            c, over = try_count(ids)
            if over is not None:
                if n == 1:
                    raise ValueError(f'building "{ids[0]}" has {over.cells} surfgrid region grid cells, '
                                     f"above the exact-count work budget of {over.budget}")
            elif 1 <= c <= target:
                split.append(("batch", list(ids), c))
                return
            elif n == 1:
                if c > target:
                    raise ValueError(f'building "{ids[0]}" retains {c} surface sensors, above the exact '
                                     f"per-job target of {target}")
                split.append(("empty", list(ids), 0))
                return
            half = n // 2
            split_batch(ids[:half])
            ids = ids[half:]

    for seed in seeds:
        split_batch(seed)
    batches = {k: [e[1], e[2]] for k, e in enumerate(split) if e[0] == "batch"}
    for k, e in enumerate(split):
        if e[0] != "empty":
            continue
        name = e[1][0]
        cands = sorted((abs(j - k), 1 if j > k else 0, j) for j in batches)
        for _, _, j in cands:
            trial = sorted(batches[j][0] + [name], key=id_key)
            c, over = try_count(trial)
            if over is None and 1 <= c <= target:
                batches[j] = [trial, c]
                break
        else:
            raise ValueError(f'building "{name}" has no retained surface sensors at the requested mode and grid size')
    return [(batches[j][0], batches[j][1]) for j in sorted(batches)]


def footprint(coords):
    xs = [x for x in coords[0::3] if x == x]
    ys = [y for y in coords[1::3] if y == y]
    return (min(xs, default=INF), min(ys, default=INF), max(xs, default=-INF), max(ys, default=-INF))


def ray_batches(buildings, size, halo):
    """buildings: [(key, coords)] in document order; the manifest as a dict."""
    size = size or 1
    keys = [k for k, _ in buildings]
    boxes = [footprint(c) for _, c in buildings]
    groups = [list(range(i, min(i + size, len(keys)))) for i in range(0, len(keys), size)]
    out = {"batches": [[keys[m] for m in g] for g in groups], "occluder_sets": None}
    if halo is None:
        return out
    sets = []
    for g in groups:
        bx0 = min((boxes[m][0] for m in g), default=INF)
        by0 = min((boxes[m][1] for m in g), default=INF)
        bx1 = max((boxes[m][2] for m in g), default=-INF)
        by1 = max((boxes[m][3] for m in g), default=-INF)
        sets.append([keys[j] for j, b in enumerate(boxes)
                     if b[0] <= bx1 + halo and bx0 - halo <= b[2] and b[1] <= by1 + halo and by0 - halo <= b[3]])
    out["occluder_sets"] = sets
    return out
