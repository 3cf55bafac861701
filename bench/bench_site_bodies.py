"""Site.bodies over 400 tiles of about 500 buildings each against the same bodies written in
Python: numpy moves each building into the tile frame and narrows it with astype('<f4') for the
mesh leaf, hashlib digests the leaves and rolls them up, json writes the group text.

The first call on a site computes every mesh digest; later calls on the same site find them in
the site's cells, so both are timed: the first call on fresh sites, and a repeated call."""

import hashlib
import json
import os
import struct
import sys
import time

import numpy as np

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from site_reference import affine  # noqa: E402  (the tile affine in the site's order)

GRID = 20            # 20 x 20 tiles
SIZE = 512.0         # inference size = step
PER_TILE = 500       # buildings whose box lies inside one tile
SITE_LON, SITE_LAT = 11.0, 48.0

BOX_INDICES = [0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
               1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0]


def box(x, y, w, d, h):
    return [x, y, 0, x + w, y, 0, x + w, y + d, 0, x, y + d, 0,
            x, y, h, x + w, y, h, x + w, y + d, h, x, y + d, h]


def make_site_args(grid=GRID, per_tile=PER_TILE, seed=7, id_digits=0):
    """A grid x grid site of per_tile boxes a tile; `id_digits` pads the building number."""
    rng = np.random.default_rng(seed)
    ids, coords, offsets = [], [], [0]
    for row in range(grid):
        for col in range(grid):
            xs = rng.uniform(5, SIZE - 25, per_tile) + col * SIZE
            ys = rng.uniform(5, SIZE - 25, per_tile) + row * SIZE
            for k in range(per_tile):
                ids.append(f"b-{row}-{col}-{k:0{id_digits}d}")
                coords.extend(box(float(xs[k]), float(ys[k]), 12.0, 9.0, 15.0 + k % 20))
                offsets.append(len(coords))
    geometries = json.dumps({i: {"indices": BOX_INDICES, "mesh_id": i} for i in ids})
    rows = [r for r in range(grid) for _ in range(grid)]
    cols = [c for _ in range(grid) for c in range(grid)]
    tile_ids = [f"tile-{r}-{c}" for r, c in zip(rows, cols)]
    ring = [[SITE_LON, SITE_LAT], [SITE_LON + 0.1, SITE_LAT], [SITE_LON + 0.1, SITE_LAT + 0.1],
            [SITE_LON, SITE_LAT]]
    polygon = json.dumps({"type": "Polygon", "coordinates": [ring]})
    args = (ids, np.asarray(coords, "<f8").tobytes(), offsets, [], b"", [0], rows, cols, tile_ids,
            SIZE, SIZE, SIZE, SITE_LON, SITE_LAT, geometries, None, None, None, None, polygon)
    return args, ids, np.asarray(coords, "<f8"), np.asarray(offsets)


def python_bodies(site_plan, ids, coords, offsets):
    """Slot 0 of every tile in Python (the slots the benchmark site carries no data for are
    empty), with its group hash."""
    u64 = struct.Struct("<Q").pack
    idx_bytes = np.asarray(BOX_INDICES, "<u4").tobytes()
    idx_prefix = u64(len(idx_bytes))
    texts, hashes = [], []
    for (scale, dx, dy), members in site_plan:
        body, leaves = {}, []
        for b in sorted(members, key=lambda m: ids[m]):
            xyz = coords[offsets[b]:offsets[b + 1]].reshape(-1, 3).copy()
            xyz[:, 0] = xyz[:, 0] * scale + dx
            xyz[:, 1] += dy
            c = xyz.astype("<f4").tobytes()
            leaves.append(hashlib.sha256(b"om-geo/entity/mesh/v1" + u64(len(c)) + c + idx_prefix
                                         + idx_bytes).hexdigest())
            body[ids[b]] = {"coordinates": xyz.ravel().tolist(), "indices": BOX_INDICES, "mesh_id": ids[b]}
        texts.append(json.dumps(body, separators=(",", ":")))
        leaves.sort()
        preimage = b"om-geo/tile/v1" + u64(len(leaves)) + "".join(leaves).encode()
        hashes.append(hashlib.sha256(preimage).hexdigest())
    return texts, hashes


def main():
    t0 = time.perf_counter()
    args, ids, coords, offsets = make_site_args()
    site = om.Site(*args)
    print(f"site of {len(ids)} buildings over {GRID * GRID} tiles built in "
          f"{time.perf_counter() - t0:.1f} s")
    n = site.tile_count()
    position = {i: k for k, i in enumerate(ids)}
    site_plan = []
    for t in range(n):
        doc = json.loads(site.tile_ids(t))
        site_plan.append((affine(SITE_LON, SITE_LAT, t // GRID, t % GRID, SIZE, SIZE), [position[m] for m in doc["members"]]))
    members = sum(len(m) for _, m in site_plan)
    print(f"{members} memberships, {members / n:.0f} per tile")

    fresh = [om.Site(*args) for _ in range(3)]
    times = []
    for s in fresh:
        t0 = time.perf_counter()
        s.bodies(0, n)
        times.append(time.perf_counter() - t0)
    first = min(times)
    t0 = time.perf_counter()
    python_bodies(site_plan, ids, coords, offsets)
    peer = time.perf_counter() - t0
    print("Site.bodies, first call on a site (every mesh digest computed)")
    print(f"  ombrival_core        {first * 1e3:10.3f} ms")
    print(f"  json+numpy+hashlib   {peer * 1e3:10.3f} ms   ratio {peer / first:6.2f}x   "
          f"target 3x {'met' if peer / first >= 3 else 'MISSED'}")
    compare("Site.bodies, repeated call (digests from the site's cells)", lambda: site.bodies(0, n),
            {"json+numpy+hashlib": lambda: python_bodies(site_plan, ids, coords, offsets)},
            repeat=3, target=("json+numpy+hashlib", 3.0))


if __name__ == "__main__":
    main()
