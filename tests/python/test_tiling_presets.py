"""Tiling presets, tile offsets and the per-tile scalars of building assignment, against Python
evaluating the same formulas and numpy reductions."""

import json
import math
import random
import struct

import numpy as np
import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0
WIND = {"inference_size_m": 512.0, "inference_size_cells": 512, "context_size_m": 512.0,
        "step_m": 256.0, "step_cells": 256, "cell_size_m": 1.0}
SOLAR = {"inference_size_m": 512.0, "inference_size_cells": 512, "context_size_m": 768.0,
         "step_m": 512.0, "step_cells": 512, "cell_size_m": 1.0}


@pytest.mark.parametrize("args, preset", [
    ((), WIND), ((None,), WIND), (("",), WIND), (("wind-speed",), WIND),
    (("pedestrian-wind-comfort",), WIND), (("Wind-Speed",), SOLAR),
    (("direct-sun-hours",), SOLAR), (("no such analysis",), SOLAR),
], ids=["absent", "none", "empty", "wind-speed", "pedestrian", "case-differs", "solar-name",
        "unknown"])
def test_get_tiling_config(args, preset):
    text = oc.get_tiling_config(*args)
    assert json.loads(text) == preset
    assert list(json.loads(text)) == list(preset)
    assert text == json.dumps(preset, separators=(",", ":"))


def test_get_tiling_config_takes_str_or_none_only():
    assert oc.get_tiling_config(analysis_type="wind-speed") == oc.get_tiling_config()
    with pytest.raises(TypeError, match="^argument 'analysis_type': "):
        oc.get_tiling_config(b"wind-speed")
    assert oc.get_tiling_config.__text_signature__ == "(analysis_type=None)"


def sw_offset(row, col, step, side):
    return (col + 0.5) * step - side * 0.5, (row + 0.5) * step - side * 0.5


def test_tile_offsets_and_context_bounds():
    assert oc.tile_sw_offset_scalar(0, 0, 256, 512) == (-128.0, -128.0)
    assert oc.tile_sw_offset_scalar(2, 1, 512, 512) == (512.0, 1024.0)
    assert oc.scalar_context_bound(0, 0, 512, 512, 768) == [-128.0, -128.0, 640.0, 640.0]
    assert oc.scalar_context_bound(0, 0, 256, 512, 512) == [-128.0, -128.0, 384.0, 384.0]
    assert oc.scalar_context_bound(2, 1, 512, 512, 768) == [384.0, 896.0, 1152.0, 1664.0]
    rng = random.Random(5)
    for _ in range(500):
        row, col = rng.randrange(0, 2**40), rng.randrange(0, 2**40)
        step, side, ctx = rng.uniform(1, 900), rng.uniform(1, 900), rng.uniform(-900, 900)
        x, y = sw_offset(row, col, step, side)
        assert oc.tile_sw_offset_scalar(row, col, step, side) == (x, y)
        m = (ctx - side) * 0.5
        assert oc.scalar_context_bound(row, col, step, side, ctx) == [
            x - m, y - m, (side + x) + m, (side + y) + m]


@pytest.mark.parametrize("call", [
    lambda v: oc.tile_sw_offset_scalar(v, 0, 1, 1),
    lambda v: oc.scalar_context_bound(0, v, 1, 1, 1),
    lambda v: oc.scalar_site_to_tile_affine(v, 0, 1, 1, 0, 0),
], ids=["offset", "context", "site-to-tile"])
def test_row_and_column_are_unsigned_integers(call):
    with pytest.raises(OverflowError):
        call(-1)
    with pytest.raises(OverflowError):
        call(2**64)
    with pytest.raises(TypeError):
        call(1.0)
    call(2**64 - 1)


def f64(*values):
    return struct.pack(f"<{len(values)}d", *values)


def test_building_bbox_against_numpy():
    rng = np.random.default_rng(9)
    pts = rng.uniform(-500, 500, size=(777, 3))
    got = oc.scalar_building_bbox_f64(pts.tobytes())
    assert got == [pts[:, 0].min(), pts[:, 1].min(), pts[:, 0].max(), pts[:, 1].max()]
    assert oc.scalar_building_bbox_f64(f64(1, 2, 3)) == [1.0, 2.0, 1.0, 2.0]
    pts[400, 0] = np.nan
    got = oc.scalar_building_bbox_f64(pts.tobytes())
    assert math.isnan(got[0]) and math.isnan(got[2])
    assert got[1::2] == [pts[:, 1].min(), pts[:, 1].max()]
    # Ties take the later value.
    got = oc.scalar_building_bbox_f64(f64(0.0, 0.0, 0, -0.0, -0.0, 0))
    assert [math.copysign(1, v) for v in got] == [-1, -1, -1, -1]


@pytest.mark.parametrize("data, text", [
    (b"", "^empty coordinate array$"),
    (bytes(25), "^coordinate byte length is not a multiple of 24$"),
])
def test_building_bbox_refusals(data, text):
    with pytest.raises(ValueError, match=text):
        oc.scalar_building_bbox_f64(data)


@pytest.mark.parametrize("a, b, meets", [
    ([0, 0, 1, 1], [1, 0, 2, 1], False),
    ([0, 0, 1, 1], [1, 1, 2, 2], False),
    ([0, 0, 1, 1], [0.5, 0.5, 2, 2], True),
    ((0, 0, 10, 10), (2, 2, 3, 3), True),
    ([0, 0, math.nan, 1], [0.5, 0.5, 2, 2], False),
    ([0, 0, 1, 1], [0.5, math.nan, 2, 2], False),
], ids=["edge", "corner", "overlap", "inside-tuples", "nan-bbox", "nan-context"])
def test_bbox_meets_context(a, b, meets):
    assert oc.scalar_bbox_meets_context(a, b) is meets


def test_bbox_meets_context_argument_shapes():
    with pytest.raises(ValueError, match=r"^expected a sequence of length 4 \(got 3\)$"):
        oc.scalar_bbox_meets_context([0, 0, 1], [0, 0, 1, 1])
    with pytest.raises(TypeError, match="^argument 'context': "):
        oc.scalar_bbox_meets_context([0, 0, 1, 1], 4)


def test_polygon_origin():
    assert oc.scalar_polygon_origin_f64(f64(10, 50, 9, 51)) == [9.0, 50.0]
    lon, lat = oc.scalar_polygon_origin_f64(f64(math.nan, 5, -1, math.nan, 2, 3))
    assert math.isnan(lon) and lat == 3.0
    with pytest.raises(ValueError, match="^polygon has an empty outer ring$"):
        oc.scalar_polygon_origin_f64(b"")
    with pytest.raises(ValueError, match="^polygon outer ring must contain lon/lat pairs$"):
        oc.scalar_polygon_origin_f64(bytes(24))
    with pytest.raises(TypeError, match="^argument 'positions': "):
        oc.scalar_polygon_origin_f64(memoryview(bytes(16)))


def test_site_to_tile_is_unproject_then_frame_affine():
    rng = random.Random(21)
    for _ in range(1000):
        row, col = rng.randrange(0, 40), rng.randrange(0, 40)
        step, side = rng.choice([(256.0, 512.0), (512.0, 512.0), (rng.uniform(1, 999), 300.0)])
        lon, lat = rng.uniform(-180, 180), rng.uniform(-89, 89)
        x, y = oc.tile_sw_offset_scalar(row, col, step, side)
        tlon, tlat = oc.scalar_unproject(lon, lat, x, y)
        want = oc.scalar_frame_affine(lon, lat, tlon, tlat)
        got = oc.scalar_site_to_tile_affine(row, col, step, side, lon, lat)
        assert [struct.pack("<d", v) for v in got] == [struct.pack("<d", v) for v in want]
    for lat in (-60.0, 0.0, 45.5, 89.99):
        assert oc.scalar_site_to_tile_affine(0, 0, 512, 512, 7.25, lat) == [1.0, 0.0, 0.0]
    with pytest.raises(ValueError, match="^math domain error$"):
        oc.scalar_site_to_tile_affine(0, 0, 512, 512, 0, math.inf)
    oc.scalar_site_to_tile_affine(0, 0, 512, 512, 0, 90)


def test_get_tiling_config_answers_any_str():
    class Name(str):
        pass

    assert json.loads(oc.get_tiling_config("\ud800")) == SOLAR
    assert json.loads(oc.get_tiling_config("wind-speed\x00")) == SOLAR
    assert json.loads(oc.get_tiling_config(Name("wind-speed"))) == WIND
