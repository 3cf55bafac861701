"""The joins of a plan's part results against what a Python user would do instead: ten parts of
300,000 sensors, six of whole floors and four sensor ranges of one floor split in four.

daylight_merge (the worker's JSON) against orjson.loads of every part, a dict merge of the floors,
the split floor rebuilt with NumPy statistics (irc, completed dfs, room statistics) and
orjson.dumps; target at least 3x. daylight_merge_binary (the same parts as frames) against NumPy
reading the frames in place at the offsets decode_daylight_result gives, concatenating every
per-sensor column and computing the split floor's room statistics; target at most 2x its time.

Usage: bench_daylight_merge.py [SCALE]  (1.0 by default: the full 3 million sensors; 0.1 for a
tenth of every part on a small machine)."""

import json
import sys

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

ROOMS = 20


def sensors_text(rng, n, z, chunk):
    xs = np.round(rng.uniform(0, 100, n), 2)
    ys = np.round(rng.uniform(0, 100, n), 2)
    dfs = np.round(rng.uniform(0.1, 9.9, n), 3)
    if not chunk:
        return ",".join(f'{{"x":{x!r},"y":{y!r},"z":{z!r},"df":{d!r}}}'
                        for x, y, d in zip(xs.tolist(), ys.tolist(), dfs.tolist()))
    rooms = rng.integers(-1, ROOMS, n).tolist()
    scs = np.round(rng.uniform(0, 1, n), 4).tolist()
    base = rng.random(n) < 0.3
    out = []
    for x, y, d, r, sc, b in zip(xs.tolist(), ys.tolist(), dfs.tolist(), rooms, scs, base.tolist()):
        room = "null" if r < 0 else f'"r{r}"'
        value = f'"df-base":{d * 100.0!r}' if b else f'"df":{d!r}'
        out.append(f'{{"x":{x!r},"y":{y!r},"z":{z!r},"room":{room},"sc":{sc!r},{value}}}')
    return ",".join(out)


def build(scale):
    rng = np.random.default_rng(11)
    per_part = int(300_000 * scale)
    meta = ",".join(f'"r{r}":{{"name":"Room {r}","window-area":{1.0 + r},"floor-area":20.0,'
                    f'"irc":0.5}}' for r in range(ROOMS))
    parts, results, floor = [], [], 0
    for p in range(6):
        keys = [str(floor), str(floor + 1), str(floor + 2)]
        floor += 3
        groups = [f'"{k}":{{"output":[{sensors_text(rng, per_part // 3, 0.85 + 3.0 * int(k), False)}],'
                  f'"min-legend":0,"max-legend":100}}' for k in keys]
        results.append(('{"floors":{' + ",".join(groups) + '},"warnings":["w"]}').encode())
        parts.append({"key": f"part{p}", "floors": keys, "floor_keys": keys,
                      "sensors": per_part})
    split = str(floor)
    total = 4 * per_part
    for c in range(4):
        start, end = c * per_part, (c + 1) * per_part
        text = (f'{{"output":[{sensors_text(rng, per_part, 0.85 + 3.0 * floor, True)}],'
                f'"min-legend":0,"max-legend":100,"sensor-range":{{"start":{start},"end":{end},'
                f'"total":{total}}},"irc-floor-wide":{{"window-area":120.0,"floor-area":900.0,'
                f'"rho-avg":0.5,"sum-sc":1.0,"count":{per_part},"free-count":3}},'
                f'"room-meta":{{{meta}}}}}')
        results.append(('{"floors":{"' + split + '":' + text + '},"warnings":["w"]}').encode())
        parts.append({"key": f"part{6 + c}", "floors": [split], "floor_keys": [split],
                      "sensors": per_part, "range": [start, end]})
    plan = json.dumps({"tier": "floors", "target": per_part, "total_sensors": 10 * per_part,
                       "parts": parts, "unsplit_reason": None, "notes": []})
    return plan, results


def round4(v):
    """Four significant digits through exact powers of ten, vectorised."""
    out = v.copy()
    nz = (v != 0) & np.isfinite(v)
    e = np.floor(np.log10(np.abs(v[nz])))
    p = 10.0 ** (3 - e)
    out[nz] = np.round(v[nz] * p) / p
    return out


def room_stats(values, rooms):
    """mean, median, min, max and the share >= 2 of each room, with NumPy."""
    order = np.lexsort((values, rooms))
    v, r = values[order], rooms[order]
    starts = np.flatnonzero(np.r_[True, r[1:] != r[:-1]])
    counts = np.diff(np.r_[starts, len(r)])
    sums = np.add.reduceat(v, starts)
    mid = starts + counts // 2
    median = np.where(counts % 2 == 1, v[mid], (v[mid - 1] + v[np.minimum(mid, len(v) - 1)]) * 0.5)
    ge2 = np.add.reduceat((v >= 2.0).astype(np.int64), starts)
    return sums / counts, median, v[starts], v[starts + counts - 1], ge2 * 100.0 / counts


def python_json_merge(results):
    docs = [orjson.loads(r) for r in results]
    floors, warnings, chunks = {}, [], []
    for d in docs:
        for k, g in d["floors"].items():
            if "sensor-range" in g:
                chunks.append((k, g))
            else:
                floors[k] = g
        for w in d.get("warnings", []):
            if w not in warnings:
                warnings.append(w)
    key = chunks[0][0]
    sensors = [s for _, g in chunks for s in g["output"]]
    terms = chunks[0][1]["irc-floor-wide"]
    sc = np.fromiter((s["sc"] for s in sensors), float, len(sensors))
    irc = terms["rho-avg"] * (terms["window-area"] * (sc.sum() / len(sensors))) / (
        terms["floor-area"] * (1 - terms["rho-avg"]))
    df = np.fromiter((s.get("df", np.nan) for s in sensors), float, len(sensors))
    base = np.fromiter((s.get("df-base", np.nan) for s in sensors), float, len(sensors))
    v = np.where(np.isnan(df), (base + irc) / 10000 * 100, df)
    done = np.where(np.isnan(df), round4(v), df)
    ids = list(chunks[0][1]["room-meta"])
    index = {r: i for i, r in enumerate(ids)}
    rooms = np.fromiter((index.get(s["room"], -1) if s["room"] else -1 for s in sensors), int,
                        len(sensors))
    inside = rooms >= 0
    stats = room_stats(v[inside], rooms[inside])
    out = [{"x": s["x"], "y": s["y"], "z": s["z"], "df": d, "room": s["room"]}
           for s, d in zip(sensors, done.tolist())]
    floors[key] = {"output": out, "min-legend": 0, "max-legend": 100,
                   "rooms": {ids[i]: {"mean-df": float(stats[0][j])}
                             for j, i in enumerate(np.unique(rooms[inside]).tolist())},
                   "mean-df": float(v[inside].mean()), "mean-df-all": float(v.mean())}
    return orjson.dumps({"floors": floors, "warnings": warnings})


def numpy_frame_merge(frames):
    columns = {name: [] for name in ("df", "x", "y", "z", "room", "sc", "df_base", "df_raw")}
    for f in frames:
        d = om.decode_daylight_result(f)
        for name, s in d["sections"].items():
            if name in columns and s["count"]:
                dtype = {"f32": "<f4", "f64": "<f8", "u16": "<u2"}[s["dtype"]]
                columns[name].append(np.frombuffer(f, dtype, s["count"], s["offset"]))
    joined = {k: np.concatenate(v) for k, v in columns.items() if v}
    sc, base, room = joined["sc"], joined["df_base"], joined["room"]
    n = len(sc)
    irc = 0.5 * (120.0 * (sc.sum() / n)) / (900.0 * 0.5)
    v = np.where(np.isnan(base), joined["df_raw"], (base + irc) / 10000 * 100)
    room = room[-n:]
    inside = room != 0xFFFF
    return room_stats(v[inside], room[inside])


def main():
    scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    plan, results = build(scale)
    frames = [om.daylight_frame_from_json(r) for r in results]
    print(f"  (10 parts, {sum(len(r) for r in results) / 1e6:.0f} MB of worker JSON, "
          f"{sum(len(f) for f in frames) / 1e6:.0f} MB of frames)")
    merged = om.daylight_merge(plan, results)
    assert om.daylight_json_from_frame(om.daylight_merge_binary(plan, frames)) is not None
    assert orjson.loads(merged)["warnings"][0] == "w"
    compare("daylight_merge: 10 parts, one floor split in four, vs orjson + dict merge + NumPy",
            lambda: om.daylight_merge(plan, results),
            {"orjson + numpy": lambda: python_json_merge(results)}, repeat=3,
            target=("orjson + numpy", 3.0))
    compare("daylight_merge_binary: the same parts as frames, vs NumPy columns and statistics",
            lambda: om.daylight_merge_binary(plan, frames),
            {"numpy": lambda: numpy_frame_merge(frames)}, repeat=3, target=("numpy", 0.5))


if __name__ == "__main__":
    main()
