"""Facade ownership: which buildings of a tile payload the tile owns and which are context."""

import base64
import json
import math
import struct
import zlib

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as m


def box_mesh(x0, y0, x1, y1, z=3.0):
    return {"coordinates": [x0, y0, 0.0, x1, y1, z], "indices": [0, 1, 0]}


def centred(cx, cy, half=1.0):
    return box_mesh(cx - half, cy - half, cx + half, cy + half)


def partition(meshes, core_x, core_y, nominal_x=None, nominal_y=None):
    text = m.partition_facade_core_context(json.dumps(meshes), core_x, core_y, nominal_x, nominal_y)
    return json.loads(text)


def f32_blob(values, deflate=False):
    raw = struct.pack(f"<{len(values)}f", *values)
    if deflate:
        raw = zlib.compress(raw)
    return base64.b64encode(raw).decode()


# (plan box or centre, core, nominal, expected list names)
CENTRE_CASES = [
    (box_mesh(500, 10, 530, 20), (512, 512), None, {"context"}),
    (box_mesh(-10, 0, 10, 20), (512, 512), None, {"core"}),
    (centred(512, 100), (512, 512), None, {"context"}),
    (centred(0, 0), (512, 512), None, {"core"}),  # low edges are inside
    (centred(100, 512), (512, 512), None, {"context"}),
    (centred(-0.5, 100), (512, 512), None, {"context"}),
    (centred(511, 100), (510, 512), (512, 512), {"context", "shrink_band"}),
    (centred(509, 100), (510, 512), (512, 512), {"core"}),
    (centred(513, 100), (510, 512), (512, 512), {"context"}),
]


@pytest.mark.parametrize("mesh, core, nominal, lists", CENTRE_CASES)
def test_centre_rule(mesh, core, nominal, lists):
    nominal = nominal or (None, None)
    got = partition({"b": mesh}, *core, *nominal)
    assert {k for k, v in got.items() if v == ["b"]} == lists
    assert list(got) == ["core", "context", "shrink_band", "packed"]


@pytest.mark.parametrize(
    "mesh, lists",
    [
        ({"coordinates": [1.0, "2", 0.0, 3.0, 4.0, 0.0]}, {"context"}),
        ({"coordinates": [None, 2.0, 0.0]}, {"context"}),
        ({"coordinates": [1.0, 2.0, "z", 3.0, 4.0, None]}, {"core"}),  # z never read
        ({"coordinates": [5.0]}, {"context"}),  # no y value
        ({"coordinates": [5.0, 5.0, 0.0, 1500.0]}, {"context", "shrink_band"}),  # trailing x counts
        ({"coordinates": [5.0, 5.0, 0.0, 7.0, 9.0]}, {"core"}),
        ({"coordinates": [1e308, 5.0, 0.0, 1e308, 5.0, 0.0]}, {"context"}),
        ({}, {"core"}),
        ({"coordinates": []}, {"core"}),
        ({"coordinates": "1,2,3"}, {"core"}),
        ([1, 2, 3], {"core"}),
        ("mesh", {"core"}),
        (None, {"core"}),
    ],
)
def test_unreadable_meshes(mesh, lists):
    got = partition({"b": mesh}, 512, 512, 1024, 1024)
    assert {k for k, v in got.items() if v == ["b"]} == lists


@pytest.mark.parametrize(
    "mesh, lists",
    [
        ({"coordinates_bin": f32_blob([1, 2, 3]), "coordinates_bin_encoding": "gzip"}, {"packed", "core"}),
        ({"coordinates_bin": f32_blob([1, 2, 3]), "coordinates_bin_encoding": 1}, {"packed", "core"}),
        ({"coordinates_bin": f32_blob([600, 2, 3, 700, 4, 5])}, {"packed", "context"}),
        ({"coordinates_bin": f32_blob([600, 2, 3, 700, 4, 5]), "coordinates_bin_encoding": None}, {"packed", "context"}),
        ({"coordinates_bin": f32_blob([10, 2, 3, 20, 4, 5]), "coordinates_bin_encoding": "raw"}, {"packed", "core"}),
        ({"coordinates_bin": f32_blob([600, 2, 3], deflate=True), "coordinates_bin_encoding": "deflate"}, {"packed", "context"}),
        ({"coordinates_bin": "not base64!"}, {"packed", "core"}),
        ({"coordinates_bin": f32_blob([600, 2])}, {"packed", "core"}),  # fewer than three floats
        ({"coordinates_bin": f32_blob([math.nan, 2, 0, 10, 4, 0])}, {"packed", "core"}),  # NaN skipped
        ({"coordinates_bin": f32_blob([math.nan, 2, 0, math.nan, 4, 0])}, {"packed", "context"}),
        ({"coordinates_bin": f32_blob([math.inf, 2, 0, 10, 4, 0])}, {"packed", "context"}),
        ({"coordinates": [600, 2, 3], "coordinates_bin": f32_blob([1, 2, 3])}, {"context"}),
        ({"coordinates": [], "coordinates_bin": f32_blob([600, 2, 3])}, {"packed", "context"}),
        ({"coordinates_bin": 5}, {"core"}),
    ],
)
def test_packed_meshes(mesh, lists):
    got = partition({"b": mesh}, 512, 512)
    assert {k for k, v in got.items() if v == ["b"]} == lists


def test_lists_keep_input_order():
    meshes = {"z": centred(600, 5), "a": centred(5, 5), "m": centred(700, 5), "b": {}}
    got = partition(meshes, 512, 512, 1024, 1024)
    assert got == {"core": ["a", "b"], "context": ["z", "m"], "shrink_band": ["z", "m"], "packed": []}


def split(payload, inference=512, core_x=None, core_y=None):
    return json.loads(m.split_facade_core_context(json.dumps(payload), inference, core_x, core_y))


def test_split_moves_context_last_and_keeps_members():
    payload = {"tile": "t1", "geometries": {"in": centred(5, 5), "out": centred(600, 5)}, "z": [1]}
    got_text = m.split_facade_core_context(json.dumps(payload), 512)
    assert got_text == (
        '{"tile":"t1","geometries":{"in":{"coordinates":[4.0,4.0,0.0,6.0,6.0,3.0],"indices":[0,1,0]}},'
        '"z":[1],"context-geometry":{"out":{"coordinates":[599.0,4.0,0.0,601.0,6.0,3.0],"indices":[0,1,0]}}}'
    )


def test_split_existing_context_id_keeps_its_place():
    payload = {
        "context-geometry": {"old": {"k": 1}, "out": {"k": 2}, "tail": {"k": 3}},
        "geometries": {"out": centred(600, 5), "new": centred(5, 900), "in": centred(1, 1)},
    }
    got = split(payload)
    assert list(got) == ["context-geometry", "geometries"]
    assert list(got["context-geometry"]) == ["old", "out", "tail", "new"]
    assert got["context-geometry"]["out"] == centred(600, 5)
    assert got["geometries"] == {"in": centred(1, 1)}


def test_split_null_context_becomes_object():
    got = split({"geometries": {"out": centred(600, 5)}, "context-geometry": None, "after": 1})
    assert list(got) == ["geometries", "context-geometry", "after"]
    assert got["context-geometry"] == {"out": centred(600, 5)}


@pytest.mark.parametrize(
    "payload",
    [
        {"geometries": {"in": centred(5, 5)}, "context-geometry": "text"},
        {"geometries": "none", "context-geometry": "text"},
        {"other": 1},
        {"geometries": {}},
    ],
)
def test_split_without_context_building_is_unchanged(payload):
    assert split(payload) == payload


def test_split_refusals():
    with pytest.raises(ValueError, match="^context-geometry must be an object$"):
        split({"geometries": {"out": centred(600, 5)}, "context-geometry": "text"})
    for doc in ([], "x", 3):
        with pytest.raises(ValueError, match="^payload must be an object$"):
            split(doc)
    with pytest.raises(ValueError, match=r"^EOF while parsing .* at line 1 column \d+$"):
        m.split_facade_core_context('{"geometries": ', 512)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: m.split_facade_core_context("{}", 512, 0),
         "the core core extent must be finite and positive on both axes (x_m = 0)"),
        (lambda: m.split_facade_core_context("{}", 512, -2.5, math.inf),
         "the core core extent must be finite and positive on both axes (x_m = -2.5, y_m = inf)"),
        (lambda: m.split_facade_core_context_report("{}", -math.inf, 5),
         "the core core extent must be finite and positive on both axes (y_m = -inf)"),
        (lambda: m.split_facade_core_context_report("{}", math.nan, 5, 5),
         "the nominal core extent must be finite and positive on both axes (x_m = NaN, y_m = NaN)"),
        (lambda: m.partition_facade_core_context("{}", 512, 512, None, math.nan),
         "the nominal core extent must be finite and positive on both axes (y_m = NaN)"),
        (lambda: m.partition_facade_core_context("[]", 512, 512),
         "geometries must be an object"),
        (lambda: m.partition_facade_core_context("[]", 0, 512),
         "the core core extent must be finite and positive on both axes (x_m = 0)"),
        (lambda: m.partition_facade_core_context_f64([], b"", [0], 512, 0.0),
         "the core core extent must be finite and positive on both axes (y_m = 0)"),
    ],
)
def test_extent_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_split_report_shrink_band():
    payload = {"geometries": {"a": centred(511, 100), "b": centred(509, 100), "c": centred(513, 100)}}
    got = json.loads(m.split_facade_core_context_report(json.dumps(payload), 512, 510))
    assert list(got) == ["payload", "shrink_band"]
    assert got["shrink_band"] == ["a"]
    assert list(got["payload"]["geometries"]) == ["b"]
    assert list(got["payload"]["context-geometry"]) == ["a", "c"]
    # The plain split treats the core box as nominal, so it reports no band.
    assert split(payload, 512, 510) == got["payload"]
    same = json.loads(m.split_facade_core_context_report(json.dumps(payload), 512))
    assert same["shrink_band"] == []


def f64(values):
    return struct.pack(f"<{len(values)}d", *values)


@pytest.mark.parametrize(
    "ids, data, offsets, message",
    [
        (["a"], b"\0" * 20, [0, 2], "the coordinate buffer must be whole little-endian f64 values, got 20 bytes"),
        (["a", "b"], f64([1, 2, 3]), [0, 3],
         "offsets must name the start of every mesh and the end of the last:              2 ids need 3 offsets, got 2"),
        (["a"], f64([1, 2, 3]), [1, 3], "the first offset must be 0, got 1"),
        (["a"], f64([1, 2, 3]), [0, 4], "the last offset must be the coordinate count: got 4, buffer holds 3"),
        (["a", "b", "c"], f64(range(9)), [0, 6, 3, 9], "offsets must not go backwards: 6 then 3"),
        (["a", "b"], f64([1, 2, 3]), [0, 0, 3],
         "a has no coordinates on the buffer route; an empty mesh is decided by "
         "partition_facade_core_context, which can read the rest of the mesh"),
    ],
)
def test_buffer_route_refusals(ids, data, offsets, message):
    with pytest.raises(ValueError) as info:
        m.partition_facade_core_context_f64(ids, data, offsets, 512, 512)
    assert str(info.value) == message


def test_buffer_route_argument_types():
    with pytest.raises(TypeError, match="ids"):
        m.partition_facade_core_context_f64("ab", b"", [0], 1, 1)
    with pytest.raises(TypeError, match="coordinates"):
        m.partition_facade_core_context_f64([], bytearray(), [0], 1, 1)
    with pytest.raises(TypeError, match="offsets"):
        m.partition_facade_core_context_f64([], b"", "0", 1, 1)
    with pytest.raises(OverflowError):
        m.partition_facade_core_context_f64([], b"", [-1], 1, 1)
    with pytest.raises(TypeError, match="payload_json"):
        m.split_facade_core_context(b"{}", 1)


def test_buffer_route_empty_and_values():
    empty = json.loads(m.partition_facade_core_context_f64([], b"", [0], 512, 512))
    assert empty == {"core": [], "context": [], "shrink_band": [], "packed": []}
    got = json.loads(
        m.partition_facade_core_context_f64(
            ["in", "band", "nan", "far"],
            f64([1, 1, 0, 511, 5, math.nan, math.nan, 1, 1, 9e9, 0, 0]),
            [0, 3, 6, 9, 12], 510, 512, 512, 512,
        )
    )
    assert got == {"core": ["in"], "context": ["band", "nan", "far"], "shrink_band": ["band"], "packed": []}


def numpy_oracle(meshes, core, nominal):
    """The ownership rule written independently over numpy arrays."""
    out = {"core": [], "context": [], "shrink_band": [], "packed": []}
    for mid, coords in meshes:
        a = np.asarray(coords, dtype=np.float64)
        x, y = a[0::3], a[1::3]
        if len(y) == 0 or not (np.isfinite(x).all() and np.isfinite(y).all()):
            cx = cy = math.nan
        else:
            with np.errstate(over="ignore"):
                cx = (x.min() + x.max()) * 0.5
                cy = (y.min() + y.max()) * 0.5
        if 0 <= cx < core[0] and 0 <= cy < core[1]:
            out["core"].append(mid)
            continue
        out["context"].append(mid)
        if 0 <= cx < nominal[0] and 0 <= cy < nominal[1]:
            out["shrink_band"].append(mid)
    return out


coordinate = st.one_of(
    st.floats(-200, 800, allow_nan=False),
    st.sampled_from([0.0, 510.0, 511.999, 512.0, -0.0, 1e308, -1e308]),
)
mesh_values = st.lists(coordinate, min_size=1, max_size=14)


@settings(max_examples=200, deadline=None)
@given(
    st.lists(mesh_values, max_size=12),
    st.sampled_from([(512.0, 512.0), (510.0, 512.0), (300.5, 100.0)]),
    st.sampled_from([None, (512.0, 512.0), (1024.0, 600.0)]),
)
def test_routes_agree_on_random_meshes(meshes, core, nominal):
    named = [(f"m{i}", values) for i, values in enumerate(meshes)]
    nominal_args = nominal or (None, None)
    document = {n: {"coordinates": values} for n, values in named}
    by_json = m.partition_facade_core_context(json.dumps(document), *core, *nominal_args)
    flat = [v for _, values in named for v in values]
    offsets = np.concatenate([[0], np.cumsum([len(v) for _, v in named])]).astype(int).tolist()
    by_buffer = m.partition_facade_core_context_f64(
        [n for n, _ in named], np.asarray(flat, dtype="<f8").tobytes(), offsets, *core, *nominal_args
    )
    assert by_json == by_buffer
    assert json.loads(by_json) == numpy_oracle(named, core, nominal or core)
