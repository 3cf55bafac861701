"""Site.artifacts over 400 tiles of about 500 buildings each against the same artifacts made in
Python per tile: numpy moves each building into the tile frame, welds it with
`unique(axis=0)` and narrows it with `astype('<f4')`; json writes the texts and the metadata;
struct lays out the schema-2 frame; zipfile packs it (deflating at level 1 from 256 KiB, as
`zlib.compressobj(1, wbits=-15)` would); hashlib takes the leaves, the roll-ups and both digests.

Both sides start from sites whose mesh digests are not yet computed."""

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
from bench_site_bodies import BOX_INDICES, GRID, SITE_LAT, SITE_LON, SIZE, make_site_args

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from geometry_v2_oracle import document_frame  # noqa: E402  (the schema-2 layout in numpy)
from site_reference import affine  # noqa: E402

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)
TAG = b"om/geometry-document/ombf/v1"


def weld(xyz, indices):
    """First-occurrence weld, as the encoder's: unique rows, renumbered in order of appearance."""
    _, first, inverse = np.unique(xyz, axis=0, return_index=True, return_inverse=True)
    order = np.argsort(first)
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    return xyz[np.sort(first)], rank[inverse.ravel()][indices]


def package(frame):
    info = zipfile.ZipInfo("geometry.ombf", date_time=(1980, 1, 1, 0, 0, 0))
    deflate = len(frame) >= 262144
    info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info, frame, compresslevel=1 if deflate else None)
    archive = out.getvalue()
    content = hashlib.sha256(TAG + b"\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()
    return archive, hashlib.sha256(archive).hexdigest(), content


def python_artifacts(site_plan, ids, coords, offsets):
    u64 = struct.Struct("<Q").pack
    box = np.asarray(BOX_INDICES, "<u4")
    archives, digests = [], []
    for (scale, dx, dy), members in site_plan:
        meshes, lanes, corners, leaves = [], [], [], []
        for b in sorted(members, key=lambda m: ids[m]):
            xyz = coords[offsets[b]:offsets[b + 1]].reshape(-1, 3).copy()
            xyz[:, 0] = xyz[:, 0] * scale + dx
            xyz[:, 1] += dy
            f4 = xyz.astype("<f4")
            c = f4.tobytes()
            leaves.append(hashlib.sha256(b"om-geo/entity/mesh/v1" + u64(len(c)) + c +
                                         u64(box.nbytes) + box.tobytes()).hexdigest())
            welded, remapped = weld(xyz, box)
            lanes.append(welded.astype("<f4").ravel())
            corners.append(remapped.astype("<u4"))
            extras = json.loads(json.dumps({"mesh_id": ids[b]}))
            meshes.append(("geometries", ids[b], welded.size, len(box), extras))
        leaves.sort()
        hashlib.sha256(b"om-geo/tile/v1" + u64(len(leaves)) + "".join(leaves).encode()).hexdigest()
        frame, _ = document_frame(meshes, coordinates=np.concatenate(lanes),
                                  indices=np.concatenate(corners), whole=True)
        archive, digest, content = package(frame)
        archives.append(archive)
        digests.append((digest, content))
    return b"".join(archives), digests


def main():
    t0 = time.perf_counter()
    args, ids, coords, offsets = make_site_args()
    site = om.Site(*args)
    print(f"site of {len(ids)} buildings over {GRID * GRID} tiles built in "
          f"{time.perf_counter() - t0:.1f} s")
    n = site.tile_count()
    position = {i: k for k, i in enumerate(ids)}
    plan = []
    for t in range(n):
        doc = json.loads(site.tile_ids(t))
        plan.append((affine(SITE_LON, SITE_LAT, t // GRID, t % GRID, SIZE, SIZE),
                     [position[m] for m in doc["members"]]))

    fresh = [om.Site(*args) for _ in range(3)]
    times = []
    for s in fresh:
        t0 = time.perf_counter()
        answer = s.artifacts(0, n, **LIMITS)
        times.append(time.perf_counter() - t0)
    ours = min(times)
    t0 = time.perf_counter()
    archives, digests = python_artifacts(plan, ids, coords, offsets)
    peer = time.perf_counter() - t0
    assert [c for _, c in digests] == answer[3], "the peer made other frames"
    print(f"Site.artifacts of {n} tiles ({len(answer[0]) / 2**20:.1f} MiB of archives; "
          f"Python's {len(archives) / 2**20:.1f} MiB)")
    print(f"  ombrival_core        {ours * 1e3:10.3f} ms")
    print(f"  python per tile      {peer * 1e3:10.3f} ms   ratio {peer / ours:6.2f}x   "
          f"target 3x {'met' if peer / ours >= 3 else 'MISSED'}")


if __name__ == "__main__":
    main()
