"""Geometry reuse as the host sees it: the acknowledgement verdict's outcomes byte for byte, the
reuse state's version gate and refusals, and the reuse plan against a planner written from the
rules (geometry_reuse_reference.py), over tables and random states."""

import json
import math
import threading

import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as om
import geometry_reuse_reference as ref

NAN, INF = math.nan, math.inf
ACK = om.verify_geometry_ack
PLAN = om.plan_geometry_reuse


def dumps(v):
    return ref.dumps(v)


def ack(resolved=True, groups=("geometries",)):
    return {"resolved": resolved, "groups": list(groups)}


def plan(current, state, now=5.0, sizes=None):
    return json.loads(PLAN(dumps(current), dumps(state), now,
                           None if sizes is None else dumps(sizes)))


def refused(current, state, now=5.0, sizes=None):
    with pytest.raises(ValueError) as e:
        PLAN(dumps(current), dumps(state), now, None if sizes is None else dumps(sizes))
    return str(e.value)


def doc(key, groups, at=1.0, expires=100.0):
    return {"key": key, "groups": groups, "acknowledged_at": at, "expires_at": expires}


def state(*docs, last=None):
    s = {"schema_version": 1, "documents": list(docs)}
    if last is not None:
        s["last_hashes"] = last
    return s


# ---- registration -------------------------------------------------------------------------------

def test_signatures_and_docstrings():
    assert ACK.__text_signature__ == "(accept_body_json, expected_groups)"
    assert ACK.__doc__ == "Return the kernel's tagged acknowledgement verdict as JSON."
    assert PLAN.__text_signature__ == "(current_json, state_json, now, sizes_json=None)"
    assert PLAN.__doc__.startswith("Return one kernel reuse plan as JSON.\n\n`sizes_json`")
    assert "plan_geometry_reuse_sized" in PLAN.__doc__
    names = om.__all__
    assert names.index("plan_geometry_reuse") == names.index("verify_geometry_ack") + 1


# ---- the acknowledgement verdict ----------------------------------------------------------------

M, N, A = "malformed", "not-acknowledged", "acknowledged"

# Every outcome in check order: each row also breaks every later check, so the order shows.
OUTCOMES = [
    ("[1]", [], M, "expected groups must name a non-empty geometry reference"),
    ("[1]", ["geometries", "Geometries", "x"], M,
     "expected group is not in the geometry-group registry: Geometries"),
    ("[1]", ["geometries"], M, "accept response body is not an object"),
    ('{"x":{"geometryRef":1},"GeometryRef":1}', ["geometries"], N,
     "no geometry-ref acknowledgement in the accept response"),
    ('{"geometryRef":null}', ["geometries"], M, "geometry-ref acknowledgement is not an object"),
    ('{"geometry-ref":{"resolved":1,"groups":7}}', ["geometries"], M,
     "acknowledgement resolved must be a boolean"),
    ('{"geometryRef":{"resolved":false,"groups":{}}}', ["geometries"], M,
     "acknowledgement groups must be an array"),
    ('{"geometryRef":{"resolved":false,"groups":["x",5]}}', ["geometries"], M,
     "acknowledgement group is not in the geometry-group registry: x"),
    ('{"geometryRef":{"resolved":false,"groups":[5,"x"]}}', ["geometries"], M,
     "acknowledgement groups must contain only strings"),
    ('{"geometryRef":{"resolved":true,"groups":["vegetation"]},'
     '"geometry-ref":{"resolved":false,"groups":["vegetation"]}}', ["geometries"], M,
     "geometryRef and geometry-ref acknowledgements conflict"),
    ('{"geometryRef":{"resolved":false,"groups":["vegetation"]}}', ["geometries"], N,
     "acknowledgement resolved=false"),
    ('{"geometryRef":{"resolved":true,"groups":["geometries","vegetation"]}}',
     ["geometries", "ground-materials"], N,
     'acknowledged groups differ: missing=["ground-materials"] extra=["vegetation"]'),
    ('{"geometryRef":{"resolved":true,"groups":["vegetation","geometries","vegetation"]}}',
     ("geometries", "vegetation", "geometries"), A, None),
]


@pytest.mark.parametrize("text,expected,status,reason", OUTCOMES)
def test_verdict_outcomes_byte_for_byte(text, expected, status, reason):
    want = {"status": status} if reason is None else {"status": status, "reason": reason}
    got = ACK(text, expected)
    assert got == dumps(want)
    assert got == ref.verdict(json.loads(text), list(expected))


def test_verdict_lists_and_escaping():
    got = ACK('{"geometry-ref":{"resolved":true,"groups":[]}}',
              ["vegetation-instances", "geometries", "context-geometry", "vegetation"])
    assert got == ('{"status":"not-acknowledged","reason":"acknowledged groups differ: missing='
                   '[\\"context-geometry\\", \\"geometries\\", \\"vegetation\\", '
                   '\\"vegetation-instances\\"] extra=[]"}')
    # A name is inserted as given and escaped as any string is: quote, backslash, controls; the
    # rest (DEL, non-ASCII) unchanged.
    odd = 'a"b\\c\n\x01\x7fé'
    got = ACK("{}", ["geometries", odd])
    assert got == ('{"status":"malformed","reason":"expected group is not in the geometry-group '
                   'registry: a\\"b\\\\c\\n\\u0001\x7fé"}')
    assert json.loads(got)["reason"].endswith(odd)
    got = ACK(dumps({"geometryRef": {"resolved": True, "groups": [odd]}}), ["geometries"])
    assert json.loads(got)["reason"].endswith(odd) and got == ref.verdict(
        {"geometryRef": {"resolved": True, "groups": [odd]}}, ["geometries"])


@pytest.mark.parametrize("camel,kebab,expected", [
    # Agreeing: the same as either alone, order and repetition aside.
    (ack(True, ["geometries", "vegetation"]), ack(True, ["vegetation", "geometries", "vegetation"]),
     A),
    (ack(True, ["geometries"]), ack(True, ["geometries"]), N),
    (ack(False, ["geometries"]), ack(False, ["geometries"]), N),
    (ack(True, []), ack(True, []), N),
    # Conflicting.
    (ack(True, ["geometries"]), ack(False, ["geometries"]), "conflict"),
    (ack(True, ["geometries"]), ack(True, ["geometries", "vegetation"]), "conflict"),
    # Malformed: geometryRef is read first and decides; geometry-ref is then not read.
    ({"resolved": "yes"}, {"groups": 1}, "acknowledgement resolved must be a boolean"),
    ({"resolved": True, "groups": ["nope"]}, ack(), "acknowledgement group is not in the"),
    (ack(), [], "geometry-ref acknowledgement is not an object"),
    (ack(), {"resolved": True, "groups": [None]}, "acknowledgement groups must contain only"),
])
def test_both_member_forms(camel, kebab, expected):
    text = dumps({"geometry-ref": kebab, "other": 1, "geometryRef": camel})
    got = json.loads(ACK(text, ["geometries", "vegetation"]))
    assert ACK(text, ["geometries", "vegetation"]) == ref.verdict(json.loads(text),
                                                                  ["geometries", "vegetation"])
    if expected in (A, N):
        alone = json.loads(ACK(dumps({"geometryRef": camel}), ["geometries", "vegetation"]))
        assert got == alone and got["status"] == expected
    elif expected == "conflict":
        assert got == {"status": M, "reason": "geometryRef and geometry-ref acknowledgements conflict"}
    else:
        assert got["status"] == M and got["reason"].startswith(expected)


def test_a_repeated_member_is_judged_by_its_last_value():
    text = ('{"geometryRef":{"resolved":false,"groups":["nope"]},'
            '"geometryRef":{"resolved":true,"groups":["geometries"]}}')
    assert ACK(text, ["geometries"]) == '{"status":"acknowledged"}'
    text = '{"geometryRef":{"resolved":true,"resolved":false,"groups":["geometries"]}}'
    assert json.loads(ACK(text, ["geometries"]))["reason"] == "acknowledgement resolved=false"


def test_verdict_argument_types_come_before_the_body():
    for bad_body in (b"{}", bytearray(b"{}"), None, 5):
        with pytest.raises(TypeError, match="accept_body_json"):
            ACK(bad_body, "not even a list")
    for bad_groups in ("geometries", None, 5, ["geometries", b"vegetation"], [1]):
        with pytest.raises(TypeError, match="expected_groups"):
            ACK("not json", bad_groups)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        ACK("{}", "geometries")
    # Tuples and other sequences are read in order; keywords work.
    assert ACK(accept_body_json='{"geometryRef":{"resolved":true,"groups":["geometries"]}}',
               expected_groups=("geometries",)) == '{"status":"acknowledged"}'


@pytest.mark.parametrize("text,message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{} {}", "trailing characters at line 1 column 4"),
    ("[" * 128 + "]" * 128, "recursion limit exceeded at line 1 column 128"),
    ('{"geometryRef":}', "expected value at line 1 column 16"),
    ('{"a":1,}', "trailing comma at line 1 column 8"),
])
def test_verdict_reader_faults_raise_even_without_expected_groups(text, message):
    for expected in ([], ["geometries"], ["unknown"]):
        with pytest.raises(ValueError) as e:
            ACK(text, expected)
        assert str(e.value) == message
    # 127 levels are within the limit.
    assert json.loads(ACK("[" * 127 + "]" * 127, ["geometries"]))["reason"] == \
        "accept response body is not an object"


# ---- the reuse state ----------------------------------------------------------------------------

FIRST_RUN = {"reference": None, "inline_groups": ["vegetation"],
             "upload": {"groups": {"geometries": "g"}}}
CURRENT = {"vegetation": "v", "geometries": "g"}


@pytest.mark.parametrize("state_text", [
    "null", "{}", "[]", '"1"', "1", "true",
    '{"schema_version":2,"documents":5}',
    '{"schema_version":1.0,"documents":null}',
    '{"schema_version":1e0,"documents":null}',
    '{"schema_version":-1,"documents":null}',
    '{"schema_version":"1","documents":null}',
    '{"schema_version":null,"documents":null}',
    '{"schema_version":true,"documents":null}',
    '{"schema_version":[1],"documents":null}',
    '{"schema_version":1,"schema_version":2,"documents":null}',
    '[{"schema_version":1,"documents":null}]',
    '{"nested":{"schema_version":1,"documents":null}}',
    '{"schema_version":1}',
    '{"schema_version":2,"schema_version":1}',
    '{"documents":[],"last_hashes":{},"schema_version":1,"other":[{"x":null}]}',
])
def test_version_gate_reads_the_empty_state(state_text):
    # The empty state is a first run: every eligible group proposed for upload.
    assert json.loads(PLAN(dumps(CURRENT), state_text, 5.0)) == FIRST_RUN


MALFORMED = "malformed reuse state schema_version=1: "


@pytest.mark.parametrize("state_text,message", [
    ('{"schema_version":1,"documents":null}', "invalid type: null, expected a sequence"),
    ('{"schema_version":1,"last_hashes":null}', "invalid type: null, expected a map"),
    ('{"schema_version":1,"last_hashes":{"geometries":5}}',
     "invalid type: integer `5`, expected a string"),
    ('{"schema_version":1,"documents":[{"key":"k","groups":{"geometries":5},'
     '"acknowledged_at":1,"expires_at":2}]}', "invalid type: integer `5`, expected a string"),
    ('{"schema_version":1,"documents":[{"key":"k","groups":{"geometries":"h"},'
     '"acknowledged_at":1}]}', "missing field `expires_at`"),
    ('{"schema_version":1,"documents":[{"expires_at":1}]}', "missing field `key`"),
    ('{"schema_version":1,"documents":[{"key":1}]}', "invalid type: integer `1`, expected a string"),
    ('{"schema_version":1,"documents":[{"key":"k","acknowledged_at":"x"}]}',
     'invalid type: string "x", expected f64'),
    ('{"schema_version":1,"documents":[["k",{"geometries":"h"},1]]}',
     "invalid length 3, expected struct KnownDocument with 4 elements"),
    ('{"schema_version":1,"documents":[["k",{"geometries":"h"},1,2,3]]}',
     "invalid length 5, expected fewer elements in array"),
    ('{"schema_version":1,"documents":[["k",{"geometries":"h"},1,2,null]]}',
     "invalid length 5, expected fewer elements in array"),
    ('{"schema_version":1,"documents":[null]}', "invalid type: null, expected struct KnownDocument"),
    ('{"schema_version":1,"documents":["k"]}',
     'invalid type: string "k", expected struct KnownDocument'),
    # Text order decides: the member or element met first.
    ('{"documents":[{}],"schema_version":1,"last_hashes":5}', "missing field `key`"),
    ('{"last_hashes":5,"schema_version":1,"documents":[{}]}',
     "invalid type: integer `5`, expected a map"),
    ('{"schema_version":1,"documents":[["k",{},1,2],{"key":"k"},5]}', "missing field `groups`"),
    # Past the gate, an unknown group or empty groups is not the reader's business.
    ('{"schema_version":1,"documents":[{"key":"k","groups":{},"acknowledged_at":1,'
     '"expires_at":2,"x":[1]},["j",{"geometries":"h"},1,true]]}',
     "invalid type: boolean `true`, expected f64"),
])
def test_malformed_state_in_text_order(state_text, message):
    for sizes in (None, "{}"):
        # Even with an unknown current group and a NaN now: the state is read first.
        with pytest.raises(ValueError) as e:
            PLAN('{"nope":"h"}', state_text, NAN, sizes)
        assert str(e.value) == MALFORMED + message


def test_state_refusals_in_their_order():
    g = {"geometries": "h"}
    cases = [
        # now first, then the current names by bytes, then the last hashes, then each document.
        ({"B": "h", "A": "h"}, state(doc("k", {"x": "h"}), last={"y": "h"}), NAN,
         "reuse timestamp must be finite: now"),
        ({"geometries": "h", "b": "h", "a": "h"}, state(last={"y": "h"}), 5.0,
         "unknown current geometry group: a"),
        (g, state(doc("k", {"x": "h"}), last={"geometries": "h", "z": "h", "Geometries": "h"}),
         5.0, "unknown geometry group in reuse state: Geometries"),
        (g, state(doc("k", {}), doc("j", {"x": "h"})), 5.0, "known document has no groups: k"),
        (g, state(doc("", {})), 5.0, "known document has no groups: "),
        (g, state(doc("k", g, expires=0), doc("j", {"x": "h", "w": "h"})), 5.0,
         "unknown geometry group in reuse state: w"),
        (g, state(doc("k", g), doc("k", {"geometries": "h2"})), 5.0,
         "conflicting group maps for known document key: k"),
        (g, state(doc('k"\\', g), doc('k"\\', {"geometries": "h", "vegetation": "v"})), 5.0,
         'conflicting group maps for known document key: k"\\'),
        (g, state(doc("k", g), doc("k", {"geometries": "h", "q": "h"})), 5.0,
         "unknown geometry group in reuse state: q"),
    ]
    for current, s, now, message in cases:
        assert refused(current, s, now) == message
        with pytest.raises(ref.Refused, match=None) as e:
            ref.plan(current, s, now)
        assert str(e.value) == message
    # Equal maps under one key pass, whatever the timestamps.
    assert plan(g, state(doc("k", g, 1, 2), doc("k", g, 9, 90)))["reference"] == "k"


def test_unknown_current_group_against_nan_now_per_planner():
    current, s = {"nope": "h", "geometries": "h"}, state(doc("k", {"bad": "h"}))
    assert refused(current, s, NAN) == "reuse timestamp must be finite: now"
    for sizes in ({}, {"nope": 1}):
        assert refused(current, s, NAN, sizes) == "unknown current geometry group: nope"
    assert refused(current, s, INF, {}) == "unknown current geometry group: nope"
    # With known current names the sized planner reaches now next.
    assert refused({"geometries": "h"}, s, -INF, {}) == "reuse timestamp must be finite: now"


# ---- the planner and the plan document ----------------------------------------------------------

G3 = {"geometries": "g", "context-geometry": "c", "ground-geometry": "d"}


def row(reference=None, inline=(), upload=None):
    return {"reference": reference, "inline_groups": list(inline),
            "upload": None if upload is None else {"groups": upload}}


PLANS = [
    ("empty", {}, {}, 5.0, None, row()),
    ("first run", {"ground-materials": "m", "vegetation": "v", "geometries": "g"}, {}, 5.0, None,
     row(None, ["ground-materials", "vegetation"], {"geometries": "g"})),
    ("first run, nothing eligible", {"ground-materials": "m", "vegetation": "v"}, None, 5.0, None,
     row(None, ["ground-materials", "vegetation"])),
    ("expires at now", {"geometries": "g"}, state(doc("k", {"geometries": "g"}, expires=5.0)),
     5.0, None, row(None, ["geometries"])),
    ("live just after now", {"geometries": "g"},
     state(doc("k", {"geometries": "g"}, expires=5.000000000000001)), 5.0, None,
     row("k", [])),
    ("acknowledged after now still counts", {"geometries": "g"},
     state(doc("k", {"geometries": "g"}, at=1e300, expires=1e301)), 5.0, None, row("k")),
    ("one hash changed", G3, state(doc("k", {"geometries": "g", "context-geometry": "old"})), 5.0,
     None, row(None, sorted(G3))),
    ("fewer groups than the submission", G3, state(doc("k", {"ground-geometry": "d"})), 5.0, None,
     row("k", ["context-geometry", "geometries"])),
    ("more groups win", G3, state(doc("two", {"geometries": "g", "ground-geometry": "d"}, at=200),
                                  doc("three", G3, at=100)), 5.0, None,
     row("three", [])),
    ("later acknowledgement wins", G3,
     state(doc("a", {"geometries": "g"}, at=100), doc("b", {"ground-geometry": "d"}, at=200)),
     5.0, None, row("b", ["context-geometry", "geometries"])),
    ("+0.0 ranks ahead of -0.0", G3,
     state(doc("a", {"geometries": "g"}, at=-0.0), doc("b", {"ground-geometry": "d"}, at=0.0)),
     5.0, None, row("b", ["context-geometry", "geometries"])),
    ("-0.0 behind +0.0 whatever the list order", G3,
     state(doc("b", {"ground-geometry": "d"}, at=0.0), doc("a", {"geometries": "g"}, at=-0.0)),
     5.0, None, row("b", ["context-geometry", "geometries"])),
    ("keys by bytes", G3,
     state(doc("b", {"geometries": "g"}), doc("ab", {"geometries": "g"}),
           doc("a", {"ground-geometry": "d"}), doc("é", {"geometries": "g"}),
           doc("Z", {"geometries": "g"})), 5.0, None,
     row("Z", ["context-geometry", "ground-geometry"])),
    ("a prefix ranks first", G3, state(doc("b", {"geometries": "g"}), doc("ab", {"geometries": "g"}),
                                       doc("a", {"ground-geometry": "d"})), 5.0, None,
     row("a", ["context-geometry", "geometries"])),
    ("vegetation holds a document back", {"geometries": "g", "vegetation": "v"},
     state(doc("k", {"geometries": "g", "vegetation": "v"})), 5.0, None,
     row(None, ["geometries", "vegetation"])),
    ("ground-materials holds a document back", {"geometries": "g", "ground-materials": "m"},
     state(doc("k", {"geometries": "g", "ground-materials": "m"})), 5.0, None,
     row(None, ["geometries", "ground-materials"])),
    ("ineligible groups inline beside a reference",
     {"geometries": "g", "vegetation": "v", "ground-materials": "m", "vegetation-instances": "i"},
     state(doc("k", {"geometries": "g", "vegetation-instances": "i"})), 5.0, None,
     row("k", ["ground-materials", "vegetation"])),
    ("expired document, no last hashes", G3, state(doc("k", {"geometries": "g"}, expires=1)), 5.0,
     None, row(None, sorted(G3))),
    ("last hashes decide the upload", G3,
     state(last={"geometries": "g", "context-geometry": "other", "vegetation": "v"}), 5.0, None,
     row(None, ["context-geometry", "ground-geometry"], {"geometries": "g"})),
    ("upload members by bytes", {"vegetation-instances": "i", "geometries": "g",
                                 "context-geometry": "c"}, {}, 5.0, None,
     row(None, [], {"context-geometry": "c", "geometries": "g", "vegetation-instances": "i"})),
    ("key escaped", {"geometries": "g"}, state(doc('q"\\\n', {"geometries": "g"})), 5.0, None,
     row('q"\\\n')),
    ("hashes are opaque bytes", {"geometries": "G"}, state(doc("k", {"geometries": "g"})), 5.0,
     None, row(None, ["geometries"])),
    # The sized planner.
    ("size 4194303 stays inline", {"geometries": "g"}, {}, 5.0, {"geometries": 4194303},
     row(None, ["geometries"])),
    ("size 4194304 is planned", {"geometries": "g"}, {}, 5.0, {"geometries": 4194304},
     row(None, [], {"geometries": "g"})),
    ("size 2^64-1 is planned", {"geometries": "g"}, {}, 5.0, {"geometries": 2**64 - 1},
     row(None, [], {"geometries": "g"})),
    ("missing size is planned", {"geometries": "g", "context-geometry": "c"}, {}, 5.0,
     {"context-geometry": 0, "vegetation": 1, "x": 2},
     row(None, ["context-geometry"], {"geometries": "g"})),
    ("every group small", G3, state(doc("k", {"geometries": "g"})), 5.0,
     {"geometries": 0, "context-geometry": 1, "ground-geometry": 4194303},
     row(None, sorted(G3))),
    ("a small group holds its document back", {"geometries": "g", "ground-geometry": "d"},
     state(doc("k", {"geometries": "g"}), doc("j", {"geometries": "g", "ground-geometry": "d"})),
     5.0, {"geometries": 10}, row(None, ["geometries", "ground-geometry"])),
    ("small groups join the reference's inline list", G3 | {"vegetation": "v"},
     state(doc("k", {"ground-geometry": "d"})), 5.0, {"geometries": 10, "vegetation": 1},
     row("k", ["context-geometry", "geometries", "vegetation"])),
    ("small groups join an upload's inline list", G3, state(last={"ground-geometry": "d"}), 5.0,
     {"context-geometry": 5}, row(None, ["context-geometry", "geometries"],
                                  {"ground-geometry": "d"})),
    ("empty sizes plan like none", G3, state(last={"ground-geometry": "d"}), 5.0, {},
     row(None, ["context-geometry", "geometries"], {"ground-geometry": "d"})),
]


@pytest.mark.parametrize("name,current,s,now,sizes,want", PLANS, ids=[p[0] for p in PLANS])
def test_plans(name, current, s, now, sizes, want):
    text = PLAN(dumps(current), dumps(s), now, None if sizes is None else dumps(sizes))
    assert text == dumps(want)
    assert text == ref.plan(current, s, now, sizes)


def test_plan_arguments():
    # now: an int is that number; NaN and the infinities pass conversion and are refused later.
    s = dumps(state(doc("k", {"geometries": "g"}, expires=6)))
    assert json.loads(PLAN('{"geometries":"g"}', s, 5))["reference"] == "k"
    assert json.loads(PLAN('{"geometries":"g"}', s, 6))["reference"] is None

    class Floaty:
        def __float__(self):
            return 5.5
    assert json.loads(PLAN('{"geometries":"g"}', s, Floaty()))["reference"] == "k"
    with pytest.raises(OverflowError):
        PLAN("{}", "{}", 10**400)
    for now in (NAN, INF, -INF):
        with pytest.raises(ValueError, match=r"^reuse timestamp must be finite: now$"):
            PLAN("{}", "{}", now)
    # Type refusals name the argument, in signature order, before any text is read.
    for args, name in [((b"{}", "{}", 1.0), "current_json"), (("x", None, 1.0), "state_json"),
                       (("x", "x", "5"), "now"), (("x", "x", None), "now"),
                       (("x", "x", 1.0, b"{}"), "sizes_json"), (("x", "x", 1.0, {}), "sizes_json")]:
        with pytest.raises(TypeError, match=name):
            PLAN(*args)
    # Several wrong at once: the first in signature order is named.
    for args, name in [((b"", 5, "n", 7), "current_json"), (("", 5, "n", 7), "state_json"),
                       (("", "", "n", 7), "now"), (("", "", NAN, 7), "sizes_json")]:
        with pytest.raises(TypeError, match=name):
            PLAN(*args)
    # Keywords; None and absence are alike.
    assert PLAN(current_json="{}", state_json="null", now=0.0, sizes_json=None) == \
        PLAN("{}", "null", 0.0) == '{"reference":null,"inline_groups":[],"upload":null}'


@pytest.mark.parametrize("current,s,sizes,message", [
    ("", "{}", None, "EOF while parsing a value at line 1 column 0"),
    ("[]", "{}", None, "invalid type: sequence, expected a map at line 1 column 0"),
    ("null", "{}", None, "invalid type: null, expected a map at line 1 column 4"),
    ('{"geometries":5}', "{}", None, "invalid type: integer `5`, expected a string at line 1 column 15"),
    ('{"geometries":null}', "{}", None, "invalid type: null, expected a string at line 1 column 18"),
    ("{} x", "{}", None, "trailing characters at line 1 column 4"),
    # The current text is read before the state's, the state's before the sizes'.
    ('{"a":1}', "", "-1", "invalid type: integer `1`, expected a string at line 1 column 6"),
    ("{}", "", "-1", "EOF while parsing a value at line 1 column 0"),
    ("{}", "[" * 128 + "]" * 128, None, "recursion limit exceeded at line 1 column 128"),
    ("{}", "{} {}", None, "trailing characters at line 1 column 4"),
    ("{}", '{"schema_version":1,"documents":null', "-1", "EOF while parsing an object at line 1 column 36"),
    ("{}", "{}", '{"geometries":-1}', "invalid value: integer `-1`, expected u64 at line 1 column 16"),
    ("{}", "{}", '{"geometries":1.5}',
     "invalid type: floating point `1.5`, expected u64 at line 1 column 17"),
    ("{}", "{}", '{"geometries":4194304.0}',
     "invalid type: floating point `4194304.0`, expected u64 at line 1 column 23"),
    ("{}", "{}", '{"geometries":1e3}',
     "invalid type: floating point `1000.0`, expected u64 at line 1 column 17"),
    ("{}", "{}", '{"geometries":18446744073709551616}',
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"),
    ("{}", "{}", '{"geometries":"5"}', 'invalid type: string "5", expected u64 at line 1 column 17'),
    ("{}", "{}", "[]", "invalid type: sequence, expected a map at line 1 column 0"),
    # A text refusal outranks the state's contents and the planner's checks.
    ('{"nope":"h"}', '{"schema_version":1,"documents":null}', "x",
     "expected value at line 1 column 1"),
])
def test_text_refusals_in_argument_order(current, s, sizes, message):
    with pytest.raises(ValueError) as e:
        PLAN(current, s, NAN, sizes)
    assert str(e.value) == message


def test_repeated_members_keep_their_last_value():
    assert json.loads(PLAN('{"geometries":"old","geometries":"g"}',
                           dumps(state(doc("k", {"geometries": "g"}))), 5.0))["reference"] == "k"
    assert json.loads(PLAN('{"geometries":"g"}', "{}", 5.0,
                           '{"geometries":1,"geometries":4194304}'))["upload"] is not None
    assert json.loads(PLAN('{"geometries":"g"}', "{}", 5.0,
                           '{"geometries":4194304,"geometries":1}'))["upload"] is None


def test_plans_on_several_threads():
    docs = [doc(f"k{i:05d}", {"geometries": f"g{i % 50}"}, at=float(i % 97)) for i in range(20000)]
    s = dumps(state(*docs))
    current = '{"geometries":"g7","vegetation":"v"}'
    want = ref.plan(json.loads(current), json.loads(s), 5.0)
    out = []
    threads = [threading.Thread(target=lambda: out.append(PLAN(current, s, 5.0))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [want] * 4


# ---- differential over random states ------------------------------------------------------------

NAMES = ref.GROUPS + ["Geometries", "x"]
HASHES = st.sampled_from(["h1", "h2", "h3"])
KEYS = st.sampled_from(["a", "ab", "b", "", 'k"', "é"])
TIMES = st.sampled_from([0.0, -0.0, 1.0, 5.0, 5, 7, 100.0, 1e300, -1e300, 2**70])
NOW = st.one_of(st.sampled_from([5.0, 0.0, -0.0, 7.0, 100.0]),
                st.floats(allow_nan=True, allow_infinity=True))


@st.composite
def documents(draw, names):
    groups = draw(st.dictionaries(st.sampled_from(names), HASHES, max_size=4))
    d = [draw(KEYS), groups, draw(TIMES), draw(TIMES)]
    form = draw(st.sampled_from(["object", "array", "object+extra"]))
    if form == "array":
        return d
    out = dict(zip(("key", "groups", "acknowledged_at", "expires_at"), d))
    if form == "object+extra":
        out["note"] = [None]
    return out


@st.composite
def cases(draw):
    rare = draw(st.booleans()) and draw(st.booleans())
    names = NAMES if rare else ref.GROUPS
    current = draw(st.dictionaries(st.sampled_from(names), HASHES, max_size=6))
    s = {"schema_version": draw(st.sampled_from([1, 1, 1, 1, 2, "1", 1.0]))}
    if draw(st.booleans()):
        s["last_hashes"] = draw(st.dictionaries(st.sampled_from(names), HASHES, max_size=4))
    if draw(st.integers(0, 5)):
        s["documents"] = draw(st.lists(documents(names), max_size=8))
    now = draw(NOW) if rare else draw(st.sampled_from([5.0, 0.0, 7.0, 100.0]))
    sizes = draw(st.one_of(st.none(), st.dictionaries(
        st.sampled_from(names), st.sampled_from([0, 4194303, 4194304, 2**64 - 1]), max_size=4)))
    return current, s, now, sizes


@settings(max_examples=600, deadline=None)
@given(cases())
def test_plans_match_the_rules(case):
    current, s, now, sizes = case
    try:
        want = ref.plan(current, s, now, sizes)
    except ref.Refused as e:
        assert refused(current, s, now, sizes) == str(e)
        return
    text = PLAN(dumps(current), dumps(s), now, None if sizes is None else dumps(sizes))
    assert text == want
    p = json.loads(text)
    # Invariants: never both; every current group in exactly one place.
    assert p["reference"] is None or p["upload"] is None
    placed = list(p["inline_groups"]) + list((p["upload"] or {"groups": {}})["groups"])
    assert len(placed) == len(set(placed)) and set(placed) <= set(current)


@settings(max_examples=300, deadline=None)
@given(st.one_of(st.none(), st.just([]), st.lists(st.sampled_from(NAMES), max_size=4)),
       st.dictionaries(st.sampled_from(["geometryRef", "geometry-ref", "other"]),
                       st.one_of(st.none(), st.integers(), st.fixed_dictionaries(
                           {"resolved": st.one_of(st.booleans(), st.integers(0, 1)),
                            "groups": st.lists(st.one_of(st.sampled_from(NAMES), st.integers()),
                                               max_size=4)})), max_size=3))
def test_verdicts_match_the_rules(expected, body_value):
    expected = expected or []
    text = dumps(body_value)
    assert ACK(text, expected) == ref.verdict(json.loads(text), expected)
