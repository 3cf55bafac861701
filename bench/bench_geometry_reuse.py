"""plan_geometry_reuse over a reuse state of 100,000 known documents (about 31 MB) against orjson
and the planner's rules in Python (target 3x). Reading the state dominates both."""

import hashlib
import math
import random
import struct

import orjson

import ombrival_core as om
from harness import compare

GROUPS = ["geometries", "context-geometry", "ground-geometry", "vegetation",
          "vegetation-instances", "ground-materials"]
ELIGIBLE = {"geometries", "context-geometry", "ground-geometry", "vegetation-instances"}


def digest(i):
    return hashlib.sha256(str(i).encode()).hexdigest()


def reuse_state(n, seed=11):
    rng = random.Random(seed)
    pool = [digest(i) for i in range(5000)]
    keys = [f"area-run-{i:06d}/r{i % 97:03d}" for i in range(n)]
    docs = []
    for i in range(n):
        names = rng.sample(GROUPS[:5], rng.choice([2, 2, 2, 3, 3]))
        groups = {g: rng.choice(pool) for g in names}
        docs.append({"key": keys[i], "groups": groups,
                     "acknowledged_at": 1.7e9 + rng.random() * 1e6,
                     "expires_at": 1.7e9 + rng.random() * 3e6})
    current = {g: rng.choice(pool) for g in GROUPS}
    state = {"schema_version": 1, "last_hashes": dict(current), "documents": docs}
    return orjson.dumps(current).decode(), orjson.dumps(state).decode()


def total_order(x):
    k = struct.unpack("<q", struct.pack("<d", x))[0]
    return k ^ 0x7FFFFFFFFFFFFFFF if k < 0 else k


def python_plan(current_text, state_text, now):
    current = orjson.loads(current_text)
    state = orjson.loads(state_text)
    last, docs = state.get("last_hashes", {}), state.get("documents", [])
    if not math.isfinite(now):
        raise ValueError("now")
    for name in current:
        if name not in GROUPS:
            raise ValueError(name)
    for name in last:
        if name not in GROUPS:
            raise ValueError(name)
    first = {}
    best = None
    for d in docs:
        key, groups = d["key"], d["groups"]
        ack, exp = float(d["acknowledged_at"]), float(d["expires_at"])
        if not groups or not math.isfinite(ack) or not math.isfinite(exp):
            raise ValueError(key)
        for name in groups:
            if name not in GROUPS:
                raise ValueError(name)
        if first.setdefault(key, groups) != groups:
            raise ValueError(key)
        if exp > now and all(g in ELIGIBLE and current.get(g) == h for g, h in groups.items()):
            rank = (len(groups), total_order(ack))
            if best is None or rank > best[0] or (rank == best[0] and key.encode() < best[1]):
                best = (rank, key.encode(), d)
    names = sorted(current, key=str.encode)
    if best:
        held = best[2]["groups"]
        out = {"reference": best[2]["key"], "inline_groups": [n for n in names if n not in held],
               "upload": None}
    else:
        upload = {n: current[n] for n in names if n in ELIGIBLE and last.get(n) == current[n]}
        out = {"reference": None, "inline_groups": [n for n in names if n not in upload],
               "upload": {"groups": upload} if upload else None}
    return orjson.dumps(out).decode()


def main():
    current, state = reuse_state(100_000)
    now = 1.7e9 + 1.5e6
    print(f"state: {len(state) / 1e6:.1f} MB")
    assert om.plan_geometry_reuse(current, state, now) == python_plan(current, state, now)
    compare("plan_geometry_reuse, 100,000 known documents",
            lambda: om.plan_geometry_reuse(current, state, now),
            {"orjson + rules": lambda: python_plan(current, state, now)},
            repeat=7, target=("orjson + rules", 3.0))


if __name__ == "__main__":
    main()
