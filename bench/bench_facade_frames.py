"""Site.facade_frames with all four parts (body, identity, capture, own frame) and
Site.facade_scenes for 2,000 facade jobs over 100 tiles, against the same answers made in Python:
numpy moves each building into the tile frame, a JavaScript number writer and json with sorted
keys write the bodies and captures, hashlib takes the leaves and roll-ups, numpy welds the meshes
and struct lays out the schema-2 frames.

Targets: facade_frames at least 3x the Python peer, facade_scenes at least 5x.
Both sides start from sites whose mesh digests are not yet computed."""

import hashlib
import json
import os
import struct
import sys
import time

import numpy as np

import ombrival_core as om
from bench_site_artifacts import weld
from bench_site_bodies import BOX_INDICES, SITE_LAT, SITE_LON, SIZE, make_site_args

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from geometry_v2_oracle import document_frame  # noqa: E402  (the schema-2 layout in numpy)
from site_reference import affine  # noqa: E402

GRID = 10            # 10 x 10 tiles
PER_TILE = 100       # buildings per tile
JOBS_PER_TILE = 20   # of 5 buildings each
LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)
U64 = struct.Struct("<Q").pack
BOX = np.asarray(BOX_INDICES, "<u4")


def js_numbers(values):
    """JavaScript's Number text for the values json writes: integral floats as integers."""
    return [int(v) if v.is_integer() else v for v in values]


def dumps(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


class PythonTile:
    """One tile prepared once: each member moved into the frame, its leaf, its mesh object."""

    def __init__(self, frame, members, ids, coords, offsets):
        scale, dx, dy = frame
        self.ids = sorted((ids[m] for m in members))
        position = {ids[m]: m for m in members}
        self.xyz, self.leaf, self.mesh = {}, {}, {}
        for i in self.ids:
            b = position[i]
            xyz = coords[offsets[b]:offsets[b + 1]].reshape(-1, 3).copy()
            xyz[:, 0] = xyz[:, 0] * scale + dx
            xyz[:, 1] += dy
            self.xyz[i] = xyz
            c = xyz.astype("<f4").tobytes()
            self.leaf[i] = hashlib.sha256(b"om-geo/entity/mesh/v1" + U64(len(c)) + c + U64(BOX.nbytes)
                                          + BOX.tobytes()).hexdigest()
            self.mesh[i] = {"coordinates": js_numbers(xyz.ravel().tolist()), "indices": BOX_INDICES,
                            "mesh_id": i}


def roll_up(leaves):
    leaves = sorted(leaves)
    return hashlib.sha256(b"om-geo/tile/v1" + U64(len(leaves)) + "".join(leaves).encode()).hexdigest()


def python_frame(tile, order, groups):
    lanes, corners, meshes = [], [], []
    for i, group in zip(order, groups):
        welded, remapped = weld(tile.xyz[i], BOX)
        lanes.append(welded.astype("<f4").ravel())
        corners.append(remapped.astype("<u4"))
        meshes.append((group, i, welded.size, len(BOX), {"mesh_id": i}))
    frame, _ = document_frame(meshes, coordinates=np.concatenate(lanes),
                              indices=np.concatenate(corners), whole=True)
    return frame


def python_frames(tiles, jobs):
    out = []
    for t, active in jobs:
        tile = tiles[t]
        chosen = set(active)
        targets = [i for i in tile.ids if i in chosen]
        context = [i for i in tile.ids if i not in chosen]
        slots = [dumps({i: tile.mesh[i] for i in targets}), dumps({i: tile.mesh[i] for i in context}),
                 "", "", ""]
        body = "".join(slots).encode()
        target_hash, context_hash = (roll_up([tile.leaf[i] for i in targets]),
                                     roll_up([tile.leaf[i] for i in context]))
        capture = ('{"v":1,"geometries":' + dumps({i: tile.mesh[i] for i in targets}) +
                   ',"ground-geometry":null}').encode()
        frame = python_frame(tile, targets + context,
                             ["geometries"] * len(targets) + ["context-geometry"] * len(context))
        out.append((body, (3, [target_hash, context_hash]), capture, frame))
    return out


def python_scenes(tiles, jobs):
    by_tile = {}
    for k, (t, active) in enumerate(jobs):
        by_tile.setdefault(t, []).append((k, active))
    scenes, ranges = [], [None] * len(jobs)
    for t, group in by_tile.items():
        tile = tiles[t]
        order, taken = [], set()
        for k, active in group:
            chosen = set(active)
            targets = [i for i in tile.ids if i in chosen]
            ranges[k] = (len(scenes), len(order), len(targets))
            order.extend(targets)
            taken.update(targets)
        order.extend(i for i in tile.ids if i not in taken)
        scenes.append(python_frame(tile, order, ["geometries"] * len(order)))
    return scenes, ranges


def timed(fn):
    t0 = time.perf_counter()
    value = fn()
    return time.perf_counter() - t0, value


def report(title, ours, peer, target):
    ratio = peer / ours
    print(title)
    print(f"  ombrival_core        {ours * 1e3:10.3f} ms")
    print(f"  python               {peer * 1e3:10.3f} ms   ratio {ratio:6.2f}x   "
          f"target {target}x {'met' if ratio >= target else 'MISSED'}")


def main():
    args, ids, coords, offsets = make_site_args(GRID, PER_TILE, seed=11, id_digits=3)
    site = om.Site(*args)
    n = site.tile_count()
    position = {i: k for k, i in enumerate(ids)}
    rng = np.random.default_rng(3)
    jobs, plan = [], []
    for t in range(n):
        members = json.loads(site.tile_ids(t))["members"]
        plan.append((affine(SITE_LON, SITE_LAT, t // GRID, t % GRID, SIZE, SIZE),
                     [position[m] for m in members]))
        shuffled = list(rng.permutation(members))
        step = len(shuffled) // JOBS_PER_TILE
        jobs.extend((t, [str(i) for i in shuffled[k * step:(k + 1) * step]]) for k in range(JOBS_PER_TILE))
    order = rng.permutation(len(jobs))
    jobs = [jobs[k] for k in order]
    print(f"{len(jobs)} jobs over {n} tiles of {PER_TILE} buildings")

    def python_all(fn):
        tiles = [PythonTile(frame, members, ids, coords, offsets) for frame, members in plan]
        return fn(tiles, jobs)

    ours_times, answer = [], None
    for _ in range(3):
        fresh = om.Site(*args)
        seconds, answer = timed(lambda: fresh.facade_frames(jobs, body=True, identity=True, capture=True,
                                                            artifact=True, **LIMITS))
        ours_times.append(seconds)
    peer_times, peer = [], None
    for _ in range(2):
        seconds, peer = timed(lambda: python_all(python_frames))
        peer_times.append(seconds)
    for mine, theirs in zip(answer[:50], peer[:50]):
        assert mine["capture"] == theirs[2], "the peer wrote another capture"
        assert mine["identity"] == theirs[1], "the peer hashed otherwise"
        assert mine["body"][0] == theirs[0], "the peer wrote another body"
    report("Site.facade_frames, all four parts (fresh sites)", min(ours_times), min(peer_times), 3)
    print(f"  spread: ours {[round(s * 1e3) for s in ours_times]} ms, "
          f"python {[round(s * 1e3) for s in peer_times]} ms")

    ours_times = []
    for _ in range(3):
        fresh = om.Site(*args)
        seconds, (scenes, ranges) = timed(lambda: fresh.facade_scenes(jobs, **LIMITS))
        ours_times.append(seconds)
    peer_times = []
    for _ in range(2):
        seconds, (py_scenes, py_ranges) = timed(lambda: python_all(python_scenes))
        peer_times.append(seconds)
    assert len(scenes) == len(py_scenes) == n
    report("Site.facade_scenes (fresh sites)", min(ours_times), min(peer_times), 5)
    print(f"  spread: ours {[round(s * 1e3) for s in ours_times]} ms, "
          f"python {[round(s * 1e3) for s in peer_times]} ms")


if __name__ == "__main__":
    main()
