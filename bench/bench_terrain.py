"""Terrain: TerrainSlicer.slice of 1 million triangles for 64 tiles against numpy (window masks,
np.unique, searchsorted); the height sampler (through the test hooks, build included) answering
1 million queries on 200,000 triangles against matplotlib's LinearTriInterpolator; drape_solids
of 20,000 solids from 1 to N threads (hooks)."""

import json
import os

# BLAS threads spinning between numpy calls would steal the workers the drape timing measures.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
from matplotlib.tri import LinearTriInterpolator, Triangulation

import ombrival_core as om
from harness import best_time, compare, load_hooks

hooks = load_hooks()


def grid_mesh(n, size, seed=1):
    """A regular (n + 1)² vertex grid over [-pad, size + pad]² cut into 2 n² triangles, with a
    rolling z."""
    rng = np.random.default_rng(seed)
    xs = np.linspace(-200.0, size + 200.0, n + 1)
    gx, gy = np.meshgrid(xs, xs)
    gz = 20 * np.sin(gx / 300.0) + 10 * np.cos(gy / 170.0) + rng.random(gx.shape)
    coords = np.stack([gx.ravel(), gy.ravel(), gz.ravel()], axis=1)
    v = np.arange((n + 1) * (n + 1)).reshape(n + 1, n + 1)
    a, b, c, d = v[:-1, :-1].ravel(), v[:-1, 1:].ravel(), v[1:, 1:].ravel(), v[1:, :-1].ravel()
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)]).astype(np.uint32)
    return coords, tris


def numpy_slice(coords, tris, lo, hi, tiles, inference=512.0, context=768.0, step=512.0):
    r = max(0.0, (context - inference) * 0.5) + 20
    coord_parts, index_parts, items = [], [], []
    for row, col, tid in tiles:
        sw_x = (col + 0.5) * step - inference * 0.5
        sw_y = (row + 0.5) * step - inference * 0.5
        mask = ((lo[:, 0] <= sw_x + inference + r) & (lo[:, 1] <= sw_y + inference + r)
                & (hi[:, 0] >= sw_x - r) & (hi[:, 1] >= sw_y - r))
        kept = tris[mask]
        used = np.unique(kept)
        local = np.searchsorted(used, kept).astype(np.uint32)
        xyz = coords[used] - np.array([sw_x, sw_y, 0.0])
        coord_parts.append(xyz.ravel())
        index_parts.append(local.ravel())
        items.append([{"key": "terrain", "whole": False}])
    index = json.dumps({"tiles": items, "tile_ids": [t[2] for t in tiles], "fallback_tile_ids": []})
    return index, np.concatenate(coord_parts).tobytes(), np.concatenate(index_parts).tobytes()


def bench_slice():
    coords, tris = grid_mesh(707, 4096.0)
    corners = coords[tris]
    lo, hi = corners[:, :, :2].min(axis=1), corners[:, :, :2].max(axis=1)
    slicer = om.TerrainSlicer(["terrain"], coords.ravel().tobytes(), [0, coords.size],
                              tris.ravel().tobytes(), [0, tris.size], "[{}]", "[null]")
    tiles = [(r, c, f"t{r}-{c}") for r in range(8) for c in range(8)]
    tiles_json = json.dumps([list(t) for t in tiles])
    solids_json = json.dumps([None] * len(tiles))
    ours = lambda: slicer.slice(tiles_json, solids_json, 512.0, 768.0, 512.0)
    ref_idx, ref_coords, _ = numpy_slice(coords, tris, lo, hi, tiles)
    got_idx, got_coords, _ = ours()
    assert len(got_coords) == len(ref_coords), "the peer keeps other triangles"
    compare(f"slice: {len(tris):,} triangles, 64 tiles", ours,
            {"numpy": lambda: numpy_slice(coords, tris, lo, hi, tiles)}, repeat=3, target=("numpy", 3.0))


def bench_sampler():
    if hooks is None:
        print("sampler: skipped (the hooks module is not built)")
        return
    coords, tris = grid_mesh(316, 3000.0, seed=2)  # 199,712 triangles
    rng = np.random.default_rng(3)
    pts = rng.uniform(-150.0, 3150.0, size=(1_000_000, 2))
    cbytes, ibytes, pbytes = coords.ravel().tobytes(), tris.ravel().tobytes(), pts.ravel().tobytes()

    def ours():
        return hooks.terrain_sample(cbytes, ibytes, pbytes)

    def peer():
        tri = Triangulation(coords[:, 0], coords[:, 1], tris.astype(np.int64))
        return LinearTriInterpolator(tri, coords[:, 2])(pts[:, 0], pts[:, 1])

    mine = np.frombuffer(ours()[0], dtype=np.float64)
    theirs = np.asarray(peer().filled(np.nan))
    ok = ~np.isnan(theirs)
    assert np.allclose(mine[ok], theirs[ok], atol=1e-6), "the peer answers other heights"
    compare(f"sampler: build + {len(pts):,} queries on {len(tris):,} triangles", ours,
            {"matplotlib": peer}, repeat=3, target=("matplotlib", 3.0))


def bench_drape():
    if hooks is None:
        print("drape: skipped (the hooks module is not built)")
        return
    coords, tris = grid_mesh(200, 3000.0, seed=4)
    rng = np.random.default_rng(5)
    vertices, triangles = [], []
    for _ in range(20_000):
        x, y = rng.uniform(0, 2950, 2)
        w, d, h = rng.uniform(5, 40, 3)
        z = rng.uniform(-30, 30)
        box = [x, y, z, x + w, y, z, x + w, y + d, z, x, y + d, z,
               x, y, z + h, x + w, y, z + h, x + w, y + d, z + h, x, y + d, z + h]
        vertices.append(np.array(box).tobytes())
        triangles.append(np.arange(36, dtype=np.uint32).__mod__(8).tobytes())
    cb, ib = coords.ravel().tobytes(), tris.ravel().tobytes()
    run = lambda: hooks.drape(vertices, triangles, b"", cb, ib, base_follows_terrain=True, rounds=20)
    n = os.cpu_count() or 1
    times = {}
    for threads in (1, n):
        hooks.limit_threads(threads)
        times[threads] = best_time(run, repeat=3)
    hooks.limit_threads(0)
    print("drape_solids: 20,000 solids on 80,000 triangles (20 rounds per call)")
    for threads, t in times.items():
        print(f"  {threads:3d} threads {t * 1e3 / 20:10.3f} ms   speed-up {times[1] / t:5.2f}x")


if __name__ == "__main__":
    bench_slice()
    bench_sampler()
    bench_drape()
