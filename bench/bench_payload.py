"""zip_payload_json against zipfile and bare zlib; the call overhead of a tiny function."""

import io
import json
import random
import zipfile
import zlib

import ombrival_core as om
from harness import compare


def payload_10mb():
    rnd = random.Random(7)
    features = []
    size = 0
    while size < 10_500_000:
        f = {"id": f"b{len(features)}", "height": round(rnd.uniform(3, 80), 2),
             "ring": [[round(rnd.uniform(0, 1000), 3), round(rnd.uniform(0, 1000), 3)] for _ in range(12)]}
        features.append(f)
        size += len(json.dumps(f)) + 2
    return json.dumps({"features": features}).encode()[:10_000_000]


def zipfile_peer(payload):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
        zf.writestr("payload.json", payload)
    return buf.getvalue()


def zlib_peer(payload):
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    return c.compress(payload) + c.flush()


def main():
    payload = payload_10mb()
    ratios = compare(f"zip_payload_json, {len(payload) / 1e6:.1f} MB JSON",
                     lambda: om.zip_payload_json(payload),
                     {"zipfile level 1": lambda: zipfile_peer(payload),
                      "bare zlib level 1": lambda: zlib_peer(payload)})
    overhead = 1 / ratios["bare zlib level 1"]
    print(f"  our time / bare encoder time: {overhead:.3f} (target at most 1.1: "
          f"{'met' if overhead <= 1.1 else 'MISSED'})")

    compare("call overhead: terrain_triangle_cap([3, 3, 3]) against sum([3, 3, 3])",
            lambda: om.terrain_triangle_cap([3, 3, 3]), {"sum": lambda: sum([3, 3, 3])},
            repeat=5, number=200_000)


if __name__ == "__main__":
    main()
