"""AreaGridMerger against the same work in Python: 64 gzip'd 512 x 512 f32 grid frames inflated
with gzip on 8 threads (and on 1) and their centre crops placed into a numpy canvas. The peer
trusts its input; the merger checks every archive, frame and grid. A directional_blend finish of
a 2304 x 2304 canvas is timed alone (no Python peer is kept here)."""

import gzip
import json
import os
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from result_frames import numeric_grid  # noqa: E402

import ombrival_core as om  # noqa: E402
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


def main():
    tiles = make_tiles(N)
    compare("push 64 gzip'd 512x512 f32 tiles from 8 threads, then finish",
            lambda: ours(tiles, 8),
            {"gzip + numpy crops": lambda: peer(tiles, 8), "bare zlib": lambda: bare_zlib(tiles, 8)},
            repeat=3, target=("gzip + numpy crops", 1.0))
    compare("the same from 1 thread", lambda: ours(tiles, 1),
            {"bare zlib": lambda: bare_zlib(tiles, 1)}, repeat=3, target=("bare zlib", 1 / 1.2))

    n, s = 512, 288
    blend_tiles = [((t // SIDE, t % SIDE), gzip.compress(numeric_grid(n, n, np.random.default_rng(t).random(n * n, dtype=np.float32)), 1)) for t in range(SIDE * SIDE)]

    def blend():
        m = om.AreaGridMerger(SIDE, SIDE, config(n, s), POLYGON, "directional_blend", 30.0)
        for (r, c), a in blend_tiles:
            m.push(r, c, a)
        return m.finish()

    compare("directional_blend of 64 tiles, 2304x2304 canvas (pushes included)", blend, {},
            repeat=1)


if __name__ == "__main__":
    main()
