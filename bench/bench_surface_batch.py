"""Surface batching against what a Python user would write instead.

1. batch_buildings_by_sensor_estimate of 100,000 box buildings (12 triangles each) against
   orjson.loads, NumPy triangle areas summed per building (np.add.reduceat), a sort by id bytes
   and a Python greedy loop. Target: 3x.
2. batch_buildings in halo mode, 20,000 buildings in batches of 50, against orjson.loads, NumPy
   footprint boxes, one broadcast comparison per batch and orjson.dumps of the manifest. Target: 3x.
3. plan_exact_surface_batches_capped of 400 buildings with max_sensors_per_job 2,000 (many small
   counts) against the same splitting and placing in Python over count_surfaces (the seed
   estimates in Python over orjson input). Both sides run the same count kernel on the same
   scenes, so only the JSON round trips and the per-call work a plan does once can be saved.
   Target: 1.3x.

Run from this folder: ../.venv/bin/python bench_surface_batch.py
"""

import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import orjson  # noqa: E402

import ombrival_core as om  # noqa: E402
from harness import compare  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from surface_batch_reference import counter_over, exact_plan, f32  # noqa: E402

QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
FACES = [i for a, b, c, d in QUADS for i in (a, b, c, a, c, d)]


def box(x0, y0, z0, x1, y1, z1):
    coords = []
    for i in range(8):
        coords += [x1 if i & 1 else x0, y1 if i & 2 else y0, z1 if i & 4 else z0]
    return coords


def boxes(n, seed, spacing=25.0, size=(5, 15), height=(3, 20)):
    rng = np.random.default_rng(seed)
    side = int(np.ceil(np.sqrt(n)))
    out = {}
    for k in range(n):
        x0, y0 = spacing * (k % side), spacing * (k // side)
        w, d, h = rng.uniform(*size), rng.uniform(*size), rng.uniform(*height)
        out[f"b{rng.integers(1 << 40):x}_{k}"] = {"coordinates": [round(v, 3) for v in box(x0, y0, 0, x0 + w, y0 + d, h)],
                                                 "indices": FACES}
    return out


# ---- 1. estimate batches ----------------------------------------------------------------------


def estimate_peer(text, grid, cap):
    doc = orjson.loads(text)
    ids = list(doc)
    coords = [np.asarray(v["coordinates"], dtype=np.float64).reshape(-1, 3) for v in doc.values()]
    tris = [np.asarray(v["indices"], dtype=np.int64).reshape(-1, 3) for v in doc.values()]
    offsets = np.cumsum([0] + [len(c) for c in coords[:-1]])
    allc = np.concatenate(coords)
    allt = np.concatenate([t + o for t, o in zip(tris, offsets)])
    a, b, c = allc[allt[:, 0]], allc[allt[:, 1]], allc[allt[:, 2]]
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)
    starts = np.cumsum([0] + [len(t) for t in tris[:-1]])
    est = np.add.reduceat(area, starts) / (grid * grid)
    order = sorted(range(len(ids)), key=lambda k: ids[k].encode())
    out, cur, s = [], [], 0.0
    for k in order:
        e = float(est[k])
        if cur and s + e > cap:
            out.append(cur)
            cur, s = [], 0.0
        cur.append(ids[k])
        s += e
        if e > cap:
            out.append(cur)
            cur, s = [], 0.0
    if cur:
        out.append(cur)
    return orjson.dumps(out).decode()


def bench_estimates():
    text = json.dumps(boxes(100_000, 1))
    ours = om.batch_buildings_by_sensor_estimate(text, 1.0, 20000.0)
    assert json.loads(ours) == json.loads(estimate_peer(text, 1.0, 20000.0))  # ties aside, same batches
    compare("batch_buildings_by_sensor_estimate: 100,000 buildings",
            lambda: om.batch_buildings_by_sensor_estimate(text, 1.0, 20000.0),
            {"orjson + numpy + sort + loop": lambda: estimate_peer(text, 1.0, 20000.0)},
            repeat=3, target=("orjson + numpy + sort + loop", 3.0))


# ---- 2. ray-tracing batches -------------------------------------------------------------------


def halo_peer(text, size, r):
    doc = orjson.loads(text)
    keys = list(doc)
    mins, maxs = [], []
    for v in doc.values():
        c = np.asarray(v["coordinates"], dtype=np.float64).reshape(-1, 3)
        mins.append(np.nanmin(c[:, :2], axis=0))
        maxs.append(np.nanmax(c[:, :2], axis=0))
    lo, hi = np.array(mins), np.array(maxs)
    batches, sets = [], []
    for s in range(0, len(keys), size):
        blo, bhi = lo[s:s + size].min(axis=0), hi[s:s + size].max(axis=0)
        hit = np.all((lo <= bhi + r) & (blo - r <= hi), axis=1)
        batches.append(keys[s:s + size])
        sets.append([keys[j] for j in np.flatnonzero(hit)])
    return orjson.dumps({"batches": batches, "occluder_sets": sets}).decode()


def bench_halo():
    text = json.dumps(boxes(20_000, 2))
    assert json.loads(om.batch_buildings(text, 50, 30.0)) == json.loads(halo_peer(text, 50, 30.0))
    compare("batch_buildings: 20,000 buildings by 50, halo 30 m",
            lambda: om.batch_buildings(text, 50, 30.0),
            {"orjson + numpy broadcast": lambda: halo_peer(text, 50, 30.0)},
            repeat=3, target=("orjson + numpy broadcast", 3.0))


# ---- 3. exact batches -------------------------------------------------------------------------


def estimate_py(coords, indices, grid):
    p = np.asarray([f32(c) for c in coords], dtype=np.float64).reshape(-1, 3)
    t = np.asarray(indices, dtype=np.int64).reshape(-1, 3)
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    return float(np.sum(0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1))) / (grid * grid)


BUDGET = 2**40


def exact_peer(text, cap):
    geometries = orjson.loads(text)
    seeds = [(k, estimate_py(v["coordinates"], v["indices"], 1.0)) for k, v in geometries.items()]
    count = counter_over(om, geometries, "facades", 1.0, 0.1, BUDGET)
    plan = exact_plan(seeds, count, cap)
    return orjson.dumps([{"building_ids": ids, "sensor_count": n} for ids, n in plan]).decode()


def bench_exact():
    text = json.dumps(boxes(400, 3, spacing=20.0, size=(3, 8), height=(3, 8)))
    ours = om.plan_exact_surface_batches_capped(text, "facades", 1.0, 0.1, BUDGET, max_sensors_per_job=2000)
    assert json.loads(ours) == json.loads(exact_peer(text, 2000))
    print(f"exact plan: {len(json.loads(ours))} batches")
    compare("plan_exact_surface_batches_capped: 400 buildings, max_sensors_per_job 2,000",
            lambda: om.plan_exact_surface_batches_capped(text, "facades", 1.0, 0.1, BUDGET, max_sensors_per_job=2000),
            {"Python over count_surfaces": lambda: exact_peer(text, 2000)},
            repeat=3, target=("Python over count_surfaces", 1.3))


if __name__ == "__main__":
    bench_estimates()
    bench_halo()
    bench_exact()
