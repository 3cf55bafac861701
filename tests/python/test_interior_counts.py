"""daylight_sensor_counts: the worker's storeys, sensor grid and counts, checked against hashlib
digests of points written out by hand and against a plain-Python transcription of the grid."""

import base64
import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as om
from interior_grid_reference import bin_positions, digest, f32, floor_sensor_grid

FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "three-storey-building.json")


def counts(request, **kw):
    text = request if isinstance(request, (str, bytes)) else json.dumps(request)
    return json.loads(om.daylight_sensor_counts(text, **kw))


def slab(coords, indices, category="floor", **geometry):
    return {"category": category,
            "geometry": dict(geometry, payload={"coordinates": coords, "indices": indices})}


def rect(x0, y0, x1, y1, z=0.0):
    return [x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z], [0, 1, 2, 0, 2, 3]


def turned_square(deg, side=10.0):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    corners = [(0, 0), (side, 0), (side, side), (0, side)]
    return [v for x, y in corners for v in (x * c - y * s, x * s + y * c, 0.0)], [0, 1, 2, 0, 2, 3]


def surfaces_request(meshes, **options):
    """One sensor surface per mesh: each is gridded on its own, with no storeys involved."""
    return dict(options, **{"sensor-surfaces": {
        "s%d" % i: {"geometry": {"payload": {"coordinates": c, "indices": t}}}
        for i, (c, t) in enumerate(meshes)}})


def reference_mesh(coords, indices):
    pts = [tuple(f32(v) for v in coords[i:i + 3]) for i in range(0, len(coords), 3)]
    return pts, [tuple(indices[i:i + 3]) for i in range(0, len(indices), 3)]


# ---- the grid


SQUARE_POINTS = [(0.25 + 0.5 * i, 0.25 + 0.5 * j, 0.8) for j in range(20) for i in range(20)]


@pytest.mark.parametrize("use_obb", [False, True])
def test_ten_metre_square_gives_the_400_points_in_row_order(use_obb):
    coords, idx = rect(0, 0, 10, 10)
    got = counts({"floor-uuid": "f", "use_obb": use_obb, "barriers": {"f": slab(coords, idx)}})
    expected = hashlib.sha256(b"".join(struct.pack("<3d", *p) for p in SQUARE_POINTS)).hexdigest()
    assert got["floors"] == [{"key": "f", "selector": "f", "sensors": 400,
                              "sensors_sha256": expected}]


def test_turned_square_keeps_400_with_the_rectangle_and_other_points_with_the_box():
    coords, idx = turned_square(30)
    with_obb = counts(surfaces_request([(coords, idx)]))["floors"][0]
    boxed = counts(surfaces_request([(coords, idx)], use_obb=False))["floors"][0]
    assert with_obb["sensors"] == 400
    # The box grid runs along the axes over 27 x 27 raw points; the filter keeps those inside.
    assert boxed["sensors_sha256"] != with_obb["sensors_sha256"]
    mesh = [reference_mesh(coords, idx)]
    assert with_obb["sensors_sha256"] == digest(floor_sensor_grid(mesh))
    assert boxed["sensors_sha256"] == digest(floor_sensor_grid(mesh, use_obb=False))


def _l_shape(width):
    # An L of two rectangles: the hit filter drops the raw points of the missing quarter.
    a = rect(0, 0, width, 2)
    b = rect(0, 2, 2, width)
    return [a, b]


def _stepped():
    low = rect(0, 0, 6, 6)
    high = rect(3, 0, 9, 6, z=0.5)
    return [low, high]


def _ring():
    # A square with a square courtyard, as eight triangles around the hole.
    o, i = (0, 10), (3, 7)
    pts = [(o[0], o[0]), (o[1], o[0]), (o[1], o[1]), (o[0], o[1]),
           (i[0], i[0]), (i[1], i[0]), (i[1], i[1]), (i[0], i[1])]
    coords = [v for x, y in pts for v in (x, y, 0.0)]
    tris = [0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7]
    return [(coords, tris)]


def _walls_only():
    coords = [0, 0, 0, 10, 0, 0, 10, 0, 3, 0, 0, 3, 0, 0, 0, 0, 10, 0, 0, 10, 3]
    return [(coords, [0, 1, 2, 0, 2, 3, 4, 5, 6])]


@pytest.mark.parametrize("name,meshes,options,expect_empty", [
    ("ring", _ring(), {}, False),
    ("ring-box", _ring(), {"use_obb": False}, False),
    ("stepped-slabs", _stepped(), {}, False),
    ("negative-analysis-height", _stepped(), {"analysis-height": -0.3}, False),
    ("strip-0.2m", [rect(0, 0, 10, 0.2)], {}, True),
    ("vertical-only", _walls_only(), {}, True),
    ("l-shape", _l_shape(6), {"grid-size": 0.25}, False),
])
def test_grid_matches_the_transcription(name, meshes, options, expect_empty):
    # Multi-mesh floors go through one storey, so both slabs bound one grid.
    barriers = {"m%d" % k: slab(c, t) for k, (c, t) in enumerate(meshes)}
    got = counts(dict(options, **{"floor-index": 0, "barriers": barriers}))["floors"][0]
    ref_meshes = [reference_mesh(c, t) for c, t in meshes]
    points = floor_sensor_grid(ref_meshes, grid_size=options.get("grid-size", 0.5),
                               analysis_height=options.get("analysis-height", 0.8),
                               use_obb=options.get("use_obb", True))
    assert got["sensors"] == len(points)
    assert got["sensors_sha256"] == digest(points)
    assert (len(points) == 0) == expect_empty


def test_4095_and_4096_raw_points_match_the_transcription(threads):
    # 63 x 65 and 64 x 64 raw points over an L: below and at the pool's threshold.
    for width_x, width_y in [(63, 65), (64, 64)]:
        meshes = [rect(0, 0, width_x, 20), rect(0, 20, 20, width_y)]
        barriers = {"a": slab(*meshes[0]), "b": slab(*meshes[1])}
        got = counts({"floor-index": 0, "grid-size": 1, "use_obb": False,
                      "barriers": barriers})["floors"][0]
        points = floor_sensor_grid([reference_mesh(c, t) for c, t in meshes], grid_size=1,
                                   use_obb=False)
        assert got["sensors_sha256"] == digest(points)
        assert got["sensors"] == len(points) < width_x * width_y


def test_real_building_matches_the_transcription():
    with open(FIXTURE) as f:
        building = json.load(f)
    got = counts(dict(building, floors=[0, 1, 2]))
    assert [f["sensors"] for f in got["floors"]] == [6922, 6922, 6922]
    assert got["total"] == 3 * 6922
    for floor, (_, barrier) in zip(got["floors"], sorted(building["barriers"].items())):
        payload = barrier["geometry"]["payload"]
        positions = bin_positions(payload["coordinates_bin"])
        tris = [tuple(payload["indices"][i:i + 3]) for i in range(0, len(payload["indices"]), 3)]
        assert floor["sensors_sha256"] == digest(floor_sensor_grid([(positions, tris)]))


def test_equal_documents_on_one_and_many_threads(hooks):
    with open(FIXTURE) as f:
        building = json.load(f)
    request = json.dumps(dict(building, floors=[2, 0, 1, 0], **{"grid-size": 0.25}))
    documents = []
    try:
        for n in (1, max(2, os.cpu_count() or 2)):
            hooks.limit_threads(n)
            documents += [om.daylight_sensor_counts(request),
                          om.daylight_sensor_counts(request=request.encode())]
    finally:
        hooks.limit_threads(0)
    assert len(set(documents)) == 1


coordinate = st.floats(min_value=-50, max_value=50, allow_nan=False, width=32)


@settings(max_examples=40, deadline=None)
@given(st.lists(st.tuples(coordinate, coordinate), min_size=3, max_size=24),
       st.sampled_from([0.5, 0.75, 1.0]), st.booleans())
def test_random_hulls_match_the_transcription(xy, grid_size, use_obb):
    # A fan over random points: a hull of any shape, with slivers and repeated points.
    coords = [v for x, y in xy for v in (x, y, 0.0)]
    tris = [k for i in range(1, len(xy) - 1) for k in (0, i, i + 1)]
    request = surfaces_request([(coords, tris)], use_obb=use_obb, **{"grid-size": grid_size})
    try:
        points = floor_sensor_grid([reference_mesh(coords, tris)], grid_size=grid_size,
                                   use_obb=use_obb)
    except ValueError:
        with pytest.raises(ValueError, match="too fine"):
            counts(request)
        return
    got = counts(request)["floors"][0]
    assert (got["sensors"], got["sensors_sha256"]) == (len(points), digest(points))


def test_too_fine_grid_is_refused_with_the_worker_text():
    coords, idx = rect(0, 0, 20, 20)
    with pytest.raises(ValueError) as e:
        counts({"floor-uuid": "f", "grid-size": 0.001, "use_obb": False,
                "barriers": {"f": slab(coords, idx)}})
    assert str(e.value) == ("grid-size 1e-3 m is too fine for a floor 20.000 x 20.000 m (over 1e8 "
                            "raw grid points before floor-hit filtering) \u2014 use a coarser "
                            "grid-size")
