"""The layer functions against their Python peers:
- assign_vegetation_to_tiles, 200,000 trees over 400 tiles, against shapely's STRtree with json
  (target: at least 3x faster);
- merge_tile_layers of 400 tiles (about 50 MB) against json plus a set of json.dumps(sort_keys=True)
  keys (target: at least 3x faster, peak memory growth at most 4x the input);
- dedup_vegetation_features against the same rule in Python (target: at least 3x faster)."""

import json
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import test_layers  # noqa: E402  (its Python merge is the peer)

K = 0.017453292519943295
R = 6371000.0
CONFIG = {"inference_size_m": 512.0, "inference_size_cells": 512, "context_size_m": 768.0,
          "step_m": 512.0, "step_cells": 512, "cell_size_m": 1.0}
SIDE = 20  # 20 x 20 = 400 tiles
EXTENT_DEG = SIDE * 512.0 / (K * R)
POLYGON = {"type": "Polygon", "coordinates": [[[0, 0], [EXTENT_DEG, 0], [EXTENT_DEG, EXTENT_DEG],
                                               [0, EXTENT_DEG], [0, 0]]]}
TILES = [{"row": r, "col": c, "tileId": f"tile-{r}-{c}"} for r in range(SIDE) for c in range(SIDE)]


def trees(n, rng):
    return {f"node/{i}": {"type": "Feature", "properties": {"osmid": i, "height": 12.5},
                          "geometry": {"type": "Point",
                                       "coordinates": [rng.uniform(0, EXTENT_DEG),
                                                       rng.uniform(0, EXTENT_DEG)]}}
            for i in range(n)}


def python_assign(veg_json, tiles_json, polygon_json, config_json):
    import shapely
    veg = json.loads(veg_json)
    tiles = json.loads(tiles_json)
    poly = json.loads(polygon_json)
    cfg = json.loads(config_json)
    ring = poly["coordinates"][0]
    lon0 = min(p[0] for p in ring)
    lat0 = min(p[1] for p in ring)
    m = (cfg["context_size_m"] - cfg["inference_size_m"]) * 0.5
    step, inf = cfg["step_m"], cfg["inference_size_m"]
    boxes = []
    for t in tiles:
        cx = (t["col"] + 0.5) * step - 0.5 * inf
        cy = (t["row"] + 0.5) * step - 0.5 * inf
        boxes.append(shapely.box(cx - m, cy - m, inf + cx + m, inf + cy + m))
    tree = shapely.STRtree(boxes)
    keys = list(veg)
    xs, ys = [], []
    cos0 = math.cos(lat0 * K)
    for k in keys:
        lon, lat = veg[k]["geometry"]["coordinates"][:2]
        xs.append((lon * K - lon0 * K) * R * cos0)
        ys.append((lat * K - lat0 * K) * R)
    points = shapely.points(xs, ys)
    pairs = tree.query(points, predicate="within")
    out = {t["tileId"]: {} for t in sorted(tiles, key=lambda t: t["tileId"])}
    for pi, bi in sorted(zip(pairs[0].tolist(), pairs[1].tolist())):
        out[tiles[bi]["tileId"]][keys[pi]] = veg[keys[pi]]
    return json.dumps(out, separators=(",", ":"))


def layer_tiles(target_bytes, rng):
    """Per-tile layer documents whose features repeat across neighbouring tiles."""
    pool = []
    for i in range(30000):
        x, y = rng.uniform(0, 0.1), rng.uniform(0, 0.1)
        ring = [[x + rng.uniform(0, 1e-3), y + rng.uniform(0, 1e-3)] for _ in range(8)]
        pool.append({"type": "Feature", "properties": {"id": i, "kind": "road"},
                     "geometry": {"type": "Polygon", "coordinates": [ring + [ring[0]]]}})
    per_tile = max(1, int(target_bytes / 400 / 450))
    tiles = []
    for t in range(400):
        layers = {}
        for name in ("asphalt", "water", "soil"):
            start = rng.randrange(len(pool))
            layers[name] = {"type": "FeatureCollection",
                            "features": [pool[(start + j) % len(pool)] for j in range(per_tile // 3)]}
        tiles.append(layers if t % 50 else None)
    return json.dumps(tiles)


def python_merge(doc):
    """The tests' merge of per-tile layers, on the document text, written compact."""
    return json.dumps(test_layers.python_merge(json.loads(doc)), separators=(",", ":")).encode()


def peak_growth(doc):
    """Peak resident-set growth during one merge_tile_layers call, in a fresh process (Linux)."""
    with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
        f.write(doc.encode())
    code = f"""
import ombrival_core as om
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
doc = open({f.name!r}, "rb").read()
open("/proc/self/clear_refs", "w").write("5")
before = status("VmRSS:")
om.merge_tile_layers(doc)
print(status("VmHWM:") - before)
"""
    try:
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
    finally:
        os.unlink(f.name)
    return int(out.stdout)


def python_dedup(doc):
    def truthy(v):
        return bool(v)

    def text(v):
        if isinstance(v, str):
            return v
        if isinstance(v, bool):
            return "True" if v else "False"
        return json.dumps(v, separators=(",", ":"))

    out = {}
    for entry in json.loads(doc):
        if not isinstance(entry, dict) or not isinstance(entry.get("features"), list):
            continue
        for f in entry["features"]:
            if not isinstance(f, dict):
                continue
            key = None
            if f.get("id") is not None:
                key = text(f["id"])
            elif isinstance(f.get("properties"), dict):
                p = f["properties"]
                v = p.get("osmid") if truthy(p.get("osmid")) else p.get("@id")
                if v is not None:
                    key = text(v)
            if key is None and isinstance(f.get("geometry"), dict):
                c = f["geometry"].get("coordinates")
                if f["geometry"].get("type") == "Point" and isinstance(c, list) and len(c) >= 2:
                    r = [math.copysign(math.floor(abs(v * 1e6) + 0.5), v) / 1e6 for v in c[:2]]
                    key = ",".join(np.format_float_positional(v, trim="-") for v in r)
            if key is not None and key not in out:
                out[key] = f
    return json.dumps(out, separators=(",", ":"))


def main():
    rng = random.Random(1)
    veg = json.dumps(trees(200_000, rng))
    args = (veg, json.dumps(TILES), json.dumps(POLYGON), json.dumps(CONFIG))
    assert json.loads(om.assign_vegetation_to_tiles(*args)) == json.loads(python_assign(*args))
    compare(f"assign_vegetation_to_tiles: 200,000 trees over 400 tiles ({len(veg) / 1e6:.1f} MB)",
            lambda: om.assign_vegetation_to_tiles(*args),
            {"shapely STRtree + json": lambda: python_assign(*args)}, repeat=3,
            target=("shapely STRtree + json", 3.0))

    doc = layer_tiles(50_000_000, rng)
    assert json.loads(om.merge_tile_layers(doc)) == json.loads(python_merge(doc))
    compare(f"merge_tile_layers: 400 tiles, {len(doc) / 1e6:.1f} MB",
            lambda: om.merge_tile_layers(doc),
            {"json + sort_keys set": lambda: python_merge(doc)}, repeat=3,
            target=("json + sort_keys set", 3.0))
    grown = peak_growth(doc)
    print(f"  peak memory growth {grown / 1e6:.1f} MB = {grown / len(doc):.2f}x the input "
          f"(target at most 4x: {'met' if grown <= 4 * len(doc) else 'MISSED'})")

    entries = []
    features = list(json.loads(veg).values())
    for t in range(400):
        start = rng.randrange(len(features))
        chunk = [dict(f) for f in features[start:start + 1500]]
        for f in chunk[::2]:
            f["properties"] = {}
        entries.append({"type": "FeatureCollection", "features": chunk})
    dedup_doc = json.dumps(entries)
    assert json.loads(om.dedup_vegetation_features(dedup_doc)) == json.loads(python_dedup(dedup_doc))
    compare(f"dedup_vegetation_features: 400 tiles, {len(dedup_doc) / 1e6:.1f} MB",
            lambda: om.dedup_vegetation_features(dedup_doc),
            {"Python": lambda: python_dedup(dedup_doc)}, repeat=3, target=("Python", 3.0))


if __name__ == "__main__":
    main()
