"""Result frames of every family written with struct and numpy alone (on top of ombf.frame), so
the decoder's checks meet bytes that share none of its code."""

import json
import struct

import numpy as np

from ombf import frame, section

WIDE = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_sections=2**32 - 1,
            max_elements_per_section=2**64 - 1, max_metadata_depth=64, max_cells=2**64 - 1,
            max_triangle_values=2**64 - 1)


def text(meta):
    return meta if isinstance(meta, str) else json.dumps(meta, separators=(",", ":"))


def bitmap(valid):
    """LSB-first validity bytes from a list of booleans."""
    bits = np.asarray(valid, dtype=bool)
    return np.packbits(bits, bitorder="little").tobytes() if len(bits) else b""


def values_pair(values, valid, dtype=4):
    """Role 1 values (missing cells written as zero) and role 2 bitmap."""
    return [section(1, dtype, values), section(2, 1, bitmap(valid))]


def grid_meta(rows, cols, **extra):
    return {"schemaVersion": 1, "shape": [rows, cols], "root": "object", **extra}


def numeric_grid(rows, cols, values=None, valid=None, dtype=4, extra_sections=(), **meta):
    n = rows * cols
    values = [float(i) for i in range(n)] if values is None else values
    valid = [True] * n if valid is None else valid
    return frame(2, text(grid_meta(rows, cols, **meta)),
                 values_pair(values, valid, dtype) + list(extra_sections))


def categorical_grid(rows, cols, codes, valid, dictionary, **meta):
    m = {"schemaVersion": 1, "shape": [rows, cols], "root": "object", "dictionary": dictionary,
         **meta}
    return frame(3, text(m), [section(1, 2, codes), section(2, 1, bitmap(valid))])


def vector(values, valid, dtype=4, **meta):
    m = {"schemaVersion": 1, "length": len(valid), "root": "object", **meta}
    return frame(5, text(m), values_pair(values, valid, dtype))


def surface_entry(sid, nu, nv, start, area=False, tris=False, **attributes):
    e = {"id": sid, "shape": [nu, nv], "start": start, "hasCellArea": area, "hasCellTris": tris}
    if attributes:
        e["attributes"] = attributes
    return e


def surfaces_v1(frames, sections=None, **meta):
    """Schema 1; without `sections`, all-valid f32 values 0, 1, 2, ... for every cell."""
    m = {"schemaVersion": 1, "frames": frames, **meta}
    if sections is None:
        n = sum(f["shape"][0] * f["shape"][1] for f in frames if isinstance(f, dict))
        sections = values_pair([float(i) for i in range(n)], [True] * n)
    return frame(4, text(m), sections)


def string_table(texts):
    """(bytes, u32 end offsets) of a text table."""
    data = b"".join(t.encode() for t in texts)
    ends, at = [0], 0
    for t in texts:
        at += len(t.encode())
        ends.append(at)
    return data, ends


def surface_table_sections(surfaces, buildings=(), warnings=()):
    """Roles 8 to 18 from (id, nu, nv, flag, placement9, row4) tuples, (id, area, mean, peak)
    building tuples and warning texts."""
    ids, id_ends = string_table([s[0] for s in surfaces])
    b_ids, b_ends = string_table([b[0] for b in buildings])
    w_bytes, w_ends = string_table(list(warnings))
    return [
        section(8, 1, ids), section(9, 2, id_ends),
        section(10, 2, [v for s in surfaces for v in (s[1], s[2])]),
        section(11, 1, [s[3] for s in surfaces]),
        section(12, 5, [v for s in surfaces for v in s[4]]),
        section(13, 5, [v for s in surfaces for v in s[5]]),
        section(14, 1, b_ids), section(15, 2, b_ends),
        section(16, 5, [v for b in buildings for v in b[1:]]),
        section(17, 1, w_bytes), section(18, 2, w_ends),
    ]


def surfaces_v2(surfaces, buildings=(), warnings=(), aggregates=None, cell_sections=None,
                **meta):
    cells = sum(s[1] * s[2] for s in surfaces)
    m = {"schemaVersion": 2, "surfaceCount": len(surfaces),
         "aggregates": bool(buildings) if aggregates is None else aggregates,
         "buildingCount": len(buildings), "warningCount": len(warnings), **meta}
    if cell_sections is None:
        cell_sections = values_pair([float(i) for i in range(cells)], [True] * cells)
    return frame(4, text(m), cell_sections + surface_table_sections(surfaces, buildings, warnings))


def f32_bits(*words):
    """f32 lanes from raw u32 bit patterns."""
    return struct.pack(f"<{len(words)}I", *words)
