"""The daylight-points frame functions against what a Python user would do instead, on 10^6
sensors in 100 floors: reading the worker JSON (orjson.loads of the same text), writing it back
(orjson.dumps and json.dumps of the equivalent dict), and the result decoder's checks of the frame
against NumPy checking its per-sensor columns."""

import json
import struct

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

LIMITS = dict(max_total_bytes=2**40, max_metadata_bytes=2**31, max_sections=64,
              max_elements_per_section=2**40, max_metadata_depth=64, max_cells=2**26,
              max_triangle_values=0)


def worker_text(floors=100, per_floor=10_000):
    rng = np.random.default_rng(7)
    xs = np.round(rng.uniform(0, 100, per_floor), 2)
    ys = np.round(rng.uniform(0, 100, per_floor), 2)
    dfs = np.round(rng.uniform(0.1, 9.9, per_floor), 3)
    out = []
    for f in range(floors):
        z = 0.85 + 3.0 * f
        sensors = [{"x": float(x), "y": float(y), "z": z, "df": float(d)}
                   for x, y, d in zip(xs, ys, dfs)]
        out.append((str(f), {"output": sensors, "min-legend": 0, "max-legend": 10}))
    return {"floors": dict(out)}


def numpy_checks(buf):
    """The per-sensor checks of the frame with NumPy: finite coordinates, finite valid df, zero
    missing df, trailing bits, room codes."""
    meta_len, n = struct.unpack_from("<II", buf, 16)
    records = [struct.unpack_from("<HBBIQQQ", buf, 32 + 32 * i) for i in range(n)]
    meta = json.loads(buf[32 + 32 * n:32 + 32 * n + meta_len])
    count = meta["sensorCount"]
    col = lambda role, dt: np.frombuffer(buf, dt, records[role - 1][4], records[role - 1][5])
    valid = np.unpackbits(col(2, "u1"), bitorder="little", count=count).astype(bool)
    df = col(1, "<f4")
    for role in (3, 4, 5):
        if not np.isfinite(col(role, "<f8")).all():
            raise ValueError("not finite")
    if not np.isfinite(df[valid]).all() or df.view("<u4")[~valid].any():
        raise ValueError("df")
    if (col(6, "<u2") != 0xFFFF).any():
        raise ValueError("rooms")
    return count


def main():
    doc = worker_text()
    text = orjson.dumps(doc)
    frame = om.daylight_frame_from_json(text)
    assert om.daylight_json_from_frame(frame) == text
    print(f"  (worker JSON {len(text) / 1e6:.1f} MB, frame {len(frame) / 1e6:.1f} MB)")
    compare("10^6 sensors, 100 floors: daylight_frame_from_json vs orjson.loads",
            lambda: om.daylight_frame_from_json(text), {"orjson.loads": lambda: orjson.loads(text)},
            target=("orjson.loads", 1.5))
    compare("10^6 sensors, 100 floors: daylight_json_from_frame vs orjson.dumps / json.dumps",
            lambda: om.daylight_json_from_frame(frame),
            {"orjson.dumps": lambda: orjson.dumps(doc),
             "json.dumps": lambda: json.dumps(doc, separators=(",", ":"))},
            target=("orjson.dumps", 1.0))
    compare("10^6 sensors, 100 floors: decode_binary_result vs NumPy column checks",
            lambda: om.decode_binary_result(frame, **LIMITS),
            {"numpy": lambda: numpy_checks(frame)}, target=("numpy", 3.0))


if __name__ == "__main__":
    main()
