"""Schema-2 geometry frames written with struct, numpy and json alone, from the column rules
as the layout states them: an oracle for the kernel's table writer and reader that shares none
of its code."""

import struct

import numpy as np

from ombf import compact, frame

ROLES = [(1, 4), (2, 2), (3, 4), (4, 1), (5, 6), (6, 6), (7, 1), (8, 2), (9, 1), (10, 2),
         (11, 1), (12, 2), (13, 1), (14, 2), (15, 6), (16, 1), (17, 1), (18, 2), (19, 1), (20, 2),
         (21, 2), (22, 5), (23, 1), (24, 9), (25, 9)]
NUMPY = {1: "<u1", 2: "<u4", 4: "<f4", 5: "<f8", 6: "<u8", 9: "<u2"}
WIDTH = {1: 1, 2: 4, 4: 4, 5: 8, 6: 8, 9: 2}
OFFSET_ROLES = (5, 6, 8, 10, 12, 14, 15, 18, 20)
MESH_GROUPS = ["geometries", "context-geometry", "ground-geometry", "vegetation", "barriers",
               "openings", "spatialVolumes", "sensor-surfaces"]
DEPTH = {"Point": 0, "MultiPoint": 1, "LineString": 1, "Polygon": 2, "MultiLineString": 2,
         "MultiPolygon": 3}
TWO53 = 2 ** 53


def sorted_value(v):
    """The value with every object's members in ascending key bytes."""
    if isinstance(v, dict):
        return {k: sorted_value(v[k]) for k in sorted(v, key=lambda k: k.encode())}
    if isinstance(v, list):
        return [sorted_value(x) for x in v]
    return v


def canonical(v):
    return compact(sorted_value(v))


def empty_sections():
    return {role: (np.zeros(1, NUMPY[dtype]) if role in OFFSET_ROLES else np.zeros(0, NUMPY[dtype]))
            for role, dtype in ROLES}


def v2_frame(metadata, sections, dtypes=None):
    """The frame of a metadata text (or dict) and a role -> values (or bytes) map."""
    text = metadata if isinstance(metadata, (str, bytes)) else canonical(metadata)
    out = []
    for role, dtype in ROLES:
        dtype = (dtypes or {}).get(role, dtype)
        v = sections[role]
        data = bytes(v) if isinstance(v, (bytes, bytearray)) else np.asarray(v, NUMPY.get(dtype, "<u4")).tobytes()
        width = {1: 1, 2: 4, 4: 4, 5: 8, 6: 8, 9: 2}[dtype]
        out.append((role, dtype, len(data) // width, data))
    return frame(1, text, out)


def text_column(texts):
    data = b"".join(t if isinstance(t, bytes) else t.encode() for t in texts)
    ends = np.cumsum([0] + [len(t if isinstance(t, bytes) else t.encode()) for t in texts])
    return data, ends.astype("<u4")


# ---- source columns ------------------------------------------------------------------------

def _encode(v, depth, whole, out):
    if not isinstance(v, list):
        return False
    out[0].append(len(v))
    for e in v:
        if depth == 0:
            if isinstance(e, bool) or not isinstance(e, (int, float)):
                return False
            if isinstance(e, int):
                if abs(e) > TWO53:
                    return False
                out[1].append(float(e))
                out[2].append(1)
            else:
                out[1].append(e)
                out[2].append(1 if whole and e.is_integer() and abs(e) < TWO53 else 0)
        elif not _encode(e, depth - 1, whole, out):
            return False
    return True


def split_feature(v, whole, cols):
    """The rest of a feature (encoded coordinates null), appending to cols = (structure, values,
    flags); members walked in ascending key bytes."""
    if isinstance(v, list):
        return [split_feature(e, whole, cols) for e in v]
    if not isinstance(v, dict):
        return v
    depth = DEPTH.get(v.get("type")) if isinstance(v.get("type"), str) and "coordinates" in v else None
    out = {}
    for k in sorted(v, key=lambda k: k.encode()):
        if k == "coordinates" and depth is not None:
            scratch = ([], [], [])
            if _encode(v[k], depth, whole, scratch):
                cols[0].extend([1] + scratch[0])
                cols[1].extend(scratch[1])
                cols[2].extend(scratch[2])
                out[k] = None
            else:
                cols[0].append(0)
                out[k] = v[k]
        else:
            out[k] = split_feature(v[k], whole, cols)
    return out


def bitmap(flags):
    out = bytearray((len(flags) + 7) // 8)
    for i, f in enumerate(flags):
        out[i // 8] |= f << (i % 8)
    return bytes(out)


# ---- sensors --------------------------------------------------------------------------------

def half_away(q):
    q = np.clip(q, 0.0, 65535.0)
    t = np.trunc(q)
    return np.minimum(t + (q - t >= 0.5), 65535).astype("<u2")


def quantise_points(points):
    p = np.asarray(points, "<f8").reshape(-1, 3)
    if len(p) == 0:
        return [0.0] * 3, [0.0] * 3, np.zeros(0, "<u2")
    origin = p.min(axis=0)
    step = (p.max(axis=0) - origin) / 65535.0
    codes = np.zeros(p.shape, "<u2")
    for k in range(3):
        if step[k] > 0:
            codes[:, k] = half_away((p[:, k] - origin[k]) / step[k])
    return [float(x) for x in origin], [float(x) for x in step], codes.reshape(-1)


def sign(v):
    return np.where(v < 0, -1.0, 1.0)


def quantise_normals(normals):
    n = np.asarray(normals, "<f8").reshape(-1, 3)
    length = np.abs(n[:, 0]) + np.abs(n[:, 1]) + np.abs(n[:, 2])
    a, b = n[:, 0] / length, n[:, 1] / length
    fold = n[:, 2] < 0
    fa, fb = (1.0 - np.abs(b)) * sign(a), (1.0 - np.abs(a)) * sign(b)
    a, b = np.where(fold, fa, a), np.where(fold, fb, b)
    a, b = np.clip(a, -1, 1), np.clip(b, -1, 1)
    return np.stack([half_away((a * 0.5 + 0.5) * 65535.0), half_away((b * 0.5 + 0.5) * 65535.0)], 1).reshape(-1)


def decode_points(codes, origin, step):
    c = np.asarray(codes, "<u2").reshape(-1, 3).astype("<f8")
    return c * np.asarray(step) + np.asarray(origin)


def decode_normals(codes):
    c = np.asarray(codes, "<u2").reshape(-1, 2).astype("<f8")
    a, b = 2.0 * c[:, 0] / 65535.0 - 1.0, 2.0 * c[:, 1] / 65535.0 - 1.0
    z = 1.0 - np.abs(a) - np.abs(b)
    fold = z < 0
    fa, fb = (1.0 - np.abs(b)) * sign(a), (1.0 - np.abs(a)) * sign(b)
    a, b = np.where(fold, fa, a), np.where(fold, fb, b)
    length = np.sqrt(a * a + b * b + z * z)
    return np.stack([a / length, b / length, z / length], 1)


# ---- whole documents -----------------------------------------------------------------------

def document_frame(meshes=(), groups=None, instances=None, sources=(), source_groups=None,
                   sensors=None, whole=False, coordinates=None, indices=None, tuples=None):
    """A schema-2 frame from a description:
    meshes: (group, id, coordinate value count, index value count, attributes dict) in order;
    instances: (registry version, [(template, [ids])]); sources: (group, key, feature);
    sensors: (points, normals or None). Returns (frame bytes, metadata dict)."""
    groups = groups if groups is not None else list(dict.fromkeys(m[0] for m in meshes))
    source_groups = source_groups if source_groups is not None else list(dict.fromkeys(s[0] for s in sources))
    s = empty_sections()
    s[1] = np.zeros(sum(m[2] for m in meshes), "<f4") if coordinates is None else coordinates
    s[2] = np.zeros(sum(m[3] for m in meshes), "<u4") if indices is None else indices
    s[4] = [groups.index(m[0]) for m in meshes]
    s[5] = np.cumsum([0] + [m[2] for m in meshes])
    s[6] = np.cumsum([0] + [m[3] for m in meshes])
    s[7], s[8] = text_column([m[1] for m in meshes])
    s[9], s[10] = text_column([canonical(m[4]) if m[4] else "" for m in meshes])
    meta = {"meshCount": len(meshes), "meshGroups": groups, "schemaVersion": 2,
            "sourceEntryCount": len(sources), "sourceGroups": source_groups}
    if instances is not None:
        version, templates = instances
        ids = [i for _, group in templates for i in group]
        s[11], s[12] = text_column(ids)
        s[13], s[14] = text_column([t for t, _ in templates])
        s[15] = np.cumsum([0] + [len(g) for _, g in templates])
        s[3] = np.zeros(4 * len(ids), "<f4") if tuples is None else tuples
        meta["instances"] = {"instanceCount": len(ids), "registryVersion": version,
                             "templateCount": len(templates)}
    cols = ([], [], [])
    s[16] = [source_groups.index(g) for g, _, _ in sources]
    s[17], s[18] = text_column([k for _, k, _ in sources])
    s[19], s[20] = text_column([canonical(split_feature(f, whole, cols)) for _, _, f in sources])
    s[21], s[22], s[23] = np.asarray(cols[0], "<u4"), np.asarray(cols[1], "<f8"), bitmap(cols[2])
    if sensors is not None:
        points, normals = sensors
        origin, step, codes = quantise_points(points)
        s[24] = codes
        if normals is not None:
            s[25] = quantise_normals(normals)
        meta["sensors"] = {"count": len(codes) // 3, "normals": normals is not None,
                           "origin": origin, "step": step}
    return v2_frame(meta, s), meta


def read_sections(buf):
    """role -> (dtype, count, bytes) of a frame, read with struct."""
    n = struct.unpack_from("<I", buf, 20)[0]
    out = {}
    for i in range(n):
        role, dtype, _, _, count, offset, length = struct.unpack_from("<HBBIQQQ", buf, 32 + 32 * i)
        out[role] = (dtype, count, buf[offset:offset + length])
    return out


def metadata_of(buf):
    m = struct.unpack_from("<I", buf, 16)[0]
    n = struct.unpack_from("<I", buf, 20)[0]
    return buf[32 + 32 * n:32 + 32 * n + m].decode()
