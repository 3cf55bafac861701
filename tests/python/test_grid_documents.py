"""Category maps, categorical grids, polygon projection, grid bounds and the polygon clip.

Oracles: struct and base64 for the float wire, the projection and bounds formulas evaluated with
`math` (same libm, so bit for bit), and a plain even-odd point-in-ring test for the clip.
"""

import base64
import json
import math
import struct

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0
NAN32 = 0x7FC00000


def grid_bin(values):
    return base64.b64encode(struct.pack(f"<{len(values)}f", *values)).decode()


def cells_bits(record):
    raw = base64.b64decode(json.loads(record)["data_bin"])
    return list(struct.unpack(f"<{len(raw) // 4}I", raw))


def cells(record):
    raw = base64.b64decode(json.loads(record)["data_bin"])
    return list(struct.unpack(f"<{len(raw) // 4}f", raw))


def config(step_m=100.0):
    return json.dumps({"inference_size_m": 200.0, "inference_size_cells": 4,
                       "context_size_m": 200.0, "step_m": step_m, "step_cells": 2,
                       "cell_size_m": 50.0})


# ---- category maps and categorical grids ----------------------------------------------------

@pytest.mark.parametrize("labels, expected", [
    (["b", "A", "a", "", "b"], '{"A":0.0,"a":1.0,"b":2.0}'),
    ([], "{}"),
    ([""], "{}"),
    # byte order: a prefix first, code points not numbers, escapes written as JSON needs
    (["é", "a", "B", "9", "10", "ab"], '{"10":0.0,"9":1.0,"B":2.0,"a":3.0,"ab":4.0,"é":5.0}'),
    (['q"t', "b\\s", "\n"], '{"\\n":0.0,"b\\\\s":1.0,"q\\"t":2.0}'),
    (["\U0001F600", "\uFFFD"], '{"\uFFFD":0.0,"\U0001F600":1.0}'),  # not UTF-16 order
])
def test_build_cat_map(labels, expected):
    out = oc.build_cat_map(json.dumps(labels, ensure_ascii=False))
    assert out == expected
    keys = sorted({s for s in labels if s}, key=lambda s: s.encode())
    assert json.loads(out) == {k: float(i) for i, k in enumerate(keys)}


@pytest.mark.parametrize("text", ['["a", null]', '["a", 1]', '{"a": 1}', '["a"] x', "["])
def test_build_cat_map_refuses_with_reader_message(text):
    with pytest.raises(ValueError, match=r" at line \d+ column \d+$"):
        oc.build_cat_map(text)


@pytest.mark.parametrize("fn, args", [
    (oc.build_cat_map, (b"[]",)),
    (oc.encode_categorical_grid, (b"[]", "{}")),
    (oc.encode_categorical_grid, ("[]", b"{}")),
])
def test_categorical_functions_take_str_only(fn, args):
    with pytest.raises(TypeError):
        fn(*args)


def test_encode_categorical_grid_cells():
    out = oc.encode_categorical_grid('[["a", null], ["x", 3], [true, {"a": [1]}]]', '{"a":0}')
    doc = json.loads(out)
    assert (doc["rows"], doc["cols"]) == (3, 2)
    assert cells_bits(out) == [0] + [NAN32] * 5
    assert list(doc) == ["rows", "cols", "data_bin"]


@pytest.mark.parametrize("grid, rows, cols", [("[]", 0, 0), ("[[]]", 1, 0)])
def test_encode_categorical_grid_empty_shapes(grid, rows, cols):
    assert oc.encode_categorical_grid(grid, "{}") == (
        f'{{"rows":{rows},"cols":{cols},"data_bin":""}}')


def test_encode_categorical_grid_values_narrow_to_f32():
    out = oc.encode_categorical_grid('[["a", "b", "", "a"]]',
                                     '{"a": 1, "b": 2.5, "": 16777217, "a": 16777217}')
    assert cells(out) == [16777216.0, 2.5, 16777216.0, 16777216.0]


def test_encode_categorical_grid_refusal_order():
    with pytest.raises(ValueError, match="^categorical grid rows must all have the same length$"):
        oc.encode_categorical_grid('[["a"], ["a", "b"]]', '{"a": 0}')
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.encode_categorical_grid('[["a"], ["a", "b"]]', '{"a": ')
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.encode_categorical_grid('[["a"], "b"]', '{"a": ')
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.encode_categorical_grid('[["a"]]', '{"a": "x"}')


# ---- projection and bounds --------------------------------------------------------------------

def project_oracle(ring):
    pts = [p[:2] for p in ring if isinstance(p, list) and len(p) >= 2
           and all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in p[:2])]
    if pts[0] == pts[-1]:
        pts = pts[:-1]
    lon0 = min(p[0] for p in pts)
    lat0 = min(p[1] for p in pts)
    a = lat0 * K
    c = math.cos(a)
    return [[((lon * K - lon0 * K) * R) * c, (lat * K - a) * R] for lon, lat in pts], lon0, lat0


DIAMOND = [[13.4, 52.5], [13.45, 52.53], [13.4, 52.56], [13.35, 52.53]]


@pytest.mark.parametrize("ring", [
    DIAMOND,
    DIAMOND + [DIAMOND[0]],
    [[-70.1, -33.4, 500], [-70.0, -33.45], [-69.95, -33.3], [-70.1, -33.4]],
])
def test_projection_equals_formula_bit_for_bit(ring):
    out = json.loads(oc.project_polygon_to_meters(json.dumps({"type": "Polygon",
                                                               "coordinates": [ring, [[0, 0]]]})))
    pts, lon0, lat0 = project_oracle(ring)
    assert out["polygon_meters"] == pts
    assert (out["origin_lon"], out["origin_lat"]) == (lon0, lat0)
    assert [0.0, 0.0] not in out["polygon_meters"]  # the corner is no vertex of a diamond


def test_projection_open_and_closed_rings_agree_and_edge_cases():
    open_ = oc.project_polygon_to_meters(json.dumps({"coordinates": [DIAMOND]}))
    closed = oc.project_polygon_to_meters(json.dumps({"coordinates": [DIAMOND + [DIAMOND[0]]]}))
    assert open_ == closed
    assert oc.project_polygon_to_meters('{"coordinates":[[[5,6],[5,6]]]}') == (
        '{"polygon_meters":[[0.0,0.0]],"origin_lon":5.0,"origin_lat":6.0}')
    skipped = oc.project_polygon_to_meters(
        '{"coordinates":[[[1],[0,0],[1,"x"],[1,0],[1,1],true]]}')
    assert len(json.loads(skipped)["polygon_meters"]) == 3


@pytest.mark.parametrize("doc", [
    '{"coordinates":[[[5,6]]]}',
    '{"coordinates":[[[5,6],[7]]]}',
    '{"coordinates":[]}', '{"coordinates":[[]]}', '[]', '{"type":"Polygon"}',
    json.dumps({"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [DIAMOND]}}),
    json.dumps({"type": "MultiPolygon", "coordinates": [[DIAMOND]]}),
])
def test_projection_refusals(doc):
    with pytest.raises(ValueError, match=r"^invalid polygon: ring needs >= 2 vertices$"):
        oc.project_polygon_to_meters(doc)


def test_projection_json_fault_and_layout():
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.project_polygon_to_meters('{"coordinates": [}')
    with pytest.raises(TypeError):
        oc.project_polygon_to_meters(b"{}")
    tiny = json.loads(oc.project_polygon_to_meters(
        '{"coordinates":[[[0,0],[1e-12,0],[0,1e-12]]]}'))
    assert tiny["polygon_meters"][1][0] > 0
    text = oc.project_polygon_to_meters('{"coordinates":[[[0,0],[1e-12,0],[0,1e-12]]]}')
    assert "e-7" in text and " " not in text


def bounds_oracle(ring, rows, cols, step):
    lon0 = min(p[0] for p in ring)
    lat0 = min(p[1] for p in ring)
    a = lat0 * K
    return {"min_lon": lon0, "min_lat": lat0,
            "max_lon": ((step * cols) / (math.cos(a) * R) + lon0 * K) * 57.29577951308232,
            "max_lat": ((step * rows) / R + a) * 57.29577951308232}


@pytest.mark.parametrize("rows, cols, step", [(3, 5, 100.0), (1, 1, 333.3), (2**40, 7, 1e-3)])
def test_grid_bounds_equal_formula_bit_for_bit(rows, cols, step):
    poly = json.dumps({"coordinates": [DIAMOND + [DIAMOND[0]]]})
    out = oc.compute_grid_bounds(poly, rows, cols, config(step))
    assert list(json.loads(out)) == ["min_lon", "min_lat", "max_lon", "max_lat"]
    assert json.loads(out) == bounds_oracle(DIAMOND, rows, cols, step)


@pytest.mark.parametrize("poly, rows, cols, cfg, message", [
    ('{"coordinates":[[[1,2],[3]]]}', 1, 1, config(), "invalid polygon or empty grid"),
    ('{"coordinates":[[[1,2],[3,"x"]]]}', 1, 1, config(), "invalid polygon or empty grid"),
    (json.dumps({"type": "MultiPolygon", "coordinates": [[DIAMOND]]}), 1, 1, config(),
     "invalid polygon or empty grid"),
    (json.dumps({"type": "Feature", "geometry": {"coordinates": [DIAMOND]}}), 1, 1, config(),
     "invalid polygon or empty grid"),
    (json.dumps({"coordinates": [DIAMOND]}), 0, 1, config(), "invalid polygon or empty grid"),
    (json.dumps({"coordinates": [DIAMOND]}), 1, 0, "{}", "config missing 'inference_size_m'"),
])
def test_grid_bounds_refusals(poly, rows, cols, cfg, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        oc.compute_grid_bounds(poly, rows, cols, cfg)


def test_grid_bounds_argument_errors():
    poly = json.dumps({"coordinates": [DIAMOND]})
    with pytest.raises(OverflowError):
        oc.compute_grid_bounds(poly, -1, 1, config())
    with pytest.raises(TypeError):
        oc.compute_grid_bounds(poly, 1.5, 1, config())
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.compute_grid_bounds("{", 1, 1, "{")


# ---- the clip ---------------------------------------------------------------------------------

def even_odd_oracle(ring, rows, cols, ox, oy, cs):
    """Kept cells by the even-odd rule, written independently (per cell, no spans)."""
    keep = np.zeros((rows, cols), dtype=bool)
    n = len(ring)
    for r in range(rows):
        y = (r + 0.5) * cs + oy
        xs = []
        for i in range(n):
            xi, yi = ring[i]
            xj, yj = ring[i - 1]
            if (y < yi) != (y < yj):
                x = ((y - yi) * (xj - xi)) / ((yj - yi) + 1e-12) + xi
                if not math.isnan(x):
                    xs.append(x)
        for c in range(cols):
            x = (c + 0.5) * cs + ox
            keep[r, c] = sum(1 for v in xs if v > x) % 2 == 1
    return keep


def clip(values, rows, cols, ring, ox=0.0, oy=0.0, cs=1.0):
    return oc.clip_to_polygon(grid_bin(values), rows, cols, json.dumps(ring), ox, oy, cs)


def kept(record, rows, cols):
    return np.array([b != NAN32 for b in cells_bits(record)]).reshape(rows, cols)


def test_clip_rectangle_keeps_six_cells_and_values_bit_for_bit():
    values = [float(i) + 0.25 for i in range(16)]
    out = clip(values, 4, 4, [[0, 0], [3, 0], [3, 2], [0, 2]])
    expect = np.zeros((4, 4), dtype=bool)
    expect[0:2, 0:3] = True
    assert (kept(out, 4, 4) == expect).all()
    got = cells_bits(out)
    for i, v in enumerate(values):
        if expect.flat[i]:
            assert got[i] == struct.unpack("<I", struct.pack("<f", v))[0]
    assert json.loads(out)["rows"] == 4 and json.loads(out)["cols"] == 4
    closed = clip(values, 4, 4, [[0, 0], [3, 0], [3, 2], [0, 2], [0, 0]])
    assert closed == out


def test_clip_edges_through_centres():
    # south edge at y = 0.5 (row 0's centres) keeps row 0; north edge at y = 2.5 blanks row 2
    out = clip([1.0] * 16, 4, 4, [[0, 0.5], [4, 0.5], [4, 2.5], [0, 2.5]])
    assert kept(out, 4, 4)[:, 0].tolist() == [True, True, False, False]
    # west edge through centres (x = 0.5) keeps, east edge (x = 2.5) blanks
    out = clip([1.0] * 16, 4, 4, [[0.5, 0], [2.5, 0], [2.5, 4], [0.5, 4]])
    assert kept(out, 4, 4)[0].tolist() == [True, True, False, False]


def comb(teeth):
    ring = [[0.0, 0.0], [2.0 * teeth, 0.0]]
    for t in range(teeth, 0, -1):
        ring += [[2.0 * t, 8.0], [2.0 * t - 1.0, 8.0], [2.0 * t - 1.0, 1.0], [2.0 * t - 2.0, 1.0]]
    return ring[:-1] + [[0.0, 8.0]]


@pytest.mark.parametrize("ring, rows, cols, ox, oy, cs", [
    (comb(15), 10, 64, 0.0, 0.0, 0.5),          # 30 crossings a row: the general sort
    (comb(15), 10, 64, 0.0, 0.0, -0.5),         # negative cell size: the cell walk
    (comb(4), 6, 12, float("inf"), 0.0, 1.0),   # non-finite origin_x: the cell walk
    ([[0, 0], [5, 0], [5, 5], [0, 5]], 6, 6, 0.0, float("nan"), 1.0),  # every cell blanked
    ([[0, 0], [5, 0], [0, 5], [5, 5]], 6, 6, -0.3, 0.2, 1.0),          # self-intersecting
    ([[0, 0], [5, 0], [5, 5], [0, 5]], 6, 6, 0.0, 0.0, 0.0),
])
def test_clip_matches_even_odd_oracle(ring, rows, cols, ox, oy, cs):
    out = clip([1.0] * (rows * cols), rows, cols, ring, ox, oy, cs)
    assert (kept(out, rows, cols) == even_odd_oracle(ring, rows, cols, ox, oy, cs)).all()


def test_clip_degenerate_shapes():
    assert clip([], 0, 5, [[0, 0], [1, 0], [1, 1]]) == '{"rows":0,"cols":5,"data_bin":""}'
    assert clip([], 3, 0, [[0, 0], [1, 0], [1, 1]]) == '{"rows":3,"cols":0,"data_bin":""}'
    assert cells_bits(clip([1.0, 2.0], 1, 2, [[0, 0], [9, 9]])) == [NAN32, NAN32]


@pytest.mark.parametrize("args, message", [
    # a cell count other than rows x cols; a product past 2^64 never wraps to a small count
    ((grid_bin([1.0]), 1, 2, "[]"), "^packed payload byte length 1 is not a multiple of 2$"),
    ((grid_bin([1.0] * 2), 2**32, 2**32, "[]"),
     "^packed payload byte length 2 is not a multiple of 18446744073709551615$"),
    ((grid_bin([1.0]), 2**32 + 1, 2**32 - 1, "[]"), "is not a multiple of"),
    ((grid_bin([1.0]) + "!", 1, 1, "["), "invalid base64 in packed payload"),
    ((grid_bin([1.0]), 1, 1, "[[1]]"), "an array of length 2 at line 1 column"),
    ((grid_bin([1.0]), 1, 1, "[[1,2,3]]"), "trailing characters at line 1 column"),
    ((grid_bin([1.0]), 1, 1, '{"a":1}'), " at line 1 column"),
])
def test_clip_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        oc.clip_to_polygon(*args, 0.0, 0.0, 1.0)


def test_clip_argument_types():
    with pytest.raises(TypeError):
        oc.clip_to_polygon(grid_bin([1.0]).encode(), 1, 1, "[]", 0.0, 0.0, 1.0)
    with pytest.raises(TypeError):
        oc.clip_to_polygon(grid_bin([1.0]), 1, 1, "[]", "x", 0.0, 1.0)
    out = oc.clip_to_polygon(grid_bin=grid_bin([1.0]), rows=1, cols=1,
                             polygon_meters_json="[[0,0],[2,0],[2,2]]", origin_x=0, origin_y=0,
                             cell_size_m=1)
    assert cells(out) == [1.0]


coord = st.floats(-20, 20, allow_nan=False).map(lambda v: round(v * 4) / 4)


@settings(max_examples=150, deadline=None)
@given(ring=st.lists(st.tuples(coord, coord).map(list), min_size=3, max_size=30),
       rows=st.integers(1, 12), cols=st.integers(1, 12),
       ox=st.sampled_from([-10.0, -3.5, 0.0, 2.25]), oy=st.sampled_from([-10.0, -0.5, 0.0]),
       cs=st.sampled_from([0.5, 1.0, 2.0, -1.0]))
def test_clip_walks_agree_with_oracle(ring, rows, cols, ox, oy, cs):
    """Positive cell sizes take the span walk, the others and infinite origins the cell walk."""
    n = rows * cols
    expect = even_odd_oracle(ring, rows, cols, ox, oy, cs)
    assert (kept(clip([1.0] * n, rows, cols, ring, ox, oy, cs), rows, cols) == expect).all()
    if cs > 0:
        # the same centres reached through the cell walk: columns mirrored by a negative size
        mirrored = [[-x, y] for x, y in ring]
        got = kept(clip([1.0] * n, rows, cols, mirrored, -ox, oy, -cs), rows, cols)
        assert (got == even_odd_oracle(mirrored, rows, cols, -ox, oy, -cs)).all()
