"""The surface writers and host buffers against what a Python user would write instead.

- `surface_render_buffers` of 10 M f64 cells (10,000 surfaces, 5 % NaN cells) against NumPy
  (`astype`, `isfinite`, `packbits`, `nanmin` / `nanmax`, and the frame records); target 2x;
- `surface_values_f64` of 10 M i16 cells with their validity bitmap against NumPy
  (`frombuffer`, `astype`, the division, `unpackbits`, `where`); target 1.5x;
- `encode_surface_archive` of the 2 M-cell JSON result of bench_surface_archive.py (20,000
  surfaces, cell areas, cell triangles on a quarter) against json + NumPy + struct writing the
  same schema 2 frame byte for byte (and the same with orjson); target 2x against json."""

import io
import json
import os
import sys
import zipfile

import numpy as np

import ombrival_core as om
from harness import compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from ombf import compact, frame, section  # noqa: E402

try:
    import orjson
    from bench_surface_archive import json_result, stored_zip
except ImportError:  # pragma: no cover - the benchmark says what it could not measure
    orjson = None


# ---- render buffers ----------------------------------------------------------------------------

def render_columns(cells=10_000_000, surfaces=10_000):
    rng = np.random.default_rng(5)
    per = cells // surfaces
    values = rng.uniform(-20, 400, cells)
    values[rng.random(cells) < 0.05] = np.nan
    origin = np.zeros((surfaces, 3))
    origin[:, 0] = np.arange(surfaces) * 3.0
    nu, nv = per // 10, 10
    # Two triangles over each grid, in cell units.
    outline = np.tile(np.array([0, 0, nu, 0, nu, nv, 0, 0, nu, nv, 0, nv], np.float32), surfaces)
    return dict(origin=origin.reshape(-1), u_axis=np.tile([1.0, 0, 0], surfaces),
                v_axis=np.tile([0, 0, 1.0], surfaces), grid_size=np.full(surfaces, 0.5),
                nu=np.full(surfaces, nu, np.uint32), nv=np.full(surfaces, nv, np.uint32),
                cell_offsets=(np.arange(surfaces + 1) * per).astype(np.uint32), values=values,
                outline=outline, outline_offsets=(np.arange(surfaces + 1) * 2).astype(np.uint32))


def peer_render(c):
    origin = c["origin"].reshape(-1, 3)
    anchor = origin[0]
    gs = c["grid_size"][:, None]
    frames = np.concatenate([origin - anchor, c["u_axis"].reshape(-1, 3) * gs,
                             c["v_axis"].reshape(-1, 3) * gs], axis=1).astype(np.float32)
    v = c["values"]
    valid = np.isfinite(v)
    out = v.astype(np.float32)
    out[~valid] = 0
    bits = np.packbits(valid, bitorder="little")
    return frames, out, bits, np.float32(np.nanmin(v)), np.float32(np.nanmax(v))


def bench_render():
    c = render_columns()
    ours = om.surface_render_buffers(**c)
    _, values, bits, lo, hi = peer_render(c)
    assert ours["values"].tobytes() == values.tobytes() and ours["validity"].tobytes() == bits.tobytes()
    assert ours["value_min"] == lo and ours["value_max"] == hi
    print("render buffers: 10 M f64 cells in 10,000 surfaces, 5 % NaN")
    compare("surface_render_buffers", lambda: om.surface_render_buffers(**c),
            {"numpy": lambda: peer_render(c)}, repeat=5, target=("numpy", 2.0))


# ---- value slices ------------------------------------------------------------------------------

def bench_values():
    cells = 10_000_000
    rng = np.random.default_rng(9)
    raw = rng.integers(-32768, 32767, cells, dtype=np.int16).tobytes()
    valid = np.packbits(rng.random(cells) > 0.05, bitorder="little").tobytes()

    def peer():
        x = np.frombuffer(raw, "<i2").astype(np.float64) / 100
        keep = np.unpackbits(np.frombuffer(valid, np.uint8), count=cells, bitorder="little").view(bool)
        return np.where(keep, x, np.nan).tobytes()

    assert om.surface_values_f64(raw, "i2", 100, valid, 0, cells) == peer()
    print("value slices: 10 M i16 cells, divisor 100, 5 % without a value")
    compare("surface_values_f64", lambda: om.surface_values_f64(raw, "i2", 100, valid, 0, cells),
            {"numpy": peer}, repeat=5, target=("numpy", 1.5))


# ---- schema 2 encoder --------------------------------------------------------------------------

def sorted_value(v):
    if isinstance(v, dict):
        return {k: sorted_value(v[k]) for k in sorted(v, key=lambda k: k.encode())}
    return v


def text_table(items):
    data = [t.encode() for t in items]
    ends = np.zeros(len(data) + 1, "<u4")
    np.cumsum([len(t) for t in data], out=ends[1:])
    return b"".join(data), ends


def peer_encode(archive, loads):
    """The schema 2 frame of a JSON result whose cells all hold values and areas, with cell
    triangles on some surfaces and no aggregates or warnings."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        doc = loads(z.read(z.namelist()[0]))
    surfaces = doc.pop("surfaces")
    ids, entries = list(surfaces), list(surfaces.values())
    values = np.concatenate([np.asarray(s["values"], np.float64) for s in entries])
    areas = np.concatenate([np.asarray(s["cell-area"], np.float64) for s in entries])
    areas = areas.astype(np.float32).astype(np.float64)
    counts = np.array([s["nu"] * s["nv"] for s in entries], np.int64)
    has_tris = np.array(["cell-tris" in s for s in entries])
    tris = [np.asarray(s["cell-tris"], np.float64) for s in entries if "cell-tris" in s]
    per_cell = np.repeat(np.where(has_tris, 9, 0), counts)
    tri_offsets = np.zeros(len(per_cell) + 1, "<u8")
    np.cumsum(per_cell, out=tri_offsets[1:])
    header = np.array([s["origin"] + s["u-axis"] + s["v-axis"] for s in entries], np.float64) + 0.0
    rows = np.array([[s["grid-size"], s["area"], s["mean"], s["peak"]] for s in entries], np.float64)
    dims = np.array([[s["nu"], s["nv"]] for s in entries], "<u4")
    flags = (1 | np.where(has_tris, 2, 0)).astype(np.uint8)
    id_bytes, id_ends = text_table(ids)
    valid = np.packbits(~np.isnan(values), bitorder="little")
    meta = {"schemaVersion": 2, "surfaceCount": len(ids), "aggregates": False, "buildingCount": 0,
            "warningCount": 0, "attributes": doc}
    sections = [section(1, 5, values), section(2, 1, valid.tobytes()), section(3, 5, areas),
                section(4, 1, np.packbits(~np.isnan(areas), bitorder="little").tobytes()),
                section(5, 6, tri_offsets), section(6, 5, np.concatenate([t.reshape(-1) for t in tris])),
                section(7, 1, np.packbits(per_cell > 0, bitorder="little").tobytes()),
                section(8, 1, id_bytes), section(9, 2, id_ends), section(10, 2, dims),
                section(11, 1, flags), section(12, 5, header), section(13, 5, rows),
                section(14, 1, b""), section(15, 2, np.zeros(1, "<u4")), section(16, 5, b""),
                section(17, 1, b""), section(18, 2, np.zeros(1, "<u4"))]
    return frame(4, compact(sorted_value(meta)), sections)


def bench_encode():
    if orjson is None:
        print("orjson is not installed: the schema 2 encoder comparison is skipped")
        return
    text = json_result()
    archive = stored_zip(text, "result.json")
    print(f"schema 2 encoder: JSON result {len(text) / 1e6:.1f} MB, 20,000 surfaces, 2 M cells")
    ours = om.encode_surface_archive(archive)
    assert ours == peer_encode(archive, json.loads) == peer_encode(archive, orjson.loads)
    compare("encode_surface_archive, JSON in a stored ZIP", lambda: om.encode_surface_archive(archive),
            {"json + numpy + struct": lambda: peer_encode(archive, json.loads),
             "orjson + numpy + struct": lambda: peer_encode(archive, orjson.loads)},
            repeat=3, target=("json + numpy + struct", 2.0))


if __name__ == "__main__":
    bench_render()
    bench_values()
    bench_encode()
