"""Site.bodies: each tile's five wire slots in its own frame, their offsets and group hashes; the
facade variant through Site.facade_frames."""

import json
import os
import struct

import numpy as np
import pytest

import ombrival_core as om
from site_reference import leaf, pack, polygon, roll_up

SIZE = 512.0
TRIANGLE = [0, 1, 2]


def make_site(buildings, context=(), grid=((0, 0),), *, lon=0.0, lat=0.0, members=None,
              context_members=None, geometries=True, context_geometry=True, vegetation=None,
              ground_materials=None, ground_geometry=None, context_size=SIZE):
    """A site over `grid` ((row, col) pairs) at (lon, lat), step and inference SIZE. `buildings`
    and `context` are (id, site-frame xyz); `members` and `context_members` give each id's
    document value (without coordinates) where the default triangle mesh does not fit."""
    members = members or {}
    context_members = context_members or {}
    b_ids, b_xyz, b_off = pack(buildings)
    c_ids, c_xyz, c_off = pack(context)
    geo = json.dumps({i: members.get(i, {"indices": TRIANGLE}) for i in b_ids}) if geometries else None
    ctx = (json.dumps({i: context_members.get(i, {"indices": TRIANGLE}) for i in c_ids})
           if context_geometry else None)
    rows = [r for r, _ in grid]
    cols = [c for _, c in grid]
    tile_ids = [f"tile-{r}-{c}" for r, c in grid]
    return om.Site(b_ids, b_xyz, b_off, c_ids, c_xyz, c_off, rows, cols, tile_ids, SIZE,
                   context_size, SIZE, lon, lat, geo, ctx, ground_geometry, vegetation, ground_materials,
                   polygon(lon, lat))


def slots(site, start, end):
    data, offsets, hashes = site.bodies(start, end)
    ends = struct.unpack(f"<{len(offsets) // 4}I", offsets)
    assert ends[0] == 0 and ends[-1] == len(data)
    assert list(ends) == sorted(ends)
    return [data[ends[k]:ends[k + 1]] for k in range(len(ends) - 1)], hashes


def triangle(x, y=0.0, z=0.0):
    return [x, y, z, x + 1, y, z, x, y + 1, z]


def test_empty_range_and_refusals():
    site = make_site([("a", triangle(10))], grid=[(0, 0), (0, 1)])
    for k in (0, 1, 2):
        assert site.bodies(k, k) == (b"", bytes(4), [])
    for start, end in [(0, 3), (2, 1), (3, 3), (7, 2)]:
        with pytest.raises(ValueError) as e:
            site.bodies(start, end)
        assert str(e.value) == (f"tiles {start}..{end} are not a range of the 2 tiles "
                                "the site was assigned over")
    with pytest.raises(OverflowError):
        site.bodies(-1, 0)
    with pytest.raises(TypeError):
        site.bodies(0, "1")


def test_exact_text_of_a_tile_in_the_site_frame():
    # At (0, 0) the single tile's frame is the site frame: scale 1, no offsets, so building
    # coordinates pass through as stored (-0.0 written "0") while context is computed.
    buildings = [("b", triangle(3.5, 1.25)), ("a", [-0.0, 2.5, 7.0, 1.0, 2.0, 3.0, 0.0, 1e-7, 0.0]),
                 ("B", triangle(100, 200, 4))]
    context = [("c7", [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]), ("loose", [])]
    site = make_site(buildings, context,
                     members={"b": {"mesh_id": "m\u00e9", "indices": TRIANGLE}, "B": {"height": 3.0}},
                     context_members={"c7": {"indices": []},
                                      "loose": {"z": 1, "coordinates": [0, 0, 0], "a": [1.5, -0.0]}})
    (s0, s1, s2, s3, s4), hashes = slots(site, 0, 1)
    assert s0.decode() == (
        '{"B":{"coordinates":[100,200,4,101,200,4,100,201,4],"height":3},'
        '"a":{"coordinates":[0,2.5,7,1,2,3,0,1e-7,0],"indices":[0,1,2]},'
        '"b":{"coordinates":[3.5,1.25,0,4.5,1.25,0,3.5,2.25,0],"indices":[0,1,2],"mesh_id":"m\u00e9"}}')
    assert s1.decode() == ('{"c7":{"coordinates":[1,2,3,4,5,6],"indices":[]},'
                           '"loose":{"a":[1.5,0],"coordinates":[0,0,0],"z":1}}')
    assert (s2, s3, s4) == (b"", b"", b"")
    # "B" has no indices and "loose" no packed coordinates: neither group has a hash.
    assert hashes == [""] * 5


def test_hashes_are_the_tile_frame_leaves_rolled_up():
    grid = [(0, 0), (0, 1), (1, 0), (1, 1)]
    buildings = [(f"b{k}", triangle(60.0 + 230 * k, 100.0 + 190 * k, 2.0)) for k in range(5)]
    context = [("k0", triangle(400, 400)), ("k1", triangle(900, 300))]
    site = make_site(buildings, context, grid, lon=8.5, lat=47.3, context_size=1024.0)
    n = site.tile_count()
    data, offsets, hashes = site.bodies(0, n)
    per_tile = []
    for t in range(n):
        parts, tile_hashes = slots(site, t, t + 1)
        per_tile.extend(parts)
        assert hashes[5 * t:5 * t + 5] == tile_hashes
        doc = json.loads(site.tile_ids(t))
        coords, offs = site.tile_coords(t)
        xyz = np.frombuffer(coords, "<f8")
        ends = np.frombuffer(offs, "<u4")
        leaves = [leaf(xyz[ends[m]:ends[m + 1]], TRIANGLE) for m in range(len(doc["members"]))]
        assert tile_hashes[0] == roll_up(leaves)
        body = json.loads(parts[0])
        assert sorted(body) == sorted(doc["members"])
        for m, mid in enumerate(doc["members"]):
            assert body[mid]["coordinates"] == xyz[ends[m]:ends[m + 1]].tolist()
        assert json.loads(parts[1]).keys() == set(doc["context"])
        assert tile_hashes[2:4] == ["", ""]
    # The range is the tiles' bodies back to back, offsets running on from tile to tile.
    assert b"".join(per_tile) == data
    assert any(hashes[0::5]) and any(hashes[1::5])
    present, identity_hashes = site.identity(0, n)
    assert identity_hashes == [h for t in range(n) for h in hashes[5 * t:5 * t + 2]]


def test_identity_body_identity_computes_each_digest_once(hooks):
    grid = [(0, 0), (0, 1)]
    buildings = [(f"b{k}", triangle(100.0 + 150 * k, 200.0)) for k in range(6)]
    site = make_site(buildings, [("k", triangle(500, 300))], grid, lon=5.0, lat=45.0,
                     context_size=900.0)
    first = site.identity(0, 2)
    filled, total = hooks.site_digest_cells(site)
    assert filled == total > 0
    data, offsets, hashes = site.bodies(0, 2)
    assert hooks.site_digest_cells(site) == (filled, total)
    assert site.identity(0, 2) == first
    assert [hashes[0], hashes[1], hashes[5], hashes[6]] == first[1]
    assert site.bodies(0, 2) == (data, offsets, hashes)

    # Bodies first on a fresh site fill the same cells that identities then read.
    fresh = make_site(buildings, [("k", triangle(500, 300))], grid, lon=5.0, lat=45.0,
                      context_size=900.0)
    assert fresh.bodies(0, 2) == (data, offsets, hashes)
    assert hooks.site_digest_cells(fresh) == (filled, total)
    assert fresh.identity(0, 2) == first


def test_vegetation_has_no_hash_and_ground_materials_the_tile_layer_hash():
    feature = {"type": "Feature", "properties": {"kind": "tree"},
               "geometry": {"type": "Point", "coordinates": [0.001, 0.001]}}
    square = [[0.001, 0.001], [0.002, 0.001], [0.002, 0.002], [0.001, 0.002], [0.001, 0.001]]
    ground = {"asphalt": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {},
         "geometry": {"type": "Polygon", "coordinates": [square]}}]}}
    site = make_site([("a", triangle(10))], grid=[(0, 0), (5, 5)],
                     vegetation=json.dumps({"t1": feature}), ground_materials=json.dumps(ground))
    parts, hashes = slots(site, 0, 2)
    assert json.loads(parts[3]) == {"t1": feature}
    assert parts[8] == b"{}"  # the far tile has no tree
    assert hashes[3] == hashes[8] == ""
    layers = json.loads(parts[4])
    assert set(layers) == {"asphalt"}
    assert hashes[4] == om.ground_materials_layer_hash(parts[4].decode())
    assert (parts[9], hashes[9]) == (b"{}", "")


def test_terrain_slot_hashes_the_coordinates_it_writes():
    # Two triangles over the whole grid, far from the site frame's scale of 1.
    plane = [-100.0, -100.0, 3.0, 1200.0, -100.0, 3.5, 1200.0, 700.0, 4.0, -100.0, 700.0, 2.0]
    ground = {"terrain": {"coordinates": plane, "indices": [0, 1, 2, 0, 2, 3], "kind": "dem"}}
    site = make_site([("a", triangle(10))], grid=[(0, 0), (0, 1)], lon=2.0, lat=60.0,
                     ground_geometry=json.dumps(ground), context_size=700.0)
    parts, hashes = slots(site, 0, 2)
    for t in (0, 1):
        entries = json.loads(parts[5 * t + 2])
        assert list(entries) == ["terrain"]
        mesh = entries["terrain"]
        assert list(mesh) == ["coordinates", "indices", "kind"]
        assert hashes[5 * t + 2] == roll_up([leaf(mesh["coordinates"], mesh["indices"])])
    # Each tile writes the plane in its own frame.
    assert parts[2] != parts[7]


def test_site_without_geometries_has_zero_byte_slot():
    site = make_site([("a", triangle(10))], [("k", triangle(20))], geometries=False)
    parts, hashes = slots(site, 0, 1)
    assert parts[0] == b"" and hashes[0] == ""
    assert json.loads(parts[1]) == {"k": {"coordinates": triangle(20), "indices": TRIANGLE}}
    assert hashes[1] == roll_up([leaf(triangle(20), TRIANGLE)])


def test_ids_sort_by_utf16_code_units():
    ids = ["b", "\ufffd", "a", "\U0001F600", "B"]
    site = make_site([(i, triangle(10 + k)) for k, i in enumerate(ids)])
    parts, _ = slots(site, 0, 1)
    assert list(json.loads(parts[0])) == ["B", "a", "b", "\U0001F600", "\ufffd"]


def test_same_bytes_at_one_and_many_threads(hooks):
    grid = [(r, c) for r in range(3) for c in range(3)]
    rng = np.random.default_rng(5)
    buildings = [(f"b{k}", triangle(*rng.uniform(0, 1536, 2).tolist())) for k in range(200)]
    answers = []
    for n in (1, max(2, os.cpu_count() or 2)):
        hooks.limit_threads(n)
        try:
            # A fresh site each time, so that every digest is computed at this thread count.
            site = make_site(buildings, grid=grid, lon=-70.2, lat=-33.4, context_size=700.0)
            answers.append(site.bodies(0, 9))
            assert site.bodies(0, 9) == answers[-1]
        finally:
            hooks.limit_threads(0)
    assert answers[0] == answers[1]
    assert all(answers[0][2][0::5])


def test_facade_bodies_move_inactive_members_to_context():
    buildings = [("a", triangle(10)), ("b", triangle(20)), ("c", triangle(30))]
    context = [("k", triangle(40)), ("c", triangle(50))]
    site = make_site(buildings, context)
    plain, plain_hashes = slots(site, 0, 1)

    data, offsets, hashes = site.facade_frames([(0, ["a", "b", "c"])], body=True)[0]["body"]
    assert (data, offsets, hashes) == site.bodies(0, 1)

    data, offsets, hashes = site.facade_frames([(0, [])], body=True)[0]["body"]
    ends = struct.unpack("<6I", offsets)
    assert data[:ends[1]] == b"{}" and hashes[0] == ""
    moved = json.loads(data[ends[1]:ends[2]])
    # "c" is a member and a context entity: written once, as the building.
    assert moved == {i: {"coordinates": triangle(x), "indices": TRIANGLE}
                     for i, x in [("a", 10), ("b", 20), ("c", 30), ("k", 40)]}
    assert hashes[1] == roll_up([leaf(triangle(x), TRIANGLE) for x in (10, 20, 30, 40)])
    assert data[ends[2]:] == b"".join(plain[2:])

    data, offsets, hashes = site.facade_frames([(0, ["b"])], body=True)[0]["body"]
    ends = struct.unpack("<6I", offsets)
    assert json.loads(data[:ends[1]]) == {"b": {"coordinates": triangle(20), "indices": TRIANGLE}}
    assert hashes[0] == roll_up([leaf(triangle(20), TRIANGLE)])
    with pytest.raises(TypeError):
        om.Site.facade_frames(object(), [])
