"""Facade layouts: `FacadeLayoutHandle.to_bytes` of a layout of about 1 M sensors against numpy
packing of its points and normals (f32) and a flag byte per sensor with zlib.compress(level=1)
(target 1.5x, in at most half its bytes); `facade_layout_from_bytes` against zlib.decompress +
numpy.frombuffer of those bytes (target 1.5x)."""

import json
import time
import zlib

import numpy as np

import ombrival_core as om
from harness import compare


def box(x0, y0, sx=60.0, sy=40.0, sz=30.0):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), y0 + (sy if i & 2 else 0), (sz if i & 4 else 0)]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


def main():
    # 6,000 facade cells per building at 1 m; 170 buildings make about 1 M sensors
    buildings = {f"b{i:04d}": box((i % 20) * 100.0, (i // 20) * 100.0) for i in range(170)}
    run(json.dumps({"buildings": buildings, "gridSize": 1.0, "maxSensors": 1 << 20}), "", True)
    # partial edge cells (areas stored) and cell triangles asked for: less is elided
    buildings = {f"b{i:04d}": box((i % 20) * 100.0, (i // 20) * 100.0, 60.37, 40.61, 30.29) for i in range(170)}
    run(json.dumps({"buildings": buildings, "gridSize": 1.0, "maxSensors": 1 << 20, "emitCellTris": True}),
        ", partial cells and cell triangles (the peer carries neither: figures only)", False)


def run(request, label, targets):
    t = time.perf_counter()
    h = om.synthesize_facade_layout_handle(request)
    print(f"rebuild: {time.perf_counter() - t:.2f} s")
    jobs = h.fields()["jobs"]
    points = np.concatenate([np.frombuffer(j["points"]) for j in jobs])
    normals = np.concatenate([np.frombuffer(j["normals"]) for j in jobs])
    n = len(points) // 3
    print(f"sensors: {n}")

    def peer_pack():
        flags = np.ones(n, np.uint8)
        raw = points.astype(np.float32).tobytes() + normals.astype(np.float32).tobytes() + flags.tobytes()
        return zlib.compress(raw, 1)

    ours = h.to_bytes()
    theirs = peer_pack()
    print(f"bytes: ours {len(ours)}, numpy + zlib {len(theirs)} (ratio {len(ours) / len(theirs):.3f}"
          + ("; target at most 0.5)" if targets else ")"))
    compare("to_bytes, 1 M sensors" + label, h.to_bytes, {"numpy + zlib level 1": peer_pack},
            target=("numpy + zlib level 1", 1.5) if targets else None)

    def peer_read():
        raw = zlib.decompress(theirs)
        p = np.frombuffer(raw, np.float32, 3 * n)
        q = np.frombuffer(raw, np.float32, 3 * n, 12 * n)
        f = np.frombuffer(raw, np.uint8, n, 24 * n)
        return p, q, f

    compare("facade_layout_from_bytes, 1 M sensors" + label, lambda: om.facade_layout_from_bytes(ours),
            {"zlib + frombuffer": peer_read}, target=("zlib + frombuffer", 1.5) if targets else None)


if __name__ == "__main__":
    main()
