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
from hypothesis import example, given, settings, strategies as st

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
    # The local placement is applied even without `rotation` and `position` (the identity and a
    # zero offset): exact for every value but -0.0, which the zero offset turns into +0.0.
    pts = [tuple(f32(v) + 0.0 for v in coords[i:i + 3]) for i in range(0, len(coords), 3)]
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
@example(xy=[(0.0, -0.5), (1.0, 0.0), (-1.0, -0.0)], grid_size=0.5, use_obb=True)  # -0.0 turns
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


# ---- tiers, options, selectors and texts


def _two_storeys():
    a, ia = rect(0, 0, 10, 10)
    b, ib = rect(0, 0, 10, 10, z=3)
    return {"lo": slab(a, ia), "hi": slab(b, ib),
            "w1": slab(a, ia, category="wall"), "e9": {"geometry": {"payload": {
                "coordinates": a, "indices": ia}}}}


@pytest.mark.parametrize("request_, tier, total", [
    ({"sensor-points": [[1, 2, 3]], "floors": [0]}, "sensor-points", 1),
    ({"sensor-surfaces": {"x": {"geometry": {"payload": {"coordinates": []}}}, "y": 1}},
     "sensor-surfaces", 0),
    ({"sensor-surfaces": {"x": {"geometry": {}}}, "buildings": {}}, "sensor-surfaces", 0),
    ({"floor-uuid": None, "floor-index": 1, "barriers": _two_storeys()}, "floor", 400),
    ({"floors": [0, 0], "barriers": _two_storeys()}, "floors", 800),
])
def test_tiers(request_, tier, total):
    got = counts(request_)
    assert (got["tier"], got["total"]) == (tier, total)


def test_sensor_points_document_and_floor_keys():
    assert counts({"sensor-points": [[1, 2.5, -3]]}) == {
        "tier": "sensor-points",
        "floors": [{"key": "sensor-points", "selector": None, "sensors": 1,
                    "sensors_sha256": hashlib.sha256(struct.pack("<3d", 1, 2.5, -3)).hexdigest()}],
        "total": 1, "notes": []}
    got = counts({"floors": [True, False, 1], "barriers": _two_storeys()})["floors"]
    assert [(f["key"], f["selector"]) for f in got] == [("1", True), ("0", False), ("1", 1)]
    assert got[0]["sensors_sha256"] != got[1]["sensors_sha256"] == hashlib.sha256(
        b"".join(struct.pack("<3d", *p) for p in SQUARE_POINTS)).hexdigest()


@pytest.mark.parametrize("request_, text", [
    ("[1]", "the request is not a JSON object"),
    ({"analysis-height": None}, "analysis-height is not a number"),
    ({}, "floor None: Either floor_index or floor_uuid must be provided"),
    ({"floors": []}, "floors must be a non-empty list of floor-index integers or floor-uuid strings"),
    ({"floors": {"a": 1}}, "floors must be a non-empty list of floor-index integers or floor-uuid "
                           "strings"),
    ({"sensor-points": None, "floors": [0]},
     "sensor-points must be a non-empty list of [x, y, z] coordinates"),
    ({"sensor-points": [[1, 2]]}, "sensor-points must be a non-empty list of [x, y, z] coordinates"),
    ({"sensor-points": [[1, 2, "3"]]},
     "sensor-points must be a non-empty list of [x, y, z] coordinates"),
    ({"sensor-surfaces": {}}, "sensor-surfaces must be a non-empty object keyed by surface id"),
    ({"sensor-surfaces": {"s'1": {"geometry": {"payload": {"coordinates": [1], "indices": []}}}}},
     "sensor-surface 's'1': entity: coordinates length not divisible by 3"),
    ({"sensor-surfaces": {"x": {"geometry": {"payload": {"coordinates": [], "indices": []}}}}},
     "sensor-surface 'x': no floor vertices to bound"),
    ({"buildings": []}, "buildings must be a non-empty object keyed by building id"),
    ({"buildings": {"B1": {}}, "target": 3}, "target must be a building id (a string)"),
    ({"buildings": {"B1": {}}, "target": "B9"}, "target 'B9' is not a building of this request"),
    ({"buildings": {"B1": {"floors": []}, "B2": {"floors": 3}}},
     "building 'B2': floors must be a list"),
    ({"buildings": {"B1": {"barriers": {}}}},
     "building 'B1': No floor barriers found in the model"),
    ({"floors": [1, 5], "barriers": _two_storeys()},
     "floor 5: floor index 5 out of range: building has 2 storey(s) (0..1)"),
    ({"floors": [-1], "barriers": _two_storeys()},
     "floor -1: floor index -1 out of range: building has 2 storey(s) (0..1)"),
    ({"floors": ["1"], "barriers": _two_storeys()},
     "floor '1': Floor UUID '1' not found in barriers"),
    ({"floors": ["w1"], "barriers": _two_storeys()},
     "floor 'w1': Barrier w1 is not a floor (category: wall)"),
    ({"floors": ["e9"], "barriers": _two_storeys()},
     "floor 'e9': Barrier e9 is not a floor (category: None)"),
    ({"floors": [1.5], "barriers": _two_storeys()}, "non-integer floor index 1.5"),
    ({"floors": [0, 2.0], "barriers": _two_storeys()}, "non-integer floor index 2.0"),
    ({"floors": [0, 18446744073709551615], "barriers": _two_storeys()},
     "non-integer floor index 18446744073709551615"),
    ({"floors": [[1]], "barriers": _two_storeys()}, "unsupported floor selector [1]"),
    ({"floors": [None], "barriers": _two_storeys()},
     "floor None: Either floor_index or floor_uuid must be provided"),
    # Every floor is evaluated; the first refusal in selector order is reported.
    ({"floors": ["nope", 7], "barriers": {}}, "floor 'nope': Floor UUID 'nope' not found in barriers"),
    ({"floors": [7, "nope"], "barriers": {}}, "floor 7: No floor barriers found in the model"),
    ({"floor-uuid": "f", "barriers": {"f": {"category": "floor", "geometry": {"payload": {
        "coordinates_bin": "AAAA!AAA", "indices": []}}}}},
     "floor 'f': entity: coordinates_bin base64: Invalid symbol 33, offset 4."),
    ({"floor-uuid": "f", "barriers": {"f": {"category": "floor", "geometry": {"payload": {
        "coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 3]}}}}},
     "floor 'f': entity: index 3 out of range"),
    # A barrier without mesh arms is dropped before the floors are selected.
    ({"floor-uuid": "f", "barriers": {"f": {"category": "floor", "geometry": {"payload": {
        "coordinates": [0, 0, 0]}}}}}, "floor 'f': Floor UUID 'f' not found in barriers"),
])
def test_refusals(request_, text):
    with pytest.raises(ValueError) as e:
        counts(request_)
    assert str(e.value) == text


def test_not_json_names_the_place():
    with pytest.raises(ValueError, match=r"^the request is not JSON: .*line 1 column"):
        om.daylight_sensor_counts(b'{"floors": [0,')


def test_request_by_position_keyword_str_and_bytes():
    text = json.dumps({"floor-index": 1, "barriers": _two_storeys()})
    docs = {om.daylight_sensor_counts(text), om.daylight_sensor_counts(request=text),
            om.daylight_sensor_counts(text.encode()), om.daylight_sensor_counts(request=text.encode())}
    assert len(docs) == 1
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.daylight_sensor_counts(7)
    with pytest.raises(TypeError):
        om.daylight_sensor_counts(text, text)
    with pytest.raises(TypeError):
        om.daylight_sensor_counts(req=text)


@pytest.mark.parametrize("grid_size, note", [
    (0, "grid-size 0 is not a positive finite number in meters; using the default 0.5 m"),
    (-1, "grid-size -1 is not a positive finite number in meters; using the default 0.5 m"),
    ("1", 'grid-size "1" is not a positive finite number in meters; using the default 0.5 m'),
    (None, "grid-size null is not a positive finite number in meters; using the default 0.5 m"),
])
def test_grid_size_warning_is_the_only_note(grid_size, note):
    got = counts({"floor-index": 0, "grid-size": grid_size, "barriers": _two_storeys()})
    assert got["notes"] == [note]
    assert got["total"] == 400


def test_options_truth_and_analysis_height():
    base = {"floor-uuid": "f", "barriers": {"f": slab(*turned_square(30))}}
    obb = counts(dict(base, use_obb=True))["floors"][0]["sensors_sha256"]
    box = counts(dict(base, use_obb=False))["floors"][0]["sensors_sha256"]
    assert obb != box
    for truthy in ["false", 1, [0]]:
        assert counts(dict(base, use_obb=truthy))["floors"][0]["sensors_sha256"] == obb
    for falsy in [0, [], "", None]:
        assert counts(dict(base, use_obb=falsy))["floors"][0]["sensors_sha256"] == box
    # Negative heights are taken: points on the slab's plane hit it, points below it miss.
    on, below = (counts({"floor-index": 0, "barriers": _two_storeys(), "analysis-height": h,
                         "use_obb": False})["floors"][0] for h in (0, -2))
    assert on["sensors_sha256"] == digest([(x, y, 0.0) for x, y, _ in SQUARE_POINTS])
    assert below["sensors"] == 0


def _storey_slabs(levels):
    # (z, width, depth) per slab: a rectangle of that size at that height.
    return {"s%d" % i: slab(*rect(0, 0, w, d, z=z)) for i, (z, w, d) in enumerate(levels)}


@pytest.mark.parametrize("levels, sensors", [
    # Chained by steps of at most 1.0 into one storey; only the slab at 0 is kept.
    ([(0.0, 10, 10), (0.8, 10, 10), (1.6, 10, 10)], [400]),
    ([(0.0, 10, 10), (1.01, 10, 10)], [400, 400]),
    # Areas 100, 20 and 19.9: the last is below a fifth of the largest, 20 is not.
    ([(0.0, 10, 10), (3.0, 4, 5), (6.0, 2, 9.95)], [400, 80]),
    # A large slab at 3.0 and a small one 0.6 above it: the small one is dropped; at 3.5 kept.
    ([(3.0, 10, 10), (3.6, 2, 2)], [400]),
    ([(3.0, 10, 10), (3.5, 12, 2)], [416]),
])
def test_storeys(levels, sensors):
    barriers = _storey_slabs(levels)
    got = counts({"floors": list(range(len(sensors))), "barriers": barriers})
    assert [f["sensors"] for f in got["floors"]] == sensors
    with pytest.raises(ValueError, match=r"building has %d storey\(s\)" % len(sensors)):
        counts({"floors": [len(sensors)], "barriers": barriers})


def test_buildings_write_building_between_selector_and_sensors_and_escape_ids():
    ids = ['B"1', "B\\2", "B\n3", "Bâtiment"]
    request = {"buildings": {i: {"barriers": _two_storeys()} for i in ids}, "grid-size": 1}
    raw = om.daylight_sensor_counts(json.dumps(request))
    got = json.loads(raw)
    assert [(f["building"], f["key"]) for f in got["floors"]] == [
        (i, k) for i in ids for k in ("0", "1")]
    first = raw.decode().split("},{")[0]
    assert first.index('"selector"') < first.index('"building"') < first.index('"sensors"')
    assert b'"B\\"1"' in raw and b'"B\\\\2"' in raw and b'"B\\n3"' in raw
    assert "Bâtiment".encode() in raw
    assert counts(dict(request, target="B\n3"))["total"] == got["total"] // 4
    for other in ({"floors": [0]}, {"sensor-points": [[0, 0, 0]]}):
        assert b'"building"' not in om.daylight_sensor_counts(
            json.dumps(dict(other, barriers=_two_storeys())))


def test_narrowed_coordinates_and_quaternions_reach_the_grid():
    # 0.1 reads as the binary32 value 0.10000000149011612 before the grid is laid.
    coords, idx = rect(0.1, 0.1, 10.1, 10.1)
    got = counts({"floor-uuid": "f", "use_obb": False, "barriers": {"f": slab(coords, idx)}})
    x0 = f32(0.1) + 0.25
    expected = [(i * 0.5 + x0, j * 0.5 + x0, 0.8) for j in range(20) for i in range(20)]
    assert got["floors"][0]["sensors_sha256"] == digest(expected)
    # A half turn about z (w = 0) and a global scale and translation, in that order.
    coords, idx = rect(-10, -10, 0, 0)
    turned = counts({"floor-uuid": "f", "use_obb": False,
                     "global_transform": {"scale": 1, "translation": {"z": 0}},
                     "barriers": {"f": slab(coords, idx, rotation={"z": 1, "w": 0})}})
    assert turned["floors"][0]["sensors_sha256"] == hashlib.sha256(
        b"".join(struct.pack("<3d", *p) for p in SQUARE_POINTS)).hexdigest()


# ---- hostile floors


def _bin(values, fmt):
    return base64.b64encode(struct.pack("<%d%s" % (len(values), fmt), *values)).decode()


def _sliver_fan_request(n=70000):
    # A fan of n slivers from (0, 0) to the right and top edges of a 10 m square: every box spans
    # most of the index, so full cell lists would need about 2.5e9 entries.
    half = n // 2
    rim = [(10.0, 10.0 * k / half) for k in range(half)] + \
          [(10.0 - 10.0 * k / half, 10.0) for k in range(half + 1)]
    coords = [0.0, 0.0, 0.0] + [v for x, y in rim for v in (x, y, 0.0)]
    indices = [v for k in range(1, len(rim)) for v in (0, k, k + 1)]
    payload = {"coordinates_bin": _bin(coords, "f"), "indices_bin": _bin(indices, "i")}
    return {"floor-uuid": "f", "use_obb": False,
            "barriers": {"f": {"category": "floor", "geometry": {"payload": payload}}}}


@pytest.mark.skipif(bool(os.environ.get("OMBRIVAL_SANITIZED")),
                    reason="the sanitizer's shadow memory does not fit a data cap")
def test_sliver_floor_counts_right_under_an_8_gib_data_cap(tmp_path):
    request = tmp_path / "slivers.json"
    request.write_text(json.dumps(_sliver_fan_request()))
    script = textwrap.dedent("""
        import resource, sys
        cap = 8 << 30
        resource.setrlimit(resource.RLIMIT_DATA, (cap, cap))
        import ombrival_core as om
        sys.stdout.write(om.daylight_sensor_counts(open(sys.argv[1], "rb").read()).decode())
    """)
    out = subprocess.run([sys.executable, "-c", script, str(request)], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    floor = json.loads(out.stdout)["floors"][0]
    assert floor["sensors"] == 400
    assert floor["sensors_sha256"] == hashlib.sha256(
        b"".join(struct.pack("<3d", *p) for p in SQUARE_POINTS)).hexdigest()


NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize("coords", [
    [NAN, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0],
    [0, 0, NAN, 10, 0, 0, 10, 10, 0, 0, 10, 0],
    [0, 0, 0, NAN, NAN, 0, 10, 10, 0, 0, 10, NAN],
    [NAN] * 12,
    [0, 0, 0, INF, 0, 0, 10, 10, 0, 0, -INF, 0],
    [0, 0, 0, 1e-30, 0, 0, 2e-30, 0, 0, 0, 1e-30, 0],
])
@pytest.mark.parametrize("use_obb", [True, False])
def test_nan_and_infinite_positions_give_a_document_or_a_refusal(coords, use_obb):
    entity = {"category": "floor", "geometry": {"payload": {
        "coordinates_bin": _bin(coords, "f"), "indices": [0, 1, 2, 0, 2, 3]}}}
    other = slab(*rect(0, 0, 10, 10, z=0.4))
    for request in ({"floor-uuid": "f", "barriers": {"f": entity}},
                    {"floors": [0], "barriers": {"f": entity, "g": other}},
                    {"sensor-surfaces": {"f": entity}}):
        try:
            got = counts(dict(request, use_obb=use_obb))
        except ValueError as e:
            assert str(e)
        else:
            assert got["total"] == sum(f["sensors"] for f in got["floors"])
