"""grid_to_png against numpy or matplotlib colouring saved by Pillow, and against bare zlib on the
same filtered rows; legend_range trimmed against isfinite + numpy.percentile, exact (f8 and f4)
against numpy.nanmin + numpy.nanmax.

The grid_to_png calls pass no range, so both sides take the grid's finite minimum and maximum
(the peers with numpy.nanmin / nanmax over the whole grid, before sampling)."""

import io
import zlib

import numpy as np
from matplotlib import colormaps
from PIL import Image

import ombrival_core as om
from harness import best_time, compare

SIDE = 4096
MAGMA_R = colormaps["magma_r"]
LUT = MAGMA_R(np.arange(256), bytes=True)


def result_field(side, seed=1):
    """A smooth analysis field with sensor noise and a few no-data holes, like a merged grid."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side].astype(np.float32)
    field = 20 + 8 * np.sin(x / 97) * np.cos(y / 131) + rng.normal(0, 0.4, (side, side)).astype(np.float32)
    field[(x - side / 3) ** 2 + (y - side / 2) ** 2 < (side / 12) ** 2] = np.nan
    return field.astype("<f4")


def pillow_png(rgba):
    buf = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(buf, format="PNG", compress_level=1)
    return buf.getvalue()


def auto_range(grid):
    """What the host computes when it passes no range: the finite minimum and maximum."""
    return float(np.nanmin(grid)), float(np.nanmax(grid))


def numpy_lookup(grid, vmin=None, vmax=None):
    if vmin is None:
        vmin, vmax = auto_range(grid)
    t = np.clip((grid.astype(np.float64) - vmin) / (vmax - vmin), 0, 1)
    idx = np.minimum((np.nan_to_num(t) * 256).astype(np.int64), 255)
    rgba = LUT[idx]
    rgba[~np.isfinite(grid)] = 255
    return rgba


def matplotlib_lookup(grid, vmin=None, vmax=None):
    if vmin is None:
        vmin, vmax = auto_range(grid)
    rgba = MAGMA_R((grid - vmin) / (vmax - vmin), bytes=True)
    rgba[~np.isfinite(grid)] = 255
    return rgba


def sub_filtered_rows(rgba):
    """The PNG scanlines as our encoder writes them: filter byte 1, then each byte minus the
    byte four to its left."""
    h, w, _ = rgba.shape
    flat = rgba.reshape(h, 4 * w)
    out = np.empty((h, 1 + 4 * w), np.uint8)
    out[:, 0] = 1
    out[:, 1:5] = flat[:, :4]
    out[:, 5:] = flat[:, 4:] - flat[:, :-4]
    return out.tobytes()


def nearest_sample(grid, cap):
    h, w = grid.shape
    longest = max(w, h)
    ow, oh = (cap, max(1, (longest // 2 + h * cap) // longest)) if w >= h else (
        max(1, (longest // 2 + w * cap) // longest), cap)
    cols = (w * (2 * np.arange(ow) + 1)) // (2 * ow)
    rows = (h * (2 * np.arange(oh) + 1)) // (2 * oh)
    return grid[rows][:, cols]


def bench_png():
    grid = result_field(SIDE)
    data = grid.tobytes()
    ours = lambda: om.grid_to_png(data, SIDE, SIDE, max_long_axis_px=None)
    png = ours()
    rgba = np.asarray(Image.open(io.BytesIO(png)))
    filtered = sub_filtered_rows(rgba)
    peers = {
        "numpy + Pillow": lambda: pillow_png(numpy_lookup(grid)),
        "matplotlib + Pillow": lambda: pillow_png(matplotlib_lookup(grid)),
    }
    times = {name: best_time(fn, repeat=3) for name, fn in peers.items()}
    fastest = min(times, key=times.get)
    ratios = compare(f"grid_to_png {SIDE}x{SIDE} f32, uncapped ({len(png) / 1e6:.1f} MB PNG)", ours,
                     {fastest: peers[fastest], "zlib level 1, same rows": lambda: zlib.compress(filtered, 1)},
                     repeat=3, target=(fastest, 2.0))
    over = 1 / ratios["zlib level 1, same rows"]
    print(f"  our time / bare zlib time: {over:.3f} (target at most 1.25: {'met' if over <= 1.25 else 'MISSED'})")

    capped_peers = {
        "numpy + Pillow": lambda: pillow_png(numpy_lookup(nearest_sample(grid, 960), *auto_range(grid))),
        "matplotlib + Pillow": lambda: pillow_png(matplotlib_lookup(nearest_sample(grid, 960), *auto_range(grid))),
    }
    times = {name: best_time(fn, repeat=3) for name, fn in capped_peers.items()}
    fastest = min(times, key=times.get)
    compare(f"grid_to_png {SIDE}x{SIDE} f32, default cap 960 (peer samples the same cells)",
            lambda: om.grid_to_png(data, SIDE, SIDE), {fastest: capped_peers[fastest]},
            repeat=5, target=(fastest, 2.0))


def bench_legend():
    rng = np.random.default_rng(3)
    cells = rng.normal(20, 6, 1 << 24)
    cells[rng.random(cells.size) < 0.05] = np.nan
    data = cells.astype("<f8").tobytes()

    def peer():
        finite = cells[np.isfinite(cells)]
        return np.percentile(finite, [2, 98], method="linear")

    compare(f"legend_range trimmed, {cells.size / 1e6:.1f} M f8 cells",
            lambda: om.legend_range(data, "trimmed"), {"isfinite + numpy.percentile": peer},
            repeat=5, target=("isfinite + numpy.percentile", 3.0))
    # The peer's arrays sit on huge pages (NumPy asks for them); the bytes objects do not.
    for dtype in ("f8", "f4"):
        grid = cells.astype(f"<{dtype}")
        raw = grid.tobytes()
        compare(f"legend_range exact, {cells.size / 1e6:.1f} M {dtype} cells",
                lambda: om.legend_range(raw, "exact", dtype=dtype),
                {"numpy nanmin + nanmax": lambda: (np.nanmin(grid), np.nanmax(grid))},
                repeat=7, target=("numpy nanmin + nanmax", 1.0))


def main():
    bench_png()
    bench_legend()


if __name__ == "__main__":
    main()
