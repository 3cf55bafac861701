"""decode_binary_result against what a Python user would do instead: a 4096 × 4096 f32
numeric-grid frame against NumPy doing the same checks and copies, and a schema-1 surfaces frame
of 100 000 surfaces against orjson parsing its metadata alone."""

import json
import os
import struct
import sys

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from ombf import frame, section  # noqa: E402

LIMITS = dict(max_total_bytes=2**40, max_metadata_bytes=2**31, max_sections=64,
              max_elements_per_section=2**40, max_metadata_depth=64, max_cells=2**26,
              max_triangle_values=2**26)


def grid_frame(n=4096):
    rng = np.random.default_rng(3)
    values = rng.uniform(0, 100, size=n * n).astype("<f4")
    valid = rng.random(n * n) > 0.1
    values[~valid] = 0
    meta = json.dumps({"schemaVersion": 1, "shape": [n, n], "root": "object",
                       "attributes": {"unit": "h"}}, separators=(",", ":"))
    bits = np.packbits(valid, bitorder="little").tobytes()
    return frame(2, meta, [section(1, 4, values.tobytes()), section(2, 1, bits)])


def numpy_peer(buf):
    """The frame's records read with struct; the same cell checks and copies with NumPy."""
    meta_len, n = struct.unpack_from("<II", buf, 16)
    records = [struct.unpack_from("<HBBIQQQ", buf, 32 + 32 * i) for i in range(n)]
    meta = json.loads(buf[32 + 32 * n:32 + 32 * n + meta_len])
    cells = meta["shape"][0] * meta["shape"][1]
    (_, _, _, _, _, off1, len1), (_, _, _, _, _, off2, len2) = records
    values = np.frombuffer(buf, dtype="<f4", count=cells, offset=off1)
    valid = np.unpackbits(np.frombuffer(buf, dtype=np.uint8, count=len2, offset=off2),
                          bitorder="little", count=cells).astype(bool)
    if not np.isfinite(values[valid]).all():
        raise ValueError("not finite")
    if values.view("<u4")[~valid].any():
        raise ValueError("missing not zero")
    return {"metadata_json": buf[32 + 32 * n:32 + 32 * n + meta_len].decode(),
            "sections": [bytes(buf[off1:off1 + len1]), bytes(buf[off2:off2 + len2])]}


def surfaces_frame(surfaces=100_000, nu=4, nv=3):
    frames = [{"id": f"building-{i // 6}/face-{i % 6}", "shape": [nu, nv], "start": i * nu * nv,
               "hasCellArea": False, "hasCellTris": False,
               "attributes": {"origin": [i * 0.5, 12.25, 3.0], "u-axis": [1.0, 0.0, 0.0],
                              "v-axis": [0.0, 0.0, 1.0], "grid-size": 1.0, "area": 12.0,
                              "mean": 3.5, "peak": 7.25}}
              for i in range(surfaces)]
    meta = json.dumps({"schemaVersion": 1, "frames": frames, "attributes": {"unit": "kWh"}},
                      separators=(",", ":"))
    cells = surfaces * nu * nv
    values = np.linspace(0, 100, cells, dtype="<f4")
    bits = np.packbits(np.ones(cells, dtype=bool), bitorder="little").tobytes()
    return frame(4, meta, [section(1, 4, values.tobytes()), section(2, 1, bits)]), meta


def main():
    buf = grid_frame()
    out = om.decode_binary_result(buf, **LIMITS)
    peer = numpy_peer(buf)
    assert [s["bytes"] for s in out["sections"]] == peer["sections"]
    compare("numeric grid 4096 x 4096 f32: decode_binary_result vs NumPy checks and copies",
            lambda: om.decode_binary_result(buf, **LIMITS), {"numpy": lambda: numpy_peer(buf)},
            target=("numpy", 2.0))

    sbuf, meta = surfaces_frame()
    assert om.decode_binary_result(sbuf, **LIMITS)["family"] == "surfaces"
    meta_bytes = meta.encode()
    print(f"  (metadata {len(meta_bytes) / 1e6:.1f} MB)")
    compare("surfaces schema 1, 100 000 surfaces: decode_binary_result vs orjson.loads(metadata)",
            lambda: om.decode_binary_result(sbuf, **LIMITS),
            {"orjson.loads": lambda: orjson.loads(meta_bytes)}, target=("orjson.loads", 2.0))


if __name__ == "__main__":
    main()
