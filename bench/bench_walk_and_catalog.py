"""walk_graph_build of the Overture sample tiled 100 times (40,000 segments, about 84 MB) against
orjson + shapely `substring` + numpy + networkx + orjson (target 10x); overture_select_files of
50,000 files (about 15 MB) against orjson + numpy (target 2x); overlay_aoi_intersects_polygon on
a 100,000-vertex outline (about 4 MB) against `shapely.from_geojson` + `intersects` (target 4x)."""

import math
import os
import random
import sys

import networkx as nx
import numpy as np
import orjson
import shapely
from shapely.ops import substring

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from real_data import data_path  # noqa: E402

WALKABLE = {"footway", "path", "pedestrian", "steps", "living_street", "residential", "service",
            "track", "cycleway", "unclassified", "tertiary", "secondary", "primary", "trunk"}
K = 0.017453292519943295


def tiled_overture(times=100):
    seg = orjson.loads(open(data_path("mapdata", "segments.geojson"), "rb").read())
    con = orjson.loads(open(data_path("mapdata", "connectors.geojson"), "rb").read())
    side = int(math.ceil(math.sqrt(times)))
    segs, cons = [], []
    for t in range(times):
        dx, dy = (t % side) * 0.01, (t // side) * 0.01
        for f in seg["features"]:
            g = dict(f)
            g["geometry"] = {"type": "LineString",
                             "coordinates": [[x + dx, y + dy] for x, y in f["geometry"]["coordinates"]]}
            p = dict(f["properties"])
            p["connectors"] = [{"connector_id": f"{t}-{r['connector_id']}", "at": r["at"]}
                               for r in p["connectors"]]
            g["properties"] = p
            segs.append(g)
        for f in con["features"]:
            g = dict(f)
            x, y = f["geometry"]["coordinates"][:2]
            g["id"] = f"{t}-{f['id']}"
            g["geometry"] = {"type": "Point", "coordinates": [x + dx, y + dy]}
            cons.append(g)
    return (orjson.dumps({"type": "FeatureCollection", "features": segs}),
            orjson.dumps({"type": "FeatureCollection", "features": cons}))


def python_walk(seg_bytes, con_bytes, lon0, lat0, speed):
    seg, con = orjson.loads(seg_bytes), orjson.loads(con_bytes)
    lookup = {}
    for f in con["features"]:
        ident = f.get("id")
        g = f.get("geometry") or {}
        if isinstance(ident, str) and ident and g.get("type") == "Point":
            lookup[ident] = g["coordinates"][:2]
    c = math.cos(lat0 * K)
    v = 1000 * speed / 3600
    graph = nx.Graph()
    nodes, edges = {}, []
    for f in seg["features"]:
        p = f.get("properties") or {}
        if p.get("class") not in WALKABLE or (f.get("geometry") or {}).get("type") != "LineString":
            continue
        line = shapely.LineString(f["geometry"]["coordinates"])
        rs = p.get("road_surface")
        surface = rs if isinstance(rs, str) else ""
        refs = sorted((r["connector_id"], float(r.get("at", 0.0))) for r in p.get("connectors", []))
        refs.sort(key=lambda r: r[1])
        for (a, fa), (b, fb) in zip(refs, refs[1:]):
            if a not in lookup or b not in lookup or abs(fb - fa) < 1e-9:
                continue
            piece = substring(line, fa, fb, normalized=True)
            if piece.geom_type != "LineString" or piece.length < 1e-9:
                continue
            xy = shapely.get_coordinates(piece)
            px = ((xy[:, 0] * K - lon0 * K) * 6371000) * c
            py = (xy[:, 1] * K - lat0 * K) * 6371000
            length = float(np.hypot(np.diff(px), np.diff(py)).sum())
            for ident in (a, b):
                if ident not in nodes:
                    lon, lat = lookup[ident]
                    nodes[ident] = {"x": ((lon * K - lon0 * K) * 6371000) * c,
                                    "y": (lat * K - lat0 * K) * 6371000}
            graph.add_edge(a, b)
            edges.append({"from": a, "to": b, "length": length,
                          "travel_time": length / v if v > 0 else 0.0,
                          "road_class": p["class"], "surface": surface,
                          "coordinates": np.column_stack([px, py]).tolist()})
    return orjson.dumps({"nodes": nodes, "edges": edges, "metadata": {
        "edges": len(edges), "distinct_pairs": graph.number_of_edges(),
        "nodes": graph.number_of_nodes()}})


def manifest(n=50000, seed=5):
    rng = random.Random(seed)
    files = []
    for i in range(n):
        w, s = rng.uniform(-180, 178), rng.uniform(-90, 88)
        files.append({"url": f"s3://overturemaps-us-west-2/release/2024-07-22.0/theme=base/type=land_use/part-{i:05d}-6f3c1a2b-c000.zstd.parquet",
                      "key": f"release/2024-07-22.0/theme=base/type=land_use/part-{i:05d}-6f3c1a2b-c000.zstd.parquet",
                      "bbox": [w, s, w + rng.uniform(0.01, 2), s + rng.uniform(0.01, 2)],
                      "num_rows": rng.randrange(1, 10 ** 7), "num_row_groups": rng.randrange(1, 64)})
    return orjson.dumps({"release": "2024-07-22.0", "collection": "base", "files": files})


def python_select(text, w, s, e, n):
    doc = orjson.loads(text)
    files = doc["files"]
    b = np.array([f["bbox"] for f in files], dtype=np.float64)
    keep = (b[:, 0] <= e) & (b[:, 2] >= w) & (b[:, 1] <= n) & (b[:, 3] >= s)
    return [files[i]["url"] for i in np.flatnonzero(keep)]


def outline(vertices=100000):
    # A wobbly star-shaped ring around (2.17, 41.39) with one hole.
    rng = random.Random(11)
    ring = []
    for i in range(vertices):
        a = 2 * math.pi * i / vertices
        r = 0.1 * (1 + 0.3 * math.sin(7 * a) + 0.02 * rng.random())
        ring.append([2.17 + r * math.cos(a), 41.39 + r * math.sin(a)])
    ring.append(ring[0])
    hole = [[2.17 + 0.01 * math.cos(a), 41.39 + 0.01 * math.sin(a)]
            for a in np.linspace(0, 2 * math.pi, 64)]
    hole.append(hole[0])
    return orjson.dumps({"type": "Feature", "properties": {},
                         "geometry": {"type": "Polygon", "coordinates": [ring, hole]}}).decode()


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 3

    seg, con = tiled_overture()
    print(f"walk graph input: {(len(seg) + len(con)) / 1e6:.1f} MB")
    lon0, lat0 = -122.19, 47.613
    compare("walk_graph_build (40,000 segments)",
            lambda: om.walk_graph_build(seg, con, lon0, lat0, 4.8),
            {"orjson+shapely+networkx": lambda: python_walk(seg, con, lon0, lat0, 4.8)},
            repeat=min(repeat, 2), target=("orjson+shapely+networkx", 10))

    text = manifest()
    print(f"manifest: {len(text) / 1e6:.1f} MB")
    box = (2.0, 41.0, 12.0, 49.0)
    assert om.overture_select_files(text, *box) == python_select(text, *box)
    compare("overture_select_files (50,000 files)",
            lambda: om.overture_select_files(text, *box),
            {"orjson+numpy": lambda: python_select(text, *box)},
            repeat=repeat * 3, target=("orjson+numpy", 2))

    poly = outline()
    print(f"outline: {len(poly) / 1e6:.1f} MB")
    aoi = (2.3, 41.3, 2.31, 41.31)  # outside the outline's reach in most directions: a full scan
    peer = lambda: shapely.intersects(shapely.from_geojson(poly), shapely.box(*aoi))
    assert om.overlay_aoi_intersects_polygon(poly, *aoi) == bool(peer())
    compare("overlay_aoi_intersects_polygon (100,000 vertices)",
            lambda: om.overlay_aoi_intersects_polygon(poly, *aoi),
            {"shapely from_geojson+intersects": peer},
            repeat=repeat * 3, target=("shapely from_geojson+intersects", 4))


if __name__ == "__main__":
    main()
