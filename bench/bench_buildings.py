"""Buildings: 100,000 real footprints (the Monaco OSM and Charleston Overture sets, copied onto a
grid of cells) normalised, extruded in one frame and assigned to 10 x 10 rectangles and extruded
per rectangle, against Python peers: shapely + trimesh + json and orjson + numpy + mapbox_earcut
for the extrusion, shapely's STRtree + the earcut route for the tiled call, orjson and a Python
loop for the normalisation; and the tiled call's peak memory beyond its input text.

Run from the repository root: .venv/bin/python bench/bench_buildings.py [--quick]
(--quick: 10,000 footprints and no trimesh peer)."""

import json
import math
import os
import re
import subprocess
import sys

import numpy as np
import orjson

import ombrival_core as om
from harness import best_time, compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from real_data import data_path  # noqa: E402

K = 0.017453292519943295
R = 6371000.0


def polygons_of(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["coordinates"]]
    return geometry["coordinates"]


def grid_document(count):
    """`count` footprints of the two real sets, set copies placed cell by cell (ids made unique)."""
    sets = []
    for path in (("osm", "buildings.geojson"), ("mapdata", "overture_buildings.geojson")):
        features = json.load(open(data_path(*path)))["features"]
        xs = [p[0] for f in features for poly in polygons_of(f["geometry"]) for r in poly for p in r]
        ys = [p[1] for f in features for poly in polygons_of(f["geometry"]) for r in poly for p in r]
        sets.append((features, min(xs), min(ys)))
    out, copy = [], 0
    while len(out) < count:
        features, west, south = sets[copy % 2]
        cell_lon = 7.0 + 0.04 * (copy % 8)
        cell_lat = 43.0 + 0.03 * (copy // 8)
        for f in features:
            if len(out) == count:
                break
            g = f["geometry"]
            moved = [[[[round(p[0] - west + cell_lon, 7), round(p[1] - south + cell_lat, 7)]
                       for p in ring] for ring in poly] for poly in polygons_of(g)]
            props = dict(f["properties"])
            for key in ("source_id", "id"):
                if isinstance(props.get(key), str):
                    props[key] = f"{props[key]}-{copy}"
            out.append({"type": "Feature", "properties": props, "geometry": {
                "type": g["type"], "coordinates": moved if g["type"] == "MultiPolygon" else moved[0]}})
        copy += 1
    return out


# --- Python peers --------------------------------------------------------------------------

def peer_normalize(text):
    doc = orjson.loads(text)

    def number(v):
        if isinstance(v, bool):
            return 1.0 if v else 0.0
        if isinstance(v, (int, float)):
            return float(v)
        if isinstance(v, str):
            try:
                f = float(v.strip())
            except ValueError:
                return None
            return f if math.isfinite(f) else None
        return None

    def integer(v):
        if isinstance(v, bool) or isinstance(v, int):
            return int(v)
        if isinstance(v, float):
            return int(v) if abs(v) < 9.2e18 else None
        if isinstance(v, str) and re.fullmatch(r"[+-]?[0-9]+", v.strip()):
            return int(v)
        return None

    out = []
    for f in doc.get("features") or []:
        g = f.get("geometry") if isinstance(f, dict) else None
        if not g or g.get("type") not in ("Polygon", "MultiPolygon"):
            continue
        p = f.get("properties") or {}
        h = number(p.get("height"))
        sid = p.get("source_id") or p.get("id") or f.get("id")
        out.append({"type": "Feature", "geometry": g, "properties": {
            "height": h if h and h > 0 else 9.0, "min_height": number(p.get("min_height")),
            "num_floors": integer(p.get("num_floors")), "source_id": sid}})
    return orjson.dumps({"type": "FeatureCollection", "features": out})


def footprints(features):
    """(id, height, [rings]) of each normalised feature, ids as the walk gives them."""
    for i, f in enumerate(features):
        p = f["properties"]
        sid = p.get("source_id")
        ident = sid if isinstance(sid, str) and sid else (
            str(sid) if isinstance(sid, (int, float)) and not isinstance(sid, bool) else f"unknown-{i}")
        for poly in polygons_of(f["geometry"]):
            yield ident, p["height"], poly


def earcut_prism(poly, lon0, lat0, height):
    import mapbox_earcut
    rings = []
    for ring in poly:
        r = np.asarray(ring, dtype=np.float64)[:, :2]
        if len(r) > 1 and (r[0] == r[-1]).all():
            r = r[:-1]
        if len(r) >= 3:
            rings.append(r)
    if not rings:
        return None
    xy = np.concatenate(rings)
    xy = np.column_stack((((xy[:, 0] * K - lon0 * K) * R) * math.cos(lat0 * K),
                          (xy[:, 1] * K - lat0 * K) * R))
    ends = np.cumsum([len(r) for r in rings]).astype(np.uint32)
    tris = mapbox_earcut.triangulate_float64(xy, ends).reshape(-1, 3)
    n = len(xy)
    floor = np.column_stack((xy, np.zeros(n)))
    roof = np.column_stack((xy[::-1], np.full(n, height)))
    nxt = np.arange(n) + 1
    start = 0
    for e in ends:
        nxt[e - 1] = start
        start = e
    a, b = xy, xy[nxt]
    walls = np.stack([np.column_stack((a, np.zeros(n))), np.column_stack((b, np.zeros(n))),
                      np.column_stack((a, np.full(n, height))),
                      np.column_stack((b, np.full(n, height)))], axis=1).reshape(-1, 3)
    v = 2 * n + 4 * np.arange(n)[:, None]
    wall_idx = np.hstack([v, v + 1, v + 2, v + 1, v + 3, v + 2]).reshape(-1)
    cap_idx = np.hstack([tris[:, ::-1], 2 * n - 1 - tris]).reshape(-1)
    return np.concatenate((floor, roof, walls)), np.concatenate((cap_idx, wall_idx))


def earcut_meshes(features, lon0, lat0):
    meshes = {}
    for ident, height, poly in footprints(features):
        prism = earcut_prism(poly, lon0, lat0, height)
        if prism is None:
            continue
        entry = meshes.setdefault(ident, [[], [], 0])
        entry[0].append(prism[0])
        entry[1].append(prism[1] + entry[2])
        entry[2] += len(prism[0])
    return {ident: {"mesh_id": i, "coordinates": np.concatenate(e[0]).ravel(),
                    "indices": np.concatenate(e[1]).ravel()}
            for i, (ident, e) in enumerate(meshes.items())}


def peer_earcut(text, lon0, lat0):
    features = orjson.loads(text)["features"]
    return orjson.dumps(earcut_meshes(features, lon0, lat0), option=orjson.OPT_SERIALIZE_NUMPY)


def peer_trimesh(text, lon0, lat0):
    import trimesh
    from shapely.geometry import Polygon
    features = json.loads(text)["features"]
    c = math.cos(lat0 * K)
    meshes = {}
    for ident, height, poly in footprints(features):
        rings = [[(((x * K - lon0 * K) * R) * c, (y * K - lat0 * K) * R) for x, y, *_ in r]
                 for r in poly]
        shape = Polygon(rings[0], rings[1:])
        if shape.is_empty or not shape.is_valid:
            continue
        m = trimesh.creation.extrude_polygon(shape, height)
        entry = meshes.setdefault(ident, {"mesh_id": len(meshes), "coordinates": [], "indices": []})
        base = len(entry["coordinates"]) // 3
        entry["coordinates"] += m.vertices.ravel().tolist()
        entry["indices"] += (m.faces.ravel() + base).tolist()
    return json.dumps(meshes).encode()


def peer_tiles(text, rects):
    from shapely import STRtree, box
    features = orjson.loads(peer_normalize(text))["features"]
    envelopes = []
    for f in features:
        pts = np.array([p[:2] for poly in polygons_of(f["geometry"]) for r in poly for p in r])
        envelopes.append(box(*pts.min(0), *pts.max(0)))
    tree = STRtree(envelopes)
    out = {}
    for rect in rects:
        chosen = sorted(tree.query(box(*rect["bbox"]), predicate="intersects"))
        out[rect["id"]] = earcut_meshes([features[i] for i in chosen], rect["bbox"][0],
                                        rect["bbox"][1])
    return orjson.dumps(out, option=orjson.OPT_SERIALIZE_NUMPY)


# --- memory ----------------------------------------------------------------------------------

MEMORY_CHILD = r"""
import sys
import ombrival_core as om
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
text = open(sys.argv[1], "rb").read()
tiles = open(sys.argv[2], "rb").read()
open("/proc/self/clear_refs", "w").write("5")
before = status("VmRSS:")
out = om.buildings_assign_and_extrude(text, "bench", tiles, 9.0)
peak = status("VmHWM:")
print(len(text), len(out), peak - before)
"""


def main():
    quick = "--quick" in sys.argv
    count = 10_000 if quick else 100_000
    features = grid_document(count)
    text = json.dumps({"type": "FeatureCollection", "features": features},
                      separators=(",", ":"), ensure_ascii=False).encode()
    positions = sum(len(r) for f in features for poly in polygons_of(f["geometry"]) for r in poly)
    print(f"{count:,} footprints, {len(text) / 1e6:.1f} MB, {positions / 1e6:.2f} M positions")
    normalised = om.buildings_normalize(text, "bench")
    norm_features = orjson.loads(normalised)["features"]
    xs = [p[0] for f in norm_features for poly in polygons_of(f["geometry"]) for r in poly for p in r]
    ys = [p[1] for f in norm_features for poly in polygons_of(f["geometry"]) for r in poly for p in r]
    west, south, east, north = min(xs), min(ys), max(xs), max(ys)

    compare("buildings_normalize",
            lambda: om.buildings_normalize(text, "bench"),
            {"orjson + Python loop": lambda: peer_normalize(text)},
            repeat=3, target=("orjson + Python loop", 4))

    peers = {"orjson+numpy+earcut": lambda: peer_earcut(normalised, west, south)}
    if not quick:
        peers["shapely+trimesh+json"] = lambda: peer_trimesh(normalised, west, south)
    ratios = compare("extrude_footprints_to_dotbim (normalised footprints, one frame)",
                     lambda: om.extrude_footprints_to_dotbim(normalised, west, south, 9.0),
                     peers, repeat=1, target=("orjson+numpy+earcut", 6))
    if "shapely+trimesh+json" in ratios:
        r = ratios["shapely+trimesh+json"]
        print(f"  target: at least 25x against shapely+trimesh+json: {'met' if r >= 25 else 'MISSED'}")

    # Footprints sharing one id append to one mesh: the mesh grows geometrically, never moved
    # once per prism (that was quadratic: 7.6 s for these 20,000 triangles).
    same = json.dumps({"features": [
        {"properties": {"source_id": "same"}, "geometry": {"type": "Polygon", "coordinates": [
            [[i * 1e-4, 0], [i * 1e-4 + 1e-5, 0], [i * 1e-4, 1e-5]]]}} for i in range(20_000)]})
    seconds = best_time(lambda: om.extrude_footprints_to_dotbim(same, 0.0, 0.0, 9.0), repeat=3)
    print(f"extrude_footprints_to_dotbim, 20,000 triangles under one id: {seconds * 1e3:.1f} ms")

    rects = []
    for r in range(10):
        for c in range(10):
            rects.append({"id": f"r{r}c{c}", "bbox": [
                west + (east - west) * c / 10, south + (north - south) * r / 10,
                west + (east - west) * (c + 1) / 10, south + (north - south) * (r + 1) / 10]})
    tiles = json.dumps(rects).encode()
    compare("buildings_assign_and_extrude, 10 x 10 rectangles",
            lambda: om.buildings_assign_and_extrude(text, "bench", tiles, 9.0),
            {"STRtree + orjson+numpy+earcut": lambda: peer_tiles(text, rects)},
            repeat=1, target=("STRtree + orjson+numpy+earcut", 8))

    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bench")
    os.makedirs(folder, exist_ok=True)
    fc_path, tiles_path = os.path.join(folder, "buildings.json"), os.path.join(folder, "tiles.json")
    open(fc_path, "wb").write(text)
    open(tiles_path, "wb").write(tiles)
    size_in, size_out, extra = map(int, subprocess.check_output(
        [sys.executable, "-c", MEMORY_CHILD, fc_path, tiles_path]).split())
    limit = size_out + 2 * size_in
    print(f"buildings_assign_and_extrude peak memory beyond the input text: {extra / 1e6:.0f} MB "
          f"(output {size_out / 1e6:.0f} MB, input {size_in / 1e6:.0f} MB; limit output + 2 x input "
          f"= {limit / 1e6:.0f} MB: {'met' if extra <= limit else 'MISSED'})")


if __name__ == "__main__":
    main()
