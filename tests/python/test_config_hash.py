"""config_hash against a canonical text and SHA-256 framing rebuilt here with json, struct and
hashlib; Python's repr supplies the shortest digits independently of our formatter."""

import hashlib
import json
import math
import random
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import ombrival_core as om
from float_layouts import float_layout

TAG = b"om-geo/config/v1"


def framed(text: bytes) -> str:
    return hashlib.sha256(TAG + struct.pack("<Q", len(text)) + text).hexdigest()


def layout_c(x: float) -> str:
    """The canonical float layout (1e+16)."""
    return float_layout(x, exponent_plus=True)


def round_half_away(s: float) -> float:
    t = math.trunc(s)
    if abs(s - t) >= 0.5:
        t += 1 if s > 0 else -1
    return float(t)


def config_number(x) -> str:
    if isinstance(x, int):
        return str(x)
    s = x * 1e6
    r = round_half_away(s) / 1e6 if math.isfinite(s) else x
    if r.is_integer():
        if -2**63 <= r < 2**63 or 0 <= r < 2**64:
            return str(int(r))
    return layout_c(r)


def canonical(v) -> str:
    if isinstance(v, dict):
        items = sorted(v.items(), key=lambda kv: kv[0].encode())
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + canonical(x) for k, x in items) + "}"
    if isinstance(v, list):
        return "[" + ",".join(canonical(x) for x in v) + "]"
    if v is None or isinstance(v, bool):
        return json.dumps(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    return config_number(v)


def oracle(text: str) -> str:
    return framed(canonical(json.loads(text)).encode())


def test_worked_example():
    doc = '{ "b": 0.30000000000000004, "a": [2.0, 1] }'
    want = framed(b'{"a":[2,1],"b":0.3}')
    assert hashlib.sha256(TAG + bytes([19, 0, 0, 0, 0, 0, 0, 0]) + b'{"a":[2,1],"b":0.3}').hexdigest() == want
    assert om.config_hash(doc) == want


@pytest.mark.parametrize("doc, text", [
    ("{}", b"{}"),
    ('{"x": 2}', b'{"x":2}'),
    ('{"x": 2.0}', b'{"x":2}'),
    ('{"x": 2.0000004}', b'{"x":2}'),
    ('{"x": 0.1234564}', b'{"x":0.123456}'),
    ('{"x": 0.1234565}', b'{"x":0.123457}'),
    ('{"x": -0.0}', b'{"x":0}'),
    ('{"x": 0}', b'{"x":0}'),
    ('{"x": 12345678901234567890}', b'{"x":12345678901234567890}'),
    ('{"x": 1e300, "y": -1e19, "z": 1e19}', b'{"x":1e+300,"y":-1e+19,"z":10000000000000000000}'),
    ('{"x": 1.7976931348623157e308}', b'{"x":1.7976931348623157e+308}'),
    ('{"s": "\\u00e9\\n\\u001f/", "\\u00e9": null}', '{"s":"é\\n\\u001f/","é":null}'.encode()),
])
def test_canonical_texts(doc, text):
    assert om.config_hash(doc) == framed(text)


def test_member_order_and_whitespace_do_not_matter_but_array_order_does():
    a = om.config_hash('{"a": 1, "b": [1, 2]}')
    assert om.config_hash('{\n  "b" : [1,2],\t"a":1 }') == a
    assert om.config_hash('{"a": 1, "b": [2, 1]}') != a


@pytest.mark.parametrize("doc, kind", [
    ("[]", "an array"), ("null", "null"), ("1", "a number"), ('"s"', "a string"),
    ("true", "a boolean"), ("-0.5", "a number"),
])
def test_non_objects_are_refused(doc, kind):
    with pytest.raises(ValueError) as e:
        om.config_hash(doc)
    assert str(e.value) == f"config_hash requires a JSON object, got {kind}"


@pytest.mark.parametrize("doc, error", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ('{"a":1', "EOF while parsing an object at line 1 column 6"),
    ('{"a":1e400}', "number out of range at line 1 column 10"),
    ('{"a":1,}', "trailing comma at line 1 column 8"),
])
def test_invalid_json_is_refused(doc, error):
    with pytest.raises(ValueError) as e:
        om.config_hash(doc)
    assert str(e.value) == "config is not valid JSON: " + error


def test_only_str_is_accepted():
    with pytest.raises(TypeError, match="argument 'config_json'"):
        om.config_hash(b"{}")


def test_repeated_key_takes_the_last_value():
    assert om.config_hash('{"a": 1, "b": 2, "a": 3}') == framed(b'{"a":3,"b":2}')


def test_a_document_written_side_by_side_matches_the_oracle():
    """Beyond 32 MiB the kernel writes the canonical text in pieces on its workers: a large
    array, arrays of objects and a large object, in integers, so that json's own sorted compact
    text is the oracle's canonical text."""
    rnd = random.Random(65)
    doc = {"z": [rnd.randrange(-10**9, 10**12) for _ in range(2_600_000)],
           "a": [{"v": [i, -i], "k": i} for i in range(150_000)],
           "m": {f"k{rnd.randrange(10**7)}": [i] for i in range(100_000)}, "e": {}}
    text = json.dumps(doc)
    assert len(text) > 33 * 2**20
    assert om.config_hash(text) == framed(json.dumps(doc, sort_keys=True, separators=(",", ":")).encode())


finite = st.floats(allow_nan=False, allow_infinity=False)
scalars = st.none() | st.booleans() | st.integers(-2**63, 2**64 - 1) | finite | \
    st.text(st.characters(blacklist_categories=("Cs",)), max_size=8)
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4) |
                      st.dictionaries(st.text(st.characters(blacklist_categories=("Cs",)), max_size=6),
                                      inner, max_size=4), max_leaves=30)


@settings(max_examples=300, deadline=None)
@given(st.dictionaries(st.text(max_size=6).filter(lambda s: all(not 0xD800 <= ord(c) <= 0xDFFF for c in s)),
                       values, max_size=6))
def test_matches_an_independent_canonical_text(doc):
    text = json.dumps(doc, ensure_ascii=False)
    assert om.config_hash(text) == oracle(text)


@settings(max_examples=2000, deadline=None)
@given(finite)
def test_float_texts_match(x):
    text = '{"x": %s}' % json.dumps(x)
    assert om.config_hash(text) == oracle(text)
