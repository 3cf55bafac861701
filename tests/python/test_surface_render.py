"""surface_render_buffers and surface_values_f64, and the NumPy array layer under them: typed
readers against real arrays (dtypes, byte order, strides, Fortran order, read-only, lists),
holds given back on every path, render results against NumPy itself."""

import inspect
import math
import struct
import subprocess
import sys

import numpy as np
import pytest

import ombrival_core as core

NAN = float("nan")


def run(n_cells=2, values=None, **kw):
    """One surface of n_cells × 1 cells with a whole-grid outline; keywords override columns."""
    cols = dict(origin=np.array([0.0, 0, 0]), u_axis=np.array([1.0, 0, 0]),
                v_axis=np.array([0.0, 0, 1]), grid_size=np.array([0.5]),
                nu=np.array([n_cells], np.uint32), nv=np.array([1], np.uint32),
                cell_offsets=np.array([0, n_cells], np.uint32),
                values=np.arange(n_cells, dtype=np.float64) if values is None else values,
                outline=np.array([0, 0, n_cells, 0, n_cells, 1], np.float32),
                outline_offsets=np.array([0, 1], np.uint32))
    cols.update(kw)
    cols = {k: v for k, v in cols.items() if v is not DROP}
    return core.surface_render_buffers(**cols)


DROP = object()


def refused(**kw):
    with pytest.raises(ValueError) as e:
        run(**kw)
    return str(e.value)


@pytest.fixture(autouse=True)
def no_hold_survives(request):
    yield
    hooks = request.getfixturevalue("hooks") if "hooks" in request.fixturenames else None
    if hooks is not None:
        assert hooks.array_holds() == 0


# ---- the typed readers -------------------------------------------------------------------------

@pytest.mark.parametrize("origin, message", [
    ([0.0, 0.0, 0.0], "origin must be a numpy array of float64"),
    ((0.0, 0.0, 0.0), "origin must be a numpy array of float64"),
    (np.zeros(3, np.float32), "origin must be a numpy array of float64"),
    (np.zeros(3, ">f8"), "origin must be a numpy array of float64"),
    (np.zeros(3, np.int64), "origin must be a numpy array of float64"),
    (np.zeros(6)[::2], "origin must be C-contiguous (use numpy.ascontiguousarray)"),
    (np.zeros((3, 2)).T, "origin must be C-contiguous (use numpy.ascontiguousarray)"),
    (np.asfortranarray(np.zeros((2, 3))), "origin must be C-contiguous (use numpy.ascontiguousarray)"),
])
def test_array_refusals(origin, message):
    assert refused(origin=origin) == message


@pytest.mark.parametrize("name, good, wrong", [
    ("u_axis", np.zeros(3), np.zeros(3, np.float32)),
    ("grid_size", np.array([1.0]), np.array([1], np.int64)),
    ("nu", np.array([2], np.uint32), np.array([2], np.int32)),
    ("cell_offsets", np.array([0, 2], np.uint32), np.array([0, 2], np.uint64)),
    ("outline", np.zeros(6, np.float32), np.zeros(6)),
    ("outline_offsets", np.array([0, 1], np.uint32), np.array([0, 1], ">u4")),
])
def test_each_column_names_itself(name, good, wrong):
    word = {"u_axis": "float64", "grid_size": "float64", "nu": "uint32", "cell_offsets": "uint32",
            "outline": "float32", "outline_offsets": "uint32"}[name]
    assert refused(**{name: wrong}) == f"{name} must be a numpy array of {word}"


def test_accepted_array_forms():
    base = run()
    # (n, 3) C-contiguous reads as 3n values; read-only arrays, subclasses and native byte order
    # spelled out are read in place.
    ro = np.zeros(3)
    ro.setflags(write=False)
    for origin in (np.zeros((1, 3)), ro, np.zeros(3, "<f8"), np.zeros(3).view(np.matrix)):
        out = run(origin=origin)
        assert np.array_equal(out["frames"], base["frames"])
    # Memory not aligned for its type is read all the same.
    raw = np.zeros(8 * 3 + 1, np.uint8)
    unaligned = raw[1:].view(np.float64)
    assert unaligned.ctypes.data % 8 != 0
    assert np.array_equal(run(origin=unaligned)["anchor"], base["anchor"])


def test_a_list_is_refused_without_importing_numpy():
    code = ("import sys, ombrival_core as c\n"
            "try:\n"
            "    c.surface_render_buffers([0.0]*3, [1.0,0,0], [0.0,0,1], [1.0], [1], [1], [0, 1], [1.0])\n"
            "except ValueError as e:\n"
            "    print(e)\n"
            "print('numpy' in sys.modules)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split("\n")[:2] == ["origin must be a numpy array of float64", "False"]


def test_an_array_held_for_writing_is_refused(hooks):
    origin = np.zeros(3)
    message = hooks.hold_array_for_writing(origin, lambda: refused(origin=origin))
    assert message == "origin cannot be read now: The given array is already borrowed"
    # A view of the same memory is held too; other memory is not.
    base = np.zeros(6)
    message = hooks.hold_array_for_writing(base, lambda: refused(origin=base[3:]))
    assert message == "origin cannot be read now: The given array is already borrowed"
    ok = hooks.hold_array_for_writing(base[:3], lambda: run(origin=base[3:]))
    assert ok["any_valid"]
    # Read holds share: one array given for two columns is read twice.
    axis = np.array([1.0, 0, 0])
    assert run(u_axis=axis, v_axis=axis.copy())["any_valid"]
    with pytest.raises(ValueError, match="already borrowed"):
        hooks.hold_array_for_writing(origin, lambda: hooks.hold_array_for_writing(origin, lambda: 0))
    assert hooks.array_holds() == 0


def test_holds_are_given_back_on_every_path(hooks):
    for kw in (dict(values=[1.0]), dict(nv=np.array([1, 2], np.uint32)), dict(outline=np.zeros(6)),
               dict(values=np.zeros(2, np.int16)), dict(grid_size=np.array([0.0]))):
        with pytest.raises(ValueError):
            run(**kw)
        assert hooks.array_holds() == 0
    run()
    assert hooks.array_holds() == 0


def test_one_block_sequence_copies_keep_the_results():
    coords = np.array([0.5, -1.25, 3.0, 1e-7, 2.0, 7.5])
    assert core.pack_coordinates(coords) == core.pack_coordinates(coords.tolist())
    idx = np.array([0, 1, 1], np.uint32)
    assert core.entity_hash_mesh(coords, idx) == core.entity_hash_mesh(coords.tolist(), idx.tolist())
    # Strided, big-endian and 2-D arrays take the item path, with the same answers.
    assert core.pack_coordinates(np.repeat(coords, 2)[::2]) == core.pack_coordinates(coords.tolist())
    assert core.pack_coordinates(coords.astype(">f8")) == core.pack_coordinates(coords.tolist())
    with pytest.raises(TypeError):
        core.pack_coordinates(coords.reshape(2, 3))


# ---- the value column --------------------------------------------------------------------------

@pytest.mark.parametrize("kw, message", [
    (dict(values=[1.0, 2.0]), "values must be a numpy array"),
    (dict(values=np.zeros(2, np.int32)), "values must be float16, float32, float64 or int16"),
    (dict(values=np.zeros(2, np.int32), valid=np.zeros(1, np.uint8)),
     "value_divisor and valid are for int16 values only"),
    (dict(values=np.zeros(2, np.float32), value_divisor=2), "value_divisor and valid are for int16 values only"),
    (dict(values=np.zeros(2, np.float32), value_divisor=1, valid=np.zeros(1, np.uint8)),
     "value_divisor and valid are for int16 values only"),
    (dict(values=np.zeros(2, np.float32), value_divisor=True), "value_divisor and valid are for int16 values only"),
    (dict(values=np.zeros(2, np.int16)), "int16 values need value_divisor and valid"),
    (dict(values=np.zeros(2, np.int16), value_divisor=1), "int16 values need value_divisor and valid"),
    (dict(values=np.zeros(2, np.int16), value_divisor=True, valid=np.ones(1, np.uint8)),
     "value_divisor must be an integer from 1 to 1000000"),
    (dict(values=np.zeros(2, np.int16), value_divisor=2**32, valid=np.ones(1, np.uint8)),
     "value_divisor must be an integer from 1 to 1000000"),
    (dict(values=np.zeros(2, np.int16), value_divisor=1.0, valid=np.ones(1, np.uint8)),
     "value_divisor must be an integer from 1 to 1000000"),
    (dict(values=np.zeros(2, np.int16), value_divisor=0, valid=np.ones(1, np.uint8)),
     "values: valueDivisor 0 is not in 1..=1000000"),
    (dict(values=np.zeros(2, np.int16), value_divisor=1, valid=np.ones(2, np.uint8)),
     "column `valid` has 2 entries, expected 1"),
    (dict(values=np.zeros(2, np.int16), value_divisor=1, valid=np.ones(1, np.int8)),
     "valid must be a numpy array of uint8"),
    # A big-endian int16 is not int16: its companions are judged as a float column's.
    (dict(values=np.zeros(2, ">i2"), value_divisor=1, valid=np.ones(1, np.uint8)),
     "value_divisor and valid are for int16 values only"),
    (dict(values=np.zeros(2, ">i2")), "values must be float16, float32, float64 or int16"),
    (dict(values=np.zeros(4)[::2]), "values must be C-contiguous (use numpy.ascontiguousarray)"),
])
def test_value_column_refusals(kw, message):
    assert refused(**kw) == message


def test_a_float32_column_with_divisor_one_is_accepted():
    out = run(values=np.array([1.5, 2.5], np.float32), value_divisor=1)
    assert out["values"].tolist() == [1.5, 2.5]


@pytest.mark.parametrize("values, extra, expect_values, expect_bits, lo, hi", [
    # f16: NaN and infinity have no value, -0 becomes +0 with its bit set.
    (np.array([np.nan, np.inf, -0.0, 1.5], np.float16), {}, [0, 0, 0, 0x3E00], 0b1100, 0.0, 1.5),
    # f64: 1e39 narrows to infinity (no value), 1e-50 to 0 (a value), -0 to +0.
    (np.array([1e39, 1e-50, -0.0, -2.0]), {}, [0.0, 0.0, 0.0, -2.0], 0b1110, -2.0, 0.0),
    (np.array([np.nan, 3.0, -np.inf, 1.0], np.float32), {}, [0.0, 3.0, 0.0, 1.0], 0b1010, 1.0, 3.0),
    # i16: raw / divisor in f32; a clear bit leaves the cell out.
    (np.array([-7, 9, 100, 1], np.int16), dict(value_divisor=2, valid=np.array([0b0101], np.uint8)),
     [-3.5, 0.0, 50.0, 0.0], 0b0101, -3.5, 50.0),
])
def test_rendered_values(values, extra, expect_values, expect_bits, lo, hi):
    out = run(4, values=values, **extra)
    assert out["values"].tolist() == expect_values
    assert out["values"].dtype == (np.uint16 if values.dtype == np.float16 else np.float32)
    assert out["value_dtype_out"] == ("f16" if values.dtype == np.float16 else "f32")
    assert out["validity"].tolist() == [expect_bits]
    assert (out["value_min"], out["value_max"], out["any_valid"]) == (lo, hi, True)
    assert math.copysign(1, out["values"].view(np.uint32 if values.dtype != np.float16 else np.uint16)[0]) == 1


def test_no_valid_cell_gives_a_zero_range():
    out = run(2, values=np.array([np.nan, np.nan]))
    assert (out["value_min"], out["value_max"], out["any_valid"]) == (0.0, 0.0, False)


def test_the_pool_gives_the_serial_blocks(hooks):
    rng = np.random.default_rng(7)
    n = 1024 * 257
    values = rng.normal(size=n) * 1e3
    values[rng.integers(0, n, 5000)] = np.nan
    cols = dict(nu=np.array([1024], np.uint32), nv=np.array([257], np.uint32),
                cell_offsets=np.array([0, n], np.uint32),
                outline=np.array([0, 0, 1024, 0, 1024, 257], np.float32))
    hooks.limit_threads(1)
    try:
        serial = run(n, values=values, **cols)
    finally:
        hooks.limit_threads(0)
    pooled = run(n, values=values, **cols)
    for k in ("values", "validity"):
        assert np.array_equal(serial[k], pooled[k])
    assert (serial["value_min"], serial["value_max"]) == (pooled["value_min"], pooled["value_max"])
    # And NumPy agrees.
    f = values.astype(np.float32)
    ok = np.isfinite(f)
    assert np.array_equal(pooled["validity"], np.packbits(ok, bitorder="little"))
    assert np.array_equal(pooled["values"], np.where(ok, f, 0).astype(np.float32))
    assert pooled["value_min"] == f[ok].min() and pooled["value_max"] == f[ok].max()


# ---- frames, outline and the build's checks ----------------------------------------------------

def test_frames_anchor_dims_and_given_outlines_returned_as_they_are():
    origin = np.array([10.0, 20.0, 0.0, 14.0, 20.0, 2.0])
    u = np.array([1.0, 0, 0, 0, 1, 0])
    v = np.array([0.0, 0, 1, 0, 0, 1])
    g = np.array([0.5, 2.0])
    outline = np.array([0, 0, 2, 0, 2, 1, 0, 0, 1, 0, 1, 1], np.float32)
    offsets = np.array([0, 1, 2], np.uint32)
    out = core.surface_render_buffers(origin, u, v, g, np.array([2, 1], np.uint32),
                                      np.array([1, 1], np.uint32), np.array([0, 2, 3], np.uint32),
                                      np.array([1.0, 2.0, 3.0]), outline, offsets)
    assert list(out) == ["anchor", "frames", "dims", "outline", "outline_offsets", "value_dtype_out",
                         "values", "validity", "value_min", "value_max", "any_valid"]
    corners = origin.reshape(2, 3) - (g * 0.5)[:, None] * (u.reshape(2, 3) + v.reshape(2, 3))
    anchor = corners.sum(axis=0) / 2
    assert out["anchor"].tolist() == anchor.tolist()
    frames = np.concatenate([corners - anchor, u.reshape(2, 3) * g[:, None], v.reshape(2, 3) * g[:, None]], axis=1)
    assert out["frames"].tolist() == frames.astype(np.float32).ravel().tolist()
    assert out["dims"].tolist() == [2, 1, 0, 1, 1, 2]
    assert out["outline"] is outline and out["outline_offsets"] is offsets
    for k in ("anchor", "frames", "dims", "values", "validity"):
        assert out[k].ndim == 1 and out[k].flags.owndata and out[k].flags.writeable


def test_the_empty_run():
    empty = dict(origin=np.zeros(0), u_axis=np.zeros(0), v_axis=np.zeros(0), grid_size=np.zeros(0),
                 nu=np.zeros(0, np.uint32), nv=np.zeros(0, np.uint32), cell_offsets=np.zeros(1, np.uint32),
                 values=np.zeros(0, np.float32))
    out = core.surface_render_buffers(**empty, outline=np.zeros(0, np.float32),
                                      outline_offsets=np.zeros(1, np.uint32))
    assert out["anchor"].tolist() == [0.0, 0.0, 0.0]
    assert [len(out[k]) for k in ("frames", "dims", "values", "validity")] == [0, 0, 0, 0]
    assert (out["value_min"], out["value_max"], out["any_valid"], out["value_dtype_out"]) == (0.0, 0.0, False, "f32")
    with pytest.raises(ValueError, match="^no outline: this join has no synthesized layout$"):
        core.surface_render_buffers(**empty)


@pytest.mark.parametrize("kw, message", [
    (dict(origin=np.zeros(4)), "column `origin` has 4 entries, expected 3"),
    (dict(u_axis=np.zeros(6)), "column `u_axis` has 6 entries, expected 3"),
    (dict(grid_size=np.zeros(2)), "column `grid_size` has 2 entries, expected 1"),
    (dict(nv=np.zeros(2, np.uint32)), "column `nv` has 2 entries, expected 1"),
    (dict(cell_offsets=np.array([0], np.uint32)), "column `cell_offsets` has 1 entries, expected 2"),
    (dict(outline_offsets=np.array([0, 1, 1], np.uint32)), "column `outline_offsets` has 3 entries, expected 2"),
    (dict(cell_offsets=np.array([1, 2], np.uint32)), "frame 0: cell_offsets must start at 0 and end at the cell count"),
    (dict(outline_offsets=np.array([1, 1], np.uint32)), "frame 0: outline_offsets must start at 0"),
    (dict(outline=np.zeros(7, np.float32)), "column `outline` has 7 entries, expected 6"),
    (dict(nu=np.array([70000], np.uint32)), "frame 0: nu 70000 and nv 1 must be at most 65535"),
    (dict(nu=np.array([3], np.uint32)), "frame 0: holds 2 cells, expected nu*nv = 3"),
    (dict(origin=np.array([0, np.inf, 0])), "frame 0: non-finite origin or axis"),
    (dict(grid_size=np.array([0.0])), "frame 0: grid_size 0 must be finite and above 0"),
    (dict(grid_size=np.array([np.nan])), "frame 0: grid_size NaN must be finite and above 0"),
    (dict(grid_size=np.array([-np.inf])), "frame 0: grid_size -inf must be finite and above 0"),
    (dict(outline=np.array([-0.01, 0, 2, 0, 2, 1], np.float32)),
     "frame 0: an outline vertex is not finite or lies outside the grid"),
    (dict(outline=np.array([np.nan, 0, 2, 0, 2, 1], np.float32)),
     "frame 0: an outline vertex is not finite or lies outside the grid"),
    (dict(outline=np.zeros(0, np.float32), outline_offsets=np.array([0, 0], np.uint32)),
     "no outline: this join has no synthesized layout"),
    (dict(origin=np.array([1e300, 0, 0]), u_axis=np.array([1e300, 0, 0])),
     "frame 0: a frame record does not fit f32"),
    (dict(outline=DROP), "outline and outline_offsets go together"),
    (dict(outline=DROP, outline_offsets=DROP, ids=["a"]), "give either outline and outline_offsets, or layout and ids"),
    (dict(ids=["a"]), "give either outline and outline_offsets, or layout and ids"),
])
def test_build_refusals_in_order(kw, message):
    assert refused(**kw) == message


def test_outline_margins_and_surfaces_without_cells():
    assert run(outline=np.array([-0.0005, 0, 2.0005, 0, 2, 1.0009], np.float32))["any_valid"]
    two = dict(origin=np.zeros(6), u_axis=np.tile([1.0, 0, 0], 2), v_axis=np.tile([0.0, 0, 1], 2),
               grid_size=np.ones(2), nu=np.array([0, 2], np.uint32), nv=np.array([5, 1], np.uint32),
               cell_offsets=np.array([0, 0, 2], np.uint32),
               outline_offsets=np.array([0, 0, 1], np.uint32))
    assert run(**two)["dims"].tolist() == [0, 5, 0, 2, 1, 0]


def test_layout_is_refused_until_it_exists_and_gathering_through_the_hooks(hooks):
    with pytest.raises(TypeError, match="^argument 'layout': 'object' object cannot be converted to 'FacadeLayoutHandle'$"):
        run(layout=object(), ids=["a"])
    frames = [("a", [0, 0, 1, 0, 1, 1]), ("b", [0.0] * 12), ("a", [0, 0, 2, 0, 2, 1])]
    outline, offsets = hooks.gather_layout_outline(frames, ["b", "a"])
    assert struct.unpack("<3I", offsets) == (0, 2, 3)
    assert list(struct.unpack("<18f", outline))[12:] == [0, 0, 2, 0, 2, 1]
    with pytest.raises(ValueError, match="^layout outline: surface c is not in the layout$"):
        hooks.gather_layout_outline(frames, ["a", "c"])


def test_signatures():
    assert str(inspect.signature(core.surface_render_buffers)) == (
        "(origin, u_axis, v_axis, grid_size, nu, nv, cell_offsets, values, outline=None, "
        "outline_offsets=None, *, value_divisor=None, valid=None, layout=None, ids=None)")
    assert str(inspect.signature(core.surface_values_f64)) == "(values, dtype, divisor, valid, start, end)"


# ---- surface_values_f64 ------------------------------------------------------------------------

def test_value_slices_against_numpy():
    raw = np.array([2550, -7, 3, 9], "<i2")
    bits = np.packbits([True, True, False, True], bitorder="little").tobytes()
    got = np.frombuffer(core.surface_values_f64(raw.tobytes(), "i2", 100, bits, 0, 4), "<f8")
    want = np.where([1, 1, 0, 1], raw / 100, np.nan)
    assert np.array_equal(got, want, equal_nan=True)
    halves = np.array([np.nan, -0.0, np.inf, 65504], "<f2")
    got = np.frombuffer(core.surface_values_f64(halves.tobytes(), "f2", 1, None, 1, 4), "<f8")
    assert got.tolist() == [-0.0, np.inf, 65504.0] and math.copysign(1, got[0]) == -1
    f = np.array([1.5, np.nan], "<f4")
    assert np.isnan(np.frombuffer(core.surface_values_f64(f.tobytes(), "f4", 7, b"", 1, 2), "<f8")[0])
    assert core.surface_values_f64(b"", "f8", 1, None, 0, 0) == b""
    assert core.surface_values_f64(bytes(8 * 10), "f8", 1, None, 4, 4) == b""
    assert len(core.surface_values_f64(bytes(4), "i2", 2000000, b"\x03", 0, 2)) == 16


@pytest.mark.parametrize("args, message", [
    ((bytes(20), "f8", 1, None, 5, 3), None),
    ((bytes(80), "f8", 1, None, 5, 3), "cells 5:3 are not in a column of 10 cells"),
    ((bytes(80), "f8", 1, None, 0, 11), "cells 0:11 are not in a column of 10 cells"),
    ((bytes(7), "f4", 1, None, 0, 0), "f32 values need a multiple of 4 bytes"),
    ((bytes(8), "f4", 0, None, 0, 0), "the value divisor must be at least 1"),
    ((bytes(4), "i2", 1, None, 0, 0), "i16 values need a validity bitmap with one bit per cell"),
    ((bytes(4), "i2", 1, b"", 0, 0), "i16 values need a validity bitmap with one bit per cell"),
    ((bytes(4), "<f4", 1, None, 0, 0), 'unknown value dtype "<f4"'),
    ((bytes(4), "float32", 1, None, 0, 0), 'unknown value dtype "float32"'),
    ((bytes(4), 'a"\n', 1, None, 0, 0), 'unknown value dtype "a\\"\\n"'),
])
def test_value_slice_refusals(args, message):
    if message is None:
        message = "f64 values need a multiple of 8 bytes"
        args = (bytes(20),) + args[1:]
    with pytest.raises(ValueError) as e:
        core.surface_values_f64(*args)
    assert str(e.value) == message


def test_value_slice_argument_types():
    with pytest.raises(TypeError, match="argument 'values'"):
        core.surface_values_f64(bytearray(8), "f8", 1, None, 0, 1)
    with pytest.raises(TypeError, match="argument 'valid'"):
        core.surface_values_f64(bytes(8), "f8", 1, bytearray(1), 0, 1)
    with pytest.raises(OverflowError):
        core.surface_values_f64(bytes(8), "f8", 2**32, None, 0, 1)
    with pytest.raises(OverflowError):
        core.surface_values_f64(bytes(8), "f8", 1, None, -1, 1)
