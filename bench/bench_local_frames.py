"""Frames and mesh shifts against what a Python user would write with numpy and json:
the raw-buffer re-anchoring, the building bounding box, drop to grade and document re-anchoring.
"""

import json

import numpy as np

import ombrival_core as om
from harness import compare

POINTS = 3_000_000


def bench_reanchor_f64():
    pts = np.random.default_rng(1).uniform(-3000, 3000, size=(POINTS, 3))
    raw = pts.tobytes()
    affine = (0.9998959960720979, -714.6728745539207, -555.9746332234664)

    def numpy_way():
        a = np.frombuffer(raw, dtype="<f8").reshape(-1, 3).copy()
        a[:, 0] = a[:, 0] * affine[0] + affine[1]
        a[:, 1] = affine[2] + a[:, 1]
        return a.tobytes()

    assert om.scalar_reanchor_f64(raw, affine) == numpy_way()
    compare(f"scalar_reanchor_f64, {POINTS:,} points", lambda: om.scalar_reanchor_f64(raw, affine),
            {"numpy": numpy_way}, target=("numpy", 3))


def bench_building_bbox():
    pts = np.random.default_rng(2).uniform(-3000, 3000, size=(POINTS, 3))
    raw = pts.tobytes()

    def numpy_way():
        a = np.frombuffer(raw, dtype="<f8").reshape(-1, 3)
        x, y = a[:, 0], a[:, 1]
        return [x.min(), y.min(), x.max(), y.max()]

    assert om.scalar_building_bbox_f64(raw) == numpy_way()
    compare(f"scalar_building_bbox_f64, {POINTS:,} points",
            lambda: om.scalar_building_bbox_f64(raw), {"numpy min/max": numpy_way},
            target=("numpy min/max", 4))


def bench_drop_to_grade():
    meshes, per_mesh = 100_000, 30
    rng = np.random.default_rng(3)
    coords = rng.uniform(0, 80, size=meshes * per_mesh)
    offsets = list(range(0, meshes * per_mesh + 1, per_mesh))
    raw = coords.tobytes()
    starts = np.array(offsets[:-1])

    def numpy_way():
        a = np.frombuffer(raw, dtype="<f8").copy()
        z = a[2::3]
        lows = np.minimum.reduceat(z, starts // 3)
        z -= np.repeat(lows, per_mesh // 3)
        a[2::3] = z
        return a.tobytes(), lows.tolist()

    ours = om.drop_to_grade(raw, offsets)
    assert ours == numpy_way()
    compare(f"drop_to_grade, {meshes:,} meshes ({meshes * per_mesh:,} values)",
            lambda: om.drop_to_grade(raw, offsets), {"numpy reduceat": numpy_way},
            target=("numpy reduceat", 2))


def document_of(megabytes):
    """Meshes and feature collections in local metres, about `megabytes` of JSON."""
    rng = np.random.default_rng(4)
    doc = {}
    size = 0
    i = 0
    while size < megabytes * 1_000_000:
        if i % 4 == 3:
            rings = rng.uniform(-600, 600, size=(400, 5, 2)).round(6)
            features = [{"type": "Feature", "properties": {"k": j},
                         "geometry": {"type": "Polygon", "coordinates": [r.tolist()]}}
                        for j, r in enumerate(rings)]
            entry = {"type": "FeatureCollection", "features": features}
        else:
            coords = rng.uniform(-600, 600, size=6000).round(6)
            entry = {"mesh_id": f"b{i}", "coordinates": coords.tolist(),
                     "indices": rng.integers(0, 2000, size=6000).tolist()}
        text = json.dumps(entry)
        size += len(text)
        doc[f"e{i}"] = entry
        i += 1
    return json.dumps(doc, separators=(",", ":"))


def python_reanchor(text, affine, loads, dumps):
    s, dx, dy = affine
    doc = loads(text)
    for entry in doc.values():
        if entry is None:
            continue
        if "coordinates" in entry and "indices" in entry:
            a = np.asarray(entry["coordinates"], dtype=np.float64).reshape(-1, 3)
            a[:, 0] = a[:, 0] * s + dx
            a[:, 1] = a[:, 1] + dy
            entry["coordinates"] = a.ravel().tolist()
        else:
            entry.pop("bbox", None)
            for f in entry["features"]:
                for ring in f["geometry"]["coordinates"]:
                    a = np.asarray(ring, dtype=np.float64)
                    a[:, 0] = a[:, 0] * s + dx
                    a[:, 1] = a[:, 1] + dy
                    ring[:] = a.tolist()
    return dumps(doc)


def bench_frame_reanchor():
    text = document_of(50)
    frames = (13.37, 52.51, 13.38, 52.52)
    affine = tuple(om.scalar_frame_affine(*frames))
    peers = {"json + numpy": lambda: python_reanchor(
        text, affine, json.loads, lambda d: json.dumps(d, separators=(",", ":")).encode())}
    try:
        import orjson
        peers["orjson + numpy"] = lambda: python_reanchor(text, affine, orjson.loads, orjson.dumps)
    except ImportError:
        pass
    compare(f"frame_reanchor, {len(text) / 1e6:.0f} MB of meshes and feature collections",
            lambda: om.frame_reanchor(text, *frames), peers, repeat=3,
            target=("json + numpy", 3))


if __name__ == "__main__":
    bench_reanchor_f64()
    bench_building_bbox()
    bench_drop_to_grade()
    bench_frame_reanchor()
