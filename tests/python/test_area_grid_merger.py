"""AreaGridMerger: tile archives built here (gzip and zipfile around JSON grids, OMBF frames
written with struct) pushed into a run; the finished grid checked against numpy crops."""

import gzip
import io
import json
import math
import os
import struct
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ombrival_core as core
from result_frames import categorical_grid, numeric_grid

N, S = 4, 2
CONFIG = json.dumps({"inference_size_m": 40, "inference_size_cells": N, "context_size_m": 40,
                     "step_m": 20, "step_cells": S, "cell_size_m": 10})
POLYGON = json.dumps({"type": "Polygon",
                      "coordinates": [[[0, 0], [0.01, 0], [0.01, 0.01], [0, 0.01], [0, 0]]]})
FINISHED = "area grid merger is finished: push() after finish() is refused"
KEYS = ["shape", "bounds", "min_legend", "max_legend", "legend", "value_divisor", "values_dtype",
        "values", "valid"]


def gz(data):
    return gzip.compress(data)


def zipped(data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("result.json", data)
    return buf.getvalue()


def json_grid(rows):
    return gz(json.dumps(rows).encode())


def tile_values(base):
    return (base + np.arange(N * N, dtype=np.float64)).reshape(N, N)


def frame_tile(values, dtype, valid=None, **meta):
    flat = np.asarray(values).ravel()
    valid = [True] * flat.size if valid is None else valid
    flat = np.where(valid, flat, 0)
    return gz(numeric_grid(N, N, list(flat), valid, dtype=dtype, **meta))


def crop(v):
    m = (N - S) // 2
    return np.asarray(v)[m:m + S, m:m + S]


def merger(rows=1, cols=2, **kw):
    return core.AreaGridMerger(rows, cols, CONFIG, POLYGON, **kw)


def values_of(out):
    dt = {"f2": "<f2", "f4": "<f4", "i2": "<i2", "f8": "<f8"}[out["values_dtype"]]
    return np.frombuffer(out["values"], dtype=dt).reshape(out["shape"])


def test_finish_without_tiles():
    out = merger().finish()
    assert list(out) == KEYS
    assert out["shape"] == (2, 4)
    assert out["values_dtype"] == "f4" and out["value_divisor"] == 1
    assert out["legend"] is None and out["valid"] is None
    assert out["min_legend"] is None and out["max_legend"] is None
    assert all(b == 0x7FC00000 for b in struct.unpack("<8I", out["values"]))
    assert len(out["bounds"]) == 4 and out["bounds"][0] == 0.0


@pytest.mark.parametrize("tiles, dtype, divisor", [
    ([(8, {}), (8, {})], "f2", 1),
    ([(8, {}), (4, {})], "f8", 1),
    ([(7, {"valueDivisor": 10}), (7, {"valueDivisor": 10})], "i2", 10),
    ([(7, {"valueDivisor": 10}), (7, {"valueDivisor": 100})], "f8", 1),
])
def test_dtype_table(tiles, dtype, divisor):
    m = merger()
    expected = np.full((2, 4), np.nan)
    for col, (wire, meta) in enumerate(tiles):
        v = tile_values(col * 16 + 0.25 if wire != 7 else col * 16)
        assert m.push(0, col, frame_tile(v, wire, **meta)) is None
        exact = v.astype(np.float16).astype(np.float64) if wire == 8 else (
            v.astype(np.float32).astype(np.float64) if wire == 4 else v / meta["valueDivisor"])
        expected[:, col * S:(col + 1) * S] = crop(exact)
    out = m.finish()
    assert out["values_dtype"] == dtype and out["value_divisor"] == divisor
    got = values_of(out).astype(np.float64)
    if dtype == "i2":
        got = got / divisor
        bits = np.unpackbits(np.frombuffer(out["valid"], np.uint8), bitorder="little")[:8]
        assert bits.all()
    else:
        assert out["valid"] is None
    np.testing.assert_array_equal(got, expected)
    assert out["min_legend"] == np.nanmin(expected) and out["max_legend"] == np.nanmax(expected)


def test_categorical_run_and_mix_errors():
    m = merger()
    assert m.push(0, 0, json_grid([["b", "b", "a", "b"]] * 4)) is None
    assert m.push(0, 1, zipped(json.dumps([["c", None, "c", "c"]] * 4))) is None
    with pytest.raises(ValueError, match="^area results mix numeric and categorical grids$"):
        m.push(0, 0, frame_tile(tile_values(0), 4))
    out = m.finish()
    assert out["legend"] == ["a", "b", "c"]
    assert out["min_legend"] is None and out["max_legend"] is None
    assert out["values_dtype"] == "f4"
    want = np.array([[1.0, 0.0, np.nan, 2.0]] * 2)
    np.testing.assert_array_equal(values_of(out), want)

    m = merger()
    assert m.push(0, 0, frame_tile(tile_values(0), 4)) is None
    with pytest.raises(ValueError, match="^area results mix numeric and categorical grids$"):
        m.push(0, 1, gz(categorical_grid(N, N, [0] * 16, [True] * 16, ["x"])))
    d = merger(strategy="directional", wind_direction_deg=0)
    with pytest.raises(ValueError, match="^directional strategies need numeric tiles$"):
        d.push(0, 0, json_grid([["x"] * 4] * 4))


def test_numeric_labels_empty_tiles_shape_and_position():
    m = merger(3, 4)
    assert m.push(0, 0, json_grid([[None] * 4] * 4)) is None  # empty: the run stays open
    assert m.push(0, 1, json_grid([["1", "2.5"] * 2] * 4)) is None  # numbers: an f8 tile
    big = json_grid([[1.0] * 11] * 11)
    assert m.push(0, 2, big) == "tile grid shape 11x11 is not (4, 4)"
    with pytest.raises(ValueError, match=r"^tile \(3, 0\) is outside the 3x4 tile grid$"):
        m.push(3, 0, frame_tile(tile_values(0), 4))
    assert isinstance(m.push(0, 3, b"not an archive"), str)
    assert m.push(0, 3, gz(b"OMBF\r\n\x1a\n" + bytes(8))) not in (None, "")
    out = m.finish()
    assert out["values_dtype"] == "f8"


def labels_around(crop_rows):
    """A 4 x 4 grid of labels whose centre crop is `crop_rows` and whose border is missing."""
    return json_grid([[None] * 4] + [[None, *r, None] for r in crop_rows] + [[None] * 4])


@pytest.mark.parametrize("tile, lo, hi", [
    (frame_tile(np.array([[-0.0, 1.0, -0.0, 1.0]] * 4), 5), 0.0, 1.0),
    (frame_tile(np.array([[-0.0, -0.0, 0.0, 0.0]] * 4), 4), 0.0, 0.0),
    (frame_tile(np.array([[0, -3.5, 2, 0], [0, -1e30, 0.5, 0]] * 2), 4),
     float(np.float32(-1e30)), 2.0),
    (labels_around([["inf", "-2.5"], ["-inf", "7"]]), -2.5, 7.0),  # an f32 tile with infinities
    (labels_around([["inf", "-inf"], ["inf", "inf"]]), None, None),
])
def test_value_range(tile, lo, hi):
    m = merger(1, 1)
    assert m.push(0, 0, tile) is None
    out = m.finish()
    assert (out["min_legend"], out["max_legend"]) == (lo, hi)
    if lo == 0.0:
        assert math.copysign(1.0, out["min_legend"]) == math.copysign(1.0, out["max_legend"]) == 1.0


def inside_ring(ring, x, y):
    """Even-odd test of points against a ring, written apart from the kernel's clip."""
    inside = np.zeros(np.broadcast(x, y).shape, bool)
    for (x0, y0), (x1, y1) in zip(ring, ring[1:] + ring[:1]):
        crosses = (y0 > y) != (y1 > y)
        with np.errstate(divide="ignore", invalid="ignore"):
            at = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
        inside ^= crosses & (at > x)
    return inside


@pytest.mark.parametrize("wire, meta, dtype", [
    (4, {}, "f4"), (8, {}, "f2"), (7, {"valueDivisor": 10}, "i2"), (5, {}, "f8"), ("labels", {}, "f4"),
])
def test_clip_blanks_cells_outside_the_polygon(wire, meta, dtype):
    triangle = json.dumps({"type": "Polygon",
                           "coordinates": [[[0, 0], [0.0004, 0], [0, 0.00035], [0, 0]]]})
    ring = json.loads(core.project_polygon_to_meters(triangle))["polygon_meters"]
    m = core.AreaGridMerger(2, 2, CONFIG, triangle)
    full = np.full((4, 4), np.nan)
    for t in range(4):
        r, c = divmod(t, 2)
        v = tile_values(t * 16)
        if wire == "labels":
            assert m.push(r, c, json_grid([[f"k{int(x) % 5}" for x in row] for row in v])) is None
            v = np.vectorize(lambda x: int(x) % 5)(v).astype(float)  # k0..k4 sort as 0..4
        else:
            assert m.push(r, c, frame_tile(v, wire, **meta)) is None
            v = v / meta.get("valueDivisor", 1)
        full[r * S:(r + 1) * S, c * S:(c + 1) * S] = crop(v)
    out = m.finish()
    assert out["values_dtype"] == dtype
    centres = (np.arange(4) + 0.5) * 10
    keep = inside_ring(ring, centres[None, :], centres[:, None])
    assert 0 < keep.sum() < 16
    got = values_of(out).astype(np.float64)
    if dtype == "i2":
        bits = np.unpackbits(np.frombuffer(out["valid"], np.uint8), bitorder="little")[:16]
        np.testing.assert_array_equal(bits.reshape(4, 4).astype(bool), keep)
        got = np.where(keep, got / 10, np.nan)
    np.testing.assert_array_equal(got, np.where(keep, full, np.nan))
    if wire == "labels":
        assert out["legend"] == [f"k{i}" for i in range(5)] and out["min_legend"] is None
    else:
        assert (out["min_legend"], out["max_legend"]) == (full[keep].min(), full[keep].max())


def test_finished_and_second_finish():
    m = merger()
    m.finish()
    for call in (m.finish, lambda: m.push(0, 0, frame_tile(tile_values(0), 4))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == FINISHED


@pytest.mark.parametrize("args, kw, exc, text", [
    ((1, 1, CONFIG, POLYGON), {"strategy": "Default"}, ValueError,
     'unknown grid merge strategy "Default"'),
    ((1, 1, CONFIG, POLYGON), {"strategy": "directional"}, ValueError,
     "wind_direction_deg is required"),
    ((0, 1, CONFIG, POLYGON), {}, ValueError, "tile grid dimensions must be positive"),
    ((2**40, 2**40, CONFIG, POLYGON), {}, ValueError, "grid allocation size overflows"),
    ((1, 1, CONFIG, POLYGON), {"strategy": "directional", "wind_direction_deg": math.inf},
     ValueError, "wind direction must be finite"),
    ((1, 1, CONFIG, POLYGON), {"strategy": "directional_blend", "wind_direction_deg": 0,
                               "block": 0}, ValueError,
     "compact wind block must be from 1 through 928"),
    ((1, 1, CONFIG, json.dumps({"type": "Polygon", "coordinates": [[[0, 0]]]})), {}, ValueError,
     "invalid polygon exterior ring"),
    ((1, 1, 5, POLYGON), {}, TypeError, "expected a document as str or bytes"),
    ((1, 1, CONFIG, POLYGON), {"strategy": None}, TypeError, None),
])
def test_construction_refusals(args, kw, exc, text):
    with pytest.raises(exc) as e:
        core.AreaGridMerger(*args, **kw)
    if text is not None:
        assert str(e.value) == text


def test_construction_accepts():
    merger(strategy="directional", wind_direction_deg=0, block=0)
    merger(strategy="default", wind_direction_deg=math.nan)
    big = CONFIG.replace('"inference_size_cells": 4', '"inference_size_cells": 2000')
    with pytest.raises(ValueError, match="^compact wind tile side must not exceed 1024$"):
        core.AreaGridMerger(1, 1, big, POLYGON, "directional", 0.0)


def test_directional_run_gives_the_tiles_own_values():
    m = merger(strategy="directional", wind_direction_deg=90)
    for col in range(2):
        assert m.push(0, col, frame_tile(tile_values(col * 100), 4)) is None
    out = m.finish()
    assert out["values_dtype"] == "f4"
    got = values_of(out)
    tiles = {tile_values(0).astype(np.float32)[i, j] for i in range(N) for j in range(N)}
    tiles |= {tile_values(100).astype(np.float32)[i, j] for i in range(N) for j in range(N)}
    assert all(v in tiles for v in got.ravel())


def test_threads_equal_a_sequential_run():
    tiles = [((t // 8, t % 8), frame_tile(tile_values(t * 100), 4)) for t in range(64)]
    seq = merger(8, 8)
    for (r, c), a in tiles:
        assert seq.push(r, c, a) is None
    par = merger(8, 8)
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda t: par.push(t[0][0], t[0][1], t[1]), tiles))
    assert results == [None] * 64
    assert seq.finish()["values"] == par.finish()["values"]


def test_label_table_is_bounded():
    side = 256
    config = CONFIG.replace('"inference_size_cells": 4', f'"inference_size_cells": {side}')
    config = config.replace('"step_cells": 2', f'"step_cells": {side}')
    m = core.AreaGridMerger(1, 3, config, POLYGON)
    labels = [f"L{i}" for i in range(65535)]
    codes = list(range(65535)) + [0]
    assert m.push(0, 0, gz(categorical_grid(side, side, codes, [True] * side * side, labels))) is None
    more = gz(categorical_grid(side, side, [0] * (side * side - 1) + [1], [True] * side * side,
                               ["L0", "new"]))
    with pytest.raises(ValueError, match="^an area holds more than 65535 class labels$"):
        m.push(0, 1, more)
    again = gz(categorical_grid(side, side, [5] * side * side, [True] * side * side, labels))
    assert m.push(0, 2, again) is None
    assert len(m.finish()["legend"]) == 65535


# ---- running short of memory -------------------------------------------------------------------
# A run of 1024 x 1024 tiles of 16 cells a side: a canvas of 2^28 cells (1 GiB as f32, 2 GiB as
# f64) built from a few tiny tiles. Each scenario runs in a child whose address space is capped
# a little above what it already maps, so the numbers hold whatever the interpreter itself takes.

MEMORY_CHILD = r'''
import gzip, json, resource, sys
import numpy as np
sys.path.insert(0, TESTS)
import ombrival_core as core
from result_frames import numeric_grid

GIB = 1 << 30
T = 16
CONFIG = json.dumps({"inference_size_m": T, "inference_size_cells": T, "context_size_m": T,
                     "step_m": T, "step_cells": T, "cell_size_m": 1})
POLYGON = json.dumps({"type": "Polygon",
                      "coordinates": [[[0, 0], [0.2, 0], [0.2, 0.2], [0, 0.2], [0, 0]]]})


def tile(base, dtype):
    return gzip.compress(numeric_grid(T, T, list(base + np.arange(T * T, dtype=np.float64)), dtype=dtype))


def mapped():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))


def cap(extra):
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + extra, resource.RLIM_INFINITY))


def lift():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def attempt(call):
    try:
        call()
        return None
    except Exception as e:  # a refusal must be an Exception: the host's except clauses catch it
        return [type(e).__name__, str(e)]


def crops(out, places):
    v = np.frombuffer(out["values"], dtype={"f4": "<f4", "f8": "<f8"}[out["values_dtype"]])
    v = v.reshape(out["shape"])
    return {f"{r},{c}": v[r * T:(r + 1) * T, c * T:(c + 1) * T].ravel().tolist() for r, c in places}


m = core.AreaGridMerger(1024, 1024, CONFIG, POLYGON)
report = {}
ARGS
print(json.dumps(report))
'''

WIDEN = '''
f32, f64 = 4, 5
tiles = {(0, 0): tile(0, f32), (0, 1): tile(1000, f32), (1, 1): tile(2000, f64),
         (2, 2): tile(3000, f32)}
cap(int(2.5 * GIB))  # room for the f32 canvas and the result bytes, not for an f64 canvas beside it
report["first"] = [m.push(0, 0, tiles[0, 0]), m.push(0, 1, tiles[0, 1])]
report["widen"] = attempt(lambda: m.push(1, 1, tiles[1, 1]))
report["after"] = m.push(2, 2, tiles[2, 2])
out = m.finish()
report["dtype"] = out["values_dtype"]
report["legend"] = [out["min_legend"], out["max_legend"]]
report["crops"] = crops(out, [(0, 0), (0, 1), (1, 1), (2, 2)])
'''

FINISH = '''
m.push(0, 0, tile(0, 4))
m.push(5, 7, tile(500, 4))
cap(GIB // 2)  # the canvas exists; its result bytes (1 GiB) cannot
report["failed"] = attempt(m.finish)
report["push"] = attempt(lambda: m.push(1, 1, tile(9, 4)))
lift()
out = m.finish()
report["dtype"] = out["values_dtype"]
report["legend"] = [out["min_legend"], out["max_legend"]]
report["crops"] = crops(out, [(0, 0), (5, 7), (1, 1)])
report["again"] = attempt(m.finish)
'''


def run_capped(scenario):
    if os.environ.get("OMBRIVAL_SANITIZED") is not None:
        pytest.skip("the sanitizer's shadow memory counts against the address space")
    if not os.path.exists("/proc/self/status"):
        pytest.skip("needs /proc to measure the address space")
    script = MEMORY_CHILD.replace("TESTS", repr(os.path.dirname(__file__))).replace("ARGS", scenario)
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.splitlines()[-1])


def tile_cells(base):
    return [float(base + i) for i in range(256)]


def test_a_widening_that_cannot_be_allocated_leaves_the_run_usable():
    got = run_capped(WIDEN)
    assert got["first"] == [None, None]
    assert got["widen"] == ["MemoryError", "grid allocation failed"]
    assert got["after"] is None
    assert got["dtype"] == "f4"  # never widened
    assert got["crops"]["0,0"] == tile_cells(0)
    assert got["crops"]["0,1"] == tile_cells(1000)
    assert got["crops"]["2,2"] == tile_cells(3000)
    assert all(math.isnan(x) for x in got["crops"]["1,1"])
    assert got["legend"] == [0.0, 3255.0]


def test_a_finish_that_cannot_be_allocated_can_be_retried():
    got = run_capped(FINISH)
    assert got["failed"] == ["MemoryError", "grid allocation failed"]
    assert got["push"] == ["ValueError", FINISHED]
    assert got["dtype"] == "f4"
    assert got["crops"]["0,0"] == tile_cells(0)
    assert got["crops"]["5,7"] == tile_cells(500)
    assert all(math.isnan(x) for x in got["crops"]["1,1"])
    assert got["legend"] == [0.0, 755.0]
    assert got["again"] == ["ValueError", FINISHED]


# ---- each allocation of finish failing in turn, with the C allocator failing as for real --------
# The triangle crosses the grid, so the clip runs (and allocates) after the canvas is merged;
# each kind of run takes another road through finish.

FINISH_SWEEP = """
    import hashlib
    import numpy as np
    import ombrival_core as core
    from test_area_grid_merger import CONFIG, N, S, frame_tile, json_grid, tile_values

    TRIANGLE = json.dumps({"type": "Polygon",
                           "coordinates": [[[0, 0], [0.0004, 0], [0, 0.00035], [0, 0]]]})
    RUNS = {
        "canvas": ({}, [frame_tile(tile_values(t * 16), 4) for t in range(4)]),
        "scaled": ({}, [frame_tile(tile_values(t * 16), 7, valueDivisor=10) for t in range(4)]),
        "labels": ({}, [json_grid([[f"k{int(x) % 5}" for x in row] for row in tile_values(t)])
                        for t in range(4)]),
        "directional": ({"strategy": "directional", "wind_direction_deg": 90},
                        [frame_tile(tile_values(t * 100), 4) for t in range(4)]),
    }

    def digest(out):
        return hashlib.sha256(repr(sorted(out.items())).encode()).hexdigest()

    def maker(kw, tiles):
        def make():
            m = core.AreaGridMerger(2, 2, CONFIG, TRIANGLE, **kw)
            for t, a in enumerate(tiles):
                assert m.push(*divmod(t, 2), a) is None
            return m.finish
        return make

    def then(finish, outcome):
        if outcome != "MemoryError":
            return ["answered", digest(outcome)]
        return ["retried", digest(finish())]  # unarmed: the run was kept for this finish

    report = {}
    for name, (kw, tiles) in RUNS.items():
        make = maker(kw, tiles)
        report[name] = {"unfailed": digest(make()()),
                        "one": sweep(make, then), "every": sweep(make, then, every_later=True)}
    print(json.dumps(report))
"""


def test_finish_with_each_allocation_failing_in_turn_keeps_the_run():
    from failing_malloc import run_child
    report = run_child(FINISH_SWEEP)
    for name, got in report.items():
        for mode in ("one", "every"):
            outcomes = got[mode]
            assert outcomes[-1] == ["answered", got["unfailed"]], (name, mode)
            assert any(o[0] == "retried" for o in outcomes), (name, mode)
            for n, o in enumerate(outcomes, 1):
                assert o[1] == got["unfailed"], (name, mode, n, o)
