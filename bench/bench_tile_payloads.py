"""Whole tile payloads and facade ownership against their Python peers:
- compose_tile_payloads of 400 tiles with 50,000 buildings, 100,000 trees, two ground layers and a
  200,000-triangle terrain, against the same policies written in Python with json and numpy
  (target: at least 3x faster);
- partition_facade_core_context_f64 of 100,000 meshes against numpy minimum/maximum.reduceat
  (target: at least 2x faster); the JSON route against json plus Python (target: at least 3x)."""

import json
import math
import random

import numpy as np

import ombrival_core as om
from harness import compare

K = 0.017453292519943295
R = 6371000.0
SIDE = 20  # 20 x 20 = 400 tiles, solar preset: 512 m tiles, 128 m of context on every side
STEP, SIZE, HALF = 512.0, 512.0, 128.0
EXTENT_M = SIDE * STEP
EXTENT_DEG = EXTENT_M / (K * R)
POLYGON = {"type": "Polygon", "coordinates": [[[0, 0], [EXTENT_DEG, 0], [EXTENT_DEG, EXTENT_DEG],
                                               [0, EXTENT_DEG], [0, 0]]]}
TILES = [{"row": r, "col": c, "tileId": f"tile-{r:02d}-{c:02d}"}
         for r in range(SIDE) for c in range(SIDE)]


def area_inputs(rng):
    buildings = {}
    for i in range(50_000):
        x, y = rng.uniform(0, EXTENT_M - 30), rng.uniform(0, EXTENT_M - 30)
        w, d, h = rng.uniform(5, 30), rng.uniform(5, 30), rng.uniform(3, 40)
        buildings[f"b{i}"] = {"coordinates": [x, y, 0, x + w, y, 0, x + w, y + d, h, x, y + d, h],
                              "height": h}
    trees = {f"node/{i}": {"type": "Feature", "properties": {"height": 9.5},
                           "geometry": {"type": "Point",
                                        "coordinates": [rng.uniform(0, EXTENT_DEG),
                                                        rng.uniform(0, EXTENT_DEG)]}}
             for i in range(100_000)}
    layers = {}
    for name in ("asphalt", "water"):
        feats = []
        for _ in range(5_000):
            lon, lat = rng.uniform(0, EXTENT_DEG), rng.uniform(0, EXTENT_DEG)
            d = 40 / (K * R)
            feats.append({"type": "Feature", "properties": {},
                          "geometry": {"type": "Polygon", "coordinates": [[
                              [lon, lat], [lon + d, lat], [lon + d, lat + d], [lon, lat + d],
                              [lon, lat]]]}})
        layers[name] = {"type": "FeatureCollection", "features": feats}
    n = 317  # 316 x 316 x 2 = 199,712 triangles
    xs = np.linspace(0, EXTENT_M, n)
    gx, gy = np.meshgrid(xs, xs)
    gz = np.sin(gx / 500) * 5
    coords = np.stack([gx.ravel(), gy.ravel(), gz.ravel()], axis=1).ravel()
    i = np.arange(n - 1)
    a = (i[:, None] * n + i[None, :]).ravel()
    tri = np.stack([a, a + 1, a + n, a + 1, a + n + 1, a + n], axis=1).ravel()
    terrain = {"dem": {"coordinates": coords.tolist(), "indices": tri.tolist()}}
    return [{"key": "buildings", "kind": "buildings", "data": buildings},
            {"key": "trees", "kind": "vegetation", "data": trees},
            {"key": "ground", "kind": "ground-materials", "data": layers},
            {"key": "terrain", "kind": "terrain", "data": terrain}]


def python_compose(categories_json, tiles_json, polygon_json):
    """The four policies in Python: grid candidates and box tests per item, numpy for terrain."""
    cats = json.loads(categories_json)
    tiles = json.loads(tiles_json)
    poly = json.loads(polygon_json)
    ring = poly["coordinates"][0]
    lon0, lat0 = min(p[0] for p in ring), min(p[1] for p in ring)
    cos0 = math.cos(lat0 * K)
    sws = [((t["col"] + 0.5) * STEP - SIZE / 2, (t["row"] + 0.5) * STEP - SIZE / 2) for t in tiles]
    at = {(t["row"], t["col"]): i for i, t in enumerate(tiles)}
    out = {t["tileId"]: {} for t in tiles}
    solids = [None] * len(tiles)

    def candidates(x0, x1, y0, y1):
        c0, c1 = max(int((x0 - HALF) // STEP) - 1, 0), int((x1 + HALF) // STEP) + 1
        r0, r1 = max(int((y0 - HALF) // STEP) - 1, 0), int((y1 + HALF) // STEP) + 1
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                i = at.get((r, c))
                if i is not None:
                    sx, sy = sws[i]
                    if x0 < sx + SIZE + HALF and x1 > sx - HALF and y0 < sy + SIZE + HALF and y1 > sy - HALF:
                        yield i

    def project(lon, lat):
        return (lon * K - lon0 * K) * R * cos0, (lat * K - lat0 * K) * R

    for cat in cats:
        share = [dict() for _ in tiles]
        if cat["kind"] == "buildings":
            for key, b in cat["data"].items():
                c = b["coordinates"]
                xs, ys = c[0::3], c[1::3]
                x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
                for i in candidates(x0, x1, y0, y1):
                    sx, sy = sws[i]
                    moved = [v - sx if k % 3 == 0 else v - sy if k % 3 == 1 else float(v)
                             for k, v in enumerate(c)]
                    share[i][key] = {**b, "coordinates": moved}
                    box = (x0, y0, x1, y1)
                    s = solids[i]
                    solids[i] = box if s is None else (min(s[0], x0), min(s[1], y0),
                                                       max(s[2], x1), max(s[3], y1))
        elif cat["kind"] == "vegetation":
            for key, f in cat["data"].items():
                x, y = project(*f["geometry"]["coordinates"][:2])
                for i in candidates(x, x, y, y):
                    share[i][key] = f
        elif cat["kind"] == "ground-materials":
            for name, fc in cat["data"].items():
                for f in fc["features"]:
                    pts = [project(*p) for p in f["geometry"]["coordinates"][0]]
                    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
                    for i in candidates(min(xs), max(xs), min(ys), max(ys)):
                        layer = share[i].setdefault(name, {"type": "FeatureCollection",
                                                           "features": []})
                        layer["features"].append({**f, "properties": {**f["properties"],
                                                                      "material": name}})
        for i, t in enumerate(tiles):
            out[t["tileId"]][cat["key"]] = share[i]
    for cat in cats:
        if cat["kind"] != "terrain":
            continue
        for key, mesh in cat["data"].items():
            xyz = np.asarray(mesh["coordinates"], dtype=np.float64).reshape(-1, 3)
            tri = np.asarray(mesh["indices"], dtype=np.int64).reshape(-1, 3)
            tx, ty = xyz[tri, 0], xyz[tri, 1]
            lo_x, hi_x, lo_y, hi_y = tx.min(1), tx.max(1), ty.min(1), ty.max(1)
            for i, t in enumerate(tiles):
                sx, sy = sws[i]
                reach = HALF + 20
                w = [sx - reach, sy - reach, sx + SIZE + reach, sy + SIZE + reach]
                if solids[i]:
                    s = solids[i]
                    w = [min(w[0], s[0] - 20), min(w[1], s[1] - 20), max(w[2], s[2] + 20),
                         max(w[3], s[3] + 20)]
                keep = (lo_x <= w[2]) & (lo_y <= w[3]) & (hi_x >= w[0]) & (hi_y >= w[1])
                mine = tri[keep]
                used, inverse = np.unique(mine, return_inverse=True)
                moved = xyz[used] - np.array([sx, sy, 0.0])
                out[t["tileId"]].setdefault(cat["key"], {})[key] = {
                    "coordinates": moved.ravel().tolist(), "indices": inverse.tolist()}
    return json.dumps({k: out[k] for k in sorted(out)}, separators=(",", ":"))


def facade_inputs(rng, n=100_000):
    ids, runs = [], []
    for i in range(n):
        x, y = rng.uniform(-100, 620), rng.uniform(-100, 620)
        w, d = rng.uniform(4, 30), rng.uniform(4, 30)
        ids.append(f"bldg-{i}")
        runs.append([x, y, 0, x + w, y, 0, x + w, y + d, 12, x, y + d, 12, x, y, 12, x + w, y, 12])
    return ids, runs


def numpy_partition(ids, flat, offsets, core, nominal):
    starts = offsets[:-1]
    x, y = flat[0::3], flat[1::3]
    first = starts // 3
    min_x, max_x = np.minimum.reduceat(x, first), np.maximum.reduceat(x, first)
    min_y, max_y = np.minimum.reduceat(y, first), np.maximum.reduceat(y, first)
    cx, cy = (min_x + max_x) * 0.5, (min_y + max_y) * 0.5
    in_core = (cx >= 0) & (cx < core[0]) & (cy >= 0) & (cy < core[1])
    in_nominal = (cx >= 0) & (cx < nominal[0]) & (cy >= 0) & (cy < nominal[1])
    ids_arr = np.asarray(ids, dtype=object)
    return json.dumps({"core": ids_arr[in_core].tolist(), "context": ids_arr[~in_core].tolist(),
                       "shrink_band": ids_arr[~in_core & in_nominal].tolist(), "packed": []},
                      separators=(",", ":"))


def python_partition_json(text, core, nominal):
    meshes = json.loads(text)
    out = {"core": [], "context": [], "shrink_band": [], "packed": []}
    for mid, mesh in meshes.items():
        c = mesh["coordinates"]
        xs, ys = c[0::3], c[1::3]
        cx, cy = (min(xs) + max(xs)) * 0.5, (min(ys) + max(ys)) * 0.5
        if 0 <= cx < core[0] and 0 <= cy < core[1]:
            out["core"].append(mid)
        else:
            out["context"].append(mid)
            if 0 <= cx < nominal[0] and 0 <= cy < nominal[1]:
                out["shrink_band"].append(mid)
    return json.dumps(out, separators=(",", ":"))


def main():
    rng = random.Random(7)
    categories = json.dumps(area_inputs(rng))
    tiles, polygon = json.dumps(TILES), json.dumps(POLYGON)
    print(f"categories: {len(categories) / 1e6:.1f} MB")
    compare("compose_tile_payloads, 400 tiles",
            lambda: om.compose_tile_payloads(categories, tiles, polygon, "irradiance"),
            {"python + json + numpy": lambda: python_compose(categories, tiles, polygon)},
            repeat=2, target=("python + json + numpy", 3.0))

    ids, runs = facade_inputs(rng)
    flat = np.asarray([v for r in runs for v in r], dtype="<f8")
    offsets = np.concatenate([[0], np.cumsum([len(r) for r in runs])]).astype(np.int64)
    data, offset_list = flat.tobytes(), offsets.tolist()
    core, nominal = (510.0, 512.0), (512.0, 512.0)
    ours = om.partition_facade_core_context_f64(ids, data, offset_list, *core, *nominal)
    assert json.loads(ours) == json.loads(numpy_partition(ids, flat, offsets, core, nominal))
    compare("partition_facade_core_context_f64, 100,000 meshes",
            lambda: om.partition_facade_core_context_f64(ids, data, offset_list, *core, *nominal),
            {"numpy reduceat": lambda: numpy_partition(ids, flat, offsets, core, nominal)},
            target=("numpy reduceat", 2.0))
    text = json.dumps({i: {"coordinates": r} for i, r in zip(ids, runs)})
    assert om.partition_facade_core_context(text, *core, *nominal) == ours
    compare("partition_facade_core_context (JSON), 100,000 meshes",
            lambda: om.partition_facade_core_context(text, *core, *nominal),
            {"json + python": lambda: python_partition_json(text, core, nominal)},
            target=("json + python", 3.0))


if __name__ == "__main__":
    main()
