"""plan_area_retry of 100,000 key states against orjson + a dict merge + hashlib; bbox_meets_rows
of 10 million rows against NumPy (frombuffer, isnan, four comparisons), with the peak memory of
the call."""

import hashlib
import random
import sys

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

SUBMIT_ORDER = {"accepted": 0, "failed": 1, "uncertain": 2}


def key_states(n, seed=3):
    rng = random.Random(seed)
    keys = [f"area-run/tile-{i:06d}-r{i // 317:04d}-c{i % 317:04d}" for i in range(n * 3 // 4)]
    states = []
    for _ in range(n):
        states.append({"key": rng.choice(keys),
                       "submit": rng.choice(["accepted", "accepted", "failed", "uncertain"]),
                       "jobStatus": rng.choice([None, None, "completed", "failed"]),
                       "attempt": rng.choice([None, 1, 1, 2, 3])})
    return orjson.dumps({"runId": "run-2024-06-01T12:00:00Z-7f3a", "keys": states})


def python_plan(text):
    doc = orjson.loads(text)
    run_id = doc.get("runId")
    chosen = run_id if isinstance(run_id, str) else doc.get("freshRunId")
    merged = {}
    for s in doc.get("keys", []):
        key, submit, job, attempt = s["key"], s["submit"], s.get("jobStatus"), s.get("attempt")
        m = merged.get(key)
        if m is None:
            merged[key] = [submit, job, attempt]
            continue
        if SUBMIT_ORDER[submit] > SUBMIT_ORDER[m[0]]:
            m[0] = submit
        if m[1] is None:
            m[1] = job
        if m[2] is None or (attempt is not None and attempt > m[2]):
            m[2] = attempt if m[2] is None or attempt is not None else m[2]
    resubmit, exhausted, held, attempts = [], [], [], {}
    prefix = f"om-idem-v1|{chosen}|".encode()
    for key, (submit, job, attempt) in merged.items():
        a = 1 if attempt is None else attempt
        after = a
        if submit == "failed" or job == "failed":
            if a < 3:
                after = a + 1
                resubmit.append({"key": key, "attempt": after,
                                 "idempotencyKey": hashlib.sha256(prefix + f"{key}|{after}".encode()).hexdigest(),
                                 "reason": "failedSubmit" if submit == "failed" else "computeFailed"})
            else:
                exhausted.append(key)
        elif submit == "uncertain" and job is None:
            if isinstance(run_id, str):
                resubmit.append({"key": key, "attempt": a,
                                 "idempotencyKey": hashlib.sha256(prefix + f"{key}|{a}".encode()).hexdigest(),
                                 "reason": "uncertain"})
            else:
                held.append(key)
        if after > 1:
            attempts[key] = after
    out = {"runId": chosen, "resubmit": resubmit, "exhausted": exhausted, "heldUncertain": held,
           "attempts": {k: attempts[k] for k in sorted(attempts, key=str.encode)}}
    return orjson.dumps(out).decode()


def numpy_bbox(rows, query):
    a = np.frombuffer(rows, dtype="<f8").reshape(-1, 4)
    w, s, e, n = a[:, 0], a[:, 1], a[:, 2], a[:, 3]
    qw, qs, qe, qn = query
    missing = np.isnan(a).any(axis=1)
    meets = (qw <= e) & (w <= qe) & (qs <= n) & (s <= qn)
    return (missing | meets).astype(np.uint8).tobytes()


def _status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def peak_rss_growth(fn):
    """The call's peak resident memory above what was resident before it (Linux: the peak is
    reset through /proc/self/clear_refs first)."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kb("VmRSS")
    result = fn()
    growth = (_status_kb("VmHWM") - before) * 1024
    del result
    return growth


def main():
    text = key_states(100_000)
    assert om.plan_area_retry(text) == python_plan(text)
    print(f"input: {len(text) / 1e6:.1f} MB")
    compare("plan_area_retry, 100,000 key states (bytes)",
            lambda: om.plan_area_retry(text),
            {"orjson + dict merge + hashlib": lambda: python_plan(text)},
            repeat=5, target=("orjson + dict merge + hashlib", 3))

    n = 10_000_000
    rng = np.random.default_rng(1)
    lo = rng.uniform(-180, 179, (n, 2))
    boxes = np.concatenate([lo, lo + rng.uniform(0, 1, (n, 2))], axis=1)[:, [0, 1, 2, 3]]
    boxes[rng.choice(n, n // 100, replace=False), 2] = np.nan
    rows = np.ascontiguousarray(boxes, dtype="<f8").tobytes()
    del lo, boxes
    query = (10.0, 10.0, 40.0, 30.0)
    # First, before any other call has left freed memory behind to reuse.
    growth = peak_rss_growth(lambda: om.bbox_meets_rows(rows, query))
    assert om.bbox_meets_rows(rows, query) == numpy_bbox(rows, query)
    compare("bbox_meets_rows, 10 million rows (320 MB)",
            lambda: om.bbox_meets_rows(rows, query),
            {"numpy frombuffer + isnan + comparisons": lambda: numpy_bbox(rows, query)},
            repeat=5, target=("numpy frombuffer + isnan + comparisons", 2))
    print(f"  peak memory growth of one call: {growth / 1e6:.1f} MB (the input is read in place; "
          f"the output is a byte per row, {n / 1e6:.1f} MB)")


if __name__ == "__main__":
    sys.exit(main())
