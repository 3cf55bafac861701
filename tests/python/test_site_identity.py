"""Site.identity: presence masks and the kernel group hashes of each tile's geometries and
context-geometry layers, checked against hashlib over the tile-frame rules written in Python
(`site_reference`)."""

import json
import math

import numpy as np
import pytest

import ombrival_core as om
from site_reference import D as DEG, K, R, affine, leaf, pack, polygon, roll_up

SIZES = (512.0, 1024.0, 512.0)  # inference, context, step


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


def mesh_document(entities, indices):
    return json.dumps({e[0]: ({"indices": indices[e[0]]} if indices.get(e[0]) is not None else {})
                       for e in entities})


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


@pytest.mark.parametrize("origin", [(10.0, 50.0), (-70.5, -33.4), (0.0, 0.0)])
def test_group_hashes_equal_hashlib_over_the_tile_frame(origin):
    site, buildings, context, indices, tiles = random_site(7, origin=origin)
    present, hashes = site.identity(0, site.tile_count())
    assert hashes == expected_hashes(site, buildings, context, indices, tiles, origin)
    assert any(hashes[0::2]) and any(hashes[1::2])
    docs = [json.loads(site.tile_ids(t)) for t in range(len(tiles))]
    assert list(present) == [(1 if d["members"] else 0) | (2 if d["context"] else 0)
                             for d in docs]


def test_a_mesh_that_cannot_be_hashed_empties_its_group():
    tri = [0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 10.0, 0.0]
    far = [0.0, 0.0, 100000.0, 10.0, 0.0, 0.0, 0.0, 10.0, 0.0]
    near = [0.0, 0.0, 99999.0, 10.0, 0.0, 0.0, 0.0, 10.0, 0.0]
    corners = {"a": [0, 1, 2], "b": [0, 1, 2]}
    ok = make_site([("a", tri), ("b", near)], indices=corners, origin=(0.0, 0.0))
    assert ok.identity(0, 1)[1][0] == roll_up([leaf(tri, [0, 1, 2]), leaf(near, [0, 1, 2])])
    # The site-frame tile at (0, 0) passes z through: 100000 itself is out of the wire range.
    assert make_site([("a", tri), ("b", far)], indices=corners,
                     origin=(0.0, 0.0)).identity(0, 1)[1][0] == ""
    no_indices = make_site([("a", tri), ("b", tri)], indices={"a": [0, 1, 2]})
    assert no_indices.identity(0, 1)[1][0] == ""
    past = make_site([("a", tri)], indices={"a": [0, 1, 3]})
    assert past.identity(0, 1)[1][0] == ""


def test_mesh_order_does_not_matter_but_a_repeat_does():
    tri = [5.0, 5.0, 0.0, 15.0, 5.0, 0.0, 5.0, 15.0, 3.0]
    other = [50.0, 60.0, 0.0, 70.0, 60.0, 0.0, 50.0, 80.0, 3.0]
    corners = {"a": [0, 1, 2], "b": [0, 2, 1]}
    ab = make_site([("a", tri), ("b", other)], indices=corners).identity(0, 1)
    ba = make_site([("b", other), ("a", tri)], indices=corners).identity(0, 1)
    aba = make_site([("a", tri), ("b", other), ("a", tri)], indices=corners).identity(0, 1)
    assert ab == ba
    assert ab[1][0] and aba[1][0] != ab[1][0]


def test_presence_bits_follow_present_non_empty_groups():
    origin = (10.0, 50.0)
    tri = [100.0, 100.0, 0.0, 110.0, 100.0, 0.0, 100.0, 110.0, 0.0]
    lon0, lat0 = origin
    c0 = math.cos(lat0 * K)
    tree_lon, tree_lat = lon0 + 100.0 / (R * c0) * DEG, lat0 + 100.0 / R * DEG
    vegetation = json.dumps({"tree": {"type": "Feature", "properties": {},
                                      "geometry": {"type": "Point",
                                                   "coordinates": [tree_lon, tree_lat]}}})
    square = [[tree_lon, tree_lat], [tree_lon + 1e-4, tree_lat], [tree_lon + 1e-4, tree_lat + 1e-4],
              [tree_lon, tree_lat]]
    ground_materials = json.dumps({"water": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon",
                                                           "coordinates": [square]}}]}})
    terrain = json.dumps({"dem": {"coordinates": [-300.0, -300.0, 1.0, 3000.0, -300.0, 1.0,
                                                  -300.0, 3000.0, 1.0],
                                  "indices": [0, 1, 2]}})
    tiles = ((0, 0), (0, 3))
    full = make_site([("a", tri)], [("c", tri)], tiles, {"a": [0, 1, 2], "c": [0, 1, 2]},
                     origin, ground_geometry=terrain, vegetation=vegetation,
                     ground_materials=ground_materials)
    present, _ = full.identity(0, 2)
    assert present[0] == 31
    # The far tile has every group but holds no vegetation and no ground material: bits 3 and 4
    # stay clear, exactly as for a site built without the groups.
    assert present[1] & (8 | 16) == 0
    assert present[1] & 4 == 4
    bare = make_site([("a", tri)], [("c", tri)], tiles, {"a": [0, 1, 2], "c": [0, 1, 2]}, origin,
                     ground_geometry=terrain)
    assert bare.identity(0, 2)[0] == bytes([present[0] & ~(8 | 16), present[1]])
    assert make_site([("a", tri)], geometries=False).identity(0, 1) == (b"\x00", ["", ""])


def test_identity_twice_computes_each_digest_once(hooks):
    site, buildings, context, indices, tiles = random_site(11)
    n = site.tile_count()
    assert hooks.site_digest_cells(site)[0] == 0
    first = site.identity(0, n)
    filled, total = hooks.site_digest_cells(site)
    meshes = sum(len(json.loads(site.tile_ids(t))["members"]) +
                 len(json.loads(site.tile_ids(t))["context"]) for t in range(n))
    assert filled == total == meshes
    assert site.identity(0, n) == first
    assert site.identity(1, 3) == (first[0][1:3], first[1][2:6])
    assert hooks.site_digest_cells(site) == (filled, total)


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


def test_host_threads_share_one_site(hooks):
    from concurrent.futures import ThreadPoolExecutor

    site = random_site(5, rows=3, cols=3, count=200)[0]
    n = site.tile_count()
    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(lambda k: site.identity(k % 3, n), range(24)))
    reference = random_site(5, rows=3, cols=3, count=200)[0].identity(0, n)
    for k, answer in enumerate(answers):
        start = k % 3
        assert answer == (reference[0][start:], reference[1][2 * start:])
    filled, total = hooks.site_digest_cells(site)
    assert filled == total > 0
