"""legend_range, shared_legend_range and registry_fixed_range, checked against numpy."""

import json
import math
import re
import struct

import numpy as np
import pytest

import ombrival_core as om

NAN, INF = float("nan"), float("inf")


def f8(values):
    return np.asarray(values, dtype="<f8").tobytes()


def numpy_trimmed(values):
    a = np.asarray(values, dtype=np.float64)
    finite = a[np.isfinite(a)]
    lo, hi = np.percentile(finite, [2, 98], method="linear")
    if (lo == hi and finite.max() > finite.min()) or lo > hi or not (np.isfinite(lo) and np.isfinite(hi)):
        lo, hi = finite.min(), finite.max()
    return float(lo) + 0.0, float(hi) + 0.0


def bits(x):
    return struct.pack("<d", x)


@pytest.mark.parametrize("seed", range(6))
def test_trimmed_equals_numpy_bit_for_bit(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 5000))
    values = rng.lognormal(0, 4, n) * rng.choice([-1, 1], n)
    values[rng.random(n) < 0.1] = NAN
    values[rng.random(n) < 0.02] = INF
    values[rng.random(n) < 0.02] = -INF
    if not np.isfinite(values).any():
        values[0] = 1.5
    want = numpy_trimmed(values)
    got = om.legend_range(f8(values), "trimmed")
    assert list(map(bits, got)) == list(map(bits, want))
    # The same cells as f4 measure their widened values.
    narrow = values.astype("<f4")
    got4 = om.legend_range(narrow.tobytes(), "trimmed", dtype="f4")
    assert list(map(bits, got4)) == list(map(bits, numpy_trimmed(narrow.astype(np.float64))))


def test_trimmed_on_a_million_cells_equals_numpy():
    rng = np.random.default_rng(7)
    values = rng.normal(20, 5, 1 << 20)
    values[::97] = NAN
    assert om.legend_range(f8(values), "trimmed") == numpy_trimmed(values)


@pytest.mark.parametrize("dtype", ["f8", "f4"])
def test_exact_on_a_split_grid_equals_numpy(dtype, threads):
    # Large enough to be measured in pieces on the pool; the ends sit in the last, partial piece.
    rng = np.random.default_rng(11)
    values = rng.normal(0, 50, 3_000_001).astype(f"<{dtype}")
    values[rng.random(values.size) < 0.05] = NAN
    values[rng.random(values.size) < 0.01] = INF
    values[rng.random(values.size) < 0.01] = -INF
    values[-3], values[-70] = -1e30, 1e30
    finite = values[np.isfinite(values)]
    want = (float(finite.min()), float(finite.max()))
    assert om.legend_range(values.tobytes(), "exact", dtype=dtype) == want
    assert om.legend_range(bytearray(values.tobytes()), "exact", dtype=dtype) == want


@pytest.mark.parametrize("cells, mode, expected", [
    ([], "exact", None),
    ([], "trimmed", None),
    ([NAN, INF, -INF], "exact", None),
    ([NAN, INF, -INF], "trimmed", None),
    ([3.25], "exact", (3.25, 3.25)),
    ([3.25, NAN], "trimmed", (3.25, 3.25)),
    (list(range(1, 101)), "trimmed", (2.98, 98.02)),
    (list(range(1, 101)), "exact", (1.0, 100.0)),
    ([0.0] * 99 + [100.0], "trimmed", (0.0, 100.0)),
    ([-1e308, 1e308], "trimmed", (-1e308, 1e308)),
], ids=["empty-exact", "empty-trimmed", "no-finite-exact", "no-finite-trimmed", "single-exact",
        "single-trimmed", "1-100-trimmed", "1-100-exact", "collapsed", "overflow"])
def test_measured_ranges(cells, mode, expected):
    assert om.legend_range(f8(cells), mode) == expected


def test_negative_zero_ends():
    for mode in ("exact", "trimmed"):
        lo, hi = om.legend_range(f8([-0.0, 0.0]), mode)
        assert math.copysign(1, lo) == 1 and math.copysign(1, hi) == 1
    lo, hi = om.legend_range(b"", "fixed", (-0.0, 1.0))
    assert math.copysign(1, lo) == -1 and hi == 1.0


@pytest.mark.parametrize("pair, text", [
    ((1, 1), "got [1, 1]"),
    ((0, NAN), "got [0, NaN]"),
    ((0.5, -INF), "got [0.5, -inf]"),
    ((2.0, 1.0), "got [2, 1]"),
    ((-0.0, -0.0), "got [-0, -0]"),
    ((0, INF), "got [0, inf]"),
])
def test_invalid_fixed_pairs(pair, text):
    with pytest.raises(ValueError, match="^" + re.escape("fixed legend range must have finite min < max, " + text) + "$"):
        om.legend_range(f8([1.0]), "fixed", pair)


def test_fixed_reads_no_cell():
    assert om.legend_range(b"", "fixed", (0, 1)) == (0.0, 1.0)
    assert om.legend_range(b"\0" * 6, "fixed", (0, 1), dtype="f4") == (0.0, 1.0)
    for mode in ("exact", "trimmed"):
        with pytest.raises(ValueError, match=r"^values must contain complete little-endian f4 \(f32\) values$"):
            om.legend_range(b"\0" * 6, mode, dtype="f4")
    with pytest.raises(ValueError, match=r"^values must contain complete little-endian f8 \(f64\) values$"):
        om.legend_range(b"\0" * 12)


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(mode="Exact"), ValueError, 'mode must be "exact", "trimmed" or "fixed", got "Exact"'),
    (dict(mode="tr\"immed\n"), ValueError, 'mode must be "exact", "trimmed" or "fixed", got "tr\\"immed\\n"'),
    (dict(mode="trimmed", fixed=(0, 1)), ValueError, '`fixed` is only valid with mode "fixed", not "trimmed"'),
    (dict(mode="fixed"), ValueError, 'mode "fixed" requires `fixed=(min, max)`'),
    (dict(mode="nope", dtype="f16"), ValueError, 'dtype must be "f8" or "f4", got "f16"'),
    (dict(mode="fixed", fixed=(1, 2, 3)), ValueError, None),
    (dict(mode="fixed", fixed=[1, 2]), TypeError, None),
    (dict(mode="fixed", fixed=("1", 2)), TypeError, None),
    (dict(mode=b"exact"), TypeError, None),
    (dict(divisor=-1), OverflowError, None),
    (dict(divisor=2**32), OverflowError, None),
    (dict(valid=bytearray(1)), TypeError, None),
])
def test_argument_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        om.legend_range(f8([1.0]), **kwargs)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("values", [np.zeros(2), memoryview(b"\0" * 8), [1.0], None],
                         ids=["ndarray", "memoryview", "list", "NoneType"])
def test_values_must_be_bytes(values):
    name = type(values).__name__
    with pytest.raises(TypeError, match=rf"^values must be `bytes` or `bytearray` .*; got `{name}`\. A numpy"):
        om.legend_range(values)


def test_bytearray_measures_like_bytes():
    data = f8([5.0, -2.0, NAN, 9.0])
    assert om.legend_range(bytearray(data), "exact") == om.legend_range(data, "exact") == (-2.0, 9.0)
    # "f8" and "f4" ignore divisor and valid.
    assert om.legend_range(data, divisor=0, valid=b"\0") == (-2.0, 9.0)


def i16(values):
    return struct.pack(f"<{len(values)}h", *values)


@pytest.mark.parametrize("valid, expected", [
    (b"\x03", (-5.0, 123.4)),
    (b"\x01", (123.4, 123.4)),
    (b"\x00", None),
    (b"\x03\xff\xff", (-5.0, 123.4)),
])
def test_i2_cells(valid, expected):
    assert om.legend_range(i16([1234, -50]), dtype="i2", divisor=10, valid=valid) == expected


def test_f2_cells_widen_exactly():
    halves = np.array([0.1, -3.5, np.nan, np.inf, 65504], dtype="<f2")
    lo, hi = om.legend_range(halves.tobytes(), dtype="f2")
    assert (lo, hi) == (float(np.float16(-3.5)), 65504.0)
    rng = np.random.default_rng(3)
    h = rng.normal(0, 100, 3000).astype("<f2")
    assert om.legend_range(h.tobytes(), "trimmed", dtype="f2") == numpy_trimmed(h.astype(np.float64))


@pytest.mark.parametrize("kwargs, message", [
    (dict(dtype="i2"), "i16 values need a validity bitmap with one bit per cell"),
    (dict(dtype="i2", valid=b""), "i16 values need a validity bitmap with one bit per cell"),
    (dict(dtype="i2", mode="fixed", fixed=(0, 1)), "i16 values need a validity bitmap with one bit per cell"),
    (dict(dtype="f2", divisor=0), "the value divisor must be at least 1"),
])
def test_wire_view_refusals(kwargs, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        om.legend_range(i16([1] * 9), **kwargs)
    with pytest.raises(ValueError, match=r"^f16 values need a multiple of 2 bytes$"):
        om.legend_range(b"\0" * 3, dtype="f2")


def test_shared_range_pools_cells():
    rng = np.random.default_rng(11)
    a, b = rng.normal(0, 1, 1000), rng.normal(50, 1, 40)
    pooled = om.shared_legend_range([f8(a), bytearray(f8(b))], "trimmed")
    assert pooled == om.legend_range(f8(np.concatenate([a, b])), "trimmed") == numpy_trimmed(np.concatenate([a, b]))
    assert pooled != (om.legend_range(f8(a), "trimmed")[0], om.legend_range(f8(b), "trimmed")[1])
    assert om.shared_legend_range((f8(a), b""), "exact") == (a.min(), a.max())
    assert om.shared_legend_range([a.astype("<f4").tobytes()], dtype="f4") == (
        float(a.astype("<f4").min()), float(a.astype("<f4").max()))


def test_shared_range_edges():
    assert om.shared_legend_range([]) is None
    assert om.shared_legend_range([], "fixed", (0, 1)) == (0.0, 1.0)
    assert om.shared_legend_range([b"\0" * 3], "fixed", (0, 1)) == (0.0, 1.0)
    with pytest.raises(ValueError, match=r'^dtype must be "f8" or "f4", got "f2"$'):
        om.shared_legend_range([], dtype="f2")
    with pytest.raises(ValueError, match=r"f8 \(f64\) values$"):
        om.shared_legend_range([f8([1]), b"\0" * 3])
    with pytest.raises(TypeError, match=r"got `ndarray`"):
        om.shared_legend_range([f8([1]), np.zeros(1)])
    for bad in ("abc", 5):
        with pytest.raises(TypeError):
            om.shared_legend_range(bad)


def entry(steps=None, **extra):
    doc = {"colors": [[0, 0, 0], [255, 255, 255]], **extra}
    if steps is not ...:
        doc["steps"] = steps
    return json.dumps(doc)


@pytest.mark.parametrize("steps, expected", [
    ([0, 10, 20], (0.0, 20.0)),
    ([0, 30, 20], (0.0, 20.0)),
    (["A", "B"], None),
    ([], None),
    (None, None),
    (..., None),
])
def test_registry_fixed_range(steps, expected):
    assert om.registry_fixed_range(entry(steps)) == expected


@pytest.mark.parametrize("text, message", [
    (entry([5]), "registry config unusable: `steps` numeric range must be finite and strictly increasing (steps[0] < steps[-1])"),
    (entry([20, 10]), "registry config unusable: `steps` numeric range must be finite and strictly increasing (steps[0] < steps[-1])"),
    ('{"colors": 3}', "registry config unusable: `colors` must be an array of RGB triples"),
    ('{"colors": [', "registry config is not valid JSON: EOF while parsing a list at line 1 column 12"),
])
def test_registry_fixed_range_refusals(text, message):
    with pytest.raises(ValueError) as info:
        om.registry_fixed_range(text)
    assert str(info.value) == message
    with pytest.raises(TypeError):
        om.registry_fixed_range(text.encode())
