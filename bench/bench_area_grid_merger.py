"""AreaGridMerger against the same work in Python.

- 64 gzip'd 512 x 512 f32 grid frames inflated with gzip on 8 threads (and on 1) and their centre
  crops placed into a numpy canvas. The peer trusts its input; the merger checks every archive,
  frame and grid, and its time includes `finish` (clip, value range, result bytes).
- A "directional_blend" finish of 64 held tiles (2304 x 2304 canvas) against the same blend in
  numpy with scipy's FFT convolution and chamfer distance (bench_tiling_merge.numpy_blend), both
  starting from tiles already decoded in memory; the outputs are checked to agree first.
"""

import gzip
import json
import math
import os
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

# NumPy's BLAS threads spin between calls and would compete with the 8 pushing threads (neither
# side calls BLAS).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from result_frames import numeric_grid  # noqa: E402

import ombrival_core as om  # noqa: E402
from bench_tiling_merge import numpy_blend  # noqa: E402
from harness import compare  # noqa: E402

N, S, SIDE = 512, 384, 8
POLYGON = json.dumps({"type": "Polygon",
                      "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]]]})


def config(n, s):
    return json.dumps({"inference_size_m": n, "inference_size_cells": n, "context_size_m": n,
                       "step_m": s, "step_cells": s, "cell_size_m": 1.0})


def make_tiles(n):
    rng = np.random.default_rng(1)
    out = []
    for t in range(SIDE * SIDE):
        values = rng.random(n * n, dtype=np.float32)
        out.append(((t // SIDE, t % SIDE), gzip.compress(numeric_grid(n, n, values), 6)))
    return out


def ours(tiles, threads):
    m = om.AreaGridMerger(SIDE, SIDE, config(N, S), POLYGON)
    if threads == 1:
        for (r, c), a in tiles:
            m.push(r, c, a)
    else:
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda t: m.push(t[0][0], t[0][1], t[1]), tiles))
    return m.finish()


def peer(tiles, threads):
    canvas = np.full((SIDE * S, SIDE * S), np.nan, np.float32)
    mg = (N - S) // 2

    def place(t):
        (r, c), a = t
        raw = gzip.decompress(a)
        v = np.frombuffer(raw[-(N * N * 4 + 8 * ((N * N + 63) // 64)):][:N * N * 4], "<f4")
        canvas[r * S:(r + 1) * S, c * S:(c + 1) * S] = v.reshape(N, N)[mg:mg + S, mg:mg + S]

    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(place, tiles))
    return canvas


def bare_zlib(tiles, threads):
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(lambda t: zlib.decompress(t[1], 31), tiles))


BLEND_N, BLEND_S, THETA = 512, 288, 30.0


def blend_tiles():
    """64 tiles of values in [0, 4) with a few holes, as gzip'd frames and as decoded arrays."""
    archives, decoded = [], []
    for t in range(SIDE * SIDE):
        rng = np.random.default_rng(t)
        values = rng.random(BLEND_N * BLEND_N, dtype=np.float32) * 4
        valid = np.ones(BLEND_N * BLEND_N, bool)
        valid[rng.integers(0, BLEND_N * BLEND_N, 500)] = False
        values[~valid] = 0
        archives.append(((t // SIDE, t % SIDE),
                         gzip.compress(numeric_grid(BLEND_N, BLEND_N, values, list(valid)), 1)))
        grid = np.where(valid, values, np.nan).astype(np.float64).reshape(BLEND_N, BLEND_N)
        decoded.append((t // SIDE, t % SIDE, grid))
    return archives, decoded


def held_merger(archives):
    m = om.AreaGridMerger(SIDE, SIDE, config(BLEND_N, BLEND_S), POLYGON, "directional_blend", THETA)
    for (r, c), a in archives:
        assert m.push(r, c, a) is None
    return m


def peer_blend(decoded):
    # The polygon covers the whole canvas, so the peer's clip is nothing.
    out = numpy_blend(decoded, SIDE, THETA, BLEND_N, BLEND_S).astype("<f4")
    return {"min_legend": float(np.nanmin(out)), "max_legend": float(np.nanmax(out)),
            "values": out.tobytes()}


def blend_bench(repeat=3):
    archives, decoded = blend_tiles()
    ours = held_merger(archives).finish()
    peer = peer_blend(decoded)
    a = np.frombuffer(ours["values"], "<f4")
    b = np.frombuffer(peer["values"], "<f4")
    assert ours["values_dtype"] == "f4" and a.size == (SIDE * BLEND_S) ** 2
    assert np.array_equal(np.isnan(a), np.isnan(b))
    ok = ~np.isnan(a)
    assert np.allclose(a[ok], b[ok], rtol=1e-5, atol=1e-6)
    assert math.isclose(ours["min_legend"], peer["min_legend"], rel_tol=1e-6, abs_tol=1e-6)
    assert math.isclose(ours["max_legend"], peer["max_legend"], rel_tol=1e-6, abs_tol=1e-6)
    # finish consumes its merger: one held run per timed call (and the warm-up), pushed untimed.
    held = [held_merger(archives) for _ in range(repeat + 1)]
    compare("directional_blend finish of 64 held 512x512 tiles, 2304x2304 canvas",
            lambda: held.pop().finish(), {"numpy + scipy": lambda: peer_blend(decoded)},
            repeat=repeat, target=("numpy + scipy", 3.0))


def push_bench():
    # Its own function, so that the tiles are gone before the blend bench builds its own.
    tiles = make_tiles(N)
    compare("push 64 gzip'd 512x512 f32 tiles from 8 threads, then finish",
            lambda: ours(tiles, 8),
            {"gzip + numpy crops": lambda: peer(tiles, 8), "bare zlib": lambda: bare_zlib(tiles, 8)},
            repeat=5, target=("gzip + numpy crops", 1.0))
    compare("the same from 1 thread", lambda: ours(tiles, 1),
            {"bare zlib": lambda: bare_zlib(tiles, 1)}, repeat=3, target=("bare zlib", 1 / 1.2))


def main():
    push_bench()
    blend_bench()


if __name__ == "__main__":
    main()
