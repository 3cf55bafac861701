"""decode_surface_identity: the exact output texts, the lenient echoes checked against a model
built on Python's json module and repr, the refusals with their positions, deep nesting."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import ombrival_core as om
from float_layouts import float_layout

PREFIX = "not an analysis-surfaces response: "
BASE = ('{"surfaces":{},"aggregates":{"buildings":{}},"min-legend":0,"max-legend":1,'
        '"sensor-count":0')
ENTRY = ('{"origin":[0,0,0],"u-axis":[1,0,0],"v-axis":[0,1,0],"grid-size":1,"nu":2,"nv":2,'
         '"area":4,"mean":0.5,"peak":1}')
NONE = '{"sensor-layout-hash":null,"geometry-hashes":null,"synth-params":null}'
PARAMS = ('"mode": "all", "grid-size": 1, "offset": 0.25, "max-sensors": 100, "partial-cells": true, '
          '"min-coverage": 0.5, "emit-cell-tris": false, "surfgrid-version": 7')
PARAMS_OUT = ('{"mode":"all","grid-size":1.0,"offset":0.25,"max-sensors":100,"partial-cells":true,'
              '"min-coverage":0.5,"emit-cell-tris":false,"surfgrid-version":7}')


def response(members=""):
    return BASE + members + "}"


def out(hash_="null", hashes="null", params="null"):
    return f'{{"sensor-layout-hash":{hash_},"geometry-hashes":{hashes},"synth-params":{params}}}'


class Raw(str):
    """A member value written as it is (a literal json.dumps would not give)."""


def params(**changes):
    """PARAMS as an object text with members replaced (None removes one)."""
    d = json.loads("{" + PARAMS + "}")
    for k, v in changes.items():
        key = k.replace("_", "-")
        if v is None:
            del d[key]
        else:
            d[key] = v
    return "{" + ",".join(f"{json.dumps(k)}:{v if isinstance(v, Raw) else json.dumps(v)}"
                          for k, v in d.items()) + "}"


@pytest.mark.parametrize("members, expected", [
    pytest.param("", NONE, id="no-identity"),
    pytest.param(',"synth-params": {' + PARAMS + "}", out(params=PARAMS_OUT), id="synth-params"),
    pytest.param(',"sensor-layout-hash": 42', NONE, id="hash-number"),
    pytest.param(',"sensor-layout-hash": true', NONE, id="hash-bool"),
    pytest.param(',"sensor-layout-hash": []', NONE, id="hash-array"),
    pytest.param(',"sensor-layout-hash": {}', NONE, id="hash-object"),
    pytest.param(',"sensor-layout-hash": ""', out(hash_='""'), id="hash-empty"),
    pytest.param(',"sensor-layout-hash": "' + "ab" * 5000 + '"', out(hash_='"' + "ab" * 5000 + '"'),
                 id="hash-long"),
    pytest.param(',"geometry-hashes": {}', out(hashes="{}"), id="hashes-empty"),
    pytest.param(',"geometry-hashes": {"composed": null}', out(hashes="{}"), id="hashes-null"),
    pytest.param(',"geometry-hashes": {"buildings": "a", "composed": "c"}',
                 out(hashes='{"buildings":"a","composed":"c"}'), id="hashes-two"),
    pytest.param(',"geometry-hashes": {"composed": "c", "buildings": "a"}',
                 out(hashes='{"buildings":"a","composed":"c"}'), id="hashes-fixed-order"),
    pytest.param(',"geometry-hashes": {"buildings": 7}', NONE, id="hashes-bad-member"),
    pytest.param(',"geometry-hashes": {"buildings": "a", "extra": 1}',
                 out(hashes='{"buildings":"a"}'), id="hashes-unknown-member"),
    pytest.param(',"geometry-hashes": "x"', NONE, id="hashes-string"),
    pytest.param(',"geometry-hashes": ["a", null, "t"]', out(hashes='{"buildings":"a","terrain":"t"}'),
                 id="hashes-array"),
    pytest.param(',"geometry-hashes": []', out(hashes="{}"), id="hashes-empty-array"),
    pytest.param(',"geometry-hashes": ["a", "b", "c", "d", "e", "f"]', NONE, id="hashes-six"),
    pytest.param(',"synth-params": ' + params(surfgrid_version=None), NONE, id="params-missing"),
    pytest.param(',"synth-params": ' + params(max_sensors=-1), NONE, id="params-negative"),
    pytest.param(',"synth-params": ' + params(max_sensors=Raw("10.0")), NONE, id="params-float-count"),
    pytest.param(',"synth-params": ' + params(surfgrid_version=4294967296), NONE, id="params-u32-over"),
    pytest.param(',"synth-params": ' + params(surfgrid_version=4294967295),
                 out(params=PARAMS_OUT.replace(":7}", ":4294967295}")), id="params-u32-max"),
    pytest.param(',"synth-params": ' + params(mode=""), out(params=PARAMS_OUT.replace('"all"', '""')),
                 id="params-any-mode"),
    pytest.param(',"synth-params": ' + params(mesh_cleaning=Raw("null")), out(params=PARAMS_OUT),
                 id="params-cleaning-null"),
    pytest.param(',"synth-params": ' + params(mesh_cleaning="v3"),
                 out(params=PARAMS_OUT[:-1] + ',"mesh-cleaning":"v3"}'), id="params-cleaning"),
    pytest.param(',"synth-params": ' + params(mesh_cleaning=3), NONE, id="params-cleaning-number"),
    pytest.param(',"synth-params": ' + params(grid_size=2), out(params=PARAMS_OUT.replace("1.0", "2.0")),
                 id="params-integral-grid"),
    pytest.param(',"synth-params": {"mode": "all", ' + PARAMS.replace('"all"', '"roofs"') + "}",
                 out(params=PARAMS_OUT.replace('"all"', '"roofs"')), id="params-last-wins"),
    pytest.param(',"synth-params": ["all", 1, 0.25, 100, true, 0.5, false, 7]', out(params=PARAMS_OUT),
                 id="params-array"),
])
def test_outputs(members, expected):
    assert om.decode_surface_identity(response(members)) == expected


def test_everything_but_the_identity_is_dropped():
    doc = ('{"surfaces":{"s":' + ENTRY + '},"aggregates":{"buildings":{"b":[1,2,3]}},'
           '"min-legend":0,"max-legend":1,"sensor-count":3,"sensor-layout-hash":"h"}')
    assert om.decode_surface_identity(doc) == out(hash_='"h"')


# ---- the lenient echoes against a model -----------------------------------------------------

HASH_KEYS = ["buildings", "vegetation", "terrain", "context", "composed"]
PARAM_TYPES = [("mode", "str"), ("grid-size", "f64"), ("offset", "f64"), ("max-sensors", "u64"),
               ("partial-cells", "bool"), ("min-coverage", "f64"), ("emit-cell-tris", "bool"),
               ("surfgrid-version", "u32")]


def compact_float(x):
    """The compact float layout (1e16)."""
    return float_layout(x, exponent_plus=False)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def typed(v, kind):
    """The text written for v read as `kind`, or None when it does not convert."""
    if kind == "str":
        return json.dumps(v, ensure_ascii=False) if isinstance(v, str) else None
    if kind == "bool":
        return json.dumps(v) if isinstance(v, bool) else None
    if kind == "f64":
        return compact_float(float(v)) if is_number(v) else None
    bits = 64 if kind == "u64" else 32
    ok = isinstance(v, int) and not isinstance(v, bool) and 0 <= v < 2**bits
    return str(v) if ok else None


def model_hashes(v):
    if isinstance(v, dict):
        items = [(k, v.get(k)) for k in HASH_KEYS]
    elif isinstance(v, list) and len(v) <= 5:
        items = list(zip(HASH_KEYS, v))
    else:
        return "null"
    if any(x is not None and not isinstance(x, str) for _, x in items):
        return "null"
    return "{" + ",".join(f'"{k}":{typed(x, "str")}' for k, x in items if x is not None) + "}"


def model_params(v):
    if isinstance(v, dict):
        values = [v[k] if k in v else KeyError for k, _ in PARAM_TYPES]
        cleaning = v.get("mesh-cleaning")
    elif isinstance(v, list) and 8 <= len(v) <= 9:
        values = v[:8]
        cleaning = v[8] if len(v) == 9 else None
    else:
        return "null"
    texts = [typed(x, kind) if x is not KeyError else None for x, (_, kind) in zip(values, PARAM_TYPES)]
    if None in texts or (cleaning is not None and not isinstance(cleaning, str)):
        return "null"
    members = [f'"{k}":{t}' for (k, _), t in zip(PARAM_TYPES, texts)]
    if cleaning is not None:
        members.append(f'"mesh-cleaning":{typed(cleaning, "str")}')
    return "{" + ",".join(members) + "}"


scalars = st.one_of(
    st.none(), st.booleans(), st.text(max_size=8),
    st.integers(min_value=-(2**65), max_value=2**65),
    st.floats(allow_nan=False, allow_infinity=False),
    st.integers(min_value=0, max_value=2**33), st.sampled_from([0, 1, 4294967295, 2**64 - 1, 2**64]))
junk = st.recursive(scalars, lambda inner: st.lists(inner, max_size=3) |
                    st.dictionaries(st.text(max_size=3), inner, max_size=3), max_leaves=6)
valid_param = {
    "str": st.text(max_size=8), "bool": st.booleans(),
    "f64": st.one_of(st.floats(allow_nan=False, allow_infinity=False), st.integers(-(2**70), 2**70)),
    "u64": st.integers(0, 2**64 - 1), "u32": st.integers(0, 2**32 - 1)}


@st.composite
def param_records(draw):
    d = {k: draw(valid_param[kind]) for k, kind in PARAM_TYPES}
    if draw(st.booleans()):
        d["mesh-cleaning"] = draw(st.one_of(st.none(), st.text(max_size=5)))
    for _ in range(draw(st.integers(0, 2))):
        key = draw(st.sampled_from([k for k, _ in PARAM_TYPES] + ["mesh-cleaning", "extra"]))
        if draw(st.booleans()):
            d.pop(key, None)
        else:
            d[key] = draw(junk)
    if draw(st.integers(0, 3)) == 0:
        return [d.get(k) for k, _ in PARAM_TYPES] + ([d["mesh-cleaning"]] if "mesh-cleaning" in d else [])
    return d


hash_records = st.one_of(
    st.dictionaries(st.sampled_from(HASH_KEYS + ["x"]), st.one_of(st.none(), st.text(max_size=6), junk),
                    max_size=6),
    st.lists(st.one_of(st.none(), st.text(max_size=6)), max_size=6), junk)


@settings(max_examples=300, deadline=None)
@given(hash_=st.one_of(st.text(), junk), hashes=hash_records, synth=st.one_of(param_records(), junk),
       present=st.lists(st.booleans(), min_size=3, max_size=3), ascii=st.booleans())
def test_lenient_echoes_match_the_model(hash_, hashes, synth, present, ascii):
    fields = [("sensor-layout-hash", hash_), ("geometry-hashes", hashes), ("synth-params", synth)]
    members = "".join(f",{json.dumps(k)}:{json.dumps(v, ensure_ascii=ascii)}"
                      for (k, v), p in zip(fields, present) if p)
    expected_hash = typed(hash_, "str") if present[0] and isinstance(hash_, str) else "null"
    expected = out(expected_hash, model_hashes(hashes) if present[1] else "null",
                   model_params(synth) if present[2] else "null")
    assert om.decode_surface_identity(response(members)) == expected


# ---- refusals ---------------------------------------------------------------------------------

def refusal(doc):
    with pytest.raises(ValueError) as e:
        om.decode_surface_identity(doc)
    text = str(e.value)
    assert text.startswith(PREFIX)
    return text[len(PREFIX):]


HASH_KEY = '"sensor-layout-hash"'


def after(doc, marker, nth=1, at_start=False):
    """Column just after the nth occurrence of marker (or at it)."""
    p = -1
    for _ in range(nth):
        p = doc.index(marker, p + 1)
    return p if at_start else p + len(marker)


def in_entry(members):
    return BASE.replace('"surfaces":{}', '"surfaces":{"s":' + members + "}") + "}"


def entry(**changes):
    d = json.loads(ENTRY)
    for k, v in changes.items():
        key = k.replace("_", "-")
        if v is None:
            del d[key]
        else:
            d[key] = v
    return json.dumps(d, separators=(",", ":"))


def after_entry(doc):
    return doc.index('},"aggregates"')


REFUSALS = [
    ("", lambda d: "EOF while parsing a value at line 1 column 0"),
    ("5", lambda d: "invalid type: integer `5`, expected struct SurfaceModelResponse at line 1 column 1"),
    ('{"aggregates":{"buildings":{}},"min-legend":0,"max-legend":1,"sensor-count":0}',
     lambda d: f"missing field `surfaces` at line 1 column {len(d)}"),
    ('{\n  "surfaces": {}\n}', lambda d: "missing field `aggregates` at line 3 column 1"),
    (response() + "\n x", lambda d: "trailing characters at line 2 column 2"),
    (response(',"sensor-layout-hash":"a","sensor-layout-hash":"b"'),
     lambda d: f"duplicate field `sensor-layout-hash` at line 1 column {after(d, HASH_KEY, 2)}"),
    ('{"min-legend":null}', lambda d: f"invalid type: null, expected f64 at line 1 column {after(d, 'null')}"),
    ('{"sensor-count":-1}',
     lambda d: f"invalid value: integer `-1`, expected u64 at line 1 column {after(d, '-1')}"),
    ('{"sensor-count":5.0}',
     lambda d: f"invalid type: floating point `5.0`, expected u64 at line 1 column {after(d, '5.0')}"),
    ('{"surfaces":[]}',
     lambda d: f"invalid type: sequence, expected a map at line 1 column {after(d, '[', at_start=True)}"),
    (in_entry("[]"), lambda d: "invalid type: sequence, expected struct SurfaceGridEntry at line 1 "
     f"column {after(d, '[]', at_start=True)}"),
    (in_entry(entry(origin=[0, 0])),
     lambda d: f"invalid length 2, expected an array of length 3 at line 1 column {after_entry(d)}"),
    (in_entry(entry(origin=[0, 0, 0, 0])),
     lambda d: f"invalid length 4, expected 3 elements in sequence at line 1 column {after_entry(d)}"),
    (in_entry(entry()[:-1] + ',"nu":3}'), lambda d: f"duplicate field `nu` at line 1 column {after_entry(d)}"),
    (in_entry(entry(origin=None, area=None)),
     lambda d: f"missing field `origin` at line 1 column {after_entry(d)}"),
    (in_entry(entry(values=[1.5, "x"])),
     lambda d: f'invalid type: string "x", expected f32 at line 1 column {after_entry(d)}'),
    (response().replace('"buildings":{}', '"buildings":{"b":{"area":1,"mean":2,"peak":3,'
                                          '"percentiles":[1,2,3,4,5,6]}}'),
     lambda d: f"trailing characters at line 1 column {after(d, '6')}"),
    (response().replace('"buildings":{}', '"buildings":{"b":{"area":1,"mean":2,"peak":3,'
                                          '"percentiles":[1,2,3,4]}}'),
     lambda d: f"invalid length 4, expected an array of length 5 at line 1 column {after(d, '4]')}"),
    ('{"surfaces":{},"aggregates":{}}',
     lambda d: f"missing field `buildings` at line 1 column {len(d) - 1}"),
    ("[{}, [{}], 0, 1]",
     lambda d: f"invalid length 4, expected struct SurfaceModelResponse with 8 elements at line 1 column {len(d)}"),
    (response(',"synth-params":{"mode":"all"'), lambda d: f"EOF while parsing an object at line 1 column {len(d)}"),
    (response(',"synth-params":{"mode":"\\x"}'),
     lambda d: f"invalid escape at line 1 column {after(d, chr(92) + 'x')}"),
    (response(',"synth-params":{"grid-size":1e999}'),
     lambda d: f"number out of range at line 1 column {after(d, '1e999')}"),
]


@pytest.mark.parametrize("doc, message", REFUSALS, ids=[f"refusal-{i}" for i in range(len(REFUSALS))])
def test_refusals(doc, message):
    assert refusal(doc) == message(doc)


def test_accepted_shapes():
    assert om.decode_surface_identity('{"surfaces":{},"aggregates":[{}],"min-legend":0,"max-legend":1,'
                                      '"sensor-count":0}') == NONE
    assert om.decode_surface_identity("[{}, [{}], 0, 1, 2]") == NONE
    assert om.decode_surface_identity(in_entry(entry()[:-1] + ',"cell-area":[1]}')) == NONE
    assert om.decode_surface_identity(in_entry(entry(values=[1.5, None, 2]))) == NONE


MILLION = 1_000_000


def test_a_million_levels_in_an_unknown_member_is_skipped():
    deep = "[" * MILLION + "]" * MILLION
    assert om.decode_surface_identity(response(',"unknown":' + deep + ',"sensor-layout-hash":"h"')) == \
        out(hash_='"h"')
    objects = '{"k":' * MILLION + "0" + "}" * MILLION
    doc = response().replace('"buildings":{}', '"buildings":{"b":{"area":1,"mean":2,"peak":3,"x":' +
                             objects + "}}")
    assert om.decode_surface_identity(doc) == NONE


@pytest.mark.parametrize("where", ["entry", "identity", "unclosed", "top"])
def test_a_million_levels_elsewhere_is_refused(where):
    deep = "[" * MILLION + "]" * MILLION
    if where == "entry":
        doc = in_entry(entry()[:-1] + ',"cell-area":' + deep + "}")
        expected = f"recursion limit exceeded at line 1 column {after(doc, '[' * 125)}"
    elif where == "identity":
        doc = response(',"synth-params":' + deep)
        expected = f"recursion limit exceeded at line 1 column {after(doc, '[' * 127)}"
    elif where == "unclosed":
        doc = '{"unknown":' + "[" * MILLION
        expected = f"EOF while parsing a list at line 1 column {len(doc)}"
    else:
        doc = deep
        expected = "invalid type: sequence, expected a map at line 1 column 1"
    assert refusal(doc) == expected


# ---- the argument -----------------------------------------------------------------------------

def test_argument_forms():
    doc = response()
    assert om.decode_surface_identity(response_json=doc) == NONE

    class Text(str):
        pass

    assert om.decode_surface_identity(Text(doc)) == NONE


@pytest.mark.parametrize("arg, kind", [(b"{}", "bytes"), (None, "NoneType"), (bytearray(b"{}"), "bytearray")])
def test_non_str_is_a_type_error(arg, kind):
    with pytest.raises(TypeError) as e:
        om.decode_surface_identity(arg)
    assert str(e.value) == f"argument 'response_json': '{kind}' object cannot be converted to 'str'"


def test_lone_surrogate_is_the_host_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        om.decode_surface_identity(response(',"sensor-layout-hash":"\ud800"'))


def test_missing_and_surplus_arguments():
    with pytest.raises(TypeError):
        om.decode_surface_identity()
    with pytest.raises(TypeError):
        om.decode_surface_identity(response(), response())
