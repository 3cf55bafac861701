"""grid_to_png, render_grid_registry and the wind-comfort ordinals, read back with Pillow and
zlib and compared with matplotlib's colour maps and a numpy colouring."""

import io
import json
import struct
import zlib

import numpy as np
import pytest
from matplotlib import colormaps
from matplotlib.colors import LinearSegmentedColormap
from PIL import Image

import ombrival_core as om

NAN, INF = float("nan"), float("inf")
MAGMA_R = colormaps["magma_r"](np.arange(256), bytes=True)[:, :3]


def f4(values):
    with np.errstate(over="ignore"):  # beyond the f32 range is an infinity, as the module narrows
        return np.asarray(values, dtype="<f4").tobytes()


def pixels(png):
    """The image as an (height, width, 4) uint8 array, decoded by Pillow."""
    image = Image.open(io.BytesIO(png))
    assert image.mode == "RGBA"
    return np.asarray(image)


def numpy_colouring(values, table, vmin, vmax, alpha=255, bad=(255, 255, 255, 255)):
    """The linear lookup of the colour map, written independently in numpy."""
    v = np.asarray(values, dtype=np.float32).astype(np.float64)
    n = len(table)
    with np.errstate(all="ignore"):
        t = np.zeros_like(v) if vmin == vmax else (v - vmin) / (vmax - vmin)
        idx = np.minimum(np.floor(np.clip(t, 0, 1) * n), n - 1)
    idx = np.where(np.isnan(idx), 0, idx).astype(int)
    out = np.empty(v.shape + (4,), np.uint8)
    out[..., :3] = np.asarray(table, np.uint8)[idx]
    out[..., 3] = alpha
    out[~np.isfinite(v)] = bad
    return out


def centres(n=256):
    """One value in the middle of each of n equal bins of (0, 1)."""
    return (np.arange(n) + 0.5) / n


def test_default_table_is_magma_reversed():
    image = pixels(om.grid_to_png(f4(centres()), 256, 1, 0.0, 1.0))
    assert np.array_equal(image[0, :, :3], MAGMA_R)
    assert (image[..., 3] == 255).all()


@pytest.mark.parametrize("values, kwargs, expected", [
    ([0.0, 1.0], dict(vmin=0, vmax=1), [(251, 252, 191, 255), (0, 0, 3, 255)]),
    ([0.0, 1.0], {}, [(251, 252, 191, 255), (0, 0, 3, 255)]),
    ([NAN, 5.0], {}, [(255, 255, 255, 255), (251, 252, 191, 255)]),
    ([NAN, 5.0], dict(alpha=128, bad=(0, 0, 0, 0)), [(255, 255, 255, 255), (251, 252, 191, 255)]),
    ([NAN, INF], dict(vmin=0, vmax=1), [(255, 255, 255, 255)] * 2),
], ids=["range", "auto", "nan-auto", "alpha-without-colors", "no-data-with-range"])
def test_small_grids(values, kwargs, expected):
    image = pixels(om.grid_to_png(f4(values), len(values), 1, **kwargs))
    assert [tuple(p) for p in image[0]] == expected


def test_caller_table_alpha_and_bad():
    table = [[i, 255 - i, 7] for i in range(256)]
    image = pixels(om.grid_to_png([NAN, 5.0], 2, 1, colors=table, alpha=128, bad=(0, 0, 0, 0)))
    assert [tuple(p) for p in image[0]] == [(0, 0, 0, 0), (0, 255, 7, 128)]


@pytest.mark.parametrize("seed", range(3))
def test_image_equals_numpy_colouring(seed):
    rng = np.random.default_rng(seed)
    h, w = int(rng.integers(1, 40)), int(rng.integers(1, 1300))
    values = rng.normal(0, 10, (h, w)).astype("<f4")
    values[rng.random((h, w)) < 0.05] = np.nan
    table = rng.integers(0, 256, (256, 3))
    png = om.grid_to_png(values.tobytes(), w, h, -5.0, 12.5, colors=table.tolist(), alpha=77,
                         bad=(1, 2, 3, 4), max_long_axis_px=None, reverse_rows=bool(seed % 2))
    want = numpy_colouring(values, table, -5.0, 12.5, 77, (1, 2, 3, 4))
    assert np.array_equal(pixels(png), want[::-1] if seed % 2 else want)


def test_wide_rows_at_one_and_many_threads(threads):
    rng = np.random.default_rng(threads)
    values = rng.normal(0, 1, (50, 3000)).astype("<f4")  # several bands, the last one short
    want = numpy_colouring(values, MAGMA_R, -2, 2)
    png = om.grid_to_png(values.tobytes(), 3000, 50, -2, 2, max_long_axis_px=None)
    assert np.array_equal(pixels(png), want)
    png = om.grid_to_png(values.tobytes(), 3000, 50, -2, 2, max_long_axis_px=None, reverse_rows=True)
    assert np.array_equal(pixels(png), want[::-1])


@pytest.mark.parametrize("w, h, size", [
    (4000, 1000, (960, 240)),
    (1000, 4000, (240, 960)),
    (960, 2000, (461, 960)),
    (2000, 1, (960, 1)),
    (960, 960, (960, 960)),
    (700, 30, (700, 30)),
])
def test_default_cap(w, h, size):
    png = om.grid_to_png(bytes(4 * w * h), w, h, 0, 1)
    assert Image.open(io.BytesIO(png)).size == size


def test_no_cap_renders_every_cell():
    for cap in (0, None):
        assert Image.open(io.BytesIO(om.grid_to_png(bytes(4 * 2000), 2000, 1, 0, 1, max_long_axis_px=cap))).size == (2000, 1)


def test_sampling_reads_cell_centres():
    image = pixels(om.grid_to_png(f4(range(10)), 10, 1, 0, 9, colors=[[i, 0, 0] for i in range(256)],
                                  max_long_axis_px=4))
    # Entry floor(v / 9 * 256) of a table whose red channel is the entry.
    assert [int(p[0]) for p in image[0]] == [int(c / 9 * 256) for c in (1, 3, 6, 8)]


@pytest.mark.parametrize("flip, rows", [(False, [0, 2]), (True, [2, 0])])
def test_flip_applies_after_sampling(flip, rows):
    table = [[i, 0, 0] for i in range(256)]
    image = pixels(om.grid_to_png(f4([0, 1, 2]), 1, 3, 0, 3, colors=table, max_long_axis_px=2,
                                  reverse_rows=flip))
    assert [int(p[0]) for p in image[:, 0]] == [int(r / 3 * 256) for r in rows]


def chunks(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    out, at = [], 8
    while at < len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        kind, data = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + data)
        out.append((kind, data))
        at += 12 + length
    assert at == len(png)
    return out


def test_chunk_layout():
    rng = np.random.default_rng(5)
    w, h = 500, 300
    values = rng.random((h, w)).astype("<f4")
    parts = chunks(om.grid_to_png(values.tobytes(), w, h))
    assert parts[0] == (b"IHDR", struct.pack(">II", w, h) + bytes([8, 6, 0, 0, 0]))
    assert parts[-1] == (b"IEND", b"")
    idats = [data for kind, data in parts[1:-1]]
    assert all(kind == b"IDAT" for kind, _ in parts[1:-1]) and len(idats) > 2
    assert all(len(d) == 4096 for d in idats[:-1]) and 0 < len(idats[-1]) <= 4096
    raw = zlib.decompress(b"".join(idats))
    assert len(raw) == h * (1 + 4 * w)
    assert all(raw[r * (1 + 4 * w)] == 1 for r in range(h))


@pytest.mark.parametrize("w, h, cap, reverse", [
    (4096, 40, None, False),   # wide rows, several bands of whole rows
    (5000, 30, None, True),    # rows wider than a band
    (300, 700, None, True),    # many rows to a band, the last band short
    (3000, 2000, 960, False),  # sampled under the cap
    (7, 20000, None, False),   # narrow and tall
    (20, 20, None, False),     # one band, coloured on the calling thread
])
def test_compressed_stream_is_zlibs_over_the_whole_image(w, h, cap, reverse):
    # However the rows are handed to the compressor, the stream is the one zlib makes from the
    # whole filtered image in one call.
    rng = np.random.default_rng(w + h)
    values = rng.normal(0, 1, (h, w)).cumsum(axis=1).astype("<f4")
    values[::7, ::5] = np.nan
    png = om.grid_to_png(values.tobytes(), w, h, max_long_axis_px=cap, reverse_rows=reverse)
    rgba = np.asarray(Image.open(io.BytesIO(png)))
    flat = rgba.reshape(rgba.shape[0], -1)
    rows = np.empty((flat.shape[0], 1 + flat.shape[1]), np.uint8)
    rows[:, 0] = 1
    rows[:, 1:5] = flat[:, :4]
    rows[:, 5:] = flat[:, 4:] - flat[:, :-4]
    idats = b"".join(data for kind, data in chunks(png) if kind == b"IDAT")
    assert idats == zlib.compress(rows.tobytes(), 1)


@pytest.mark.parametrize("call, exc, message", [
    (lambda: om.grid_to_png(f4([1]), 1, 1, vmin=0), ValueError,
     "grid_to_png: supply both vmin and vmax, or neither (for auto range)"),
    (lambda: om.grid_to_png(f4([1]), 1, 1, colors=[[0, 0, 0]] * 255), ValueError,
     "colors must have exactly 256 entries, got 255"),
    (lambda: om.grid_to_png(bytes(12), 2, 2), ValueError, "grid buffer length 3 != width*height 4"),
    (lambda: om.grid_to_png(bytes(10), 2, 2), ValueError, "values must contain complete little-endian f32 values"),
    (lambda: om.grid_to_png(f4([NAN, INF]), 2, 1), ValueError, "range=Auto but grid is entirely no-data (NaN)"),
    (lambda: om.grid_to_png(b"", 0, 0), ValueError, "range=Auto but grid is entirely no-data (NaN)"),
    (lambda: om.grid_to_png(b"", 0, 5, 0, 1), ValueError, "png encode: Zero width not allowed"),
    (lambda: om.grid_to_png(b"", 5, 0, 0, 1), ValueError, "png encode: Zero height not allowed"),
    (lambda: om.grid_to_png(f4([1]), 2**40, 2**40), ValueError,
     "grid buffer length 1 != width*height 18446744073709551615"),
    (lambda: om.grid_to_png(np.zeros(1, "<f4"), 1, 1), TypeError, None),
    (lambda: om.grid_to_png([1.0, "x"], 2, 1), TypeError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, bad=None), TypeError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, colors="abc"), TypeError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, colors=[[0, 0]] * 256), ValueError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, colors=[[0, 0, 256]] * 256), OverflowError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, alpha=-1), OverflowError, None),
    (lambda: om.grid_to_png(f4([1]), -1, 1), OverflowError, None),
    (lambda: om.grid_to_png(f4([1]), 1, 1, max_long_axis_px=2**32), OverflowError, None),
])
def test_grid_to_png_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_values_forms_agree():
    values = [0.25, NAN, 1e39, -3.0]
    want = om.grid_to_png(f4(values), 4, 1, -4, 1)
    assert om.grid_to_png(bytearray(f4(values)), 4, 1, -4, 1) == want
    assert om.grid_to_png(values, 4, 1, -4, 1) == want
    assert om.grid_to_png(tuple(values), 4, 1, -4, 1) == want
    with pytest.raises(TypeError, match=r"got `memoryview`\. A numpy array"):
        om.grid_to_png(memoryview(f4(values)), 4, 1)


def registry(colors, steps=..., interpolation=None):
    doc = {"colors": colors}
    if steps is not ...:
        doc["steps"] = steps
    if interpolation is not None:
        doc["colorInterpolation"] = interpolation
    return json.dumps(doc)


@pytest.mark.parametrize("seed", range(4))
def test_interpolated_table_equals_matplotlib(seed):
    rng = np.random.default_rng(seed)
    colours = rng.integers(0, 256, (int(rng.integers(2, 40)), 3))
    png = om.render_grid_registry(f4(centres()), 256, 1, registry(colours.tolist(), [0, 1]))
    want = LinearSegmentedColormap.from_list("x", colours / 255.0, N=256)(np.arange(256), bytes=True)
    image = pixels(png)
    assert np.array_equal(image[0, :, :3], want[:, :3])
    assert (image[..., 3] == 200).all()


def test_black_to_white_rounds_low():
    image = pixels(om.render_grid_registry(f4(centres()), 256, 1, registry([[0, 0, 0], [255, 255, 255]], [0, 1])))
    low = {33, 37, 41, 45, 49, 53, 57, 61, 66, 74, 82, 90, 98, 106, 114, 122, 132, 148, 164, 180, 196,
           212, 228, 244}
    assert [int(p[0]) for p in image[0]] == [j - 1 if j in low else j for j in range(256)]


def test_classes_spread_over_more_colours():
    colours = [[10 * i, 0, 0] for i in range(16)]
    labels = [f"c{i}" for i in range(12)]
    image = pixels(om.render_grid_registry(f4(range(12)), 12, 1, registry(colours, labels, "binned")))
    assert [int(p[0]) // 10 for p in image[0]][-1] == 14
    assert [int(p[0]) // 10 for p in image[0]][0] == 0


def test_wind_comfort_scheme():
    labels = ["A", "B", "C", "D", "E", "S", "S20"]
    colours = [[30 * i, 5, 6] for i in range(7)]
    cells = [om.wind_class_ordinal(x) for x in ["A", "B", "C", "D", "E", "S15", "S20", "S30"]]
    values = [NAN if c is None else c for c in cells]
    image = pixels(om.render_grid_registry(values, 8, 1, registry(colours, labels, "binned")))
    assert [tuple(p) for p in image[0]] == [(30 * i, 5, 6, 200) for i in (0, 1, 2, 3, 4, 5, 6)] + [(0, 5, 6, 0)]


def test_automatic_registry_range():
    entry = registry([[0, 0, 0], [255, 255, 255]])
    image = pixels(om.render_grid_registry(f4([7.0, NAN, 7.0]), 3, 1, entry))
    # (7, 8): both cells take entry 0; the no-data pixel carries the colour of value 0 (entry 0).
    assert [tuple(p) for p in image[0]] == [(0, 0, 0, 200), (0, 0, 0, 0), (0, 0, 0, 200)]
    cells = np.arange(1, 101, dtype="<f4")
    image = pixels(om.render_grid_registry(cells.tobytes(), 100, 1, entry))
    lo, hi = np.percentile(cells.astype(np.float64), [2, 98])
    table = LinearSegmentedColormap.from_list("x", [[0, 0, 0], [1, 1, 1]], N=256)(np.arange(256), bytes=True)[:, :3]
    assert np.array_equal(image[0], numpy_colouring(cells, table, lo, hi, 200)[:])


@pytest.mark.parametrize("config, message", [
    ("[1]", "registry config unusable: config must be a JSON object"),
    ('{"steps": []}', "registry config unusable: config has no `colors`"),
    ('{"colors": [[0, 0, 0], [1, 2]]}', "registry config unusable: `colors` entries must be [r, g, b] whole numbers in 0..=255"),
    (registry([[1, 2, 3]] * 257), "registry config unusable: `colors` must hold between 1 and 256 entries"),
    (registry([[0, 0, 0]], {}), "registry config unusable: `steps` must be an array or null"),
    (registry([[0, 0, 0]], ["a", 1]), "registry config unusable: `steps` mixes strings and non-strings; the reference would fail on the same input"),
    (registry([[0, 0, 0]], [1, "a"]), "registry config unusable: `steps` mixes numbers and non-numbers; the reference would fail on the same input"),
    (registry([[0, 0, 0]], ["a", "b"], "binned"), "registry config unusable: categorical config has more `steps` than `colors`"),
    (registry([[0, 0, 0]]), "registry config unusable: a linear colorInterpolation needs at least 2 colors"),
    ('{"colors": ', "registry config is not valid JSON: EOF while parsing a value at line 1 column 11"),
    (b'{"colors": "\xff"}', "config_json bytes are not UTF-8: invalid utf-8 sequence of 1 bytes from index 12"),
    (b'{"colors": "\xe2\x82', "config_json bytes are not UTF-8: incomplete utf-8 byte sequence from index 12"),
])
def test_registry_refusals_come_before_the_grid_length(config, message):
    with pytest.raises(ValueError) as info:
        om.render_grid_registry(f4([1, 2, 3]), 2, 2, config)
    assert str(info.value) == message


def test_registry_grid_checks():
    entry = registry([[0, 0, 0], [255, 255, 255]])
    with pytest.raises(ValueError, match=r"^grid buffer length 3 != width\*height 4$"):
        om.render_grid_registry(f4([1, 2, 3]), 2, 2, entry.encode())
    with pytest.raises(ValueError, match=r"^png encode: Zero width not allowed$"):
        om.render_grid_registry(b"", 0, 0, entry)
    with pytest.raises(TypeError, match=r"^expected a document as str or bytes$"):
        om.render_grid_registry(f4([1]), 1, 1, 5)
    big = np.linspace(0, 1, 1500 * 2, dtype="<f4")
    capped = pixels(om.render_grid_registry(big.tobytes(), 1500, 2, entry, True, 1000))
    assert capped.shape == (1, 1000, 4)


def test_wind_ordinals():
    assert om.wind_class_ordinals() == '{"A":0.0,"B":1.0,"C":2.0,"D":3.0,"E":4.0,"S":5.0,"S15":5.0,"S20":6.0}'
    assert om.wind_class_ordinal("S15") == 5.0
    for label in ("s15", "S10", ""):
        assert om.wind_class_ordinal(label) is None
    with pytest.raises(TypeError):
        om.wind_class_ordinal(b"A")


@pytest.mark.parametrize("tail", [
    b"\x80", b"\xc0\xaf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf5", b"\xff",
    b"\xe2\x82\x41", b"\xf0\x9f\x98\x41", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3", b"\xc3\xa9\xe2",
])
@pytest.mark.parametrize("at_end", [False, True], ids=["inside", "at-end"])
def test_config_utf8_faults_match_the_host_decoder(tail, at_end):
    config = b'{"colors": "ok \xc3\xa9 ' + tail + (b"" if at_end else b'"}')
    with pytest.raises(UnicodeDecodeError) as host:
        config.decode("utf-8")
    e = host.value
    if e.reason == "unexpected end of data":
        want = f"incomplete utf-8 byte sequence from index {e.start}"
    else:
        want = f"invalid utf-8 sequence of {e.end - e.start} bytes from index {e.start}"
    with pytest.raises(ValueError) as ours:
        om.render_grid_registry(f4([1]), 1, 1, config)
    assert str(ours.value) == "config_json bytes are not UTF-8: " + want
