"""Site.identity over 400 tiles of 500 buildings each: the first call on a fresh site (every mesh
moved into its tile frame, packed and hashed once into the site's cells) against a repeated call
(the same layers, every leaf read from its cell). Target: the repeat at least 20x faster. The
first call is also set against the same hashes computed in Python (numpy astype('<f4') and
hashlib over the tile-frame rules), on a 16-tile slice of the same site."""

import hashlib
import json
import os
import struct
import sys
import time

import numpy as np

import ombrival_core as om  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from harness import best_time, load_hooks  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from site_reference import affine  # noqa: E402

SIDE = 20                      # 20 x 20 tiles
PER_TILE = 500                 # buildings per tile core
INFERENCE, CONTEXT, STEP = 512.0, 768.0, 512.0
LON0, LAT0 = 10.0, 50.0


def make_inputs(seed=5):
    rng = np.random.default_rng(seed)
    n = SIDE * SIDE * PER_TILE
    x0 = rng.uniform(0, SIDE * STEP - 20, n)
    y0 = rng.uniform(0, SIDE * STEP - 20, n)
    # A box of 8 vertices and 12 triangles per building.
    w = rng.uniform(5, 15, n)
    h = rng.uniform(3, 30, n)
    corners = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0],
                        [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
    xyz = np.empty((n, 8, 3))
    xyz[:, :, 0] = x0[:, None] + corners[None, :, 0] * w[:, None]
    xyz[:, :, 1] = y0[:, None] + corners[None, :, 1] * w[:, None]
    xyz[:, :, 2] = corners[None, :, 2] * h[:, None]
    triangles = [0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7]
    ids = [f"b{i}" for i in range(n)]
    geometries = json.dumps({i: {"indices": triangles} for i in ids})
    offsets = list(range(0, 24 * n + 1, 24))
    tiles = [(r, c) for r in range(SIDE) for c in range(SIDE)]
    ring = [[LON0, LAT0], [LON0 + 0.2, LAT0], [LON0 + 0.2, LAT0 + 0.2], [LON0, LAT0 + 0.2],
            [LON0, LAT0]]
    polygon = json.dumps({"type": "Polygon", "coordinates": [ring]})
    return ids, xyz.ravel(), offsets, tiles, geometries, polygon, triangles


def build(inputs):
    ids, xyz, offsets, tiles, geometries, polygon, _ = inputs
    return om.Site(ids, xyz.astype("<f8").tobytes(), offsets, [], b"", [0],
                   [t[0] for t in tiles], [t[1] for t in tiles], [f"t{r}_{c}" for r, c in tiles],
                   INFERENCE, CONTEXT, STEP, LON0, LAT0, geometries, None, None, None, None,
                   polygon)


def python_identity(site, inputs, tiles):
    """The same geometries hashes in Python: affine, tile-frame rule, f32 pack, hashlib."""
    ids, xyz, offsets, all_tiles, _, _, triangles = inputs
    index = {b: i for i, b in enumerate(ids)}
    corners = np.asarray(triangles, "<u4").tobytes()
    prefix_i = struct.pack("<Q", len(corners))
    verts = xyz.reshape(-1, 8, 3)
    out = []
    for t in tiles:
        row, col = all_tiles[t]
        s, dx, dy = affine(LON0, LAT0, row, col, INFERENCE, STEP)
        members = [index[m] for m in json.loads(site.tile_ids(t))["members"]]
        moved = verts[members].copy()
        moved[:, :, 0] = moved[:, :, 0] * s + dx
        moved[:, :, 1] = moved[:, :, 1] + dy
        packed = moved.astype("<f4")
        leaves = []
        for m in range(len(members)):
            h = hashlib.sha256(b"om-geo/entity/mesh/v1")
            b = packed[m].tobytes()
            h.update(struct.pack("<Q", len(b)) + b + prefix_i + corners)
            leaves.append(h.hexdigest())
        h = hashlib.sha256(b"om-geo/tile/v1")
        h.update(struct.pack("<Q", len(leaves)))
        for leaf in sorted(leaves):
            h.update(leaf.encode())
        out.append(h.hexdigest())
    return out


def main():
    hooks = load_hooks()
    inputs = make_inputs()
    t0 = time.perf_counter()
    sites = [build(inputs) for _ in range(3)]
    print(f"built 3 sites of {SIDE * SIDE} tiles x {PER_TILE} buildings in "
          f"{time.perf_counter() - t0:.2f} s")
    n = sites[0].tile_count()
    firsts = []
    for site in sites:
        t0 = time.perf_counter()
        site.identity(0, n)
        firsts.append(time.perf_counter() - t0)
    first = min(firsts)
    repeat = best_time(lambda: sites[0].identity(0, n), repeat=5)
    ratio = first / repeat
    print("Site.identity, 400 tiles")
    print(f"  first call      {first * 1e3:10.3f} ms")
    print(f"  repeated call   {repeat * 1e3:10.3f} ms   ratio {ratio:6.2f}x   "
          f"(target 20x: {'met' if ratio >= 20 else 'MISSED'})")
    if hooks is not None:
        print(f"  digest cells (filled, total): {hooks.site_digest_cells(sites[0])}")

    sample = list(range(16))
    fresh = build(inputs)
    t0 = time.perf_counter()
    ours = fresh.identity(0, len(sample))[1][0::2]
    t_ours = time.perf_counter() - t0
    t0 = time.perf_counter()
    theirs = python_identity(fresh, inputs, sample)
    t_peer = time.perf_counter() - t0
    assert ours == theirs, "the Python peer disagrees"
    print("first identity of 16 tiles against numpy + hashlib (the tile_ids reads included)")
    print(f"  ombrival_core   {t_ours * 1e3:10.3f} ms")
    print(f"  python          {t_peer * 1e3:10.3f} ms   ratio {t_peer / t_ours:6.2f}x")


if __name__ == "__main__":
    main()
