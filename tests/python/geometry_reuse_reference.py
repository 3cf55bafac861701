"""The reuse planner and the acknowledgement verdict written plainly from their rules, over values
Python's json module has read: the oracle of the kernel's plan and verdict texts."""

import json
import math
import struct

GROUPS = ["geometries", "context-geometry", "ground-geometry", "vegetation",
          "vegetation-instances", "ground-materials"]
ELIGIBLE = {"geometries", "context-geometry", "ground-geometry", "vegetation-instances"}
INLINE_SIZE = 4194304


def by_bytes(names):
    return sorted(names, key=lambda s: s.encode())


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class Refused(Exception):
    pass


# ---- acknowledgement verdict ---------------------------------------------------------------------

def _list_text(names):
    return "[" + ", ".join(f'"{n}"' for n in by_bytes(names)) + "]"


def _parse_ack(v):
    if not isinstance(v, dict):
        raise Refused("geometry-ref acknowledgement is not an object")
    if not isinstance(v.get("resolved"), bool):
        raise Refused("acknowledgement resolved must be a boolean")
    if not isinstance(v.get("groups"), list):
        raise Refused("acknowledgement groups must be an array")
    groups = set()
    for e in v["groups"]:
        if not isinstance(e, str):
            raise Refused("acknowledgement groups must contain only strings")
        if e not in GROUPS:
            raise Refused("acknowledgement group is not in the geometry-group registry: " + e)
        groups.add(e)
    return v["resolved"], groups


def verdict(body, expected):
    """The verdict text of a body already read by json.loads."""
    def out(status, reason=None):
        d = {"status": status}
        if reason is not None:
            d["reason"] = reason
        return dumps(d)
    if not expected:
        return out("malformed", "expected groups must name a non-empty geometry reference")
    for name in expected:
        if name not in GROUPS:
            return out("malformed", "expected group is not in the geometry-group registry: " + name)
    want = set(expected)
    if not isinstance(body, dict):
        return out("malformed", "accept response body is not an object")
    forms = [body[k] for k in ("geometryRef", "geometry-ref") if k in body]
    if not forms:
        return out("not-acknowledged", "no geometry-ref acknowledgement in the accept response")
    try:
        acks = [_parse_ack(v) for v in forms]
    except Refused as e:
        return out("malformed", str(e))
    if len(acks) == 2 and acks[0] != acks[1]:
        return out("malformed", "geometryRef and geometry-ref acknowledgements conflict")
    resolved, groups = acks[0]
    if not resolved:
        return out("not-acknowledged", "acknowledgement resolved=false")
    if groups == want:
        return out("acknowledged")
    return out("not-acknowledged", "acknowledged groups differ: missing=" + _list_text(want - groups)
               + " extra=" + _list_text(groups - want))


# ---- reuse plan ----------------------------------------------------------------------------------

def _total_order(x):
    k = struct.unpack("<q", struct.pack("<d", x))[0]
    return k ^ 0x7FFFFFFFFFFFFFFF if k < 0 else k


def _documents(state):
    """The state's documents as (key, groups, acknowledged_at, expires_at); the empty state when
    the version gate does not pass. Only states the kernel reads without MalformedState."""
    if not (isinstance(state, dict) and type(state.get("schema_version")) is int
            and state["schema_version"] == 1):
        return {}, []
    docs = []
    for d in state.get("documents", []):
        if isinstance(d, list):
            d = dict(zip(("key", "groups", "acknowledged_at", "expires_at"), d))
        docs.append((d["key"], d["groups"], float(d["acknowledged_at"]),
                     float(d["expires_at"])))
    return state.get("last_hashes", {}), docs


def _validate(current, last, docs, now):
    if not math.isfinite(now):
        raise Refused("reuse timestamp must be finite: now")
    for name in by_bytes(current):
        if name not in GROUPS:
            raise Refused("unknown current geometry group: " + name)
    for name in by_bytes(last):
        if name not in GROUPS:
            raise Refused("unknown geometry group in reuse state: " + name)
    first = {}
    for key, groups, ack, exp in docs:
        if not groups:
            raise Refused("known document has no groups: " + key)
        if not math.isfinite(ack):
            raise Refused("reuse timestamp must be finite: acknowledged_at")
        if not math.isfinite(exp):
            raise Refused("reuse timestamp must be finite: expires_at")
        for name in by_bytes(groups):
            if name not in GROUPS:
                raise Refused("unknown geometry group in reuse state: " + name)
        if first.setdefault(key, groups) != groups:
            raise Refused("conflicting group maps for known document key: " + key)


def _plan(current, last, docs, now):
    _validate(current, last, docs, now)
    live = [d for d in docs if d[3] > now]
    candidates = [d for d in live
                  if all(g in ELIGIBLE and current.get(g) == h for g, h in d[1].items())]
    if candidates:
        best = sorted(candidates, key=lambda d: (-len(d[1]), -_total_order(d[2]),
                                                 d[0].encode()))[0]
        return best[0], [n for n in by_bytes(current) if n not in best[1]], None
    if not last and not docs:
        upload = {n: h for n, h in current.items() if n in ELIGIBLE}
    else:
        upload = {n: h for n, h in current.items() if n in ELIGIBLE and last.get(n) == h}
    return (None, [n for n in by_bytes(current) if n not in upload],
            {n: upload[n] for n in by_bytes(upload)} or None)


def plan(current, state, now, sizes=None):
    """The plan text, or Refused with the message, for values already read by json.loads."""
    last, docs = _documents(state)
    if sizes is None:
        reference, inline, upload = _plan(current, last, docs, now)
    else:
        for name in by_bytes(current):
            if name not in GROUPS:
                raise Refused("unknown current geometry group: " + name)
        small = {n for n in current if n in sizes and sizes[n] < INLINE_SIZE}
        reduced = {n: h for n, h in current.items() if n not in small}
        reference, inline, upload = _plan(reduced, last, docs, now)
        inline = by_bytes(inline + list(small))
    return dumps({"reference": reference, "inline_groups": inline,
                  "upload": None if upload is None else {"groups": upload}})
