"""Area JSON grid documents inside result archives."""
import gzip
import json

import numpy as np
import pytest

import ombrival_core as core

MISSING = 0x7FF8000000000000


def decode(text):
    if isinstance(text, str):
        text = text.encode()
    return core.decode_result_archive(gzip.compress(text))


def refusal(text):
    with pytest.raises(ValueError) as err:
        decode(text)
    return str(err.value)


def f64_bits(data):
    return list(np.frombuffer(data, "<u8"))


def f64(data):
    return list(np.frombuffer(data, "<f8"))


def test_numeric_strings_and_missing_cells():
    got = decode('[[1, "2", " 3 ", null, "", "  "]]')
    assert got["shape"] == [1, 6]
    assert (got["kind"], got["dtype"], got["legend"]) == ("numeric", "f64", None)
    bits = f64_bits(got["data"])
    assert f64(got["data"])[:3] == [1.0, 2.0, 3.0] and f64(got["data"])[5] == 0.0
    assert bits[3] == bits[4] == MISSING


@pytest.mark.parametrize("cells, want", [
    pytest.param('["inf", "1e400", "-Infinity"]', [MISSING] * 3, id="non-finite-strings-missing"),
    pytest.param('["+.5", "5.", "-2E3", "\\u00a01\\u3000"]', [0.5, 5.0, -2000.0, 1.0], id="grammar"),
    pytest.param('[18446744073709551615, -9223372036854775808, 0.1, -0]',
                 [18446744073709551615.0, -9223372036854775808.0, 0.1, -0.0], id="numbers"),
])
def test_numeric_cells(cells, want):
    got = decode("[" + cells + "]")
    assert got["kind"] == "numeric"
    values = np.frombuffer(got["data"], "<f8")
    for v, w in zip(values, want):
        if isinstance(w, int) and w == MISSING:
            assert v.view("<u8") == MISSING
        else:
            assert v == w and np.signbit(v) == np.signbit(w)


def test_categorical_labels_and_indices():
    got = decode('[["b", "a", 3, null, "", "a"]]')
    assert (got["kind"], got["dtype"]) == ("categorical", "u8")
    assert got["legend"] == ["3", "a", "b"]
    assert list(got["data"]) == [2, 1, 0, 255, 255, 1]


@pytest.mark.parametrize("cells, legend", [
    pytest.param('["1", 1, "1.0", 1.0, "x"]', ["1", "1.0", "x"], id="string-and-number-share"),
    pytest.param('[" a", "a", "  ", "nan"]', ["  ", " a", "a", "nan"], id="untrimmed"),
    pytest.param('["\\u00e9", "z", "\\ud83d\\ude00", "Z"]', ["Z", "z", "\u00e9", "\U0001F600"], id="byte-order"),
])
def test_categorical_label_text(cells, legend):
    got = decode("[" + cells + "]")
    assert got["kind"] == "categorical"
    assert got["legend"] == legend


def test_javascript_number_labels():
    got = decode('[["x", 1, 1e21, 1e-7, 0.1, -0.0, 3.0, 123456789012345678901234]]')
    assert got["legend"] == sorted(["x", "1", "1e+21", "1e-7", "0.1", "0", "3", "1.2345678901234569e+23"],
                                   key=lambda s: s.encode())


def test_label_bound():
    labels = ['"L%03d"' % i for i in range(256)]
    ok = decode("[[" + ",".join(labels[:255]) + "]]")
    assert len(ok["legend"]) == 255 and list(ok["data"]) == list(range(255))
    assert refusal("[[" + ",".join(labels) + "]]") == (
        "a tile carries 256 distinct category labels, more than the 255 a per-tile u8 ordinal can "
        "index (the same bound the strict-OMBF wire's dictionary already has)")


@pytest.mark.parametrize("doc, legends", [
    pytest.param('[[1]]', (None, None), id="array-root"),
    pytest.param('{"min-legend": null, "minLegend": 2, "output": [[1]]}', (None, None), id="dash-key-wins"),
    pytest.param('{"minLegend": "3", "maxLegend": 4, "output": [[1]]}', (None, 4.0), id="string-ignored"),
    pytest.param('{"min-legend": -1.5, "max-legend": 18446744073709551615, "data": [[1]]}',
                 (-1.5, 18446744073709551615.0), id="numbers"),
    pytest.param('{"min-legend": 1, "min-legend": [2], "values": [[1]]}', (None, None), id="last-value"),
])
def test_legends(doc, legends):
    got = decode(doc)
    assert (got["min_legend"], got["max_legend"]) == legends


@pytest.mark.parametrize("doc, first", [
    pytest.param('{"matrix": [[2]], "output": [[1]]}', 1.0, id="output-over-matrix"),
    pytest.param('{"values": [[4]], "matrix": [[2]]}', 2.0, id="matrix-over-values"),
    pytest.param('{"values": [[4]], "data": [[3]]}', 3.0, id="data-over-values"),
    pytest.param('{"data": [[3]], "matrix": [[2]], "data": [[5]]}', 2.0, id="matrix-over-data"),
    pytest.param('{"output": [[9]], "output": [[1]]}', 1.0, id="repeated-key-last"),
])
def test_arm_precedence(doc, first):
    assert f64(decode(doc)["data"]) == [first]


INVALID = "invalid JSON grid document: "


@pytest.mark.parametrize("doc, reason", [
    pytest.param('42', "the JSON grid document is not an object or array", id="number-root"),
    pytest.param('"x"', "the JSON grid document is not an object or array", id="string-root"),
    pytest.param('{"surfaces": 1, "output": [[1]]}', "grid request returned a surface-shaped response",
                 id="surfaces"),
    pytest.param('{"output": [[1]], "values": [[2]]}',
                 "the response carries both `output` and `values`; there is no defined precedence", id="both"),
    pytest.param('{"other": 1}', "the response carries no value arm: none of `output`, `matrix`, `data`, "
                 "or `values` is present", id="no-arm"),
    pytest.param('{"output": 5, "matrix": [[1]]}', "the grid arm is not an array", id="arm-not-array"),
    pytest.param('{"output": [[1]], "output": 5}', "the grid arm is not an array", id="arm-last-not-array"),
    pytest.param('[[1], [2, 3], 4]', "a grid row is not an array", id="row-type-before-length"),
    pytest.param('[[1, 2], [1]]', "row 1 has 1 cells, row 0 has 2 cells \u2014 a ragged grid is ineligible",
                 id="ragged"),
    pytest.param('[[1, true]]', "a numeric JSON grid cell must be a number, string, or null, got true",
                 id="numeric-bool"),
    pytest.param('[[1, [1, 2.5, {"a": [null]}]]]',
                 'a numeric JSON grid cell must be a number, string, or null, got [1,2.5,{"a":[null]}]',
                 id="numeric-nested"),
    pytest.param('[["a", true]]', "a categorical JSON grid cell must be a string, number, or null, got true",
                 id="categorical-bool"),
    pytest.param('[[{"k": 1}, "a"]]',
                 'a categorical JSON grid cell must be a string, number, or null, got {"k":1}',
                 id="categorical-object"),
])
def test_document_refusals(doc, reason):
    assert refusal(doc) == INVALID + reason


@pytest.mark.parametrize("doc", ['[[1]', '[[1]] x', '\ufeff[[1]]', '{"output": [[1e400]]}', "",
                                 '[[1], [2], 3, [4'])
def test_reader_refusals_come_first(doc):
    message = refusal(doc)
    assert message.startswith(INVALID) and message.count(INVALID) == 1
    assert " at line 1 column " in message or "EOF" in message


def test_not_utf8():
    with pytest.raises(ValueError) as err:
        core.decode_result_archive(gzip.compress(b'[["\xff"]]'))
    assert str(err.value) == "result archive is not valid UTF-8 JSON"


def test_empty_shapes():
    assert decode("[]")["shape"] == [0, 0] and decode("[]")["data"] == b""
    assert decode("[[], []]")["shape"] == [2, 0]
    assert decode('{"values": []}')["kind"] == "numeric"


def test_large_grid_against_numpy():
    rng = np.random.default_rng(5)
    grid = rng.normal(size=(64, 50)) * 1e3
    grid[3, 7] = np.nan
    cells = [[None if np.isnan(v) else float(v) for v in row] for row in grid]
    got = decode(json.dumps({"output": cells, "minLegend": 0}))
    assert got["shape"] == [64, 50] and got["min_legend"] == 0.0
    values = np.frombuffer(got["data"], "<f8").reshape(64, 50)
    np.testing.assert_array_equal(values, grid)


def test_decimal_cells_read_as_python_reads_them():
    # Short decimals take a quick path; longer ones, exponents and big integers the full one.
    rng = np.random.default_rng(11)
    texts = [f"{v:.{k}f}" for v, k in zip(rng.normal(0, 1e4, 3000), rng.integers(0, 9, 3000))]
    texts += ["-0", "-0.0", "0.000000000000001", "123456789012345", "1234567890123456",
              "999999999999999.9", "0.1234567890123456789", "9007199254740993", "1e-3", "-7E2",
              "18446744073709551616", "-9223372036854775809", "4.35", "0.3", "2.675"]
    got = decode("[[" + ",".join(texts) + "]]")
    values = np.frombuffer(got["data"], "<f8")
    want = np.array([float(t) for t in texts])
    assert values.view("<u8").tolist() == want.view("<u8").tolist()
