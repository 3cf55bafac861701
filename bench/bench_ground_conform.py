"""Ground cleaning and scene conforming against their Python peers:
- ground_clean_v3 of 20,000 polygons in five layers, a fifth crossing the square's edge, against
  json + shapely's clip_by_rect + json.dumps (target: at least 3x faster);
- conform_scene of 10,000 solids on 200,000 terrain triangles against json + numpy + matplotlib's
  LinearTriInterpolator + json.dumps (target: at least 3x faster)."""

import json
import math
import random

import numpy as np

import ombrival_core as om
from harness import compare

LAT, LON, DIST = 52.0, 13.0, 500.0
LAYERS = ["asphalt", "concrete", "water", "soil", "vegetation"]


def square(lat, lon, distance):
    lat_c = min(max(lat, -89.9), 89.9)
    h = distance / 6371009 * 57.29577951308232
    c = math.cos(lat_c * 0.017453292519943295)
    return lon - h / c, lat_c - h, lon + h / c, lat_c + h


def polygons_document(n, rng):
    w, s, e, nn = square(LAT, LON, DIST)
    per = n // len(LAYERS)
    doc = {}
    for layer in LAYERS:
        feats = []
        for i in range(per):
            crossing = i % 5 == 0
            if crossing:  # straddles the east or north edge
                cx, cy = (e, rng.uniform(s, nn)) if i % 10 == 0 else (rng.uniform(w, e), nn)
            else:
                cx, cy = rng.uniform(w + 0.0003, e - 0.0003), rng.uniform(s + 0.0003, nn - 0.0003)
            r = 0.0001
            ring = [[cx + r * math.cos(k * math.pi / 4), cy + 0.6 * r * math.sin(k * math.pi / 4)]
                    for k in range(8)]
            ring.append(ring[0])
            feats.append({"type": "Feature", "properties": {"osm_id": i, "kind": layer},
                          "geometry": {"type": "Polygon", "coordinates": [ring]}})
        doc[layer] = {"type": "FeatureCollection", "features": feats}
    return json.dumps(doc)


def python_clean(text):
    import shapely
    from shapely.geometry import mapping, shape
    layers = json.loads(text)
    w, s, e, n = square(LAT, LON, DIST)
    rank = {"water": 0, "concrete": 2, "vegetation": 3, "soil": 4, "asphalt": 5}
    order = sorted(layers, key=lambda k: (rank.get(k, 1), k.encode()))
    out = {}
    for k, name in enumerate(order, start=1):
        z = k * 0.05
        feats = []
        for i, f in enumerate(layers[name]["features"]):
            g = f["geometry"]
            xy = np.asarray(g["coordinates"][0])
            if (xy[:, 0] >= w).all() and (xy[:, 0] <= e).all() and (xy[:, 1] >= s).all() and (xy[:, 1] <= n).all():
                rings = g["coordinates"]
                gtype = g["type"]
            else:
                cut = shapely.clip_by_rect(shape(g), w, s, e, n)
                if cut.is_empty:
                    continue
                m = mapping(cut)
                gtype, rings = m["type"], m["coordinates"]
            coords = [[[p[0], p[1], z] for p in ring] for ring in rings]
            feats.append({"id": str(i), "type": "Feature", "properties": f["properties"],
                          "geometry": {"type": gtype, "coordinates": coords}})
        out[name] = {"type": "FeatureCollection", "features": feats}
    return json.dumps(out, separators=(",", ":"))


def terrain(side):
    xs = np.linspace(-600.0, 600.0, side)
    gx, gy = np.meshgrid(xs, xs)
    gz = 30.0 + 5.0 * np.sin(gx / 97.0) * np.cos(gy / 131.0)
    coords = np.column_stack([gx.ravel(), gy.ravel(), gz.ravel()])
    idx = np.arange(side * side).reshape(side, side)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel(), idx[1:, 1:].ravel(), idx[1:, :-1].ravel()
    tris = np.column_stack([a, b, c, a, c, d]).reshape(-1, 3)
    return coords, tris


def solids_document(n, rng):
    solids = {}
    for i in range(n):
        x, y = rng.uniform(-550, 550), rng.uniform(-550, 550)
        z0 = rng.uniform(20.0, 40.0)
        v = [[x + dx, y + dy, z0 + dz] for dz in (0.0, 12.0) for dx, dy in ((0, 0), (8, 0), (8, 6), (0, 6))]
        solids[f"b{i:05d}"] = {"coordinates": [c for p in v for c in p],
                               "indices": [0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7]}
    return json.dumps(solids)


def python_conform(text, coords, tris, skirt=0.5, eps=1.0):
    from matplotlib.tri import LinearTriInterpolator, Triangulation
    solids = json.loads(text)
    interp = LinearTriInterpolator(Triangulation(coords[:, 0], coords[:, 1], tris), coords[:, 2])
    keys = list(solids)
    verts = [np.asarray(solids[k]["coordinates"], dtype=np.float32).astype(np.float64).reshape(-1, 3)
             for k in keys]
    counts = np.array([len(v) for v in verts])
    allv = np.concatenate(verts)
    h = interp(allv[:, 0], allv[:, 1])
    hz = np.where(np.ma.getmaskarray(h), np.inf, np.ma.getdata(h))
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    t = np.minimum.reduceat(hz, starts)
    base = np.minimum.reduceat(allv[:, 2], starts)
    move = np.isfinite(t) & ~((t - skirt - eps <= base) & (base <= t + eps))
    shift = np.where(move, (t - skirt) - base, 0.0)
    allv[:, 2] += np.repeat(shift, counts)
    out, at = {}, 0
    for k, c in zip(keys, counts):
        out[k] = {"coordinates": allv[at:at + c].ravel().tolist(), "indices": solids[k]["indices"]}
        at += c
    return json.dumps({"solids": out, "sensor_points": [],
                       "report": {"seated": int(move.sum()), "max_lift_m": float(np.abs(shift).max())}},
                      separators=(",", ":"))


def main():
    rng = random.Random(48)
    text = polygons_document(20000, rng)
    print(f"ground document: {len(text) / 1e6:.1f} MB")
    compare("ground_clean_v3, 20,000 polygons (a fifth crossing)",
            lambda: om.ground_clean_v3(text, LAT, LON, DIST),
            {"shapely clip_by_rect": lambda: python_clean(text)},
            repeat=3, target=("shapely clip_by_rect", 3.0))

    coords, tris = terrain(317)
    flat_coords, flat_tris = coords.ravel().tolist(), tris.ravel().tolist()
    solids = solids_document(10000, rng)
    print(f"terrain: {len(tris)} triangles; solids document {len(solids) / 1e6:.1f} MB")
    compare("conform_scene, 10,000 solids on 200,000 triangles",
            lambda: om.conform_scene(solids, [], flat_coords, flat_tris),
            {"LinearTriInterpolator": lambda: python_conform(solids, coords, tris)},
            repeat=3, target=("LinearTriInterpolator", 3.0))


if __name__ == "__main__":
    main()
