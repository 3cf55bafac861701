"""The schema-2 geometry table (test hooks): encode plus packaging against numpy `tobytes`,
struct, json, zipfile (level-1 deflate) and hashlib building the same upload; packaging alone
against bare level-1 deflate + CRC-32 + SHA-256; sensor quantisation against numpy."""

import hashlib
import io
import json
import struct
import sys
import zipfile
import zlib

import numpy as np

from harness import compare, load_hooks

MAGIC = b"OMBF\r\n\x1a\n"
ROLES = [(1, 4), (2, 2), (3, 4), (4, 1), (5, 6), (6, 6), (7, 1), (8, 2), (9, 1), (10, 2),
         (11, 1), (12, 2), (13, 1), (14, 2), (15, 6), (16, 1), (17, 1), (18, 2), (19, 1), (20, 2),
         (21, 2), (22, 5), (23, 1), (24, 9), (25, 9)]
WIDTH = {1: 1, 2: 4, 4: 4, 5: 8, 6: 8, 9: 2}
TAG = b"om/geometry-document/ombf/v1\0"


def align8(x):
    return (x + 7) // 8 * 8


def workload(meshes=50_000, vertices=1_000_000, sensors=300_000):
    """Building prisms as the site encoder writes them: a 10-vertex footprint at centimetre
    precision extruded to its height (20 vertices, 36 triangles, the same local index pattern
    in every mesh), and sensors on a 1.5 km site with unit normals."""
    rng = np.random.default_rng(11)
    k = vertices // meshes // 2
    centres = rng.uniform(-900, 900, size=(meshes, 1, 2))
    angles = np.linspace(0, 2 * np.pi, k, endpoint=False)
    radii = rng.uniform(4, 15, size=(meshes, k, 1))
    ring = np.round(centres + radii * np.stack([np.cos(angles), np.sin(angles)], 1), 2)
    heights = np.round(rng.uniform(3, 40, size=(meshes, 1, 1)), 1)
    bottom = np.concatenate([ring, np.zeros((meshes, k, 1))], 2)
    top = np.concatenate([ring, np.broadcast_to(heights, (meshes, k, 1))], 2)
    coordinates = np.concatenate([bottom, top], 1).astype("<f4").reshape(-1)
    tris = []
    for i in range(k):
        j = (i + 1) % k
        tris += [(i, j, k + i), (j, k + j, k + i)]
    for j in range(1, k - 1):
        tris += [(0, j + 1, j), (k, k + j, k + j + 1)]
    pattern = np.asarray(tris, "<u4").reshape(-1)
    indices = np.tile(pattern, meshes)
    mesh_rows = [(f"building-{i}", 6 * k, len(pattern), {"height": float(heights[i, 0, 0]), "kind": "residential"})
                 for i in range(meshes)]
    points = np.column_stack([rng.uniform(0, 1500, sensors), rng.uniform(0, 1500, sensors),
                              rng.uniform(0, 80, sensors)]).astype("<f8")
    normals = rng.normal(size=(sensors, 3)).astype("<f8")
    return coordinates, indices, mesh_rows, points, normals


def script(mesh_rows):
    ops = [["mesh_group", "geometries"]] + [["mesh", i, c, n, a] for i, c, n, a in mesh_rows]
    return json.dumps(ops)


# ---- the Python peer ----------------------------------------------------------------------------

def half_away(q):
    q = np.clip(q, 0.0, 65535.0)
    t = np.trunc(q)
    return np.minimum(t + (q - t >= 0.5), 65535).astype("<u2")


def quantise_numpy(points, normals):
    origin = points.min(axis=0)
    step = (points.max(axis=0) - origin) / 65535.0
    codes = half_away((points - origin) / step).reshape(-1)
    length = np.abs(normals).sum(axis=1)
    a, b = normals[:, 0] / length, normals[:, 1] / length
    fold = normals[:, 2] < 0
    sa, sb = np.where(a < 0, -1.0, 1.0), np.where(b < 0, -1.0, 1.0)
    a, b = np.where(fold, (1 - np.abs(b)) * sa, a), np.where(fold, (1 - np.abs(a)) * sb, b)
    n = np.stack([half_away((np.clip(a, -1, 1) * 0.5 + 0.5) * 65535.0),
                  half_away((np.clip(b, -1, 1) * 0.5 + 0.5) * 65535.0)], 1).reshape(-1)
    return origin.tolist(), step.tolist(), codes, n


def text_column(texts):
    data = [t.encode() for t in texts]
    ends = np.zeros(len(data) + 1, "<u4")
    np.cumsum([len(d) for d in data], out=ends[1:])
    return b"".join(data), ends.tobytes()


def python_frame(coordinates, indices, mesh_rows, points, normals):
    ids, attrs = text_column([r[0] for r in mesh_rows])
    attr_bytes, attr_ends = text_column([json.dumps(r[3], sort_keys=True, separators=(",", ":")) for r in mesh_rows])
    ce = np.zeros(len(mesh_rows) + 1, "<u8")
    np.cumsum([r[1] for r in mesh_rows], out=ce[1:])
    ie = np.zeros(len(mesh_rows) + 1, "<u8")
    np.cumsum([r[2] for r in mesh_rows], out=ie[1:])
    origin, step, codes, ncodes = quantise_numpy(points, normals)
    zero32, zero64 = bytes(4), bytes(8)
    data = {1: coordinates.tobytes(), 2: indices.tobytes(), 3: b"", 4: bytes(len(mesh_rows)),
            5: ce.tobytes(), 6: ie.tobytes(), 7: ids, 8: attrs, 9: attr_bytes, 10: attr_ends,
            11: b"", 12: zero32, 13: b"", 14: zero32, 15: zero64, 16: b"", 17: b"", 18: zero32,
            19: b"", 20: zero32, 21: b"", 22: b"", 23: b"", 24: codes.tobytes(), 25: ncodes.tobytes()}
    meta = json.dumps({"meshCount": len(mesh_rows), "meshGroups": ["geometries"], "schemaVersion": 2,
                       "sensors": {"count": len(points), "normals": True, "origin": origin, "step": step},
                       "sourceEntryCount": 0, "sourceGroups": []}, separators=(",", ":")).encode()
    p0 = align8(32 + 32 * 25 + len(meta))
    records, parts, pos = [], [], p0
    for role, dtype in ROLES:
        d = data[role]
        records.append(struct.pack("<HBBIQQQ", role, dtype, 0, 0, len(d) // WIDTH[dtype], pos, len(d)))
        parts += [d, bytes(align8(len(d)) - len(d))]
        pos += align8(len(d))
    header = MAGIC + struct.pack("<HHIIIQ", 1, 1, 0, len(meta), 25, pos)
    return b"".join([header, *records, meta, bytes(p0 - 32 - 32 * 25 - len(meta)), *parts])


def python_package(frame):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        info = zipfile.ZipInfo("geometry.ombf", (1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info._compresslevel = 1
        z.writestr(info, frame, compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
    archive = buf.getvalue()
    digest = hashlib.sha256(TAG + struct.pack("<Q", len(frame)) + frame).hexdigest()
    return archive, hashlib.sha256(archive).hexdigest(), digest


def bare_deflate(frame):
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    out = c.compress(frame) + c.flush()
    return out, zlib.crc32(frame), hashlib.sha256(frame).hexdigest()


def main():
    hooks = load_hooks()
    if hooks is None:
        print("the test hooks module is not built: run scripts/test.sh first")
        return 1
    coordinates, indices, mesh_rows, points, normals = workload()
    text = script(mesh_rows)
    c_bytes, i_bytes = coordinates.tobytes(), indices.tobytes()
    p_bytes, n_bytes = points.tobytes(), normals.tobytes()

    def ours():
        frame = hooks.geometry_table(text, c_bytes, i_bytes, sensor_points=p_bytes, sensor_normals=n_bytes)
        return hooks.package_geometry_artifact(frame)

    def peer():
        return python_package(python_frame(coordinates, indices, mesh_rows, points, normals))

    frame = hooks.geometry_table(text, c_bytes, i_bytes, sensor_points=p_bytes, sensor_normals=n_bytes)
    print(f"frame: {len(frame) / 2**20:.1f} MiB, 50,000 meshes, 1 M vertices, 300,000 sensors with normals")
    compare("encode + package", ours, {"numpy+json+zipfile": peer}, repeat=7,
            target=("numpy+json+zipfile", 1.3))
    compare("package alone", lambda: hooks.package_geometry_artifact(frame),
            {"deflate+crc+sha256": lambda: bare_deflate(frame)}, repeat=7,
            target=("deflate+crc+sha256", 1 / 1.15))
    compare("sensor quantisation, 300,000 points with normals",
            lambda: hooks.quantise_sensors(p_bytes, n_bytes),
            {"numpy": lambda: quantise_numpy(points, normals)}, repeat=5, target=("numpy", 2.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
