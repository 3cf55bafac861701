"""decode_surface_archive against what a Python user would write instead.

- a JSON surface result of about 60 MB (20,000 surfaces, 2 M cells with values and cell areas,
  cell triangles on a quarter of the surfaces) in a stored ZIP, against zipfile + orjson.loads +
  NumPy columns (values, cell areas as f32 widened, offsets, the triangle table); target 3x;
- a schema 2 f16 surfaces frame of 10 M cells without cell areas in a stored ZIP, against
  zipfile + NumPy making the same two f64 columns as bytes (values through frombuffer, astype,
  unpackbits and where; an all-NaN cell-area column); target 2x."""

import io
import os
import struct
import sys
import zipfile

import numpy as np

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from ombf import frame, section  # noqa: E402
from result_frames import bitmap, surface_table_sections  # noqa: E402

try:
    import orjson
except ImportError:  # pragma: no cover - the benchmark says what it could not measure
    orjson = None

LIMITS = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
              max_triangle_values=2**64 - 1)


def stored_zip(content, name):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(name, content)
    return buf.getvalue()


def json_result(surfaces=20_000, cells=100):
    rng = np.random.default_rng(7)
    values = np.round(rng.uniform(0, 400, (surfaces, cells)), 3)
    areas = np.round(rng.uniform(0.1, 1, (surfaces, cells)), 4)
    tris = np.round(rng.uniform(-50, 50, (surfaces // 4, cells, 9)), 3)
    out = {}
    for s in range(surfaces):
        entry = {"origin": [float(s), 0.0, 0.0], "u-axis": [1.0, 0.0, 0.0],
                 "v-axis": [0.0, 0.0, 1.0], "grid-size": 1.0, "nu": 10, "nv": cells // 10,
                 "area": 100.0, "mean": float(values[s].mean()), "peak": float(values[s].max()),
                 "values": values[s].tolist(), "cell-area": areas[s].tolist()}
        if s % 4 == 0:
            entry["cell-tris"] = tris[s // 4].tolist()
        out[f"b{s // 8}:s{s}"] = entry
    return orjson.dumps({"min-legend": 0, "max-legend": 400, "surfaces": out})


def peer_json(archive):
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        doc = orjson.loads(z.read(z.namelist()[0]))
    surfaces = list(doc.pop("surfaces").items())
    counts = np.array([s["nu"] * s["nv"] for _, s in surfaces], dtype=np.uint32)
    offsets = np.concatenate([[0], np.cumsum(counts)]).astype("<u4")
    values = np.concatenate([np.asarray(s["values"], dtype=np.float64) for _, s in surfaces])
    areas = np.concatenate([np.asarray(s["cell-area"], dtype=np.float64) for _, s in surfaces])
    areas = areas.astype(np.float32).astype(np.float64)
    tri_values, tri_counts = [], []
    for (_, s), n in zip(surfaces, counts):
        cells = s.get("cell-tris")
        if cells is None:
            tri_counts.append(np.zeros(n, dtype=np.int64))
            continue
        flat = np.asarray(cells, dtype=np.float64)
        tri_values.append(flat.reshape(-1))
        tri_counts.append(np.full(n, flat.shape[1], dtype=np.int64))
    tri_counts = np.concatenate(tri_counts)
    tri_offsets = np.concatenate([[0], np.cumsum(tri_counts)]).astype("<u4")
    return (values.tobytes(), offsets.tobytes(), areas.tobytes(),
            np.concatenate(tri_values).tobytes(), tri_offsets.tobytes(),
            (tri_counts > 0).astype(np.uint8).tobytes())


def bench_json():
    if orjson is None:
        print("orjson is not installed: the JSON comparison is skipped")
        return
    text = json_result()
    archive = stored_zip(text, "result.json")
    print(f"JSON result {len(text) / 1e6:.1f} MB, 20,000 surfaces, 2 M cells")
    ours = om.decode_surface_archive(archive, **LIMITS)
    peer = peer_json(archive)
    assert ours["values"] == peer[0] and ours["value_offsets"] == peer[1]
    assert ours["cell_area"] == peer[2] and ours["triangles"]["values"] == peer[3]
    assert ours["triangles"]["offsets"] == peer[4]
    compare("decode_surface_archive, JSON in a stored ZIP",
            lambda: om.decode_surface_archive(archive, **LIMITS),
            {"orjson + numpy": lambda: peer_json(archive)}, repeat=3,
            target=("orjson + numpy", 3.0))


def f16_frame(cells=10_000_000, surfaces=10_000):
    rng = np.random.default_rng(3)
    values = rng.uniform(0, 60, cells).astype(np.float16)
    valid = rng.random(cells) > 0.05
    values[~valid] = 0
    per = cells // surfaces
    table = [(f"s{i}", per // 10, 10, 0, [float(i), 0, 0, 1, 0, 0, 0, 0, 1], [0.5, 1.0, 2.0, 3.0])
             for i in range(surfaces)]
    meta = ('{"schemaVersion":2,"surfaceCount":%d,"aggregates":false,"buildingCount":0,'
            '"warningCount":0}' % surfaces)
    cell_sections = [section(1, 8, values.tobytes()), section(2, 1, bitmap(valid))]
    return frame(4, meta, cell_sections + surface_table_sections(table)), cells


def peer_frame(archive, cells):
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        doc = z.read(z.namelist()[0])
    _, _, _, mlen, n, _ = struct.unpack_from("<HHIIIQ", doc, 8)
    records = [struct.unpack_from("<HBBIQQQ", doc, 32 + 32 * i) for i in range(n)]
    at = {r[0]: r for r in records}
    values = np.frombuffer(doc, "<f2", at[1][4], at[1][5])
    bits = np.frombuffer(doc, np.uint8, at[2][4], at[2][5])
    valid = np.unpackbits(bits, bitorder="little")[:cells].astype(bool)
    out = np.where(valid, values.astype(np.float64), np.nan)
    return out.tobytes(), np.full(cells, np.nan).tobytes()


def bench_frame():
    content, cells = f16_frame()
    archive = stored_zip(content, "result.ombf")
    print(f"schema 2 f16 frame {len(content) / 1e6:.1f} MB, 10 M cells, no cell areas")
    ours = om.decode_surface_archive(archive, **LIMITS)
    peer = peer_frame(archive, cells)
    assert ours["values"] == peer[0]
    assert ours["cell_area"] == peer[1]
    compare("decode_surface_archive, schema 2 f16 frame in a stored ZIP",
            lambda: om.decode_surface_archive(archive, **LIMITS),
            {"zipfile + numpy": lambda: peer_frame(archive, cells)}, repeat=5,
            target=("zipfile + numpy", 2.0))


if __name__ == "__main__":
    bench_json()
    bench_frame()
