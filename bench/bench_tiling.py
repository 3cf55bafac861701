"""Area tiling against shapely: the polygon verdict of a 100,000-vertex star against json + is_valid,
a 15,000-cell grid over a 1,000-vertex polygon against prepared intersects + uuid5 + json, and
building assignment of 100,000 buildings to 400 tiles against json + numpy + STRtree."""

import json
import math
import random
import uuid

import numpy as np
import shapely
from shapely.geometry import Polygon, box, shape
from shapely.prepared import prep

import ombrival_core as om
from harness import compare

K = 0.017453292519943295
D = 57.29577951308232
NAMESPACE = uuid.uuid5(uuid.NAMESPACE_DNS, "tiles.ombrival.invalid")


def star(n, lon0, lat0, r_out, r_in):
    ring = []
    for k in range(n):
        a = 2 * math.pi * k / n
        r = r_out if k % 2 else r_in
        ring.append([lon0 + r * math.cos(a), lat0 + r * math.sin(a)])
    return ring + [ring[0]]


def polygon_text(ring):
    return json.dumps({"type": "Polygon", "coordinates": [ring]})


def shapely_verdict(text):
    return shape(json.loads(text)).is_valid


def shapely_grid(text, step=256.0):
    ring = json.loads(text)["coordinates"][0]
    poly = prep(Polygon(ring))
    lats = [p[1] for p in ring]
    lons = [p[0] for p in ring]
    lat0, lon0 = min(lats), min(lons)
    dlat = step / 6371000.0 * D
    scale = math.cos(lat0 * K) * 6371000.0
    dlon = step / scale * D
    h = 256 / scale * D
    rows = max(math.ceil((max(lats) - lat0) / dlat), 1)
    cols = max(math.ceil((max(lons) - lon0) / dlon), 1)
    name = ";".join(f"{la:.5f},{lo:.5f}" for lo, la in ring[:-1])
    grid = []
    for r in range(rows):
        lat_c = (r + 0.5) * dlat + lat0
        row = []
        for c in range(cols):
            lon_c = (c + 0.5) * dlon + lon0
            touches = poly.intersects(box(lon_c - h, lat_c - 0.0023022633111519503, lon_c + h,
                                          lat_c + 0.0023022633111519503))
            row.append({"tileId": str(uuid.uuid5(NAMESPACE, f"{name}:{r}:{c}")), "empty": not touches,
                        "centroid": {"latitude": lat_c, "longitude": lon_c}, "size": {"x": 512.0, "y": 512.0}})
        grid.append(row)
    return json.dumps({"ok": True, "tiles": grid}, separators=(",", ":"))


def buildings(n, extent, seed=2):
    rng = random.Random(seed)
    out = {}
    for k in range(n):
        x, y = rng.uniform(0, extent), rng.uniform(0, extent)
        w, d, h = rng.uniform(5, 40), rng.uniform(5, 40), rng.uniform(3, 60)
        out[f"building-{k}"] = {"height": h, "source_id": k, "coordinates": [
            x, y, 0.0, x + w, y, 0.0, x + w, y + d, 0.0, x, y + d, 0.0,
            x, y, h, x + w, y, h, x + w, y + d, h, x, y + d, h]}
    return json.dumps(out)


def shapely_assign(buildings_text, tiles_text):
    data = json.loads(buildings_text)
    tiles = json.loads(tiles_text)
    step, m = 512.0, 128.0
    offsets = [((t["col"] + 0.5) * step - 256.0, (t["row"] + 0.5) * step - 256.0) for t in tiles]
    tree = shapely.STRtree([box(x - m, y - m, x + 512.0 + m, y + 512.0 + m) for x, y in offsets])
    keys = list(data)
    coords = [np.asarray(data[k]["coordinates"], dtype=float).reshape(-1, 3) for k in keys]
    lo = np.array([c[:, :2].min(axis=0) for c in coords])
    hi = np.array([c[:, :2].max(axis=0) for c in coords])
    src, dst = tree.query(shapely.box(lo[:, 0], lo[:, 1], hi[:, 0], hi[:, 1]), predicate="intersects")
    out = {t["tileId"]: {} for t in tiles}
    for b, t in zip(src.tolist(), dst.tolist()):
        x, y = offsets[t]
        # the open test: touching edges are not a meet
        if not (lo[b, 0] < x + 512.0 + m and hi[b, 0] > x - m and lo[b, 1] < y + 512.0 + m and hi[b, 1] > y - m):
            continue
        shifted = coords[b] - (x, y, 0.0)
        out[tiles[t]["tileId"]][keys[b]] = {**data[keys[b]], "coordinates": shifted.ravel().tolist()}
    return json.dumps({k: out[k] for k in sorted(out)}, separators=(",", ":"))


def main():
    big = polygon_text(star(100_000, 13.4, 52.5, 0.05, 0.02))
    assert json.loads(om.validate_polygon(big))["ok"] is True
    compare("validate_polygon, 100,000-vertex star ring",
            lambda: om.validate_polygon(big),
            {"json + shapely is_valid": lambda: shapely_verdict(big)},
            repeat=3, target=("json + shapely is_valid", 2))

    text = polygon_text(star(1_000, 13.4, 52.5, 0.18, 0.155))
    out = json.loads(om.generate_tiles_for_polygon(text, None, 20_000))
    cells = sum(len(r) for r in out["tiles"])
    assert json.loads(shapely_grid(text))["tiles"][5][5]["tileId"] == out["tiles"][5][5]["tileId"]
    compare(f"generate_tiles_for_polygon, {cells:,} cells, 1,000-vertex polygon",
            lambda: om.generate_tiles_for_polygon(text, None, 20_000),
            {"prepared intersects + uuid5 + json": lambda: shapely_grid(text)},
            repeat=3, target=("prepared intersects + uuid5 + json", 2))

    b = buildings(100_000, 20 * 512.0)
    tiles = json.dumps([{"row": r, "col": c, "tileId": str(uuid.uuid5(NAMESPACE, f"{r}:{c}"))}
                        for r in range(20) for c in range(20)])
    assert json.loads(om.assign_buildings_to_tiles(b, tiles, "solar")) == json.loads(shapely_assign(b, tiles))
    compare("assign_buildings_to_tiles, 100,000 buildings, 400 tiles",
            lambda: om.assign_buildings_to_tiles(b, tiles, "solar"),
            {"json + numpy + STRtree": lambda: shapely_assign(b, tiles)},
            repeat=3, target=("json + numpy + STRtree", 3))


if __name__ == "__main__":
    main()
