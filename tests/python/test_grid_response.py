"""JSON grid responses and the routes of result documents."""
import json
import struct
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ombrival_core as core

LAWSON = ["A", "B", "C", "D", "E", "S", "S15", "S20"]
NAN32 = 0x7FC00000
DECLARED = ("the caller declared a {} grid but the response carries a {} one. A hint is not an "
            "override: one of the two is wrong about this response, and picking either would be "
            "inventing data")


def not_decodable(field, reason):
    return (f"`{field}` is not a decodable grid: {reason}. Structurally ineligible outputs are "
            "legal, but they are not grids; read the field directly instead of through this decoder")


def cell_reason(i, what, domain):
    return (f"cell {i} is {what}, and another cell makes this a {domain} grid \u2014 one grid, one "
            "value domain (\u00a73.6: object-valued outputs are structurally ineligible)")


def unknown_category(label):
    return ("categorical value " + label + " is not in the fixed Lawson legend "
            "[A,B,C,D,E,S,S15,S20]: the legend is append-only and bound to the u8 dtype TAG, so a "
            "value outside it came from a newer emitter than this decoder \u2014 refusing to invent a class "
            "(docs/binary-wire-format.md \u00a73.4c, \u00a71.6)")


def refusal(text, expected_kind=None):
    with pytest.raises(ValueError) as err:
        core.decode_grid_response(text, expected_kind)
    return str(err.value)


def test_lawson_labels():
    assert core.lawson_labels() == LAWSON
    assert core.lawson_labels() is not core.lawson_labels()


@pytest.mark.parametrize("text, kind, shape, data", [
    pytest.param("[]", None, [0], b"", id="empty"),
    pytest.param("[[]]", None, [1, 0], b"", id="one-empty-row"),
    pytest.param('{"output": [[1, null], [1e39, -2]]}', None, [2, 2],
                 struct.pack("<fIIf", 1.0, NAN32, NAN32, -2.0), id="f32-range"),
    pytest.param('{"output": null, "values": [1]}', None, [1], struct.pack("<f", 1.0), id="null-arm-absent"),
    pytest.param('{"values": ["A", null, "S15"]}', "categorical", [3], bytes([0, 255, 6]), id="lawson"),
    pytest.param("[null, null]", "categorical", [2], bytes([255, 255]), id="declared-categorical-missing"),
    pytest.param("[]", "categorical", [0], b"", id="declared-categorical-empty"),
    pytest.param('[[0.1, 16777217]]', "numeric", [1, 2], struct.pack("<ff", 0.1, 16777217.0),
                 id="nearest-f32"),
])
def test_decoded_grids(text, kind, shape, data):
    got = core.decode_grid_response(text, expected_kind=kind)
    categorical = got["kind"] == "categorical"
    assert list(got) == ["shape", "kind", "dtype", "data", "legend"]
    assert got["shape"] == shape
    assert got["dtype"] == ("u8" if categorical else "f32")
    assert got["data"] == data
    assert got["legend"] == (LAWSON if categorical else None)
    if kind:
        assert got["kind"] == kind


@pytest.mark.parametrize("text, kind, message", [
    pytest.param("[[], [1]]", None, not_decodable(
        "values", "row 1 has 1 cells, row 0 has 0 \u2014 a ragged grid is ineligible (\u00a73.4a: rectangular grids only)"),
        id="ragged"),
    pytest.param("[[1], 2]", None, not_decodable(
        "values", "row 1 is not an array, but row 0 is \u2014 the arm is ragged"), id="row-not-array"),
    pytest.param("[1, [2]]", None, not_decodable("values", cell_reason(1, "a nested array", "numeric")),
                 id="flat-nested"),
    pytest.param("[true]", None, not_decodable("values", cell_reason(0, "a boolean", "numeric")), id="bool"),
    pytest.param('{"output": [{"a": 1}]}', None, not_decodable("output", cell_reason(0, "an object", "numeric")),
                 id="object-cell"),
    pytest.param('["A", 1]', None, not_decodable("values", cell_reason(1, "a number", "categorical")),
                 id="number-in-categorical"),
    pytest.param('[1, "A"]', None, not_decodable("values", cell_reason(0, "a number", "categorical")),
                 id="number-before-string"),
    pytest.param('["X"]', None, unknown_category('"X"'), id="unknown-label"),
    pytest.param('["A", "x\\"y", true]', None, unknown_category('"x\\"y"'), id="unknown-label-quoted"),
    pytest.param('["A", true, "X"]', None, not_decodable("values", cell_reason(1, "a boolean", "categorical")),
                 id="first-refused-cell-wins"),
    pytest.param('{"output": [1], "values": [2]}', None,
                 "the response carries BOTH the `output` arm and the root-wrap `values` arm. They are two "
                 "different fields and there is no defined precedence \u2014 refusing to pick", id="both"),
    pytest.param('{"other": [1]}', None,
                 "the response carries no value arm at all: neither `output` nor `values`", id="no-arm"),
    pytest.param('{"output": 5}', None, not_decodable("output", "the JSON arm is not an array"), id="arm-5"),
    pytest.param('{"output": [1], "values_bin": "", "output_bin": ""}', None,
                 "retired mixed-result field `output_bin` is not accepted", id="retired-fixed-order"),
    pytest.param('{"output": [1], "values_bin_encoding": 1}', None,
                 "retired mixed-result field `values_bin_encoding` is not accepted", id="retired-last"),
    pytest.param('["A"]', "numeric", DECLARED.format("numeric", "categorical"), id="declared-numeric"),
    pytest.param("[1.5]", "categorical", DECLARED.format("categorical", "numeric"), id="declared-categorical"),
    pytest.param("[1]", "Numeric", 'expected_kind "Numeric" is not a value domain: the domains are '
                 '"numeric" and "categorical"', id="domain-capitals"),
    pytest.param("not json", "", 'expected_kind "" is not a value domain: the domains are '
                 '"numeric" and "categorical"', id="domain-before-text"),
    pytest.param("42", None, not_decodable("output", "the response is not a grid result document: data did "
                 "not match any variant of untagged enum GridModelResponse"), id="number-root"),
    pytest.param('"A"', None, not_decodable("output", "the response is not a grid result document: data did "
                 "not match any variant of untagged enum GridModelResponse"), id="string-root"),
])
def test_refusals(text, kind, message):
    assert refusal(text, kind) == message


@pytest.mark.parametrize("text", ["[1, 2", "[1] x", '{"values": [1e400]}', "[" * 200 + "]" * 200])
def test_reader_refusals_name_output(text):
    message = refusal(text)
    prefix = "`output` is not a decodable grid: the response is not a grid result document: "
    assert message.startswith(prefix) and " at line 1 column " in message


def test_grid_against_numpy():
    rng = np.random.default_rng(3)
    grid = rng.normal(size=(40, 30)).astype(np.float32)
    got = core.decode_grid_response(json.dumps({"output": grid.astype(float).tolist()}))
    np.testing.assert_array_equal(np.frombuffer(got["data"], "<f4").reshape(40, 30), grid)


def test_argument_types():
    with pytest.raises(TypeError, match="response_text"):
        core.decode_grid_response(b"[1]")
    with pytest.raises(TypeError, match="expected_kind"):
        core.decode_grid_response("[1]", 5)
    with pytest.raises(TypeError, match="response_bytes"):
        core.decode_grid_document(bytearray(b"[1]"))
    with pytest.raises(TypeError, match="response_bytes"):
        core.decode_grid_document("[1]")

    class Sub(str):
        pass
    assert core.decode_grid_response(Sub("[1]"))["shape"] == [1]


def grid_route(finite):
    return {"route": "json-grid", "finite_numbers_validated": finite}


NON_GRID = {"route": "non-grid"}
INVALID = {"route": "invalid-json"}


@pytest.mark.parametrize("document, route", [
    pytest.param(b"", INVALID, id="empty"),
    pytest.param(b" \x0c \x0c", INVALID, id="blanks"),
    pytest.param(b"\x0c[1]", INVALID, id="form-feed-then-array"),
    pytest.param(b"\x0c5", NON_GRID, id="form-feed-then-number"),
    pytest.param(b"\xef\xbb\xbf[1]", NON_GRID, id="byte-order-mark"),
    pytest.param(b"42", NON_GRID, id="number"),
    pytest.param(b"true", NON_GRID, id="true"),
    pytest.param(b'"[1]"', NON_GRID, id="string"),
    pytest.param(b"The service said no.", NON_GRID, id="prose"),
    pytest.param(b"[]", grid_route(True), id="empty-array"),
    pytest.param(b" [1, true, {}] \n", grid_route(True), id="mixed-array"),
    pytest.param(b"[1e400]", grid_route(False), id="beyond-f64"),
    pytest.param(b"[1, 2", INVALID, id="unfinished"),
    pytest.param(b"[1]x", INVALID, id="trailing-letter"),
    pytest.param(b'{"values": 5}', grid_route(True), id="arm-not-examined"),
    pytest.param(b'{"meta": 1e400, "output": []}', grid_route(False), id="before-arm-not-finite"),
    pytest.param(b'{"meta": [1], "output": []}', grid_route(True), id="before-arm-finite"),
    pytest.param(b'{"output": [], "later": 1e400}', grid_route(False), id="after-arm-not-finite"),
    pytest.param(b'{"a": 1, "b": [2]}', NON_GRID, id="no-arm"),
    pytest.param(b'{"output": }', INVALID, id="missing-value"),
    pytest.param(b'{"output": [], "n": {"values_bin": 1}}', grid_route(True), id="nested-retired-ignored"),
    pytest.param(b'{"output_bin": [1], "x": }', INVALID, id="invalid-wins-over-retired"),
    pytest.param(b'{"\\ud800": 1}', INVALID, id="root-key-not-text"),
    pytest.param(b'{"k": "\\ud800", "output": 1}', grid_route(False), id="value-string-not-text"),
    # Well-formed is syntax alone: only the root keys must be valid text.
    pytest.param(b'{"output": ["\xff"]}', grid_route(False), id="arm-string-not-utf8"),
    pytest.param(b'["\xff"]', grid_route(False), id="array-string-not-utf8"),
    pytest.param(b'{"output":[1],"note":"\xff"}', grid_route(False), id="later-string-not-utf8"),
    pytest.param(b'{"note": "\xff", "output": [1]}', grid_route(False), id="earlier-string-not-utf8"),
    pytest.param(b'{"note": "\xff"}', NON_GRID, id="no-arm-string-not-utf8"),
    pytest.param(b'{"\xff": 1, "output": [1]}', INVALID, id="root-key-not-utf8"),
    pytest.param(b'{"output": {"\xff": 1}}', grid_route(False), id="nested-key-not-utf8"),
    pytest.param(b'["\xff\x01"]', INVALID, id="raw-control-still-refused"),
    pytest.param(b"[" * 127 + b"]" * 127, grid_route(True), id="depth-127"),
    pytest.param(b"[" * 128 + b"]" * 128, grid_route(False), id="depth-128"),
    pytest.param(b'{"output": ' + b"[" * 126 + b"]" * 126 + b"}", grid_route(True), id="object-depth-127"),
    pytest.param(b'{"output": ' + b"[" * 127 + b"]" * 127 + b"}", grid_route(False), id="object-depth-128"),
    pytest.param(b"[" * 1000000 + b"]" * 1000000, grid_route(False), id="million-deep"),
    pytest.param(b"[" * 1000000, INVALID, id="million-deep-unclosed"),
])
def test_routes(document, route):
    for kind in (None, "numeric", "categorical"):
        assert core.decode_grid_document(document, kind) == route


@pytest.mark.parametrize("document, key", [
    pytest.param(b'{"values_bin": 1, "output_bin": 2}', "output_bin", id="last-in-document-order"),
    pytest.param(b'{"output": [1], "values_bin": "x"}', "values_bin", id="with-arm"),
    pytest.param(b'{"output": ["\xff"], "values_bin": "x"}', "values_bin", id="value-not-utf8"),
])
def test_retired_fields_refused(document, key):
    with pytest.raises(ValueError) as err:
        core.decode_grid_document(document)
    assert str(err.value) == f"malformed JSON result document: retired mixed-result field `{key}` is not accepted"


def test_route_domain_refused_first():
    for document in (b"", b"[1]"):
        with pytest.raises(ValueError) as err:
            core.decode_grid_document(document, "NUMERIC")
        assert str(err.value) == ('expected_kind "NUMERIC" is not a value domain: the domains are '
                                  '"numeric" and "categorical"')


def test_eight_threads_get_what_one_gets():
    texts = [json.dumps({"output": [[i, None, j] for j in range(300)]}) for i in range(20)]
    texts += ['["A", "S20", null]' * 1, "[1, [2]]", '{"output": [1], "values": [2]}']
    documents = [t.encode() for t in texts] + [b"[1e400]", b"{}", b"x"]

    def run(t):
        try:
            return core.decode_grid_response(t)
        except ValueError as e:
            return str(e)

    want = [run(t) for t in texts]
    want_routes = [core.decode_grid_document(d) for d in documents]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(4):
            assert list(pool.map(run, texts)) == want
            assert list(pool.map(core.decode_grid_document, documents)) == want_routes
