"""The submission policy written out from its rules in plain Python: the oracle of
test_submission.py. Every formula keeps the written order of operations; doubling uses
math.ldexp, hashing hashlib."""

import hashlib
import json
import math
import struct

INTERIOR = ("energy-balance", "daylight-factor")
ANALYSES = ("sky-view-factors", "direct-sun-hours", "daylight-availability", "solar-radiation",
            "thermal-comfort-index", "thermal-comfort-statistics", "daylight-factor",
            "energy-balance", "wind-speed", "pedestrian-wind-comfort")


def default_transport(analysis):
    return "json" if analysis in INTERIOR else "binary"


def tile_location_applies(analysis):
    return analysis in ANALYSES and analysis not in INTERIOR


def send_budget_seconds(byte_length):
    budget = math.ldexp(float(byte_length), -16)
    if budget < 60.0:
        budget = 60.0
    if budget > 1800.0:
        budget = 1800.0
    return budget


def poll_interval_seconds(elapsed, sweeps):
    floor = 1.0 if (elapsed < 10.0 or math.isnan(elapsed)) else 2.0
    return max(0.5 * sweeps, floor)


def _exponent(count):
    return min(0 if count == 0 else count - 1, 16)


def _retry_after_applies(r):
    return r is not None and math.isfinite(r) and r > 0.0


def poll_error_delay_seconds(errors, jitter, retry_after=None):
    base = min(2.0 * math.ldexp(1.0, _exponent(errors)), 30.0)
    factor = 1.0 if math.isnan(jitter) else 0.5 * min(max(jitter, 0.0), 1.0) + 0.5
    delay = base * factor
    if _retry_after_applies(retry_after):
        return max(retry_after, delay)
    return delay


def submit_resend_delay_seconds(sends, jitter, retry_after=None):
    k = _exponent(sends)
    if _retry_after_applies(retry_after):
        return retry_after
    base = min(math.ldexp(0.2, k), 30.0)
    return (0.5 * jitter + 0.5) * base


def classify_submit_send(answer, sends, status=None):
    by_count = "uncertain" if sends >= 6 else "resend"
    if answer == "status":
        if status is None:
            raise ValueError("send answer `status` needs an HTTP status")
        if 200 <= status <= 299:
            return "accepted"
        if status == 429:
            return "resend"
        if 500 <= status <= 599:
            return by_count
        return "definite_fail"
    if answer in ("before_send", "after_send", "unreadable_2xx"):
        return by_count
    raise ValueError("unknown send answer " + quoted(answer))


def quoted(text):
    """The quoted form for the characters the tests use: the named escapes, \\u{hex} for the
    other control characters, everything else as it is."""
    named = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    out = []
    for ch in text:
        if ch in named:
            out.append(named[ch])
        elif ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0:
            out.append("\\u{%x}" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def bbox_meets_rows(rows, query):
    qw, qs, qe, qn = query
    out = bytearray()
    for w, s, e, n in struct.iter_unpack("<4d", rows):
        missing = any(math.isnan(v) for v in (w, s, e, n))
        out.append(1 if missing or (qw <= e and w <= qe and qs <= n and s <= qn) else 0)
    return bytes(out)


def idempotency_key(run_id, job_key, attempt):
    hashed = b"om-idem-v1|" + run_id.encode() + b"|" + job_key.encode() + b"|" + str(attempt).encode()
    return hashlib.sha256(hashed).hexdigest()


# ---- the retry plan ----------------------------------------------------------------------------

SUBMIT_ORDER = {"accepted": 0, "failed": 1, "uncertain": 2}
NO_RUN_ID = "retry plan: the schedule has no run id and no fresh run id was given"
EMPTY_RUN_ID = "retry plan: the run id is empty"


def _word(value):
    """A word, or its one-member object form."""
    if isinstance(value, dict):
        (word,) = value
        return word
    return value


def _state(s):
    if isinstance(s, list):
        key, submit, job, attempt = (s + [None, None])[:4]
    else:
        key, submit, job, attempt = s["key"], s["submit"], s.get("jobStatus"), s.get("attempt")
    return key, _word(submit), None if job is None else _word(job), attempt


def plan_retry(document):
    """The plan of a parsed RetryPlanInput (either form) as compact JSON text."""
    if isinstance(document, list):
        run_id, fresh, keys = document + [None, None, []][len(document):]
    else:
        run_id, fresh, keys = document.get("runId"), document.get("freshRunId"), document.get("keys", [])
    chosen = run_id if isinstance(run_id, str) else fresh if isinstance(fresh, str) else None
    if chosen is None:
        raise ValueError(NO_RUN_ID)
    if chosen == "":
        raise ValueError(EMPTY_RUN_ID)

    merged = {}  # insertion order is the order of first appearance
    for key, submit, job, attempt in map(_state, keys):
        if key not in merged:
            merged[key] = [submit, job, attempt]
            continue
        m = merged[key]
        if SUBMIT_ORDER[submit] > SUBMIT_ORDER[m[0]]:
            m[0] = submit
        if m[1] is None:
            m[1] = job
        if m[2] is not None and attempt is not None:
            m[2] = max(m[2], attempt)
        elif m[2] is None:
            m[2] = attempt

    resubmit, exhausted, held, attempts = [], [], [], {}
    for key, (submit, job, attempt) in merged.items():
        a = 1 if attempt is None else attempt
        after = a
        if submit == "failed" or job == "failed":
            if a < 3:
                after = a + 1
                reason = "failedSubmit" if submit == "failed" else "computeFailed"
                resubmit.append((key, after, reason))
            else:
                exhausted.append(key)
        elif submit == "uncertain" and job is None:
            if isinstance(run_id, str):
                resubmit.append((key, a, "uncertain"))
            else:
                held.append(key)
        if after > 1:
            attempts[key] = after

    out = {
        "runId": chosen,
        "resubmit": [{"key": k, "attempt": n, "idempotencyKey": idempotency_key(chosen, k, n),
                      "reason": r} for k, n, r in resubmit],
        "exhausted": exhausted,
        "heldUncertain": held,
        "attempts": {k: attempts[k] for k in sorted(attempts, key=lambda k: k.encode())},
    }
    return json.dumps(out, ensure_ascii=False, separators=(",", ":"))
