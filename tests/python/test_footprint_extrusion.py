"""Footprint extrusion and the triangulator through the test hooks: meshes closed and facing out
(signed volume against numpy), the merge by id, the mended height refusal."""

import json
import random

import numpy as np
import pytest


def volume(mesh):
    v = np.array(mesh["coordinates"]).reshape(-1, 3)
    t = np.array(mesh["indices"]).reshape(-1, 3)
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6)


def collection(*features):
    return json.dumps({"type": "FeatureCollection", "features": list(features)})


def feature(coordinates, kind="Polygon", **properties):
    return {"type": "Feature", "properties": properties,
            "geometry": {"type": kind, "coordinates": coordinates}}


def test_square_either_way_faces_out(hooks):
    cw_closed = [[[0, 0], [0, 1e-3], [1e-3, 1e-3], [1e-3, 0], [0, 0]]]
    ccw_open = [[[0, 0], [1e-3, 0], [1e-3, 1e-3], [0, 1e-3]]]
    meshes = [json.loads(hooks.extrude_footprints(collection(feature(c, height=10)), 0, 0, 9)[0])
              for c in (cw_closed, ccw_open)]
    side = 1e-3 * 0.017453292519943295 * 6371000.0
    for m in meshes:
        mesh = m["unknown-0"]
        assert len(mesh["coordinates"]) == 24 * 3 and len(mesh["indices"]) == 12 * 3
        assert volume(mesh) == pytest.approx(side * side * 10, rel=1e-9)


def test_merge_attributes_and_refusals(hooks):
    fc = collection(feature([[[0, 0], [1e-3, 0], [0, 1e-3]]], source_id="a", height=5, num_floors=2),
                    feature([[[1, 1], [1.001, 1], [1, 1.001, 250]]], source_id="a", height=7),
                    feature([0, 0], "Point", height=3))
    meshes, attributes = (json.loads(t) for t in hooks.extrude_footprints(fc, 0, 0, 9))
    assert list(meshes) == ["a"] and meshes["a"]["mesh_id"] == 0
    assert min(meshes["a"]["indices"][24:]) == 18
    assert attributes == {"a": {"height": 5.0, "min_height": None, "num_floors": 2, "source_id": "a"}}
    with pytest.raises(ValueError, match=r"got \(16\.4, NaN\)$"):
        hooks.extrude_footprints(fc, 16.4, float("nan"), 9)
    with pytest.raises(ValueError, match="^footprint unknown-0: footprint height is not finite$"):
        hooks.extrude_footprints(collection(feature([[[0, 0], [1e-3, 0], [0, 1e-3]]])), 0, 0,
                                 float("inf"))


def star(rng, cx, cy, r, n, ccw=True):
    angles = sorted(rng.uniform(0, 2 * np.pi) for _ in range(n))
    if not ccw:
        angles.reverse()
    radii = [rng.uniform(0.6, 1) * r for _ in angles]
    return [(cx + s * np.cos(a), cy + s * np.sin(a)) for a, s in zip(angles, radii)]


def test_triangulator_on_random_polygons_with_holes(hooks):
    rng = random.Random(9)
    for _ in range(60):
        rings = [star(rng, 0, 0, 100, rng.randrange(24, 120))]
        for cx, cy in [(-20, -20), (20, -20), (-20, 20), (20, 20)][:rng.randrange(0, 5)]:
            rings.append(star(rng, cx, cy, 8, rng.randrange(3, 12), ccw=False))
        xy = np.array([p for ring in rings for p in ring], dtype="<f8")
        starts = list(np.cumsum([len(r) for r in rings])[:-1])
        t = np.frombuffer(hooks.ear_clip(xy.tobytes(), starts), dtype="<u4").reshape(-1, 3)
        n, h = len(xy), len(rings) - 1
        assert len(t) == n + 2 * h - 2
        a, b, c = xy[t[:, 0]], xy[t[:, 1]], xy[t[:, 2]]
        area = ((b - a)[:, 0] * (c - a)[:, 1] - (b - a)[:, 1] * (c - a)[:, 0]) / 2
        assert (area > 0).all()
        ring_area = lambda r: abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(r, r[1:] + r[:1]))) / 2
        expected = ring_area(rings[0]) - sum(ring_area(r) for r in rings[1:])
        assert area.sum() == pytest.approx(expected, rel=1e-9)
        assert set(t.ravel()) == set(range(n))


def test_triangulator_degenerate_input(hooks):
    line = np.array([0, 0, 1, 1, 2, 2, 3, 3], dtype="<f8")
    assert hooks.ear_clip(line.tobytes(), []) == b""
    with pytest.raises(ValueError, match="^Unknown error$"):
        hooks.ear_clip(np.array([0, 0, 1, 0, np.nan, 1], dtype="<f8").tobytes(), [])
