"""OMBF frames and schema-1 geometry documents built with struct and numpy alone: an oracle for
the kernel's frame layer that shares none of its code. Tests patch the bytes these build to make
each fault."""

import json
import math
import struct

import numpy as np

from float_layouts import float_layout

MAGIC = b"OMBF\r\n\x1a\n"
WIDTH = {1: 1, 2: 4, 3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 2}
NUMPY_DTYPE = {1: "<u1", 2: "<u4", 4: "<f4", 5: "<f8", 6: "<u8", 7: "<i2", 8: "<f2", 9: "<u2"}


def align8(x):
    return (x + 7) // 8 * 8


def section(role, dtype, values):
    """(role, dtype, count, data) from a list or array of values, or from raw bytes."""
    if isinstance(values, (bytes, bytearray)):
        return (role, dtype, len(values) // WIDTH[dtype], bytes(values))
    data = np.asarray(values, dtype=NUMPY_DTYPE[dtype]).tobytes()
    return (role, dtype, len(data) // WIDTH[dtype], data)


def frame(family, metadata, sections=(), version=1):
    """The canonical frame: header, records, metadata, zero padding, sections on 8-byte bounds."""
    m = metadata.encode() if isinstance(metadata, str) else bytes(metadata)
    n = len(sections)
    p0 = align8(32 + 32 * n + len(m))
    records, body, pos = b"", b"", p0
    for role, dtype, count, data in sections:
        records += struct.pack("<HBBIQQQ", role, dtype, 0, 0, count, pos, len(data))
        padded = data + bytes(align8(len(data)) - len(data))
        body += padded
        pos += len(padded)
    header = MAGIC + struct.pack("<HHIIIQ", version, family, 0, len(m), n, pos)
    out = header + records + m + bytes(p0 - 32 - 32 * n - len(m)) + body
    assert len(out) == pos
    return out


def record_offset(i):
    return 32 + 32 * i


def patch(buf, offset, fmt, *values):
    out = bytearray(buf)
    struct.pack_into(fmt, out, offset, *values)
    return bytes(out)


def with_total(buf, total=None):
    """The frame with its header's total length set to `total` (default: its own length)."""
    return patch(buf, 24, "<Q", len(buf) if total is None else total)


def geometry_frame(metadata, coordinates=(), indices=(), instances=None, instance_dtype=5):
    """A schema-1 geometry frame: f32 coordinates, u32 indices, and f32/f64 instance values."""
    text = metadata if isinstance(metadata, (str, bytes)) else json.dumps(metadata)
    sections = [section(1, 4, coordinates), section(2, 2, indices)]
    if instances is not None:
        sections.append(section(3, instance_dtype, instances))
    return frame(1, text, sections)


def float_text(x):
    """The canonical float layout: plain for 1e-5 <= |x| < 1e16 with ".0" on integral values,
    else d.ddde±X; non-finite values are null."""
    if not math.isfinite(x):
        return "null"
    return float_layout(x, exponent_plus=True)


def compact(value):
    """Compact JSON in document order, integers as integers, floats in the canonical layout."""
    if value is None or isinstance(value, bool):
        return json.dumps(value)
    if isinstance(value, int):
        # The reader keeps integers that fit 64 bits; any other integer literal is a double.
        return str(value) if -2**63 <= value < 2**64 else float_text(float(value))
    if isinstance(value, float):
        return float_text(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(v) for k, v in value.items()) + "}"
