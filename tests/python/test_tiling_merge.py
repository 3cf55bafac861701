"""The tile grid merges: the grid wire, the centre crop, the reliability argmax and the blend.

Oracles: struct and base64 for the wire, a pure-Python argmax written from the weight formulas
with `math` (same libm, so bit for bit), and numpy/scipy (direct 2-D convolution, city-block
distance) for the blend.
"""

import base64
import json
import math
import os
import random
import struct

import numpy as np
import pytest

import ombrival_core as oc

NAN32 = b"\x00\x00\xc0\x7f"
FUNCTIONS = {
    "merge_tiles": lambda t, r, c, cfg: oc.merge_tiles(t, r, c, cfg),
    "merge_tiles_directional": lambda t, r, c, cfg: oc.merge_tiles_directional(t, r, c, cfg, 30.0),
    "merge_tiles_smart": lambda t, r, c, cfg: oc.merge_tiles_smart(t, r, c, cfg, 30.0),
}


def config(n, s):
    return json.dumps({"inference_size_m": float(n), "inference_size_cells": n,
                       "context_size_m": float(n), "step_m": float(s), "step_cells": s,
                       "cell_size_m": 1.0})


def data_bin(values):
    return base64.b64encode(struct.pack(f"<{len(values)}f", *values)).decode()


def tile(row, col, n, values, **extra):
    record = {"row": row, "col": col, "rows": n, "cols": n, "data_bin": data_bin(values)}
    record.update(extra)
    return record


def decode(text):
    record = json.loads(text)
    assert list(record) == ["rows", "cols", "data_bin"]
    raw = base64.b64decode(record["data_bin"], validate=True)
    return record["rows"], record["cols"], raw


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def as_f32_list(raw):
    return list(struct.unpack(f"<{len(raw) // 4}f", raw))


# ---- the wire and the centre crop ---------------------------------------------------------------

def test_empty_list_gives_nan_cells():
    rows, cols, raw = decode(oc.merge_tiles("[]", 2, 3, config(10, 7)))
    assert (rows, cols) == (14, 21)
    assert raw == NAN32 * (14 * 21)


@pytest.mark.parametrize("name", ["merge_tiles_directional", "merge_tiles_smart"])
def test_empty_list_with_no_rows_gives_empty_grid_for_directional_merges(name):
    assert json.loads(FUNCTIONS[name]("[]", 0, 3, config(10, 7))) == {
        "rows": 0, "cols": 21, "data_bin": ""}


N10 = list(range(100))
BROKEN = {"row": 0, "col": 0, "rows": 10, "cols": 10, "data_bin": "@@@@"}

# (id, tiles_json, num_rows, num_cols, config_json, expected message) for merge_tiles.
REFUSALS = [
    ("empty-grid", "[]", 0, 4, config(10, 7), "num_rows and num_cols must be >= 1, got (0, 4)"),
    ("config-before-tiles", "[", 1, 1, "{", "EOF while parsing an object at line 1 column 1"),
    ("config-missing-key", "[", 1, 1, "{}", "config missing 'inference_size_m'"),
    ("tiles-not-json", "[1,", 1, 1, config(10, 7), "EOF while parsing a value at line 1 column 3"),
    ("tiles-not-array", '{"a":1}', 1, 1, config(10, 7),
     "invalid type: map, expected a sequence at line 1 column 7"),
    ("not-an-object", "[1]", 1, 1, config(10, 7), "each tile needs row,col,rows,cols,data_bin"),
    ("row-float", json.dumps([dict(BROKEN, row=1.0)]), 2, 2, config(10, 7),
     "each tile needs row,col,rows,cols,data_bin"),
    ("row-string", json.dumps([dict(BROKEN, row="1")]), 2, 2, config(10, 7),
     "each tile needs row,col,rows,cols,data_bin"),
    ("row-negative", json.dumps([dict(BROKEN, row=-1)]), 2, 2, config(10, 7),
     "each tile needs row,col,rows,cols,data_bin"),
    ("row-2^64", '[{"row":18446744073709551616,"col":0,"rows":10,"cols":10,"data_bin":""}]', 2, 2,
     config(10, 7), "each tile needs row,col,rows,cols,data_bin"),
    ("data-not-string", json.dumps([dict(BROKEN, data_bin=[1])]), 2, 2, config(10, 7),
     "each tile needs row,col,rows,cols,data_bin"),
    ("keys-before-shape", json.dumps([{"row": 9, "rows": 11, "cols": 10, "data_bin": ""}]), 1, 1,
     config(10, 7), "each tile needs row,col,rows,cols,data_bin"),
    ("shape-before-position", json.dumps([dict(BROKEN, row=5, rows=11)]), 1, 1, config(10, 7),
     "tile (5, 0) grid shape 11x10 != (10, 10)"),
    ("position-before-data", json.dumps([dict(BROKEN, row=2)]), 2, 3, config(10, 7),
     "tile (2, 0) is outside the 2x3 tile grid"),
    ("col-outside", json.dumps([dict(BROKEN, col=3)]), 2, 3, config(10, 7),
     "tile (0, 3) is outside the 2x3 tile grid"),
    ("bad-symbol", json.dumps([BROKEN]), 1, 1, config(10, 7),
     "invalid base64 in packed payload: Invalid symbol 64, offset 0."),
    ("no-padding", json.dumps([dict(BROKEN, data_bin=data_bin(N10)[:-2])]), 1, 1, config(10, 7),
     "invalid base64 in packed payload: Invalid input length: 534"),
    ("line-break", json.dumps([dict(BROKEN, data_bin="AAAA\nAAA")]), 1, 1, config(10, 7),
     "invalid base64 in packed payload: Invalid symbol 10, offset 4."),
    ("one-value-short", json.dumps([tile(0, 0, 10, N10[:99])]), 1, 1, config(10, 7),
     "packed payload byte length 99 is not a multiple of 100"),
    ("two-bytes-over", json.dumps([dict(BROKEN, data_bin=base64.b64encode(
        struct.pack("<100f", *N10) + b"\x01\x02").decode())]), 1, 1, config(10, 7),
     "packed payload byte length 402 is not a multiple of 4"),
    ("count-overflows", json.dumps([{"row": 0, "col": 0, "rows": 2**32, "cols": 2**32,
                                     "data_bin": ""}]), 1, 1, config(2**32, 1),
     "packed payload byte length 0 is not a multiple of 18446744073709551615"),
    # Several tiles: each is judged whole (keys, shape, position, data) before the next.
    ("earlier-data-before-later-keys", json.dumps([tile(0, 0, 10, N10), BROKEN, {"row": 0}]), 1, 1,
     config(10, 7), "invalid base64 in packed payload: Invalid symbol 64, offset 0."),
    ("earlier-keys-before-later-data", json.dumps([tile(0, 0, 10, N10), {"row": 0}, BROKEN]), 1, 1,
     config(10, 7), "each tile needs row,col,rows,cols,data_bin"),
    ("earlier-shape-before-later-data", json.dumps([dict(BROKEN, rows=11, data_bin=""), BROKEN]),
     1, 1, config(10, 7), "tile (0, 0) grid shape 11x10 != (10, 10)"),
    ("earliest-data-fault", json.dumps([tile(0, 0, 10, N10), tile(0, 0, 10, N10[:99]),
                                        dict(BROKEN, data_bin="AAA*")]), 1, 1, config(10, 7),
     "packed payload byte length 99 is not a multiple of 100"),
]


@pytest.mark.parametrize("tiles,num_rows,num_cols,cfg,message",
                         [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals_in_order(tiles, num_rows, num_cols, cfg, message):
    with pytest.raises(ValueError) as info:
        oc.merge_tiles(tiles, num_rows, num_cols, cfg)
    assert str(info.value) == message
    if num_rows:  # the directional merges read and refuse the tiles identically
        for name in ("merge_tiles_directional", "merge_tiles_smart"):
            with pytest.raises(ValueError) as info:
                FUNCTIONS[name](tiles, num_rows, num_cols, cfg)
            assert str(info.value) == message


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_argument_types(name):
    with pytest.raises(TypeError, match="tiles_json"):
        FUNCTIONS[name](b"[]", 1, 1, config(4, 4))
    with pytest.raises(TypeError, match="config_json"):
        FUNCTIONS[name]("[]", 1, 1, config(4, 4).encode())
    with pytest.raises(OverflowError):
        FUNCTIONS[name]("[]", -1, 1, config(4, 4))
    with pytest.raises(OverflowError):
        FUNCTIONS[name]("[]", 1, 2**64, config(4, 4))
    with pytest.raises(OverflowError):
        oc.merge_tiles_smart("[]", 1, 1, config(4, 4), 0.0, block=-1)


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
@pytest.mark.parametrize("tiles", ["[]", json.dumps([tile(0, 0, 1, [1.0])])], ids=["empty", "one"])
def test_sizes_that_overflow_are_refused_before_allocating(name, tiles):
    with pytest.raises(ValueError, match="^grid allocation size overflows$"):
        FUNCTIONS[name](tiles, 2**40, 2**40, config(1, 1))
    with pytest.raises(ValueError, match="^grid allocation size overflows$"):
        FUNCTIONS[name](tiles, 2**63, 1, config(1, 1))


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizer's allocator aborts instead of failing")
@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_allocation_failure_is_a_value_error(name):
    with pytest.raises(ValueError, match="^grid allocation failed$"):
        FUNCTIONS[name]("[]", 2**29, 2**29, config(1, 1))


def test_centre_crop_margin_and_overwrites():
    n, s = 10, 7  # margin 1: tile cells 1 … 7 on each axis
    first = [float(i) for i in range(100)]
    second = [math.nan if (i // 10) % 2 else 1000.0 + i for i in range(100)]
    second[3 * 10 + 4] = math.inf
    tiles = [tile(1, 0, n, first), tile(0, 1, n, first), tile(1, 0, n, second)]
    rows, cols, raw = decode(oc.merge_tiles(json.dumps(tiles), 2, 2, config(n, s)))
    assert (rows, cols) == (14, 14)
    got = as_f32_list(raw)
    for y in range(14):
        for x in range(14):
            r, i, c, j = y // 7, y % 7 + 1, x // 7, x % 7 + 1
            cell = got[y * 14 + x]
            if (r, c) == (0, 1):
                assert cell == first[i * 10 + j]
            elif (r, c) == (1, 0):
                want = second[i * 10 + j]
                assert cell == (first[i * 10 + j] if math.isnan(want) else want)
            else:
                assert raw[(y * 14 + x) * 4:(y * 14 + x + 1) * 4] == NAN32
    assert got[(7 + 2) * 14 + 3] == math.inf  # tile cell (3, 4) of the later tile


def test_whole_tile_used_when_step_equals_side():
    values = [f32(random.Random(4).uniform(-5, 5)) for _ in range(36)]
    _, _, raw = decode(oc.merge_tiles(json.dumps([tile(0, 0, 6, values)]), 1, 1, config(6, 6)))
    assert as_f32_list(raw) == values


def test_wire_round_trip_is_bit_exact():
    rng = random.Random(1)
    words = [rng.getrandbits(32) for _ in range(4000)]
    words += [0x00000001, 0x80000000, 0x7F800000, 0xFF800000, 0x7F7FFFFF, 0x00800000]
    words = [w for w in words if (w & 0x7F800000) != 0x7F800000 or (w & 0x7FFFFF) == 0]
    words = words[:64 * 64]
    words += [0] * (64 * 64 - len(words))
    raw = struct.pack(f"<{len(words)}I", *words)
    record = {"row": 0, "col": 0, "rows": 64, "cols": 64,
              "data_bin": base64.b64encode(raw).decode()}
    _, _, back = decode(oc.merge_tiles(json.dumps([record]), 1, 1, config(64, 64)))
    assert back == raw


def test_duplicate_keys_and_other_keys():
    record = '{"row":0,"row":1,"col":0,"rows":1,"cols":1,"extra":[1,{}],"data_bin":"AACAPw=="}'
    _, _, raw = decode(oc.merge_tiles("[" + record + "]", 2, 1, config(1, 1)))
    assert raw == NAN32 + struct.pack("<f", 1.0)


# ---- the reliability argmax ----------------------------------------------------------------------

def weight_field(n, theta):
    phi = theta * 0.017453292519943295
    s, c = math.sin(phi), math.cos(phi)
    half, centre = 0.5 * n, 0.3 * n
    out = []
    for i in range(n):
        for j in range(n):
            limits = []
            if abs(c) >= 1e-6:
                limits.append((n - (i + 0.5)) / c if c > 0 else -(i + 0.5) / c)
            if abs(s) >= 1e-6:
                limits.append((n - (j + 0.5)) / s if s > 0 else -(j + 0.5) / s)
            d = min(max(min(limits), 0.0), 2.0 * n) if limits else 0.0
            z = (d - centre) / 96.0
            sigma = 1.0 / (1.0 + math.exp(-z)) if z >= 0 else math.exp(z) / (1.0 + math.exp(z))
            dj, di = j - half, i - half
            r = math.sqrt(dj * dj + di * di)
            t = min(1.0, max(0.0, (240.0 - r) / 24.0))
            out.append((0.99 * sigma + 0.01) * t)
    return out


def argmax_oracle(tiles, num_rows, num_cols, n, s, theta):
    """The canvas of the argmax merge, cell by cell, from decoded (row, col, values) tiles."""
    big_r, big_c = num_rows * s, num_cols * s
    fr, fc = big_r + n - s, big_c + n - s
    m = (n - s) // 2
    w = weight_field(n, theta)
    best_w = [-math.inf] * (fr * fc)
    best_v = [math.nan] * (fr * fc)
    for row, col, values in sorted(tiles, key=lambda t: (t[0], t[1])):
        for i in range(n):
            for j in range(n):
                v = values[i * n + j]
                if not math.isfinite(v):
                    continue
                k = (row * s + i) * fc + col * s + j
                if w[i * n + j] > best_w[k]:
                    best_w[k], best_v[k] = w[i * n + j], v
    return [best_v[(y + m) * fc + x + m] for y in range(big_r) for x in range(big_c)]


def random_run(seed, num_rows, num_cols, n, missing=(), duplicates=0, special=True):
    rng = random.Random(seed)
    tiles = []
    for r in range(num_rows):
        for c in range(num_cols):
            if (r, c) in missing:
                continue
            values = [f32(rng.uniform(0.0, 4.0)) for _ in range(n * n)]
            if special:
                for _ in range(n):
                    values[rng.randrange(n * n)] = rng.choice([math.nan, math.inf, -math.inf])
            tiles.append((r, c, values))
    for _ in range(duplicates):
        r, c, values = tiles[rng.randrange(len(tiles))]
        tiles.append((r, c, [f32(v + 1.0) if rng.random() < 0.5 else math.nan for v in values]))
    rng.shuffle(tiles)
    return tiles


def tiles_json(tiles, n):
    return json.dumps([tile(r, c, n, v) for r, c, v in tiles])


def bits(values):
    return struct.pack(f"<{len(values)}f", *values)


@pytest.mark.parametrize("theta", [0.0, 90.0, 33.0, 180.0, 271.5, -45.0])
def test_directional_equals_pure_python_argmax(theta):
    n, s, num_rows, num_cols = 12, 8, 3, 3
    tiles = random_run(int(theta * 10) & 0xFFFF, num_rows, num_cols, n, missing={(1, 2)},
                       duplicates=2)
    got = oc.merge_tiles_directional(tiles_json(tiles, n), num_rows, num_cols, config(n, s), theta)
    rows, cols, raw = decode(got)
    assert (rows, cols) == (24, 24)
    assert raw == bits(argmax_oracle(tiles, num_rows, num_cols, n, s, theta))


def test_directional_ties_keep_the_first_tile():
    # Equal values of two tiles at one position: the earlier one wins everywhere.
    n = 6
    a = [float(i) for i in range(36)]
    b = [float(100 + i) for i in range(36)]
    doc = json.dumps([tile(0, 0, n, a), tile(0, 0, n, b)])
    _, _, raw = decode(oc.merge_tiles_directional(doc, 1, 1, config(n, n), 0.0))
    assert as_f32_list(raw) == a
    # θ = 0: weights depend on the row only, so side-by-side tiles tie; the western one wins.
    doc = json.dumps([tile(0, 1, n, b), tile(0, 0, n, a)])
    _, _, raw = decode(oc.merge_tiles_directional(doc, 1, 2, config(n, 2), 0.0))
    tiles = [(0, 1, b), (0, 0, a)]
    assert raw == bits(argmax_oracle(tiles, 1, 2, n, 2, 0.0))


# ---- the blend -----------------------------------------------------------------------------------

def kernel(theta):
    phi = theta * 0.017453292519943295
    s, c = math.sin(phi), math.cos(phi)
    di, dj = np.meshgrid(np.arange(49.0) - 24, np.arange(49.0) - 24, indexing="ij")
    along = di * c + dj * s
    across = di * s - dj * c
    k = np.exp(-(across * across) * 0.125 - (along + 6.0) ** 2 * 0.0078125)
    return k / k.sum()


def blend_oracle(tiles, num_rows, num_cols, n, s, theta):
    """The blended canvas and its blend weights α, from whole-footprint numpy/scipy arrays."""
    from scipy.ndimage import distance_transform_cdt
    from scipy.signal import convolve2d

    big_r, big_c = num_rows * s, num_cols * s
    fr, fc = big_r + n - s, big_c + n - s
    m = (n - s) // 2
    w = np.array(weight_field(n, theta)).reshape(n, n)
    best_w = np.full((fr, fc), -np.inf)
    a = np.full((fr, fc), np.nan)
    hi = np.full((fr, fc), -np.inf)
    lo = np.full((fr, fc), np.inf)
    for row, col, values in sorted(tiles, key=lambda t: (t[0], t[1])):
        v = np.array(values).reshape(n, n)
        sl = np.s_[row * s:row * s + n, col * s:col * s + n]
        finite = np.isfinite(v)
        better = finite & (w > best_w[sl])
        best_w[sl] = np.where(better, w, best_w[sl])
        a[sl] = np.where(better, v, a[sl])
        hi[sl] = np.where(finite, np.maximum(hi[sl], v), hi[sl])
        lo[sl] = np.where(finite, np.minimum(lo[sl], v), lo[sl])
    finite = np.isfinite(a)
    k = kernel(theta)
    sv = convolve2d(np.where(finite, a, 0.0), k, mode="same")
    sw = convolve2d(finite.astype(float), k, mode="same")
    if finite.all():
        dist = np.full((fr, fc), float(fr + fc))
    else:
        dist = distance_transform_cdt(finite, metric="taxicab").astype(float)
    with np.errstate(invalid="ignore", divide="ignore"):
        b = np.where(sw > 1e-9, sv / np.maximum(sw, 1e-9), np.nan)
        alpha = np.clip((dist - 3.0) / 3.0, 0, 1) * np.clip(2.0 * (hi - lo), 0, 1)
        blended = a * (1.0 - alpha) + b * alpha
    out = np.where(finite, np.where(np.isfinite(b), blended, a), np.nan)
    crop = np.s_[m:m + big_r, m:m + big_c]
    return out[crop], np.where(np.isfinite(b), alpha, 0.0)[crop]


def decode_f32(text):
    rows, cols, raw = decode(text)
    return np.frombuffer(raw, dtype="<f4").reshape(rows, cols)


def assert_matches_blend(got, expected, alpha):
    exp32 = expected.astype(np.float32)
    nan = np.isnan(exp32)
    assert np.array_equal(np.isnan(got), nan)
    sharp = (alpha == 0) & ~nan
    assert np.array_equal(got[sharp].view(np.uint32), exp32[sharp].view(np.uint32))
    soft = ~sharp & ~nan
    assert soft.any()
    rel = np.abs(got[soft].astype(float) - expected[soft]) / np.abs(expected[soft])
    assert rel.max() <= 3e-7


@pytest.mark.parametrize("theta", [0.0, 135.0, 250.0])
def test_blend_against_numpy_and_scipy(theta):
    n, s, num_rows, num_cols = 60, 40, 3, 3
    tiles = random_run(7 + int(theta), num_rows, num_cols, n, missing={(2, 0)}, duplicates=1)
    # Tiles that agree exactly over part of the run keep the mosaic there.
    r, c, v = tiles[0]
    tiles.append((r, c, list(v)))
    got = decode_f32(oc.merge_tiles_smart(tiles_json(tiles, n), num_rows, num_cols,
                                          config(n, s), theta, block=50))
    expected, alpha = blend_oracle(tiles, num_rows, num_cols, n, s, theta)
    assert_matches_blend(got, expected, alpha)


def test_agreeing_tiles_give_the_argmax_mosaic():
    n, s = 30, 20
    rng = random.Random(2)
    field = [[f32(rng.uniform(1, 3)) for _ in range(70)] for _ in range(70)]
    tiles = [(r, c, [field[r * s + i][c * s + j] for i in range(n) for j in range(n)])
             for r in range(3) for c in range(3)]
    doc = tiles_json(tiles, n)
    smart = oc.merge_tiles_smart(doc, 3, 3, config(n, s), 60.0)
    assert decode(smart) == decode(oc.merge_tiles_directional(doc, 3, 3, config(n, s), 60.0))


def test_one_tile_fills_its_whole_square():
    n, s = 20, 8  # margin 6
    values = [f32(1.0 + 0.01 * i) for i in range(n * n)]
    got = decode_f32(oc.merge_tiles_smart(json.dumps([tile(1, 1, n, values)]), 3, 3,
                                          config(n, s), 10.0))
    m = (n - s) // 2
    for y in range(24):
        for x in range(24):
            i, j = y + m - s, x + m - s
            if 0 <= i < n and 0 <= j < n:
                assert got[y, x] == values[i * n + j]
            else:
                assert np.isnan(got[y, x])


def test_blocks_agree_and_threads_give_identical_bytes(hooks):
    n, s = 12, 8
    tiles = random_run(5, 2, 2, n, missing={(0, 1)})
    doc, cfg = tiles_json(tiles, n), config(n, s)
    expected, alpha = blend_oracle(tiles, 2, 2, n, s, 300.0)
    results = {}
    for block in (0, 1, 7, 928, 5000, None):
        text = oc.merge_tiles_smart(doc, 2, 2, cfg, 300.0, block=block)
        assert_matches_blend(decode_f32(text), expected, alpha)
        results[block] = text
    assert results[0] == results[1]
    assert results[None] == results[928] == results[5000]
    try:
        hooks.limit_threads(1)
        one = [oc.merge_tiles_smart(doc, 2, 2, cfg, 300.0, block=b) for b in (1, 7)]
    finally:
        hooks.limit_threads(0)
    assert one == [results[1], results[7]]
