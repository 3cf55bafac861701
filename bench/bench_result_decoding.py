"""Result decoding against what a Python user would write instead.

- `decode_result_archive` of a 64 MiB frame inside ZIP and GZIP, against zipfile / gzip and bare
  zlib.decompressobj(-15) over the same DEFLATE stream;
- a 4096 x 4096 numeric JSON grid: `decode_result_archive` (stored ZIP) and `decode_grid_response`
  against numpy.asarray(orjson.loads(...)); `decode_grid_document` against orjson.loads."""

import gzip
import io
import zipfile
import zlib

import numpy as np

import ombrival_core as om
from harness import compare

try:
    import orjson
except ImportError:  # pragma: no cover - the benchmark says what it could not measure
    orjson = None


def frame_bytes(size):
    """A frame-like payload: the magic, then a smooth float32 field with noise in its low bits."""
    n = (size - 8) // 4
    x = np.linspace(0, 60, n, dtype=np.float64)
    field = (np.sin(x) * 40 + 20).astype(np.float32)
    field = np.round(field, 2).astype(np.float32)
    return b"OMBF\r\n\x1a\n" + field.tobytes()


def zip_of(content, method):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        z.writestr("result.ombf" if content[:4] == b"OMBF" else "result.json", content)
    return buf.getvalue()


def bench_archives():
    content = frame_bytes(64 << 20)
    stream = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw = stream.compress(content) + stream.flush()
    archive_zip = zip_of(content, zipfile.ZIP_DEFLATED)
    archive_gz = gzip.compress(content, compresslevel=6)
    print(f"64 MiB frame; DEFLATE stream {len(raw) / 2**20:.1f} MiB")
    assert om.decode_result_archive(archive_zip)["document"] == content

    def bare():
        return zlib.decompressobj(-15).decompress(raw)

    compare("decode_result_archive, ZIP (64 MiB frame)",
            lambda: om.decode_result_archive(archive_zip),
            {"zipfile": lambda: zipfile.ZipFile(io.BytesIO(archive_zip)).read("result.ombf"),
             "zlib -15 (bare)": bare},
            repeat=5, target=("zipfile", 1.0))
    print("  also required: at most 1.25x the bare inflate (ratio against it >= 0.8)")
    compare("decode_result_archive, GZIP (64 MiB frame)",
            lambda: om.decode_result_archive(archive_gz),
            {"gzip": lambda: gzip.decompress(archive_gz), "zlib -15 (bare)": bare},
            repeat=5, target=("gzip", 1.0))


def grid_text(rows, cols):
    rng = np.random.default_rng(7)
    pool = []
    for _ in range(256):
        values = np.round(rng.normal(20, 8, cols), 2)
        pool.append("[" + ",".join(f"{v:.2f}" for v in values) + "]")
    picks = rng.integers(0, len(pool), rows)
    return '{"output":[' + ",".join(pool[i] for i in picks) + "]}"


def bench_json_grid():
    if orjson is None:
        print("orjson is not installed: JSON grid benchmarks skipped")
        return
    text = grid_text(4096, 4096)
    data = text.encode()
    stored = zip_of(data, zipfile.ZIP_STORED)
    print(f"4096 x 4096 numeric JSON grid: {len(data) / 2**20:.0f} MiB of text")

    def peer_bytes():
        return np.asarray(orjson.loads(data)["output"], dtype=np.float64)

    def peer_str():
        return np.asarray(orjson.loads(text)["output"], dtype=np.float32)

    check = om.decode_result_archive(stored)
    assert check["shape"] == [4096, 4096]
    np.testing.assert_array_equal(np.frombuffer(check["data"], "<f8").reshape(4096, 4096), peer_bytes())
    compare("decode_result_archive, stored ZIP of the grid",
            lambda: om.decode_result_archive(stored),
            {"numpy.asarray(orjson.loads)": peer_bytes}, repeat=3, target=("numpy.asarray(orjson.loads)", 3.0))
    compare("decode_grid_response of the grid",
            lambda: om.decode_grid_response(text),
            {"numpy.asarray(orjson.loads)": peer_str}, repeat=3, target=("numpy.asarray(orjson.loads)", 3.0))
    compare("decode_grid_document of the grid",
            lambda: om.decode_grid_document(data),
            {"orjson.loads": lambda: orjson.loads(data)}, repeat=3, target=("orjson.loads", 2.0))


if __name__ == "__main__":
    bench_archives()
    bench_json_grid()
