"""geometry_artifact of a 1M-vertex grid mesh (2M triangles) against the same in Python: json
reads the document, numpy welds with `unique(axis=0)` (nothing merges; the weld still has to
look) and narrows with `astype('<f4')`, struct lays out the schema-2 frame, zipfile deflates at
level 1 and hashlib takes both digests. The two frames are checked equal by their content
digests."""

import hashlib
import io
import json
import os
import struct
import sys
import time
import zipfile

import numpy as np

import ombrival_core as om
from bench_site_artifacts import LIMITS, TAG, weld

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from geometry_v2_oracle import document_frame  # noqa: E402

N = 1000  # N x N vertices


def grid_document():
    xs, ys = np.meshgrid(np.arange(N, dtype="<f8") * 0.5, np.arange(N, dtype="<f8") * 0.5)
    coords = np.stack([xs.ravel(), ys.ravel(), np.sin(xs.ravel()) * 3.0], 1).ravel()
    q = (np.arange(N - 1)[None, :] + N * np.arange(N - 1)[:, None]).ravel()
    corners = np.stack([q, q + 1, q + N + 1, q, q + N + 1, q + N], 1).ravel()
    body = {"geometries": {"grid": {"coordinates": coords.tolist(), "indices": corners.tolist(),
                                    "name": "grid"}}}
    return json.dumps(body, separators=(",", ":"))


def python_artifact(text):
    body = json.loads(text)
    mesh = body["geometries"]["grid"]
    xyz = np.asarray(mesh["coordinates"], "<f8").reshape(-1, 3)
    indices = np.asarray(mesh["indices"], "<u4")
    welded, remapped = weld(xyz, indices)
    extras = {k: v for k, v in mesh.items() if k not in ("coordinates", "indices")}
    frame, _ = document_frame([("geometries", "grid", welded.size, len(remapped), extras)],
                              coordinates=welded.astype("<f4").ravel(),
                              indices=remapped.astype("<u4"), whole=True)
    info = zipfile.ZipInfo("geometry.ombf", date_time=(1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info, frame, compresslevel=1)
    archive = out.getvalue()
    content = hashlib.sha256(TAG + b"\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()
    return archive, hashlib.sha256(archive).hexdigest(), content


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    text = grid_document()
    print(f"document of {len(text) / 2**20:.1f} MiB: {N * N} vertices, {2 * (N - 1) ** 2} "
          f"triangles")
    ours, result = best(lambda: om.geometry_artifact(text, **LIMITS), 3)
    peer, (archive, _, content) = best(lambda: python_artifact(text), 1)
    assert result["content_digest"] == content, "the peer made another frame"
    assert result["encoding"] == "zip-deflate" and len(archive) > 0
    print("geometry_artifact")
    print(f"  ombrival_core        {ours * 1e3:10.3f} ms")
    print(f"  python               {peer * 1e3:10.3f} ms   ratio {peer / ours:6.2f}x   "
          f"target 3x {'met' if peer / ours >= 3 else 'MISSED'}")


if __name__ == "__main__":
    main()
