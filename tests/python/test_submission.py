"""The submission policy as the host sees it: the loop's numbers bit for bit against the written
rules (submission_reference.py, math.ldexp), send classification, the bbox row filter on real
bounds against shapely, idempotency keys against hashlib, and the retry plan against a planner
written from the rules."""

import hashlib
import json
import math
import pathlib
import struct

import numpy as np
import pytest
import shapely
from hypothesis import given, settings, strategies as st

import ombrival_core as om
import submission_reference as ref
from real_data import data_path

FIXTURES = pathlib.Path(__file__).parent / "fixtures"
DATA = pathlib.Path(data_path())
U32 = 2**32 - 1
INF, NAN = math.inf, math.nan

GROUP = ["tile_location_applies", "bbox_meets_rows", "default_transport", "send_budget_seconds",
         "send_stall_seconds", "poll_interval_seconds", "poll_error_delay_seconds",
         "poll_default_timeout_seconds", "poll_first_delay_seconds", "area_idempotency_key",
         "plan_area_retry", "area_retry_max_attempts", "submit_resend_delay_seconds",
         "classify_submit_send"]


def bits(x):
    return struct.pack("<d", x)


# ---- registration, signatures, docstrings ------------------------------------------------------

def test_the_fourteen_in_order_with_signatures_and_docstrings():
    names = om.__all__
    start = names.index(GROUP[0])
    assert names[start:start + len(GROUP)] == GROUP
    assert names[start - 1] == "scalar_bbox_meets_context"
    signatures = {
        "tile_location_applies": "(analysis_type)", "bbox_meets_rows": "(rows, query)",
        "default_transport": "(analysis_type)", "send_budget_seconds": "(byte_length)",
        "send_stall_seconds": "()", "poll_interval_seconds": "(elapsed_s, sweep_requests)",
        "poll_error_delay_seconds": "(consecutive_errors, jitter_unit, retry_after_s=None)",
        "poll_default_timeout_seconds": "()", "poll_first_delay_seconds": "()",
        "area_idempotency_key": "(run_id, job_key, attempt)", "plan_area_retry": "(input)",
        "area_retry_max_attempts": "()",
        "submit_resend_delay_seconds": "(sends_done, jitter_unit, retry_after_s=None)",
        "classify_submit_send": "(answer, sends_done, status=None)",
    }
    for name, sig in signatures.items():
        fn = getattr(om, name)
        assert fn.__text_signature__ == sig, name
        assert fn.__doc__, name
    docs = {name: " ".join(getattr(om, name).__doc__.split()) for name in GROUP}
    assert '"binary", or "json" for an analysis with no binary route' in docs["default_transport"]
    assert "total time allowed to send `byte_length` bytes" in docs["send_budget_seconds"]
    assert "no body byte may move" in docs["send_stall_seconds"]
    assert "after a sweep that answered" in docs["poll_interval_seconds"]
    assert "after a sweep that failed (HTTP 429, 5xx, network)" in docs["poll_error_delay_seconds"]
    assert "waits for a job or an area run" in docs["poll_default_timeout_seconds"]
    assert "before the first status sweep" in docs["poll_first_delay_seconds"]
    assert "first attempt included" in docs["area_retry_max_attempts"]
    assert "schedule does not store" in docs["area_retry_max_attempts"]
    assert "next same-key send of a keyed tile submit" in docs["submit_resend_delay_seconds"]
    assert "counts the sends of this key so far, at least 1" in docs["classify_submit_send"]
    assert "ValueError on an unknown `answer`" in docs["classify_submit_send"]
    assert "tile centroid as its `latitude` / `longitude`" in docs["tile_location_applies"]
    assert "one byte per row" in docs["bbox_meets_rows"].lower()
    assert "a row with a missing (NaN) member meets every rectangle" in docs["bbox_meets_rows"]
    assert "`Idempotency-Key` header value of one tile submit" in docs["area_idempotency_key"]
    for phrase in ("retry plan of an area schedule", "`RetryPlanInput` JSON document in",
                   "`RetryPlan` JSON document out", "ValueError on a bad input"):
        assert phrase in docs["plan_area_retry"]


# ---- the numbers -------------------------------------------------------------------------------

def test_constants_and_analysis_names():
    assert om.send_stall_seconds() == 10.0 and type(om.send_stall_seconds()) is float
    assert om.poll_first_delay_seconds() == 0.5
    assert om.poll_default_timeout_seconds() == 900.0
    assert om.area_retry_max_attempts() == 3 and type(om.area_retry_max_attempts()) is int
    for name in ref.ANALYSES + ("", "Energy-Balance", "DAYLIGHT-FACTOR", "wind speed", "x" * 100, "é"):
        assert om.default_transport(name) == ref.default_transport(name), name
        assert om.tile_location_applies(name) is ref.tile_location_applies(name), name
    assert sum(om.tile_location_applies(n) for n in ref.ANALYSES) == 8


@pytest.mark.parametrize("fn, args, expected", [
    (om.send_budget_seconds, (0,), 60.0),
    (om.send_budget_seconds, (60 * 65536,), 60.0),
    (om.send_budget_seconds, (61 * 65536,), 61.0),
    (om.send_budget_seconds, (1800 * 65536,), 1800.0),
    (om.send_budget_seconds, (2**64 - 1,), 1800.0),
    (om.poll_interval_seconds, (9.999, 0), 1.0),
    (om.poll_interval_seconds, (10.0, 0), 2.0),
    (om.poll_interval_seconds, (NAN, 0), 1.0),
    (om.poll_interval_seconds, (0.0, 5), 2.5),
    (om.poll_interval_seconds, (100.0, 3), 2.0),
    (om.poll_interval_seconds, (INF, 0), 2.0),
    (om.poll_interval_seconds, (-INF, 0), 1.0),
    (om.poll_error_delay_seconds, (0, 1.0), 2.0),
    (om.poll_error_delay_seconds, (1, 1.0), 2.0),
    (om.poll_error_delay_seconds, (3, 1.0), 8.0),
    (om.poll_error_delay_seconds, (5, 1.0), 30.0),
    (om.poll_error_delay_seconds, (U32, 1.0), 30.0),
    (om.poll_error_delay_seconds, (3, 0.0), 4.0),
    (om.poll_error_delay_seconds, (3, -5.0), 4.0),
    (om.poll_error_delay_seconds, (3, 7.0), 8.0),
    (om.poll_error_delay_seconds, (3, NAN), 8.0),
    (om.poll_error_delay_seconds, (3, 1.0, 120.0), 120.0),
    (om.poll_error_delay_seconds, (3, 1.0, 1.0), 8.0),
    (om.poll_error_delay_seconds, (3, 1.0, 0.0), 8.0),
    (om.poll_error_delay_seconds, (3, 1.0, -1.0), 8.0),
    (om.poll_error_delay_seconds, (3, 1.0, INF), 8.0),
    (om.poll_error_delay_seconds, (3, 1.0, NAN), 8.0),
    (om.submit_resend_delay_seconds, (1, 1.0), 0.2),
    (om.submit_resend_delay_seconds, (4, 1.0), 1.6),
    (om.submit_resend_delay_seconds, (9, 1.0), 30.0),
    (om.submit_resend_delay_seconds, (U32, 1.0), 30.0),
    (om.submit_resend_delay_seconds, (1, 0.0), 0.1),
    (om.submit_resend_delay_seconds, (1, 2.0), 0.30000000000000004),
    (om.submit_resend_delay_seconds, (1, -1.0), 0.0),
    (om.submit_resend_delay_seconds, (1, 0.5, 0.001), 0.001),
    (om.submit_resend_delay_seconds, (1, 0.5, 600.0), 600.0),
    (om.submit_resend_delay_seconds, (1, 1.0, 0.0), 0.2),
    (om.submit_resend_delay_seconds, (1, 1.0, -3.0), 0.2),
])
def test_written_examples(fn, args, expected):
    assert bits(fn(*args)) == bits(expected)


def test_resend_delay_with_a_nan_jitter_is_nan():
    assert math.isnan(om.submit_resend_delay_seconds(1, NAN))
    assert om.submit_resend_delay_seconds(1, NAN, 5.0) == 5.0


COUNTS = st.one_of(st.integers(0, 40), st.integers(0, U32), st.sampled_from([0, 1, 16, 17, 18, U32]))
JITTERS = st.one_of(st.floats(), st.sampled_from([0.0, -0.0, 1.0, INF, -INF, NAN, -1.0, 2.0, 0.5]))
RETRY_AFTER = st.one_of(st.none(), st.floats(),
                        st.sampled_from([-0.0, 0.0, 5e-324, -5e-324, INF, -INF, NAN, 1e308]))


@settings(max_examples=400, deadline=None)
@given(COUNTS, JITTERS, RETRY_AFTER, st.floats(), st.integers(0, 2**64 - 1))
def test_numbers_match_the_rules_bit_for_bit(count, jitter, retry_after, elapsed, byte_length):
    assert bits(om.poll_error_delay_seconds(count, jitter, retry_after)) == \
        bits(ref.poll_error_delay_seconds(count, jitter, retry_after))
    ours = om.submit_resend_delay_seconds(count, jitter, retry_after_s=retry_after)
    theirs = ref.submit_resend_delay_seconds(count, jitter, retry_after)
    assert bits(ours) == bits(theirs) or (math.isnan(ours) and math.isnan(theirs))
    assert bits(om.poll_interval_seconds(elapsed, count)) == bits(ref.poll_interval_seconds(elapsed, count))
    assert bits(om.send_budget_seconds(byte_length)) == bits(ref.send_budget_seconds(byte_length))


# ---- conversions -------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda: om.default_transport(b"x"), TypeError, "argument 'analysis_type'"),
    (lambda: om.tile_location_applies(None), TypeError, "argument 'analysis_type'"),
    (lambda: om.send_budget_seconds(-1), OverflowError, None),
    (lambda: om.send_budget_seconds(2**64), OverflowError, None),
    (lambda: om.send_budget_seconds(1.0), TypeError, "argument 'byte_length'"),
    (lambda: om.poll_interval_seconds("1", 0), TypeError, "argument 'elapsed_s'"),
    (lambda: om.poll_interval_seconds(1.0, 2**32), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: om.poll_interval_seconds(1.0, -1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: om.poll_interval_seconds(1.0, 1.0), TypeError, "argument 'sweep_requests'"),
    (lambda: om.poll_error_delay_seconds(2**32, 0.5), OverflowError, None),
    (lambda: om.poll_error_delay_seconds(1, None), TypeError, "argument 'jitter_unit'"),
    (lambda: om.poll_error_delay_seconds(1, 0.5, "1"), TypeError, "argument 'retry_after_s'"),
    (lambda: om.poll_error_delay_seconds(1, 0.5, 2**1024), OverflowError, None),
    (lambda: om.submit_resend_delay_seconds("1", 0.5), TypeError, "argument 'sends_done'"),
    (lambda: om.submit_resend_delay_seconds(1, "0.5"), TypeError, "argument 'jitter_unit'"),
    (lambda: om.submit_resend_delay_seconds(1, 0.5, []), TypeError, "argument 'retry_after_s'"),
    (lambda: om.classify_submit_send(b"status", 1, 200), TypeError, "argument 'answer'"),
    (lambda: om.classify_submit_send("status", 2**32, 200), OverflowError, None),
    (lambda: om.classify_submit_send("status", 1, 70000), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: om.classify_submit_send("Status", 1, 70000), OverflowError, None),
    (lambda: om.classify_submit_send("before_send", 1, -1), OverflowError, None),
    (lambda: om.classify_submit_send("before_send", 1, "200"), TypeError, "argument 'status'"),
    (lambda: om.area_idempotency_key(b"r", "k", 1), TypeError, "argument 'run_id'"),
    (lambda: om.area_idempotency_key("r", 7, 1), TypeError, "argument 'job_key'"),
    (lambda: om.area_idempotency_key("r", "k", 1.0), TypeError, "argument 'attempt'"),
    (lambda: om.area_idempotency_key("r", "k", -1), OverflowError, None),
    (lambda: om.area_idempotency_key("r", "k", 2**32), OverflowError, None),
    (lambda: om.area_idempotency_key("\ud800", "k", 1), UnicodeEncodeError, None),
    (lambda: om.plan_area_retry(bytearray(b"{}")), TypeError, "expected a document as str or bytes"),
    (lambda: om.plan_area_retry(memoryview(b"{}")), TypeError, "expected a document as str or bytes"),
    (lambda: om.plan_area_retry('{"runId":"\ud800"}'), UnicodeEncodeError, None),
    (lambda: om.bbox_meets_rows(bytearray(32), [0, 0, 1, 1]), TypeError, "argument 'rows'"),
    (lambda: om.bbox_meets_rows(b"", 5), TypeError, "argument 'query'"),
    (lambda: om.bbox_meets_rows(b"", [0, 0, 1, "1"]), TypeError, "argument 'query'"),
    (lambda: om.bbox_meets_rows(b"", [0, 0, 1]), ValueError, "expected a sequence of length 4 (got 3)"),
    # Arguments are converted before the byte rule.
    (lambda: om.bbox_meets_rows(b"\0" * 7, [0, 0, 1]), ValueError,
     "expected a sequence of length 4 (got 3)"),
])
def test_conversion_refusals_name_the_argument(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is None:
        return
    if text.startswith("argument"):
        assert str(info.value).startswith(text + ": ")
    else:
        assert str(info.value) == text


def test_keywords():
    assert om.classify_submit_send(answer="status", sends_done=1, status=204) == "accepted"
    assert om.poll_error_delay_seconds(consecutive_errors=3, jitter_unit=1.0, retry_after_s=None) == 8.0
    assert om.bbox_meets_rows(rows=b"", query=(0, 0, 1, 1)) == b""
    assert om.area_idempotency_key(run_id="r1", job_key="t7", attempt=2) == ref.idempotency_key("r1", "t7", 2)
    assert json.loads(om.plan_area_retry(input=b'{"runId":"r"}'))["runId"] == "r"
    with pytest.raises(TypeError, match="send_stall_seconds"):
        om.send_stall_seconds(1)


# ---- classify_submit_send ----------------------------------------------------------------------

def test_classify_every_status_boundary():
    for sends in (0, 1, 5, 6, 99, U32):
        for status in [None, 0, 199, 200, 204, 299, 300, 301, 404, 428, 429, 430, 499, 500, 503,
                       599, 600, 65535]:
            for answer in ("status", "before_send", "after_send", "unreadable_2xx"):
                try:
                    expected = ref.classify_submit_send(answer, sends, status)
                except ValueError as e:
                    with pytest.raises(ValueError) as info:
                        om.classify_submit_send(answer, sends, status)
                    assert str(info.value) == str(e)
                    continue
                assert om.classify_submit_send(answer, sends, status) == expected, (answer, sends, status)
    assert om.classify_submit_send("status", 99, 429) == "resend"


@pytest.mark.parametrize("answer, shown", [
    ("Status", '"Status"'),
    ("", '""'),
    ('say "hi"', '"say \\"hi\\""'),
    ("back\\slash", '"back\\\\slash"'),
    ("tab\there", '"tab\\there"'),
    ("nul\0", '"nul\\0"'),
    ("bell\x07", '"bell\\u{7}"'),
    ("café", '"café"'),
    ("\r\n", '"\\r\\n"'),
])
def test_unknown_answers_are_quoted(answer, shown):
    for status in (None, 200):
        with pytest.raises(ValueError) as info:
            om.classify_submit_send(answer, 1, status)
        assert str(info.value) == "unknown send answer " + shown
        assert shown == ref.quoted(answer)


# ---- bbox_meets_rows ---------------------------------------------------------------------------

def rows_of(*boxes):
    return struct.pack(f"<{4 * len(boxes)}d", *[v for b in boxes for v in b])


def test_bbox_edges_corners_and_missing_members():
    q = (0.0, 0.0, 1.0, 1.0)
    past, short = math.nextafter(1.0, 2.0), math.nextafter(0.0, -1.0)
    boxes = [(0.2, 0.2, 0.4, 0.4), (1.0, 0.2, 2.0, 0.8), (0.2, -1.0, 0.8, 0.0), (1.0, 1.0, 2.0, 2.0),
             (-1.0, -1.0, 0.0, 0.0), (past, 0.2, 2.0, 0.8), (-1.0, 0.2, short, 0.8),
             (0.2, past, 0.8, 2.0), (0.8, 0.2, 0.2, 0.8), (179.0, 0.2, -179.0, 0.8),
             (NAN, 5.0, 6.0, 6.0), (5.0, 5.0, 6.0, NAN), (-INF, -INF, INF, INF)]
    rows = rows_of(*boxes)
    for query in [q, (NAN, NAN, NAN, NAN), (0.0, 0.0, NAN, 1.0), (-180.0, -90.0, 180.0, 90.0),
                  (0.5, 0.5, 0.5, 0.5), (1.0, 0.0, 0.0, 1.0)]:
        assert om.bbox_meets_rows(rows, query) == ref.bbox_meets_rows(rows, query), query
    assert om.bbox_meets_rows(rows, q) == bytes([1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1])
    assert om.bbox_meets_rows(rows, (NAN,) * 4) == bytes([0] * 10 + [1, 1, 0])
    assert om.bbox_meets_rows(rows, [0, 0, 1, 1]) == om.bbox_meets_rows(rows, (0.0, 0.0, 1.0, 1.0))


def test_bbox_refusals_in_order():
    assert om.bbox_meets_rows(b"", (0, 0, 1, 1)) == b""
    for size, text in [(7, "bbox rows must be little-endian f64 values"),
                       (33, "bbox rows must be little-endian f64 values"),
                       (8, "bbox rows must hold four values (west, south, east, north) per row"),
                       (40, "bbox rows must hold four values (west, south, east, north) per row")]:
        with pytest.raises(ValueError) as info:
            om.bbox_meets_rows(b"\0" * size, (0, 0, 1, 1))
        assert str(info.value) == text, size


def test_bbox_rows_are_read_in_place_from_a_bytes_subclass():
    class Rows(bytes):
        pass
    rows = Rows(rows_of((0, 0, 1, 1), (2, 2, 3, 3)))
    assert om.bbox_meets_rows(rows, (0.5, 0.5, 0.6, 0.6)) == b"\x01\x00"


def real_bounds():
    pyogrio = pytest.importorskip("pyogrio")
    out = {}
    for name, path in [("countries", DATA / "flatgeobuf" / "countries.fgb"),
                       ("tiger_roads", DATA / "flatgeobuf" / "tiger_roads.fgb"),
                       ("monaco_buildings", DATA / "osm" / "buildings.geojson")]:
        geometry = pyogrio.raw.read(path)[2]
        out[name] = shapely.from_wkb(geometry)
    return out


def test_bbox_on_real_bounds_against_shapely():
    rng = np.random.default_rng(7)
    for name, geoms in real_bounds().items():
        bounds = shapely.bounds(geoms)
        rows = np.ascontiguousarray(bounds, dtype="<f8").tobytes()
        envelopes = shapely.envelope(geoms)
        lo, hi = np.nanmin(bounds[:, :2], axis=0), np.nanmax(bounds[:, 2:], axis=0)
        queries = []
        for _ in range(20):
            x0, x1 = np.sort(rng.uniform(lo[0], hi[0], 2))
            y0, y1 = np.sort(rng.uniform(lo[1], hi[1], 2))
            queries.append((x0, y0, x1, y1))
        # Queries that touch rows exactly: one along a row's east edge, one at its corner.
        for i in rng.choice(len(bounds), 5, replace=False):
            w, s, e, n = bounds[i]
            queries.append((e, s, e + 1.0, n))
            queries.append((e, n, e + 1.0, n + 1.0))
        for q in queries:
            expected = shapely.intersects(envelopes, shapely.box(*q)).astype(np.uint8).tobytes()
            assert om.bbox_meets_rows(rows, q) == expected, (name, q)


# ---- idempotency keys --------------------------------------------------------------------------

@pytest.mark.parametrize("run_id, job_key, attempt", [
    ("r1", "t7", 2), ("", "", 0), ("run", "tile", 4294967295), ("", "k", 1), ("r", "", 3),
    ("é", "tile-é", 10), ("a|b", "c", 1), ("a", "b|c", 1), ("\0\n\"", "\U0001F600", 7),
])
def test_idempotency_key_against_hashlib(run_id, job_key, attempt):
    expected = hashlib.sha256(f"om-idem-v1|{run_id}|{job_key}|{attempt}".encode()).hexdigest()
    got = om.area_idempotency_key(run_id, job_key, attempt)
    assert got == expected and len(got) == 64 and got == got.lower()


def test_idempotency_key_pieces():
    assert om.area_idempotency_key("r1", "t7", 2) == hashlib.sha256(b"om-idem-v1|r1|t7|2").hexdigest()
    assert om.area_idempotency_key("é", "x", 0) == hashlib.sha256(b"om-idem-v1|\xc3\xa9|x|0").hexdigest()
    # The pieces are not escaped: these two collide by design.
    assert om.area_idempotency_key("a|b", "c", 1) == om.area_idempotency_key("a", "b|c", 1)
    keys = {om.area_idempotency_key(r, k, a) for r, k, a in
            [("r", "k", 1), ("r", "k", 2), ("r", "j", 1), ("s", "k", 1), ("r", "k", 11), ("r", "k1", 1)]}
    assert len(keys) == 6


# ---- the retry plan ----------------------------------------------------------------------------

def plan(document):
    return json.loads(om.plan_area_retry(json.dumps(document)))


def test_retry_plan_edge_cases():
    empty = {"resubmit": [], "exhausted": [], "heldUncertain": [], "attempts": {}}
    assert om.plan_area_retry('{"runId":"r"}') == \
        '{"runId":"r","resubmit":[],"exhausted":[],"heldUncertain":[],"attempts":{}}'
    for document in ({}, {"keys": []}, {"runId": None, "freshRunId": None}):
        with pytest.raises(ValueError, match="^" + ref.NO_RUN_ID + "$"):
            plan(document)
    for document in ({"runId": "", "freshRunId": "f"}, {"freshRunId": ""}, ["", "f"]):
        with pytest.raises(ValueError, match="^" + ref.EMPTY_RUN_ID + "$"):
            plan(document)
    both = plan({"runId": "r", "freshRunId": "f", "keys": [{"key": "k", "submit": "failed"}]})
    assert both["runId"] == "r" and both["resubmit"][0]["idempotencyKey"] == ref.idempotency_key("r", "k", 2)
    fresh = plan({"runId": None, "freshRunId": "f", "keys": [{"key": "k", "submit": "failed"}]})
    assert fresh["resubmit"][0]["idempotencyKey"] == ref.idempotency_key("f", "k", 2)
    assert plan({"runId": "r"}) == {"runId": "r", **empty}

    def one(state, run=("runId", "r")):
        return plan({run[0]: run[1], "keys": [state]})

    assert one({"key": "k", "submit": "failed"})["resubmit"] == [
        {"key": "k", "attempt": 2, "idempotencyKey": ref.idempotency_key("r", "k", 2), "reason": "failedSubmit"}]
    assert one({"key": "k", "submit": "failed", "attempt": 2})["resubmit"][0]["attempt"] == 3
    for attempt in (3, 7, U32):
        p = one({"key": "k", "submit": "failed", "attempt": attempt})
        assert p["exhausted"] == ["k"] and p["attempts"] == {"k": attempt} and p["resubmit"] == []
    assert one({"key": "k", "submit": "accepted", "jobStatus": "failed", "attempt": 1})["resubmit"][0]["reason"] == \
        "computeFailed"
    uncertain = one({"key": "k", "submit": "uncertain", "jobStatus": None, "attempt": 2})
    assert uncertain["resubmit"] == [{"key": "k", "attempt": 2, "reason": "uncertain",
                                      "idempotencyKey": om.area_idempotency_key("r", "k", 2)}]
    held = one({"key": "k", "submit": "uncertain", "attempt": 2}, run=("freshRunId", "f"))
    assert held["heldUncertain"] == ["k"] and held["attempts"] == {"k": 2} and held["resubmit"] == []
    assert one({"key": "k", "submit": "uncertain", "jobStatus": "completed"}) == {"runId": "r", **empty}
    assert one({"key": "k", "submit": "uncertain", "jobStatus": "failed"})["resubmit"][0]["reason"] == "computeFailed"
    assert one({"key": "k", "submit": "failed", "jobStatus": "completed"})["resubmit"][0]["reason"] == "failedSubmit"
    zero = one({"key": "k", "submit": "failed", "attempt": 0})
    assert zero["resubmit"][0]["attempt"] == 1 and zero["attempts"] == {}
    assert one({"key": "k", "submit": "uncertain", "attempt": 0})["resubmit"][0]["attempt"] == 0


def test_retry_plan_repeats():
    p = plan({"runId": "r", "keys": [
        {"key": "k", "submit": "failed", "attempt": 1}, {"key": "j", "submit": "accepted"},
        {"key": "k", "submit": "accepted", "jobStatus": "completed", "attempt": 2}]})
    assert [(e["key"], e["attempt"]) for e in p["resubmit"]] == [("k", 3)]
    p = plan({"runId": "r", "keys": [["k", "uncertain"], ["k", "failed"]]})
    assert p["resubmit"][0]["reason"] == "uncertain"
    p = plan({"runId": "r", "keys": [["k", "accepted", "failed"], ["k", "accepted", "completed"], ["k", "failed"]]})
    assert p["resubmit"] == [{"key": "k", "attempt": 2, "reason": "failedSubmit",
                              "idempotencyKey": ref.idempotency_key("r", "k", 2)}]
    p = plan({"runId": "r", "keys": [["a", "failed"], ["b", "failed", None, 3], ["a", "failed"],
                                     ["b", "failed"], ["c", "uncertain"], ["a", "accepted"]]})
    assert [e["key"] for e in p["resubmit"]] == ["a", "c"] and p["exhausted"] == ["b"]


READER_REFUSALS = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("   \n ", "EOF while parsing a value at line 2 column 1"),
    ('{"runId":"r"} {}', "trailing characters at line 1 column 15"),
    ('{"runId":"r","run":1}', "unknown field `run`, expected one of `runId`, `freshRunId`, `keys` at line 1 column 18"),
    ('{"runId":"r","keys":[{"key":"k","submit":"failed","x":1}]}',
     "unknown field `x`, expected one of `key`, `submit`, `jobStatus`, `attempt` at line 1 column 53"),
    ('{"keys":[],"keys":[]}', "duplicate field `keys` at line 1 column 17"),
    ('{"runId":"r","keys":[{"key":"k","key":"j"}]}', "duplicate field `key` at line 1 column 37"),
    ('{"runId":"r","keys":[{"submit":"failed"}]}', "missing field `key` at line 1 column 40"),
    ('{"runId":"r","keys":[{"key":"k"}]}', "missing field `submit` at line 1 column 32"),
    ('{"runId":"r","keys":[{"key":"k","submit":"Failed"}]}',
     "unknown variant `Failed`, expected one of `accepted`, `failed`, `uncertain` at line 1 column 49"),
    ('{"runId":"r","keys":[{"key":"k","submit":"failed","jobStatus":"accepted"}]}',
     "unknown variant `accepted`, expected `completed` or `failed` at line 1 column 72"),
    ('{"runId":"r","keys":[{"key":"k","submit":{"failed":0}}]}',
     "invalid type: integer `0`, expected unit variant at line 1 column 52"),
    ("[1]", "invalid type: integer `1`, expected a string at line 1 column 2"),
    ("true", "invalid type: boolean `true`, expected struct RetryPlanInput at line 1 column 4"),
    ('{"runId":"r","keys":["k"]}', 'invalid type: string "k", expected struct KeyState at line 1 column 24'),
    ('{"runId":"r","keys":[["k"]]}', "invalid length 1, expected struct KeyState with 4 elements at line 1 column 26"),
    ('{"runId":"r","keys":[["k","failed",null,-1]]}', "invalid value: integer `-1`, expected u32 at line 1 column 42"),
    ('{"runId":"r","keys":[["k","failed",null,2.0]]}',
     "invalid type: floating point `2.0`, expected u32 at line 1 column 43"),
    ('{"runId":"r","keys":[["k","failed",null,4294967296]]}',
     "invalid value: integer `4294967296`, expected u32 at line 1 column 50"),
    ('{"runId":"r","keys":[["k","failed",null,true]]}', "invalid type: boolean `true`, expected u32 at line 1 column 44"),
    ('{"runId":"r","keys":[["k","failed",null,1,5]]}', "trailing characters at line 1 column 43"),
    ('{"runId":"r",}', "trailing comma at line 1 column 14"),
]


@pytest.mark.parametrize("text, message", READER_REFUSALS)
def test_retry_plan_reader_refusals(text, message):
    for document in (text, text.encode()):
        with pytest.raises(ValueError) as info:
            om.plan_area_retry(document)
        assert str(info.value) == "retry plan input: " + message


def test_retry_plan_refuses_bytes_that_are_not_utf8():
    with pytest.raises(ValueError, match="^retry plan input: invalid unicode code point at line 1 column 12$"):
        om.plan_area_retry(b'{"runId":"\xff"}')


# A differential against the planner of the rules: both forms, repeats, escapes, str and bytes.
KEY_TEXT = st.text(alphabet=st.one_of(st.sampled_from('ab|"\\/\n\t\0\x1f\x7féé\u2028'),
                                      st.characters(blacklist_categories=("Cs",))), max_size=6)
SUBMITS = st.sampled_from(["accepted", "failed", "uncertain"])
JOBS = st.sampled_from([None, "completed", "failed"])
ATTEMPTS = st.one_of(st.none(), st.integers(0, 5), st.sampled_from([U32 - 1, U32]))


@st.composite
def retry_input(draw):
    pool = draw(st.lists(KEY_TEXT, min_size=1, max_size=5, unique=True))
    states = draw(st.lists(st.tuples(st.sampled_from(pool), SUBMITS, JOBS, ATTEMPTS), max_size=12))
    run_id = draw(st.one_of(st.none(), KEY_TEXT))
    fresh = draw(st.one_of(st.none(), KEY_TEXT))

    def word(w):
        return {w: None} if w is not None and draw(st.booleans()) else w

    encoded = []
    for key, submit, job, attempt in states:
        if draw(st.booleans()):
            item = [key, word(submit), word(job), attempt]
            while len(item) > 2 and item[-1] is None and draw(st.booleans()):
                item.pop()
        else:
            item = {"key": key, "submit": word(submit)}
            if job is not None or draw(st.booleans()):
                item["jobStatus"] = word(job)
            if attempt is not None or draw(st.booleans()):
                item["attempt"] = attempt
            if draw(st.booleans()):
                item = dict(reversed(list(item.items())))
        encoded.append(item)
    if draw(st.booleans()):
        document = [run_id, fresh, encoded]
        if not encoded and draw(st.booleans()):
            document = document[:2]
    else:
        document = {}
        if run_id is not None or draw(st.booleans()):
            document["runId"] = run_id
        if fresh is not None or draw(st.booleans()):
            document["freshRunId"] = fresh
        if encoded or draw(st.booleans()):
            document["keys"] = encoded
    text = json.dumps(document, ensure_ascii=draw(st.booleans()), indent=draw(st.sampled_from([None, 1])))
    return document, text if draw(st.booleans()) else text.encode()


@settings(max_examples=300, deadline=None)
@given(retry_input())
def test_retry_plan_matches_the_rules(case):
    document, text = case
    try:
        expected = ref.plan_retry(document)
    except ValueError as e:
        with pytest.raises(ValueError) as info:
            om.plan_area_retry(text)
        assert str(info.value) == str(e)
        return
    assert om.plan_area_retry(text) == expected
