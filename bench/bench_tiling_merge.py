"""The tile grid merges against what a Python user would write with numpy and scipy.

- `merge_tiles_smart`: 6 x 6 wind tiles of 512 cells every 384, against the same blend in numpy
  with scipy's FFT convolution and chamfer distance; on all threads and on one (the thread count
  needs the hooks module of the C++ test build: OMBRIVAL_TEST_HOOKS).
- `merge_tiles`: 8 x 8 such tiles (about 90 MB of JSON) against json + base64 + numpy slicing.
- `merge_tiles_directional`: the same document against a numpy argmax over the footprint.
"""

import base64
import json

import numpy as np

import ombrival_core as om
from harness import compare, load_hooks

N, S = 512, 384
M = (N - S) // 2
CONFIG = json.dumps({"inference_size_m": 512.0, "inference_size_cells": N,
                     "context_size_m": 512.0, "step_m": 384.0, "step_cells": S,
                     "cell_size_m": 1.0})
THETA = 225.0


def make_tiles(side):
    rng = np.random.default_rng(5)
    tiles = []
    for r in range(side):
        for c in range(side):
            values = (rng.random((N, N), dtype=np.float32) * 4).astype("<f4")
            values[rng.integers(0, N, 200), rng.integers(0, N, 200)] = np.nan
            tiles.append({"row": r, "col": c, "rows": N, "cols": N,
                          "data_bin": base64.b64encode(values.tobytes()).decode()})
    return json.dumps(tiles)


def weight_field(n, theta):
    phi = theta * 0.017453292519943295
    s, c = np.sin(phi), np.cos(phi)
    i, j = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float), indexing="ij")
    limits = []
    if abs(c) >= 1e-6:
        limits.append((n - (i + 0.5)) / c if c > 0 else -(i + 0.5) / c)
    if abs(s) >= 1e-6:
        limits.append((n - (j + 0.5)) / s if s > 0 else -(j + 0.5) / s)
    d = np.clip(np.minimum.reduce(limits), 0, 2 * n) if limits else np.zeros((n, n))
    z = (d - 0.3 * n) / 96.0
    sigma = np.where(z >= 0, 1 / (1 + np.exp(-np.abs(z))), np.exp(-np.abs(z)) / (1 + np.exp(-np.abs(z))))
    r = np.sqrt((j - 0.5 * n) ** 2 + (i - 0.5 * n) ** 2)
    return (0.99 * sigma + 0.01) * np.clip((240.0 - r) / 24.0, 0, 1)


def decode_tiles(text):
    return [(t["row"], t["col"],
             np.frombuffer(base64.b64decode(t["data_bin"]), "<f4").reshape(N, N).astype(float))
            for t in json.loads(text)]


def numpy_argmax(tiles, side, theta, n=N, s=S):
    """The reliability argmax over the footprint of `side` x `side` tiles given as
    (row, col, n x n f64 values): the mosaic, and the largest and smallest finite values."""
    fr = fc = side * s + n - s
    w = weight_field(n, theta)
    best_w = np.full((fr, fc), -np.inf)
    a = np.full((fr, fc), np.nan)
    hi = np.full((fr, fc), -np.inf)
    lo = np.full((fr, fc), np.inf)
    for row, col, v in sorted(tiles, key=lambda t: (t[0], t[1])):
        sl = np.s_[row * s:row * s + n, col * s:col * s + n]
        finite = np.isfinite(v)
        better = finite & (w > best_w[sl])
        best_w[sl] = np.where(better, w, best_w[sl])
        a[sl] = np.where(better, v, a[sl])
        hi[sl] = np.where(finite, np.maximum(hi[sl], v), hi[sl])
        lo[sl] = np.where(finite, np.minimum(lo[sl], v), lo[sl])
    return a, hi, lo


def numpy_directional(text, side):
    a, _, _ = numpy_argmax(decode_tiles(text), side, THETA)
    out = a[M:M + side * S, M:M + side * S].astype("<f4")
    return json.dumps({"rows": side * S, "cols": side * S,
                       "data_bin": base64.b64encode(out.tobytes()).decode()})


def numpy_blend(tiles, side, theta, n=N, s=S):
    """The directional blend of decoded tiles, cropped to the canvas, in f64."""
    from scipy.ndimage import distance_transform_cdt
    from scipy.signal import fftconvolve

    a, hi, lo = numpy_argmax(tiles, side, theta, n, s)
    phi = theta * 0.017453292519943295
    di, dj = np.meshgrid(np.arange(49.0) - 24, np.arange(49.0) - 24, indexing="ij")
    along = di * np.cos(phi) + dj * np.sin(phi)
    across = di * np.sin(phi) - dj * np.cos(phi)
    k = np.exp(-across ** 2 / 8 - (along + 6) ** 2 / 128)
    k /= k.sum()
    finite = np.isfinite(a)
    sv = fftconvolve(np.where(finite, a, 0.0), k, mode="same")
    sw = fftconvolve(finite.astype(float), k, mode="same")
    dist = distance_transform_cdt(finite, metric="taxicab")
    with np.errstate(invalid="ignore", divide="ignore"):
        b = np.where(sw > 1e-9, sv / np.maximum(sw, 1e-9), np.nan)
        alpha = np.clip((dist - 3) / 3, 0, 1) * np.clip(2 * (hi - lo), 0, 1)
        out = np.where(finite, np.where(np.isfinite(b), a * (1 - alpha) + b * alpha, a), np.nan)
    m = (n - s) // 2
    return out[m:m + side * s, m:m + side * s]


def numpy_smart(text, side):
    out = numpy_blend(decode_tiles(text), side, THETA).astype("<f4")
    return json.dumps({"rows": side * S, "cols": side * S,
                       "data_bin": base64.b64encode(out.tobytes()).decode()})


def numpy_centre_crop(text, side):
    canvas = np.full((side * S, side * S), np.nan, dtype="<f4")
    for t in json.loads(text):
        v = np.frombuffer(base64.b64decode(t["data_bin"]), "<f4").reshape(N, N)
        crop = v[M:M + S, M:M + S]
        dst = canvas[t["row"] * S:(t["row"] + 1) * S, t["col"] * S:(t["col"] + 1) * S]
        np.copyto(dst, crop, where=~np.isnan(crop))
    return json.dumps({"rows": side * S, "cols": side * S,
                       "data_bin": base64.b64encode(canvas.tobytes()).decode()})


def check_close(ours, peer):
    a = np.frombuffer(base64.b64decode(json.loads(ours)["data_bin"]), "<f4")
    b = np.frombuffer(base64.b64decode(json.loads(peer)["data_bin"]), "<f4")
    assert np.array_equal(np.isnan(a), np.isnan(b))
    ok = ~np.isnan(a)
    assert np.allclose(a[ok], b[ok], rtol=1e-5, atol=1e-6)


def main():
    six = make_tiles(6)
    check_close(om.merge_tiles_smart(six, 6, 6, CONFIG, THETA), numpy_smart(six, 6))
    compare("merge_tiles_smart, 6 x 6 tiles, N=512, S=384, all threads",
            lambda: om.merge_tiles_smart(six, 6, 6, CONFIG, THETA),
            {"numpy + scipy": lambda: numpy_smart(six, 6)}, repeat=3,
            target=("numpy + scipy", 5.0))
    hooks = load_hooks()
    if hooks is None:
        print("merge_tiles_smart on one thread: skipped (set OMBRIVAL_TEST_HOOKS)")
    else:
        hooks.limit_threads(1)
        try:
            compare("merge_tiles_smart, 6 x 6 tiles, one thread",
                    lambda: om.merge_tiles_smart(six, 6, 6, CONFIG, THETA),
                    {"numpy + scipy": lambda: numpy_smart(six, 6)}, repeat=3)
        finally:
            hooks.limit_threads(0)

    eight = make_tiles(8)
    print(f"(8 x 8 tiles: {len(eight) / 1e6:.1f} MB of JSON)")
    assert om.merge_tiles(eight, 8, 8, CONFIG) == numpy_centre_crop(eight, 8).replace(" ", "")
    compare("merge_tiles, 8 x 8 tiles, N=512, S=384",
            lambda: om.merge_tiles(eight, 8, 8, CONFIG),
            {"json + base64 + numpy": lambda: numpy_centre_crop(eight, 8)},
            target=("json + base64 + numpy", 3.5))
    check_close(om.merge_tiles_directional(eight, 8, 8, CONFIG, THETA),
                numpy_directional(eight, 8))
    compare("merge_tiles_directional, 8 x 8 tiles",
            lambda: om.merge_tiles_directional(eight, 8, 8, CONFIG, THETA),
            {"numpy argmax": lambda: numpy_directional(eight, 8)},
            target=("numpy argmax", 3.0))


if __name__ == "__main__":
    main()
