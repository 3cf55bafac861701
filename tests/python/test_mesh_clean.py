"""Mesh cleaning as the host sees it: clean_mesh and clean_meshes."""

import math
import struct
from collections import Counter

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import ombrival_core as om

REPORT_KEYS = ["vertices_welded", "degenerate_faces_removed", "duplicate_faces_removed",
               "faces_flipped", "closed_components", "open_components", "non_manifold_edges"]
CODE = {"f32": "<f4", "f64": "<f8"}


def pack(points, faces, dtype="f32"):
    coords = np.asarray(points, dtype=CODE[dtype]).reshape(-1).tobytes()
    return coords, np.asarray(faces, dtype="<u4").reshape(-1).tobytes()


def unpack(coords, indices, dtype="f32"):
    return (np.frombuffer(coords, dtype=CODE[dtype]).reshape(-1, 3),
            np.frombuffer(indices, dtype="<u4").reshape(-1, 3))


def report(**counts):
    return {key: counts.get(key, 0) for key in REPORT_KEYS}


def reversed_faces(faces):
    return [(a, c, b) for a, b, c in faces]


CUBE_POINTS = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
CUBE = [(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
        (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)]  # outward
SQUARE_POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)]


def moebius(n=8):
    points = []
    for i in range(n):
        u = 2 * math.pi * i / n
        for t in (-0.5, 0.5):
            points.append(((1 + t * math.cos(u / 2)) * math.cos(u),
                           (1 + t * math.cos(u / 2)) * math.sin(u), t * math.sin(u / 2)))
    faces = []
    for i in range(n):
        a, b = 2 * i, 2 * i + 1
        if i + 1 < n:
            c, d = 2 * i + 2, 2 * i + 3
        else:  # the half twist joins the strip's end to its start the other way round
            c, d = 1, 0
        faces += [(a, c, b), (b, c, d)]
    return points, faces


# (id, points, faces, expected report, expected faces or None for "the input faces", same objects)
CASES = [
    ("empty", [], [], report(), None, True),
    ("outward cube", CUBE_POINTS, CUBE, report(closed_components=1), None, True),
    ("inward cube", CUBE_POINTS, reversed_faces(CUBE),
     report(faces_flipped=12, closed_components=1), CUBE, False),
    ("one open triangle", SQUARE_POINTS, [(0, 1, 2)], report(open_components=1), None, True),
    ("same cyclic order is a duplicate", SQUARE_POINTS, [(0, 1, 2), (1, 2, 0)],
     report(duplicate_faces_removed=1, open_components=1), [(0, 1, 2)], False),
    ("opposite windings both stay", SQUARE_POINTS, [(0, 1, 2), (0, 2, 1)],
     report(closed_components=1), None, True),
    ("collinear triangle", [(0, 0, 0), (1, 1, 1), (2, 2, 2)], [(0, 1, 2)],
     report(degenerate_faces_removed=1), [], False),
    ("almost collinear triangle is kept", [(0, 0, 0), (1, 1, 1), (2, 2, 2.000001)], [(0, 1, 2)],
     report(open_components=1), None, True),
    ("repeated corner beside a clean cube", CUBE_POINTS, CUBE + [(5, 5, 7)],
     report(degenerate_faces_removed=1, closed_components=1), CUBE, False),
    ("degenerate twice counts twice", SQUARE_POINTS, [(1, 1, 2), (1, 1, 2), (0, 1, 2)],
     report(degenerate_faces_removed=2, open_components=1), [(0, 1, 2)], False),
    # Two triangles across an edge, wound against each other: the larger authored area wins.
    ("larger neighbour keeps its winding", [(0, 0, 0), (1, 0, 0), (0, 1, 0), (3, 3, 0)],
     [(0, 1, 2), (1, 2, 3)], report(faces_flipped=1, open_components=1), [(0, 2, 1), (1, 2, 3)], False),
    ("equal areas keep the seed's winding", SQUARE_POINTS, [(0, 1, 2), (1, 2, 3)],
     report(faces_flipped=1, open_components=1), [(0, 1, 2), (1, 3, 2)], False),
    ("three faces on one edge", [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, -1, 0.5), (0, 0, 1)],
     [(0, 1, 2), (0, 1, 3), (1, 0, 4)], report(open_components=3, non_manifold_edges=1), None, True),
    # The doubled triangle, reversed, adopts its square's winding, becomes an exact duplicate of
    # its twin and goes; the cube closes again.
    ("reversed copy of a cube face", CUBE_POINTS, CUBE + [(0, 3, 1)],
     report(duplicate_faces_removed=1, closed_components=1), CUBE, False),
]


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("name, points, faces, want, want_faces, same", CASES, ids=[c[0] for c in CASES])
def test_clean_mesh_cases(name, points, faces, want, want_faces, same, dtype):
    coords, indices = pack(points, faces, dtype)
    c, i, r = om.clean_mesh(coords, indices, dtype)
    assert r == want and list(r) == REPORT_KEYS
    assert (c is coords and i is indices) == same
    assert c == coords
    expect = faces if want_faces is None else want_faces
    assert i == np.asarray(expect, dtype="<u4").reshape(-1).tobytes()


def test_moebius_strip_counts_open():
    c, i, r = om.clean_mesh(*pack(*moebius()))
    assert (r["open_components"], r["closed_components"], r["non_manifold_edges"]) == (1, 0, 0)
    assert sorted(map(sorted, unpack(c, i)[1].tolist())) == sorted(map(sorted, moebius()[1]))


def test_flange_adopts_the_box_face_it_continues():
    # A triangle in the plane of the cube's top, across the top's edge x = 1.
    points = CUBE_POINTS + [(2, 0.5, 1)]
    top = [t for t in CUBE if all(CUBE_POINTS[v][2] == 1 for v in t)]
    (h, m), = [(t[k], t[(k + 1) % 3]) for t in top for k in range(3)
               if CUBE_POINTS[t[k]][0] == 1 and CUBE_POINTS[t[(k + 1) % 3]][0] == 1]
    for flange, flipped in [((m, h, 8), False), ((h, m, 8), True)]:
        c, i, r = om.clean_mesh(*pack(points, CUBE + [flange]))
        assert r == report(faces_flipped=int(flipped), closed_components=1, open_components=1,
                           non_manifold_edges=1)
        assert unpack(c, i)[1][-1].tolist() == list(reversed_faces([flange])[0] if flipped else flange)


def test_vertices_without_faces_are_welded():
    coords, indices = pack([(1, 2, 3), (1, 2, 3)], [])
    c, i, r = om.clean_mesh(coords, indices)
    assert r == report(vertices_welded=1)
    assert c == coords[:12] and i == b""  # (the host shares one empty bytes object)


def test_weld_keeps_the_first_occurrence_and_remaps():
    a, b, c_ = (0.0, 0.0, -0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)
    points = [a, b, (0.0, 0.0, 0.0), c_, b]  # -0.0 and +0.0 weld; (A, B, A, C, B) -> (A, B, C)
    coords, indices = pack(points, [(2, 4, 3)], "f64")
    c, i, r = om.clean_mesh(coords, indices, "f64")
    assert r == report(vertices_welded=2, open_components=1)
    assert c == struct.pack("<9d", 0.0, 0.0, -0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0)
    assert i == struct.pack("<3I", 0, 1, 2)


def test_points_one_bit_apart_do_not_weld():
    x = struct.unpack("<f", struct.pack("<I", 0x3F800001))[0]
    coords, indices = pack([(1.0, 0, 0), (x, 0, 0)], [])
    assert om.clean_mesh(coords, indices)[2] == report()


def test_bytes_subclass_comes_back_as_itself():
    class Blob(bytes):
        pass
    coords, indices = pack(CUBE_POINTS, CUBE)
    coords, indices = Blob(coords), Blob(indices)
    c, i, _ = om.clean_mesh(coords, indices)
    assert c is coords and i is indices


def test_f32_and_f64_decide_alike():
    rng = np.random.default_rng(7)
    points = rng.integers(-4, 5, size=(60, 3)).astype(np.float32) / 4  # exact in both types
    faces = rng.integers(0, 60, size=(200, 3))
    c32, i32, r32 = om.clean_mesh(*pack(points, faces, "f32"), "f32")
    c64, i64, r64 = om.clean_mesh(*pack(points, faces, "f64"), "f64")
    assert r32 == r64 and i32 == i64
    assert np.array_equal(np.frombuffer(c32, "<f4"), np.frombuffer(c64, "<f8"))


NAN = struct.pack("<f", math.nan)


@pytest.mark.parametrize("args, exc, text", [
    ((bytearray(12), b""), TypeError, "argument 'coordinates': 'bytearray' object cannot be converted to 'PyBytes'"),
    ((b"", memoryview(b"")), TypeError, "argument 'indices': 'memoryview' object cannot be converted to 'PyBytes'"),
    ((b"", b"", b"f32"), TypeError, "argument 'dtype': 'bytes' object cannot be converted to 'str'"),
    ((b"",), TypeError, "clean_mesh() missing 1 required positional argument: 'indices'"),
    # Each row also carries every later fault: the first in the order of the checks is reported.
    ((b"\0" * 10, b"\0" * 5, "f16"), ValueError, "indices must be whole little-endian u32 values"),
    ((b"\0" * 10, b"\0" * 8, "f16"), ValueError, "indices must be whole triangles (a multiple of 3)"),
    ((b"\0" * 10, b"", "F32"), ValueError, 'dtype must be "f32" or "f64", got "F32"'),
    ((b"", b"", "float32"), ValueError, 'dtype must be "f32" or "f64", got "float32"'),
    ((b"", b"", 'f"\n'), ValueError, 'dtype must be "f32" or "f64", got "f\\"\\n"'),
    ((b"\0" * 10, struct.pack("<3I", 9, 0, 0)), ValueError,
     "coordinates must be whole little-endian triples of 4-byte values, got 10 bytes"),
    ((b"\0" * 12, struct.pack("<3I", 9, 0, 0), "f64"), ValueError,
     "coordinates must be whole little-endian triples of 8-byte values, got 12 bytes"),
    ((NAN * 15, struct.pack("<6I", 0, 1, 2, 0, 1, 7)), ValueError, "index 7 out of range for 5 vertices"),
    ((b"\0" * 36 + NAN + b"\0" * 8, struct.pack("<3I", 0, 1, 2)), ValueError,
     "vertex 3 has a non-finite coordinate"),
    ((struct.pack("<6f", 0, 0, 0, math.inf, 0, 0), b""), ValueError, "vertex 1 has a non-finite coordinate"),
])
def test_clean_mesh_refusals(args, exc, text):
    with pytest.raises(exc) as e:
        om.clean_mesh(*args)
    assert str(e.value) == text


def test_keywords_and_signature():
    coords, indices = pack(CUBE_POINTS, CUBE, "f64")
    assert om.clean_mesh(indices=indices, coordinates=coords, dtype="f64")[2]["closed_components"] == 1
    assert om.clean_mesh.__text_signature__ == '(coordinates, indices, dtype="f32")'
    assert om.clean_mesh.__doc__.startswith(
        "Clean ONE mesh: weld bit-identical positions, drop degenerate and exact duplicate triangles, "
        "make the winding consistent (the authored majority wins), and turn closed components outward.")
    assert om.clean_meshes.__text_signature__ == (
        '(coordinates, vert_offsets, indices, face_offsets, dtype="f32")')
    names = om.__all__
    assert names.index("clean_meshes") == names.index("clean_mesh") + 1


# ---- clean_meshes ----------------------------------------------------------------------------

def u32(*values):
    return struct.pack(f"<{len(values)}I", *values)


def pack_batch(meshes, dtype="f32"):
    coords, faces, vert, face = [], [], [0], [0]
    for points, tris in meshes:
        coords.append(np.asarray(points, dtype=CODE[dtype]).reshape(-1))
        faces.append(np.asarray(tris, dtype="<u4").reshape(-1))
        vert.append(vert[-1] + len(points))
        face.append(face[-1] + len(tris))
    cat = lambda parts, code: np.concatenate([p.astype(code) for p in parts]).tobytes() if parts else b""
    return cat(coords, CODE[dtype]), u32(*vert), cat(faces, "<u4"), u32(*face)


def batch_by_single_cleaning(meshes, dtype="f32"):
    """The batch as clean_mesh cleans each entity on its own: the reference of clean_meshes."""
    out = []
    for points, tris in meshes:
        c, i, r = om.clean_mesh(*pack(points, tris, dtype), dtype)
        p, f = unpack(c, i, dtype)
        out.append((p, f, r))
    coords, vert, faces, face = pack_batch([(p, f) for p, f, _ in out], dtype)
    return coords, vert, faces, face, [r for _, _, r in out]


def test_clean_meshes_empty_batch():
    assert om.clean_meshes(b"", u32(0), b"", u32(0)) == (b"", u32(0), b"", u32(0), [])


def test_clean_meshes_joins_entities_in_order():
    cube_points_dup = CUBE_POINTS + [CUBE_POINTS[0]]
    meshes = [(cube_points_dup, reversed_faces(CUBE)),  # welds nothing used, flips 12
              ([], []),                                 # empty entity
              (SQUARE_POINTS, [(0, 1, 2), (1, 2, 0)])]
    args = pack_batch(meshes)
    out = om.clean_meshes(*args)
    assert out == batch_by_single_cleaning(meshes)
    assert struct.unpack("<4I", out[1]) == (0, 8, 8, 12)  # the weld in entity 0 shifts the rest
    assert out[4][0] == report(vertices_welded=1, faces_flipped=12, closed_components=1)
    assert out[4][1] == report()


def test_clean_batch_comes_back_as_new_objects():
    args = pack_batch([(CUBE_POINTS, CUBE)], "f64")
    out = om.clean_meshes(*args, dtype="f64")
    assert out[:4] == args and all(a is not b for a, b in zip(out, args))


@pytest.mark.parametrize("args, text", [
    ((b"", b"", b"", b""), "invalid batch offsets: vertex offsets must start at 0, not decrease, and end at 0"),
    ((b"", u32(0, 0), b"", u32(0, 0, 0)), "invalid batch offsets: vertex and face offsets must have the same length"),
    ((b"\0" * 24, u32(0, 1), b"", u32(0, 0)),
     "invalid batch offsets: vertex offsets must start at 0, not decrease, and end at 2"),
    ((b"\0" * 24, u32(0, 2, 1, 2), b"", u32(0, 0, 0, 0)),
     "invalid batch offsets: vertex offsets must start at 0, not decrease, and end at 2"),
    ((b"\0" * 24, u32(1, 2), b"", u32(0, 0)),
     "invalid batch offsets: vertex offsets must start at 0, not decrease, and end at 2"),
    ((b"\0" * 24, u32(0, 2), u32(0, 1, 1), u32(0, 2)),
     "invalid batch offsets: face offsets must start at 0, not decrease, and end at 1"),
    # Corners are local to their entity: 2 is valid in the packed buffer but not in entity 1.
    ((b"\0" * 48, u32(0, 2, 4), u32(0, 1, 1, 0, 1, 2), u32(0, 1, 2)), "index 2 out of range for 2 vertices"),
    ((b"\0" * 10, b"\0" * 3, b"\0" * 5, b"\0" * 7, "f16"), "vert_offsets must be whole little-endian u32 values"),
    ((b"\0" * 10, b"", b"\0" * 5, b"\0" * 7, "f16"), "face_offsets must be whole little-endian u32 values"),
    ((b"\0" * 10, b"", b"\0" * 5, b"", "f16"), "indices must be whole little-endian u32 values"),
    ((b"\0" * 10, b"", b"\0" * 4, b"", "f16"), "indices must be whole triangles (a multiple of 3)"),
    ((b"\0" * 10, b"", b"", b"", "f16"), 'dtype must be "f32" or "f64", got "f16"'),
    ((b"\0" * 10, b"", b"", b""), "coordinates must be whole little-endian triples of 4-byte values, got 10 bytes"),
])
def test_clean_meshes_refusals(args, text):
    with pytest.raises(ValueError) as e:
        om.clean_meshes(*args)
    assert str(e.value) == text


def test_clean_meshes_argument_types():
    with pytest.raises(TypeError) as e:
        om.clean_meshes(b"", u32(0), bytearray(), u32(0))
    assert str(e.value) == "argument 'indices': 'bytearray' object cannot be converted to 'PyBytes'"


def random_batch(rng, entities):
    meshes = []
    for _ in range(entities):
        n = int(rng.integers(0, 12))
        points = rng.integers(-2, 3, size=(n, 3)).astype(np.float32)
        tris = rng.integers(0, n, size=(int(rng.integers(0, 16)), 3)) if n else np.zeros((0, 3), int)
        meshes.append((points, tris))
    return meshes


def test_clean_meshes_is_the_same_at_any_thread_count(threads):
    meshes = random_batch(np.random.default_rng(11), 3000)
    assert om.clean_meshes(*pack_batch(meshes)) == batch_by_single_cleaning(meshes)


def test_clean_meshes_reports_the_lowest_failing_entity(threads):
    meshes = random_batch(np.random.default_rng(5), 2000)
    for e, bad in [(1500, 7), (700, 9), (1900, 13)]:
        meshes[e] = (np.zeros((4, 3)), [(0, 1, 2), (0, 1, bad)])
    with pytest.raises(ValueError) as err:
        om.clean_meshes(*pack_batch(meshes))
    assert str(err.value) == "index 9 out of range for 4 vertices"


# ---- properties ------------------------------------------------------------------------------

def box_surface(n):
    """A cube [-1, 1]^3 with every side split into n x n squares, wound outward."""
    points, faces, index = [], [], {}

    def vertex(p):
        key = tuple(p)
        if key not in index:
            index[key] = len(points)
            points.append(p)
        return index[key]

    for axis in range(3):
        for side in (-1, 1):
            u, v = [a for a in range(3) if a != axis]
            for i in range(n):
                for j in range(n):
                    quad = []
                    for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        p = [0.0, 0.0, 0.0]
                        p[axis] = float(side)
                        p[u] = -1 + 2 * (i + di) / n
                        p[v] = -1 + 2 * (j + dj) / n
                        quad.append(vertex(p))
                    a, b, c, d = quad
                    # (u, v, axis) is right-handed for axis 0 and 2 and left-handed for axis 1.
                    outward = (side > 0) == (axis != 1)
                    faces += [(a, b, c), (a, c, d)] if outward else [(a, c, b), (a, d, c)]
    return np.array(points), faces


def torus(nu, nv):
    points, faces = [], []
    for i in range(nu):
        for j in range(nv):
            u, v = 2 * math.pi * i / nu, 2 * math.pi * j / nv
            points.append(((2 + 0.7 * math.cos(v)) * math.cos(u), (2 + 0.7 * math.cos(v)) * math.sin(u),
                           0.7 * math.sin(v)))
    at = lambda i, j: (i % nu) * nv + (j % nv)
    for i in range(nu):
        for j in range(nv):
            a, b, c, d = at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)
            faces += [(a, b, c), (a, c, d)]
    return np.array(points), faces


def signed_volumes(points, faces):
    p = points.astype(np.float64)
    tri = p[np.asarray(faces)]
    return np.einsum("ij,ij->i", tri[:, 0], np.cross(tri[:, 1], tri[:, 2])) / 6


@st.composite
def soups(draw):
    points, faces, parts = [], [], []
    for k in range(draw(st.integers(1, 3))):
        if draw(st.booleans()):
            p, f = box_surface(draw(st.integers(1, 3)))
            if draw(st.booleans()):
                p = p / np.linalg.norm(p, axis=1)[:, None]
        else:
            p, f = torus(draw(st.integers(3, 7)), draw(st.integers(3, 5)))
        if draw(st.booleans()):  # authored inside out
            f = reversed_faces(f)
        p = p * draw(st.floats(0.5, 4)) + np.array([30.0 * k, 0, 0])
        base = len(points)
        points += [tuple(q) for q in p]
        faces += [tuple(base + c for c in t) for t in f]
        parts.append(len(faces))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    faces = np.array(faces)
    flip = rng.random(len(faces)) < draw(st.floats(0, 0.45))
    faces[flip] = faces[flip][:, [0, 2, 1]]
    dup = rng.random(len(faces)) < 0.1
    copies = np.roll(faces[dup], rng.integers(0, 3), axis=1)  # same cyclic order
    faces = np.concatenate([faces, copies])
    points = np.array(points)
    split = rng.random(faces.shape) < 0.3  # corners moved to a bit-identical copy of their vertex
    copies_at = len(points) + np.arange(split.sum())
    points = np.concatenate([points, points[faces[split]]])
    faces[split] = copies_at
    faces = faces[rng.permutation(len(faces))]
    return points, faces, draw(st.sampled_from(["f32", "f64"]))


def components_by_vertex(faces):
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for a, b, c in faces:
        parent[find(a)] = find(b)
        parent[find(b)] = find(c)
    return [find(a) for a, _, _ in faces]


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(soups())
def test_closed_soups_come_back_closed_outward_and_unique(soup):
    points, faces, dtype = soup
    c, i, r = om.clean_mesh(*pack(points, faces, dtype), dtype)
    p, f = unpack(c, i, dtype)
    assert len({tuple(q) for q in p}) == len(p)  # welded
    assert all(len(set(t)) == 3 for t in f.tolist())
    tri = p[f].astype(np.float64)
    assert np.all(np.linalg.norm(np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]), axis=1) > 0)
    canonical = [min((t[k], t[(k + 1) % 3], t[(k + 2) % 3]) for k in range(3)) for t in f.tolist()]
    assert len(set(canonical)) == len(canonical)
    # Closed and consistent: every directed edge once, always against its reverse.
    directed = Counter((t[k], t[(k + 1) % 3]) for t in f.tolist() for k in range(3))
    assert all(n == 1 and directed[(b, a)] == 1 for (a, b), n in directed.items())
    # Outward: each closed piece encloses a positive volume.
    volumes = Counter()
    for root, v in zip(components_by_vertex(f.tolist()), signed_volumes(p, f)):
        volumes[root] += v
    assert volumes and all(v > 0 for v in volumes.values())
    assert r["closed_components"] == len(volumes) and r["open_components"] == 0
    assert r["non_manifold_edges"] == 0


# ---- differential: the kernel against a plain second implementation ------------------------

def random_small_mesh(rng):
    """A few points on a coarse grid (coplanar runs, shared positions, crowded edges) with random
    faces, sometimes around a closed box or tetrahedron."""
    n = int(rng.integers(3, 10))
    points = [tuple(float(v) for v in rng.integers(0, 3, size=3) / 2) for _ in range(n)]
    faces = [tuple(int(c) for c in rng.integers(0, n, size=3)) for _ in range(int(rng.integers(1, 24)))]
    if rng.random() < 0.4:
        base = len(points)
        points += [tuple(float(c) for c in p) for p in CUBE_POINTS]
        box = [tuple(base + c for c in t) for t in (CUBE if rng.random() < 0.5 else reversed_faces(CUBE))]
        faces += [box[i] for i in rng.permutation(12)[: int(rng.integers(9, 13))]]
    if rng.random() < 0.3:
        faces += [faces[int(rng.integers(0, len(faces)))][::-1]]
    order = rng.permutation(len(faces))
    return points, [faces[i] for i in order]


def test_kernel_agrees_with_the_plain_implementation():
    from mesh_clean_reference import clean_mesh_reference

    rng = np.random.default_rng(20)
    for _ in range(1500):
        points, faces = random_small_mesh(rng)
        want_points, want_faces, want = clean_mesh_reference(points, faces)
        for dtype in ("f64", "f32"):
            c, i, r = om.clean_mesh(*pack(points, faces, dtype), dtype)
            p, f = unpack(c, i, dtype)
            assert r == want, (points, faces)
            assert f.tolist() == [list(t) for t in want_faces], (points, faces)
            assert p.tolist() == [list(q) for q in want_points]


# ---- faces crowding one edge ------------------------------------------------------------------

def crowded_edge(count, seed, scattered=True):
    """`count` triangles on the edge (0,0,0)-(1,0,0), each with its own third corner and a size of
    its own: every other one lies in the plane z = 0 (alternately at y > 0 and y < 0), the rest
    at angles between 0.02 and pi - 0.02 around the edge, where nothing lies across from them."""
    rng = np.random.default_rng(seed)
    radii = rng.permutation(count) + 1.0
    points, faces = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)], []
    for n, radius in enumerate(radii):
        if n % 2 == 0 or not scattered:
            y, z = (radius if n % 4 == 0 else -radius), 0.0
        else:
            angle = rng.uniform(0.02, math.pi - 0.02)
            y, z = radius * math.cos(angle), radius * math.sin(angle)
        points.append((float(rng.uniform(-1, 2)), y, z))
        faces.append((0, 1, n + 2) if rng.random() < 0.5 else (1, 0, n + 2))
    return points, faces


def runs_forward(face):
    a, b, c = face
    return (a, b) == (0, 1) or (b, c) == (0, 1) or (c, a) == (0, 1)


def test_crowded_edge_of_40000_triangles():
    # Each triangle is an open component of its own. One in the plane takes the winding of the
    # largest triangle across the edge when that one is larger, and keeps its own otherwise; the
    # scattered ones have nothing across. Walking from the largest down predicts every winding.
    points, faces = crowded_edge(40000, seed=5)
    c, i, r = om.clean_mesh(*pack(points, faces, "f64"), "f64")
    assert c == pack(points, faces, "f64")[0]
    got = unpack(c, i, "f64")[1].tolist()
    largest = {}  # side -> final direction of the largest in-plane triangle met so far
    flipped = 0
    for n in sorted(range(len(faces)), key=lambda n: -math.hypot(*points[n + 2][1:])):
        assert sorted(got[n]) == sorted(faces[n])
        forward = runs_forward(faces[n])
        if n % 2 == 0:
            side = n % 4 == 0
            want = not largest[not side] if (not side) in largest else forward
            largest.setdefault(side, want)
        else:
            want = forward
        assert runs_forward(got[n]) == want, n
        flipped += want != forward
    assert flipped > 5000
    assert r == report(faces_flipped=flipped, open_components=40000, non_manifold_edges=1)


def crowded_slivers(count, seed):
    """`count` triangles on a slanted edge whose third corners lie within 1e-15 of its line:
    their off-edge vectors are mostly rounding and point every way."""
    rng = np.random.default_rng(seed)
    m = np.array([1.0, 0.7, 0.3])
    side = np.cross(m, [0.0, 0.0, 1.0])
    up = np.cross(m, side)
    points, faces = [(0.0, 0.0, 0.0), tuple(m)], []
    for n in range(count):
        a = rng.uniform(-math.pi, math.pi)
        q = rng.uniform(0.1, 0.9) * m + 1e-15 * (math.cos(a) * side + math.sin(a) * up)
        points.append(tuple(float(v) for v in q))
        faces.append((0, 1, n + 2) if rng.random() < 0.5 else (1, 0, n + 2))
    return points, faces


@pytest.mark.parametrize("kind", ["scattered", "in_plane", "slivers"])
def test_crowded_edge_agrees_with_the_plain_implementation(kind):
    from mesh_clean_reference import clean_mesh_reference

    for seed in range(4):
        if kind == "slivers":
            points, faces = crowded_slivers(200, seed)
        else:
            points, faces = crowded_edge(120, seed, kind == "scattered")
        want_points, want_faces, want = clean_mesh_reference(points, faces)
        c, i, r = om.clean_mesh(*pack(points, faces, "f64"), "f64")
        assert r == want
        assert unpack(c, i, "f64")[1].tolist() == [list(t) for t in want_faces]
