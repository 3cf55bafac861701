"""Polygon layers to meshes against json + numpy + mapbox_earcut + json; the triangulator alone
(test hooks) against mapbox_earcut; footprint extrusion (test hooks) against trimesh."""

import json
import math
import random

import mapbox_earcut
import numpy as np

import ombrival_core as om
from harness import compare, load_hooks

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


def main():
    text = layers_document(100_000)
    compare(f"geojson_layers_to_dotbim, {len(text) / 1e6:.1f} MB, 100,000 polygons",
            lambda: om.geojson_layers_to_dotbim(text),
            {"json + numpy + mapbox_earcut + json": lambda: python_peer(text)},
            repeat=3, target=("json + numpy + mapbox_earcut + json", 3))

    hooks = load_hooks()
    if hooks is None:
        print("(test hooks not built: triangulator and extrusion lines skipped)")
        return
    xy, ends = big_ring_with_holes()
    blob = xy.tobytes()
    starts = ends[:-1]
    ends_u32 = np.array(ends, dtype=np.uint32)
    ratios = compare("triangulating a 100,000-vertex ring with 100 holes",
                     lambda: hooks.ear_clip(blob, starts),
                     {"mapbox_earcut": lambda: mapbox_earcut.triangulate_float64(xy, ends_u32)},
                     repeat=3)
    print(f"  our time / mapbox_earcut time: {1 / ratios['mapbox_earcut']:.2f} (target at most 1.5: "
          f"{'met' if 1 / ratios['mapbox_earcut'] <= 1.5 else 'MISSED'})")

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
