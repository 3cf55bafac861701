"""Area categorical normalisation: one sorted label coding for dense and label tiles."""

import json
import math
import struct

import numpy as np
import pytest

import ombrival_core as oc

NAN = float("nan")
NAN_BITS = 0x7FF8000000000000


def u32(*v):
    return struct.pack(f"<{len(v)}I", *v)


def values(result):
    raw = result["values"]
    assert isinstance(raw, bytes)
    return list(struct.unpack(f"<{len(raw) // 8}d", raw))


def same(got, expect):
    return len(got) == len(expect) and all(
        (math.isnan(a) and math.isnan(b)) or a == b for a, b in zip(got, expect))


def dense(cells, legends, tile_cells):
    return oc.normalize_area_categorical_dense(bytes(cells), json.dumps(legends), tile_cells)


def labels(tiles, tile_cells):
    return oc.normalize_area_categorical_labels(json.dumps(tiles, ensure_ascii=False), tile_cells)


def mixed(cells, legends, dense_pos, tiles, label_pos, count, tile_cells):
    return oc.normalize_area_categorical_mixed(bytes(cells), json.dumps(legends), u32(*dense_pos),
                                               json.dumps(tiles), u32(*label_pos), count,
                                               tile_cells)


CASES = [
    # (call, legend, values)
    (lambda: dense([0, 2, 7, 1], [["b", "a", "c"]], 4), ["a", "b", "c"], [1.0, 2.0, NAN, 0.0]),
    (lambda: dense([1, 1], [["x", "y"]], 2), ["y"], [0.0, 0.0]),
    (lambda: dense([0, 1], [["", "a"]], 2), ["a"], [NAN, 0.0]),
    (lambda: dense([], [], 3), [], []),
    (lambda: dense([5, 9], [["a"]], 2), [], [NAN, NAN]),
    (lambda: labels([["b", None, "a", ""]], 4), ["a", "b"], [1.0, NAN, 0.0, NAN]),
    (lambda: labels([["é", "a"], ["B", "9"], ["10", "a"]], 2),
     ["10", "9", "B", "a", "é"], [4.0, 3.0, 2.0, 1.0, 0.0, 3.0]),
    # one label, one ordinal across tiles and legend slots
    (lambda: dense([0, 1, 1, 0], [["q", "p"], ["p", "q"]], 2), ["p", "q"],
     [1.0, 0.0, 1.0, 0.0]),
    # the label tile at position 0 fills the first values, the dense tile at 1 the next
    (lambda: mixed([0, 0], [["z"]], [1], [["a", None]], [0], 2, 2), ["a", "z"],
     [0.0, NAN, 1.0, 1.0]),
    (lambda: mixed([], [], [], [], [], 0, 1), [], []),
]


@pytest.mark.parametrize("i", range(len(CASES)))
def test_normalisation_cases(i):
    call, legend, expect = CASES[i]
    result = call()
    assert list(result) == ["values", "legend"]
    assert result["legend"] == legend
    got = values(result)
    assert same(got, expect)
    raw = struct.unpack(f"<{len(got)}Q", result["values"])
    assert all(b == NAN_BITS for b, v in zip(raw, got) if math.isnan(v))


@pytest.mark.parametrize("call, message", [
    (lambda: dense([], [], 0), "tile size must be positive"),
    (lambda: mixed([], [], [], [], [], 0, 0), "tile size must be positive"),
    (lambda: dense([], [["a"], ["b"]], 2**63), "tile cell count overflows usize"),
    (lambda: labels([["a", "b", "c"]], 4), "tile values length must equal tile count times 4"),
    (lambda: dense([0, 0, 0], [["a"]], 2), "tile values length must equal tile count times 2"),
    (lambda: mixed([0, 0], [["a"]], [1], [["a", "b"]], [1], 2, 2),
     "categorical tile indices must cover each tile exactly once"),
    (lambda: mixed([0, 0], [["a"]], [2], [["a", "b"]], [0], 2, 2),
     "categorical tile indices must cover each tile exactly once"),
    # coverage count before the legend count
    (lambda: mixed([0, 0], [["a"], ["b"]], [0], [], [], 2, 2),
     "categorical tile indices must cover each tile exactly once"),
    (lambda: mixed([0, 0], [["a"], ["b"]], [0], [], [], 1, 2),
     "categorical legend count must equal tile count"),
])
def test_kernel_refusals(call, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call()


def test_position_buffers_checked_after_both_documents():
    with pytest.raises(ValueError, match="^tile positions must contain complete little-endian"
                                         " u32 values$"):
        oc.normalize_area_categorical_mixed(b"", "[]", b"\0" * 6, "[]", b"", 0, 1)
    with pytest.raises(ValueError, match="^tile positions must contain complete"):
        oc.normalize_area_categorical_mixed(b"", "[]", b"", "[]", b"\0", 0, 1)
    with pytest.raises(ValueError, match="^label_tiles_json: "):
        oc.normalize_area_categorical_mixed(b"", "[]", b"\0" * 6, "[1]", b"", 0, 1)


@pytest.mark.parametrize("call, exc, message", [
    (lambda: oc.normalize_area_categorical_dense(b"", '[[null]]', 1), ValueError,
     r"^legends_json: invalid type: null, expected a string at line 1 column \d+$"),
    (lambda: oc.normalize_area_categorical_dense(b"", '[[1]]', 1), ValueError,
     r"^legends_json: .* at line 1 column \d+$"),
    (lambda: oc.normalize_area_categorical_dense(b"", '[["a",["b"]]]', 1), ValueError,
     r"^legends_json: "),
    (lambda: oc.normalize_area_categorical_dense(b"", '[] x', 1), ValueError,
     r"^legends_json: trailing characters at line 1 column \d+$"),
    (lambda: oc.normalize_area_categorical_dense(b"", " \t\r\n[] \n", 1), None, None),
    (lambda: oc.normalize_area_categorical_labels('[[1]]', 1), ValueError, r"^tiles_json: "),
    (lambda: oc.normalize_area_categorical_dense(b"", ["a"], 1), TypeError,
     "^expected a document as str or bytes$"),
    (lambda: oc.normalize_area_categorical_dense(bytearray(), "[]", 1), TypeError, "values"),
    (lambda: oc.normalize_area_categorical_dense(memoryview(b""), "[]", 1), TypeError, "values"),
    (lambda: oc.normalize_area_categorical_dense(np.zeros(2, np.uint8), "[]", 1), TypeError,
     "values"),
    (lambda: oc.normalize_area_categorical_dense(b"", "[]", -1), OverflowError, None),
    (lambda: oc.normalize_area_categorical_dense(b"", "[]", 2**64), OverflowError, None),
    (lambda: oc.normalize_area_categorical_dense(b"", "[]", 1.0), TypeError, "tile_cells"),
    # a bytes argument is converted before a document argument is judged
    (lambda: oc.normalize_area_categorical_mixed(b"", 5, "x", "[]", b"", 0, 1), TypeError,
     "dense_indices"),
])
def test_argument_faults(call, exc, message):
    if exc is None:
        assert call() == {"values": b"", "legend": []}
        return
    with pytest.raises(exc, match=message):
        call()


def test_bytes_documents_numpy_integers_and_keywords():
    r = oc.normalize_area_categorical_dense(values=b"\x00\x01", legends_json=b'[["k","j"]]',
                                            tile_cells=np.uint16(2))
    assert r["legend"] == ["j", "k"] and values(r) == [1.0, 0.0]
    r = oc.normalize_area_categorical_labels(tiles_json='[["\\u00e9"], [null]]', tile_cells=True)
    assert r["legend"] == ["\u00e9"] and same(values(r), [0.0, NAN])


def test_numpy_lookup_oracle():
    rng = np.random.default_rng(7)
    pool = ["x", "10", "9", "Zeta", "alpha", "é", "", "b"]
    tiles, tile_cells = 6, 50
    legends = [list(rng.permutation(pool)[: rng.integers(1, len(pool) + 1)]) for _ in range(tiles)]
    cells = rng.integers(0, 12, size=tiles * tile_cells, dtype=np.uint8)
    result = dense(cells.tobytes(), legends, tile_cells)
    observed = {legends[t][b] for t in range(tiles) for b in cells[t * tile_cells:(t + 1) * tile_cells]
                if b < len(legends[t]) and legends[t][b]}
    legend = sorted(observed, key=lambda s: s.encode())
    assert result["legend"] == legend
    expect = np.full(tiles * tile_cells, np.nan)
    for t in range(tiles):
        lut = np.full(256, np.nan)
        for b, name in enumerate(legends[t]):
            if name in observed:
                lut[b] = legend.index(name)
        expect[t * tile_cells:(t + 1) * tile_cells] = lut[cells[t * tile_cells:(t + 1) * tile_cells]]
    got = np.frombuffer(result["values"], dtype="<f8")
    np.testing.assert_array_equal(got, expect)
