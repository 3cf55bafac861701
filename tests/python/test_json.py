"""The JSON reader as the host meets it: its texts inside config_hash's refusals."""

import pytest

import ombrival_core as om

PREFIX = "config is not valid JSON: "


def refusal(doc):
    with pytest.raises(ValueError) as e:
        om.config_hash(doc)
    text = str(e.value)
    assert text.startswith(PREFIX)
    return text[len(PREFIX):]


@pytest.mark.parametrize("doc, error", [
    pytest.param("", "EOF while parsing a value at line 1 column 0", id="empty"),
    pytest.param(" \n\t", "EOF while parsing a value at line 2 column 1", id="blank"),
    pytest.param('{"a" 1}', "expected `:` at line 1 column 6", id="colon"),
    pytest.param('{"a":[1 2]}', "expected `,` or `]` at line 1 column 9", id="list-separator"),
    pytest.param('{"a":1 "b":2}', "expected `,` or `}` at line 1 column 8", id="object-separator"),
    pytest.param('{"a":nul}', "expected ident at line 1 column 9", id="ident"),
    pytest.param('{"a":}', "expected value at line 1 column 6", id="value"),
    pytest.param('{"a":"\\q"}', "invalid escape at line 1 column 8", id="escape"),
    pytest.param('{"a":01}', "invalid number at line 1 column 7", id="leading-zero"),
    pytest.param('{"a":-1e309}', "number out of range at line 1 column 11", id="out-of-range"),
    pytest.param('{"a":"\x01"}', "control character (\\u0000-\\u001F) found while parsing a string "
                 "at line 1 column 7", id="control"),
    pytest.param('{1:2}', "key must be a string at line 1 column 2", id="key"),
    pytest.param('{"a":"\\udc00"}', "lone leading surrogate in hex escape at line 1 column 12",
                 id="lone-surrogate"),
    pytest.param('{"a":"\\ud800x"}', "unexpected end of hex escape at line 1 column 13",
                 id="cut-pair"),
    pytest.param('{"a":[1,]}', "trailing comma at line 1 column 9", id="trailing-comma"),
    pytest.param('{} {}', "trailing characters at line 1 column 4", id="trailing-characters"),
    pytest.param('{"a":\n"b', "EOF while parsing a string at line 2 column 2", id="open-string"),
])
def test_reader_texts(doc, error):
    assert refusal(doc) == error


def test_nesting_limit():
    ok = '{"a":' + "[" * 126 + "]" * 126 + "}"
    assert len(om.config_hash(ok)) == 64
    deep = '{"a":' + "[" * 127 + "]" * 127 + "}"
    assert refusal(deep) == "recursion limit exceeded at line 1 column 132"


def test_a_million_open_brackets_fail_cleanly():
    assert refusal("[" * 1_000_000) == "recursion limit exceeded at line 1 column 128"


def test_number_kinds_reach_the_canonical_text():
    # -0 is a double and writes 0; 2^64 is a double and keeps its rounded integral text.
    assert om.config_hash('{"a": -0}') == om.config_hash('{"a": 0}')
    assert om.config_hash('{"a": 18446744073709551616}') == om.config_hash('{"a": 1.8446744073709552e19}')
    assert om.config_hash('{"a": 18446744073709551615}') != om.config_hash('{"a": 18446744073709551616}')
