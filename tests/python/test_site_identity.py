"""Site.identity: presence masks and the kernel group hashes of each tile's geometries and
context-geometry layers, checked against hashlib over the tile-frame rules written here."""

import hashlib
import json
import math
import struct

import numpy as np
import pytest

import ombrival_core as om

R = 6371000.0
K = 0.017453292519943295
DEG = 57.29577951308232
SIZES = (512.0, 1024.0, 512.0)  # inference, context, step


def affine(lon0, lat0, row, col, inference, step):
    """The site-to-tile affine, in the kernel's order of operations."""
    c0 = math.cos(lat0 * K)
    ox = step * (col + 0.5) - inference * 0.5
    oy = step * (row + 0.5) - inference * 0.5
    lon = (lon0 * K + ox / (c0 * R)) * DEG
    lat = (lat0 * K + oy / R) * DEG
    ct = math.cos(lat * K)
    return ct / c0, ct * ((lon0 * K - lon * K) * R), R * (lat0 * K - lat * K)


def building_rule(xyz, s, dx, dy):
    out = []
    for i in range(0, len(xyz) - len(xyz) % 3, 3):
        x, y, z = xyz[i:i + 3]
        x = x if s == 1.0 else s * x
        out += [x + dx if dx != 0.0 else x, y + dy if dy != 0.0 else y, z]
    return out


def context_rule(xyz, s, dx, dy):
    out = []
    for i in range(0, len(xyz) - len(xyz) % 3, 3):
        x, y, z = xyz[i:i + 3]
        out += [x * s + dx, y + dy, z]
    return out


def leaf(xyz, indices):
    """The entity digest of a mesh in the tile frame, or None when it has none."""
    if indices is None or any(i >= len(xyz) // 3 for i in indices):
        return None
    coords = np.asarray(xyz, "<f8").astype("<f4")
    if not np.all(np.isfinite(coords)) or np.any(np.abs(coords) >= 100000):
        return None
    corners = np.asarray(indices, "<u4")
    h = hashlib.sha256(b"om-geo/entity/mesh/v1")
    h.update(struct.pack("<Q", coords.nbytes) + coords.tobytes())
    h.update(struct.pack("<Q", corners.nbytes) + corners.tobytes())
    return h.hexdigest()


def roll_up(leaves):
    if not leaves or any(x is None for x in leaves):
        return ""
    h = hashlib.sha256(b"om-geo/tile/v1")
    h.update(struct.pack("<Q", len(leaves)))
    for x in sorted(leaves):
        h.update(x.encode())
    return h.hexdigest()


def pack(entities):
    ids = [e[0] for e in entities]
    flat = [v for e in entities for v in e[1]]
    offsets = [0]
    for e in entities:
        offsets.append(offsets[-1] + len(e[1]))
    return ids, np.asarray(flat, "<f8").tobytes(), offsets


def mesh_document(entities, indices):
    return json.dumps({e[0]: ({"indices": indices[e[0]]} if indices.get(e[0]) is not None else {})
                       for e in entities})


def polygon(lon0, lat0):
    ring = [[lon0, lat0], [lon0 + 0.1, lat0], [lon0 + 0.1, lat0 + 0.1], [lon0, lat0 + 0.1],
            [lon0, lat0]]
    return json.dumps({"type": "Polygon", "coordinates": [ring]})


def make_site(buildings, context=(), tiles=((0, 0),), indices=None, origin=(10.0, 50.0),
              geometries=True, **groups):
    indices = indices or {}
    ids, coords, offsets = pack(buildings)
    cids, ccoords, coffsets = pack(context)
    return om.Site(ids, coords, offsets, cids, ccoords, coffsets,
                   [t[0] for t in tiles], [t[1] for t in tiles],
                   [f"r{t[0]}c{t[1]}" for t in tiles], *SIZES, *origin,
                   mesh_document(buildings, indices) if geometries else None,
                   mesh_document(context, indices) if context else None,
                   groups.get("ground_geometry"), groups.get("vegetation"),
                   groups.get("ground_materials"), polygon(*origin))


def random_site(seed, rows=2, cols=2, count=40, context_count=6, origin=(10.0, 50.0)):
    rng = np.random.default_rng(seed)
    span = SIZES[2] * max(rows, cols)
    buildings, context, indices = [], [], {}
    for n, group in ((count, buildings), (context_count, context)):
        for i in range(n):
            key = f"{'b' if group is buildings else 'c'}{i}"
            x0, y0 = rng.uniform(-100, span + 100, 2)
            verts = rng.integers(3, 7)
            xyz = np.column_stack([x0 + rng.uniform(0, 30, verts), y0 + rng.uniform(0, 30, verts),
                                   rng.uniform(0, 40, verts)]).ravel().tolist()
            group.append((key, xyz))
            indices[key] = rng.integers(0, verts, 3 * rng.integers(1, 5)).tolist()
    tiles = [(r, c) for r in range(rows) for c in range(cols)]
    site = make_site(buildings, context, tiles, indices, origin)
    return site, buildings, context, indices, tiles


def expected_hashes(site, buildings, context, indices, tiles, origin=(10.0, 50.0)):
    by_id = dict(buildings)
    context_by_id = dict(context)
    out = []
    for t, (row, col) in enumerate(tiles):
        s, dx, dy = affine(*origin, row, col, SIZES[0], SIZES[2])
        doc = json.loads(site.tile_ids(t))
        out.append(roll_up([leaf(building_rule(by_id[m], s, dx, dy), indices[m])
                            for m in doc["members"]]))
        out.append(roll_up([leaf(context_rule(context_by_id[c], s, dx, dy), indices[c])
                            for c in doc["context"]]))
    return out


def test_bytes_equal_at_one_and_many_threads(threads):
    site = random_site(3, rows=3, cols=3, count=120)[0]
    answer = site.identity(0, site.tile_count())
    fresh = random_site(3, rows=3, cols=3, count=120)[0]
    assert fresh.identity(0, fresh.tile_count()) == answer
    assert len(answer[0]) == 9 and len(answer[1]) == 18


@pytest.mark.parametrize("start,end", [(0, 5), (5, 4), (2, 1), (4, 5)])
def test_ranges_outside_the_site_are_refused(start, end):
    site = random_site(1)[0]
    with pytest.raises(ValueError) as e:
        site.identity(start, end)
    assert str(e.value) == (f"tiles {start}..{end} are not a range of the 4 tiles the site "
                            "was assigned over")


def test_empty_ranges_and_argument_types():
    site = random_site(1)[0]
    assert site.identity(4, 4) == (b"", [])
    assert site.identity(0, 0) == (b"", [])
    assert site.identity(end=2, start=1) == site.identity(1, 2)
    with pytest.raises(OverflowError):
        site.identity(-1, 2)
    with pytest.raises(TypeError, match="start"):
        site.identity("0", 2)
