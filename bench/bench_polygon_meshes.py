"""Polygon layers to meshes against json + numpy + mapbox_earcut + json; one square with many
square holes (20,000 against the peer, and the growth from 2,500 to 20,000); the triangulator
alone (test hooks) against mapbox_earcut on a long ring with holes and on a ring of random
vertices; footprint extrusion (test hooks) against trimesh."""

import json
import math
import random

import mapbox_earcut
import numpy as np

import ombrival_core as om
from harness import best_time, compare, load_hooks

K = 0.017453292519943295
R = 6371000.0


def layers_document(polygons, seed=2):
    rng = random.Random(seed)
    features = []
    for _ in range(polygons):
        lon, lat = rng.uniform(16.0, 16.5), rng.uniform(48.0, 48.5)
        n = rng.randrange(6, 14)
        ring = []
        for i in range(n):
            a = 2 * math.pi * i / n
            r = rng.uniform(0.0002, 0.0004)
            ring.append([round(lon + r * math.cos(a), 7), round(lat + r * math.sin(a), 7)])
        ring.append(ring[0])
        features.append({"type": "Feature", "properties": {},
                         "geometry": {"type": "Polygon", "coordinates": [ring]}})
    return json.dumps({"buildings": {"type": "FeatureCollection", "features": features}})


def python_peer(text):
    doc = json.loads(text)
    pts = [p for layer in doc.values() for f in layer["features"]
           for ring in f["geometry"]["coordinates"] for p in ring]
    a = np.array(pts)
    lon0, lat0 = a[:, 0].min(), a[:, 1].min()
    out = {}
    for key, layer in doc.items():
        meshes = []
        for f in layer["features"]:
            rings = f["geometry"]["coordinates"]
            xy = np.array([p[:2] for ring in rings for p in ring])
            x = ((xy[:, 0] * K) - lon0 * K) * R * math.cos(lat0 * K)
            y = ((xy[:, 1] * K) - lat0 * K) * R
            verts = np.column_stack([x, y])
            ends = np.cumsum([len(r) for r in rings]).astype(np.uint32)
            tri = mapbox_earcut.triangulate_float64(verts, ends)
            meshes.append({"mesh_id": 0,
                           "coordinates": np.column_stack([x, y, np.zeros_like(x)]).ravel().tolist(),
                           "indices": tri.tolist()})
        out[key] = meshes
    return json.dumps(out, separators=(",", ":"))


def big_ring_with_holes(n=100_000, holes=100, seed=4):
    rng = random.Random(seed)
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        r = 1000 * (0.9 + 0.1 * rng.random())
        pts.append((r * math.cos(a), r * math.sin(a)))
    ends = [n]
    side = int(math.sqrt(holes))
    for gi in range(side):
        for gj in range(side):
            cx, cy = -540 + gi * 120, -540 + gj * 120
            for k in range(20):
                a = -2 * math.pi * k / 20
                r = 40 * (0.7 + 0.3 * rng.random())
                pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
            ends.append(len(pts))
    return np.array(pts, dtype="<f8"), ends


def square_holes_document(holes, lon=16.3, lat=48.2, cell=1e-4):
    """One square with a lattice of square holes (clockwise, closed as GeoJSON rings are)."""
    def ring(x, y, w, ccw=True):
        r = [[x, y], [x + w, y], [x + w, y + w], [x, y + w]]
        if not ccw:
            r.reverse()
        return r + [r[0]]

    side = math.ceil(math.sqrt(holes))
    rings = [ring(lon, lat, side * cell)]
    for k in range(holes):
        i, j = divmod(k, side)
        rings.append(ring(lon + (i + 0.25) * cell, lat + (j + 0.25) * cell, 0.5 * cell, ccw=False))
    feature = {"type": "Feature", "properties": {},
               "geometry": {"type": "Polygon", "coordinates": rings}}
    return json.dumps({"block": {"type": "FeatureCollection", "features": [feature]}})


def random_ring(n=40_000, seed=5):
    rng = random.Random(seed)
    return np.array([(rng.random(), rng.random()) for _ in range(n)], dtype="<f8")


def holes_lines():
    text = square_holes_document(20_000)
    compare(f"geojson_layers_to_dotbim, one square with 20,000 square holes ({len(text) / 1e6:.1f} MB)",
            lambda: om.geojson_layers_to_dotbim(text),
            {"json + numpy + mapbox_earcut + json": lambda: python_peer(text)},
            repeat=2, target=("json + numpy + mapbox_earcut + json", 3))
    times = {h: best_time(lambda h=h, t=square_holes_document(h): om.geojson_layers_to_dotbim(t),
                          repeat=3)
             for h in (2_500, 5_000, 10_000, 20_000)}
    print("geojson_layers_to_dotbim, square holes: " +
          ", ".join(f"{h:,}: {t * 1e3:.1f} ms" for h, t in times.items()))
    per_doubling = (times[20_000] / times[2_500]) ** (1 / 3)
    print(f"  growth per doubling of the holes, 2,500 to 20,000: {per_doubling:.2f}x (target at most "
          f"2.5: {'met' if per_doubling <= 2.5 else 'MISSED'})")


def main():
    holes_lines()
    text = layers_document(100_000)
    compare(f"geojson_layers_to_dotbim, {len(text) / 1e6:.1f} MB, 100,000 polygons",
            lambda: om.geojson_layers_to_dotbim(text),
            {"json + numpy + mapbox_earcut + json": lambda: python_peer(text)},
            repeat=3, target=("json + numpy + mapbox_earcut + json", 3))

    hooks = load_hooks()
    if hooks is None:
        print("(test hooks not built: triangulator and extrusion lines skipped)")
        return
    for holes in (100, 0):
        xy, ends = big_ring_with_holes(holes=holes)
        blob = xy.tobytes()
        starts = ends[:-1]
        ends_u32 = np.array(ends, dtype=np.uint32)
        ratios = compare(f"triangulating a 100,000-vertex ring with {holes} holes",
                         lambda: hooks.ear_clip(blob, starts),
                         {"mapbox_earcut": lambda: mapbox_earcut.triangulate_float64(xy, ends_u32)},
                         repeat=3)
        print(f"  our time / mapbox_earcut time: {1 / ratios['mapbox_earcut']:.2f} (target at most "
              f"1.0: {'met' if 1 / ratios['mapbox_earcut'] <= 1.0 else 'MISSED'})")
    xy = random_ring()
    blob = xy.tobytes()
    ends_u32 = np.array([len(xy)], dtype=np.uint32)
    ratios = compare("triangulating a ring of 40,000 random vertices (self-crossing everywhere)",
                     lambda: hooks.ear_clip(blob, []),
                     {"mapbox_earcut": lambda: mapbox_earcut.triangulate_float64(xy, ends_u32)},
                     repeat=3)
    print(f"  our time / mapbox_earcut time: {1 / ratios['mapbox_earcut']:.2f} (target at most 1.0: "
          f"{'met' if 1 / ratios['mapbox_earcut'] <= 1.0 else 'MISSED'})")

    try:
        import trimesh
        from shapely.geometry import Polygon
    except ImportError:
        print("(trimesh or shapely missing: extrusion line skipped)")
        return
    doc = json.loads(layers_document(10_000))["buildings"]
    for f in doc["features"]:
        f["properties"]["height"] = 12.0
    fc = json.dumps(doc)
    polys = [Polygon(f["geometry"]["coordinates"][0]) for f in doc["features"]]
    compare("extrude_feature_collection (hooks), 10,000 footprints",
            lambda: hooks.extrude_footprints(fc, 16.0, 48.0, 9.0),
            {"trimesh.creation.extrude_polygon": lambda: [trimesh.creation.extrude_polygon(p, 12.0)
                                                         for p in polys]},
            repeat=1, target=("trimesh.creation.extrude_polygon", 20))


if __name__ == "__main__":
    main()
