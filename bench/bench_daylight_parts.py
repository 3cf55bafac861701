"""Parts of a daylight-factor request against their Python peers.

- `daylight_part_body` of a 50 MB request (2,000 wall entities with JSON coordinate lists)
  for a range part, against `orjson.loads` of the request plus `orjson.dumps` of it with the
  floors replaced and the range added (target: at least 3x).
- `interior_artifact` of a model of 1 M vertices in one `coordinates_bin` mesh (with its
  `indices_bin`), against the bare work a peer does on the same bytes: the base64 decode of both
  arms, `zlib.compress` at level 1 of the frame the call returns, and `hashlib.sha256` of the
  archive and of the frame (target: within 1.5x, i.e. a ratio of at least 0.67).
"""

import base64
import hashlib
import io
import json
import random
import zipfile
import zlib

import numpy as np
import orjson

import ombrival_core as om
from harness import compare

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=2**32 - 1, max_meshes=2**32 - 1,
              max_instances=0)


def big_request(target_bytes=50_000_000):
    """A pretty-printed interior request of about `target_bytes`."""
    rng = random.Random(7)

    def wall():
        coords = [round(rng.uniform(-500, 500), 6) for _ in range(2400)]
        return {"category": "wall", "geometry": {
            "position": {"x": 0.0, "y": 0.0, "z": 3.0},
            "payload": {"coordinates": coords, "indices": list(range(2400 // 3))}}}

    each = len(json.dumps({"w": wall()}, indent=1))
    barriers = {"wall-%05d" % k: wall() for k in range(max(1, target_bytes // each))}
    text = json.dumps({"analysis-height": 0.8, "floors": [0, 1, 2], "grid-size": 0.25,
                       "barriers": barriers}, indent=1)
    return text.encode()


def bench_part_body():
    request = big_request()
    part = orjson.dumps({"key": "part2", "floors": [2], "floor_keys": ["2"], "sensors": 1000,
                         "range": [300000, 301000]})

    def peer():
        doc = orjson.loads(request)
        doc["floors"] = [2]
        doc.pop("sensor-range", None)
        doc["sensor-range"] = {"floor": 2, "start": 300000, "end": 301000}
        return orjson.dumps(doc)

    assert json.loads(om.daylight_part_body(request, part)) == json.loads(peer())
    print(f"request: {len(request) / 1e6:.1f} MB")
    compare("daylight_part_body of a 50 MB request", lambda: om.daylight_part_body(request, part),
            {"orjson loads + dumps": peer}, repeat=5, target=("orjson loads + dumps", 3.0))


def bench_artifact():
    n = 1_000_000
    side = 1000
    xs, ys = np.meshgrid(np.arange(side, dtype="<f4"), np.arange(side, dtype="<f4"))
    coords = np.stack([xs.ravel() * 0.05, ys.ravel() * 0.05, np.zeros(n, "<f4")], 1).ravel()
    q = (np.arange(side - 1)[None, :] + side * np.arange(side - 1)[:, None]).ravel()
    tris = np.stack([q, q + 1, q + side + 1, q, q + side + 1, q + side], 1).ravel().astype("<u4")
    coords_b64 = base64.b64encode(coords.astype("<f4").tobytes()).decode()
    indices_b64 = base64.b64encode(tris.tobytes()).decode()
    request = json.dumps({"floors": [0], "grid-size": 0.5, "barriers": {"slab": {
        "category": "floor", "geometry": {"payload": {
            "coordinates_bin": coords_b64, "indices_bin": indices_b64}}}}}).encode()
    result = om.interior_artifact(request, "daylight-factor", **LIMITS)
    frame = zipfile.ZipFile(io.BytesIO(result["archive"])).read("geometry.ombf")

    def peer():
        base64.b64decode(coords_b64)
        base64.b64decode(indices_b64)
        zlib.compress(frame, 1)
        hashlib.sha256(result["archive"]).digest()
        hashlib.sha256(frame).digest()

    print(f"request: {len(request) / 1e6:.1f} MB, frame: {len(frame) / 1e6:.1f} MB "
          f"({result['encoding']})")
    compare("interior_artifact of a 1 M-vertex coordinates_bin model",
            lambda: om.interior_artifact(request, "daylight-factor", **LIMITS),
            {"bare peer work": peer}, repeat=5, target=("bare peer work", 1 / 1.5))


if __name__ == "__main__":
    bench_part_body()
    bench_artifact()
