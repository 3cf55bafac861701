"""geometry_document_json against the same checks and output in Python (struct, numpy, json),
and parse_frame on frames of 1 MiB to 1 GiB: its time must not grow with the section bytes."""

import json
import struct
import sys

import numpy as np

import ombrival_core as om
from harness import best_time, compare, load_hooks

MAGIC = b"OMBF\r\n\x1a\n"
WIDTH = {1: 1, 2: 4, 3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 2}
KNOWN_GROUPS = {"geometries", "context-geometry", "ground-geometry", "vegetation", "barriers",
                "openings", "spatialVolumes", "sensor-surfaces"}


def align8(x):
    return (x + 7) // 8 * 8


def build_frame(metadata: bytes, sections):
    n = len(sections)
    p0 = align8(32 + 32 * n + len(metadata))
    records, parts, pos = [], [], p0
    for role, dtype, data in sections:
        records.append(struct.pack("<HBBIQQQ", role, dtype, 0, 0, len(data) // WIDTH[dtype], pos, len(data)))
        parts += [data, bytes(align8(len(data)) - len(data))]
        pos += align8(len(data))
    header = MAGIC + struct.pack("<HHIIIQ", 1, 1, 0, len(metadata), n, pos)
    return b"".join([header, *records, metadata, bytes(p0 - 32 - 32 * n - len(metadata)), *parts])


def geometry_document(meshes=20_000, vertices=1_000_000, triangles=2_000_000):
    rng = np.random.default_rng(7)
    v_per, t_per = vertices // meshes, triangles // meshes
    coordinates = rng.uniform(-5000, 5000, size=vertices * 3).astype("<f4")
    indices = rng.integers(0, v_per, size=triangles * 3, dtype=np.uint32).astype("<u4")
    # Every mesh has the same shape, so mesh i holds the i-th stretch of both sections whichever
    # group it falls in; a quarter go to the context group, which follows the main one.
    names = ["geometries"] * (meshes - meshes // 4) + ["context-geometry"] * (meshes // 4)
    ordered = [{"name": n, "meshes": []} for n in ("geometries", "context-geometry")]
    for i, name in enumerate(names):
        ordered[name != "geometries"]["meshes"].append({
            "id": f"building-{i}", "coordinateStart": i * v_per * 3, "coordinateCount": v_per * 3,
            "indexStart": i * t_per * 3, "indexCount": t_per * 3,
            "attributes": {"height": round(3 + (i % 97) * 0.25, 2), "levels": i % 12, "kind": "residential",
                           "source": {"osm": i * 7, "confidence": 0.875}}})
    metadata = json.dumps({"schemaVersion": 1, "groups": ordered}, separators=(",", ":")).encode()
    return build_frame(metadata, [(1, 4, coordinates.tobytes()), (2, 2, indices.tobytes())])


# ---- the Python peer: the same frame checks, document checks and output ----------------------

class Refused(ValueError):
    pass


def strict_pairs(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise Refused("duplicate metadata key")
        seen.add(k)
    return dict(pairs)


def parse_frame_py(buf, max_total=1 << 30, max_elements=1 << 30, max_meta=1 << 26, max_sections=25):
    if len(buf) < 32:
        raise Refused("frame is truncated")
    if buf[:8] != MAGIC:
        raise Refused("input is not an OMBF frame")
    version, family, flags, m, n, total = struct.unpack_from("<HHIIIQ", buf, 8)
    if version != 1 or not 1 <= family <= 7 or flags or total != len(buf):
        raise Refused("header")
    if len(buf) > max_total or m > max_meta or n > max_sections:
        raise Refused("limit")
    p0 = align8(32 + 32 * n + m)
    if p0 > len(buf) or any(buf[32 + 32 * n + m:p0]):
        raise Refused("layout")
    sections, prev, pos = [], 0, p0
    for i in range(n):
        role, dtype, r1, r2, count, offset, length = struct.unpack_from("<HBBIQQQ", buf, 32 + 32 * i)
        if role <= prev or dtype not in WIDTH or r1 or r2 or count > max_elements:
            raise Refused("record")
        if length != count * WIDTH[dtype] or offset != pos or align8(offset + length) > len(buf):
            raise Refused("layout")
        if any(buf[offset + length:align8(offset + length)]):
            raise Refused("padding")
        sections.append((role, dtype, count, offset, length))
        prev, pos = role, align8(offset + length)
    if pos != len(buf):
        raise Refused("layout")
    metadata = json.loads(buf[32 + 32 * n:32 + 32 * n + m], object_pairs_hook=strict_pairs)
    if not isinstance(metadata, dict):
        raise Refused("not an object")
    return family, metadata, sections


def require(cond, message):
    if not cond:
        raise Refused(message)


def is_u64(v):
    return type(v) is int and 0 <= v < 2**64


def view_py(buf):
    family, meta, sections = parse_frame_py(buf)
    require(family == 1, "expected the geometry family")
    require(len(sections) in (2, 3), "unknown geometry section")
    require(set(meta) <= {"schemaVersion", "groups", "instances", "sources", "sourceOrder"}, "unknown field")
    require(meta.get("schemaVersion") == 1, "schemaVersion")
    (_, cd, cn, co, cl), (_, idt, inn, io, il) = sections[:2]
    require(cd == 4 and idt == 2, "dtype")
    coords = np.frombuffer(buf, dtype="<f4", count=cn, offset=co)
    require(bool(np.all(np.abs(coords) < 100000.0)), "coordinate is not finite tile-local f32")
    indices = np.frombuffer(buf, dtype="<u4", count=inn, offset=io)
    names, c, i = set(), 0, 0
    starts, counts, limits = [], [], []
    for g in meta["groups"]:
        require(set(g) == {"name", "meshes"}, "group fields")
        require(g["name"] in KNOWN_GROUPS and g["name"] not in names, "unknown or duplicate mesh group")
        names.add(g["name"])
        ids = set()
        for m in g["meshes"]:
            require(set(m) - {"attributes"} == {"id", "coordinateStart", "coordinateCount", "indexStart", "indexCount"},
                    "mesh fields")
            require(type(m["id"]) is str and m["id"] not in ids, "duplicate mesh id")
            ids.add(m["id"])
            attrs = m.get("attributes", {})
            require(isinstance(attrs, dict), "attributes")
            require(not any(k.startswith(("coordinates", "indices")) for k in attrs), "reserved")
            cs, cc, xs, xc = m["coordinateStart"], m["coordinateCount"], m["indexStart"], m["indexCount"]
            require(all(is_u64(v) for v in (cs, cc, xs, xc)), "u64")
            require(cs == c and cc % 3 == 0 and cs + cc <= cn, "partition")
            require(xs == i and xc % 3 == 0 and xs + xc <= inn, "partition")
            c, i = cs + cc, xs + xc
            starts.append(xs)
            counts.append(xc)
            limits.append(cc // 3)
    require(c == cn and i == inn, "mesh spans do not cover their complete sections")
    bound = np.repeat(np.asarray(limits, dtype=np.int64), np.asarray(counts, dtype=np.int64))
    require(bool(np.all(indices < bound)), "mesh index is outside its local vertex buffer")
    out = {"schemaVersion": 1, "groups": [
        {"name": g["name"], "meshes": [
            {k: m[k] for k in ("id", "coordinateStart", "coordinateCount", "indexStart", "indexCount")}
            | ({"attributes": m["attributes"]} if m.get("attributes") else {}) for m in g["meshes"]]}
        for g in meta["groups"]]}
    return json.dumps({"metadata": out, "sensors": None}, separators=(",", ":"), ensure_ascii=False)


def bench_view():
    buf = geometry_document()
    ours, peer = om.geometry_document_json(buf), view_py(buf)
    assert json.loads(ours) == json.loads(peer)
    compare(f"geometry_document_json: 20,000 meshes with attributes, 1 M vertices, 2 M triangles "
            f"({len(buf) / 2**20:.0f} MiB frame)",
            lambda: om.geometry_document_json(buf), {"struct + numpy + json": lambda: view_py(buf)},
            repeat=5, target=("struct + numpy + json", 3.0))


def parse_time(hooks, buf, limits):
    assert hooks.parse_frame(buf, **limits)[0] == 2
    return best_time(lambda: hooks.parse_frame(buf, **limits), repeat=7, number=50)


def bench_parse_frame(hooks):
    limits = dict(max_total_bytes=1 << 30, max_elements_per_section=1 << 30, max_metadata_bytes=1 << 26,
                  max_sections=25, max_metadata_depth=64)
    metadata = json.dumps({"schemaVersion": 1, "note": "x" * 200}).encode()
    print("parse_frame (test hooks), 24 sections, time against the frame size")
    times = {}
    for size in (1 << 20, 1 << 26, 1 << 30):
        head = align8(32 + 32 * 24 + len(metadata))
        per = (size - head) // 24 // 8 * 8
        parts = [MAGIC + struct.pack("<HHIIIQ", 1, 2, 0, len(metadata), 24, head + 24 * per)]
        for i in range(24):
            parts.append(struct.pack("<HBBIQQQ", i + 1, 1, 0, 0, per, head + i * per, per))
        parts += [metadata, bytes(head - 32 - 32 * 24 - len(metadata)), bytes(24 * per)]
        buf = b"".join(parts)
        del parts
        times[size] = parse_time(hooks, buf, limits)
        print(f"  {len(buf) / 2**20:8.0f} MiB   {times[size] * 1e6:9.2f} us")
        del buf
    growth = times[1 << 30] / times[1 << 20]
    print(f"  1 GiB / 1 MiB time: {growth:.2f} (target: no growth with the section bytes, at most 2: "
          f"{'met' if growth <= 2 else 'MISSED'})")


def main():
    bench_view()
    hooks = load_hooks()
    if hooks is None:
        print("parse_frame: the test hooks module is not built; skipped", file=sys.stderr)
        return
    bench_parse_frame(hooks)


if __name__ == "__main__":
    main()
