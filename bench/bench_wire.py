"""The raw mesh wire: coordinate blobs against numpy + base64, and the base64 decoder's throughput.

The blob functions build host objects (a list of 3 million floats, or read one), which costs the
same for any implementation; coordinates of real meshes repeat (shared vertices, grid rows), so
both random values and a terrain-like grid are measured. The decode throughput needs the test
hooks module of the C++ test build (scripts/test.sh builds it); pass its folder in
OMBRIVAL_TEST_HOOKS.
"""

import base64

import numpy as np

import ombrival_core as om
from harness import compare, load_hooks

N = 3_000_000


def random_coordinates():
    return ((np.random.default_rng(1).random(N) - 0.5) * 1000).tolist()


def grid_coordinates():
    side = 1000  # 1000 x 1000 vertices: x repeats along rows, y along columns, z varies
    x, y = np.meshgrid(np.arange(side) * 2.0, np.arange(side) * 2.0)
    z = np.random.default_rng(2).random((side, side)) * 40
    return np.stack([x, y, z], -1).reshape(-1).tolist()


def bench_blobs(name, coords):
    compare(f"pack_coordinates, {len(coords):,} floats ({name})",
            lambda: om.pack_coordinates(coords),
            {"numpy + b64encode": lambda: base64.b64encode(np.asarray(coords, "<f4").tobytes())},
            target=("numpy + b64encode", 1.5))
    text = om.pack_coordinates(coords)
    assert text == base64.b64encode(np.asarray(coords, "<f4").tobytes()).decode()
    compare(f"unpack_coordinates, {len(coords):,} floats ({name})",
            lambda: om.unpack_coordinates(text),
            {"b64decode + numpy": lambda: np.frombuffer(base64.b64decode(text), "<f4").tolist()},
            target=("b64decode + numpy", 1.5))


def bench_decode_throughput():
    hooks = load_hooks()
    if hooks is None:
        print("base64 decode throughput: skipped (build the C++ tests for the hooks module)")
        return

    data = np.random.default_rng(3).integers(0, 256, 75_000_000, dtype=np.uint8).tobytes()
    text = base64.b64encode(data)  # 100 MB of base64
    assert hooks.decode_bin_blob(text, "raw") == data
    # The decoder with its output allocation, without copying the result into a host object.
    decode = lambda: hooks.decode_bin_blob(text, "raw", length_only=True)  # noqa: E731
    ratios = compare(f"base64 decode of {len(text) / 1e6:.0f} MB", decode,
                     {"binascii (b64decode)": lambda: base64.b64decode(text)}, repeat=5)
    from harness import best_time
    seconds = best_time(decode)
    rate = len(text) / seconds / 1e9
    print(f"  throughput {rate:.2f} GB/s; target: at least 1 GB/s: {'met' if rate >= 1 else 'MISSED'}")
    bench_decode_paths(hooks, text)
    return ratios


def bench_decode_paths(hooks, text):
    """Each decode loop alone, into a buffer kept between calls, in GB/s of base64 text: the
    whole text sliced over the pool, the whole text on one thread, and 1 MiB (in cache) on one
    thread. The portable loop is the reference the vector loops are measured against."""
    from harness import best_time
    small = text[:1 << 20]
    print("base64 decode loops alone (GB/s of text: pool / one thread / 1 MiB in cache)")
    for path in ("portable", "sse4.1", "avx2"):
        try:
            hooks.base64_decode(small, path)
        except RuntimeError:
            print(f"  {path:9s} not run by this processor")
            continue
        pool = len(text) / best_time(lambda: hooks.base64_decode(text, path)) / 1e9
        one = len(text) / best_time(lambda: hooks.base64_decode(text, path, one_thread=True)) / 1e9
        hot = len(small) / best_time(lambda: hooks.base64_decode(small, path, one_thread=True),
                                     repeat=50) / 1e9
        print(f"  {path:9s} {pool:6.2f} / {one:6.2f} / {hot:6.2f}")


if __name__ == "__main__":
    bench_blobs("random values", random_coordinates())
    bench_blobs("terrain grid", grid_coordinates())
    bench_decode_throughput()
