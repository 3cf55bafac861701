"""Site.bodies: each tile's five wire slots in its own frame, their offsets and group hashes; the
facade variant through the hooks module."""

import hashlib
import json
import os
import struct

import numpy as np
import pytest

import ombrival_core as om

SIZE = 512.0
TRIANGLE = [0, 1, 2]


def u64(n):
    return struct.pack("<Q", n)


def mesh_leaf(xyz, indices):
    c = np.asarray(xyz, "<f8").astype("<f4").tobytes()
    i = np.asarray(indices, "<u4").tobytes()
    return hashlib.sha256(b"om-geo/entity/mesh/v1" + u64(len(c)) + c + u64(len(i)) + i).hexdigest()


def tile_hash(leaves):
    leaves = sorted(leaves)
    return hashlib.sha256(b"om-geo/tile/v1" + u64(len(leaves)) + "".join(leaves).encode()).hexdigest()


def polygon(lon, lat):
    ring = [[lon, lat], [lon + 0.1, lat], [lon + 0.1, lat + 0.1], [lon, lat + 0.1], [lon, lat]]
    return json.dumps({"type": "Polygon", "coordinates": [ring]})


def pack(entities):
    ids, coords, offsets = [], [], [0]
    for eid, xyz in entities:
        ids.append(eid)
        coords.extend(xyz)
        offsets.append(len(coords))
    return ids, np.asarray(coords, "<f8").tobytes(), offsets


def make_site(buildings, context=(), grid=((0, 0),), *, lon=0.0, lat=0.0, members=None,
              context_members=None, geometries=True, context_geometry=True, vegetation=None,
              ground_materials=None, context_size=SIZE):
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
                   context_size, SIZE, lon, lat, geo, ctx, None, vegetation, ground_materials,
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
        assert str(e.value) == f"tiles {start}..{end} are not a range of the 2 tiles the site was assigned over"
    with pytest.raises(OverflowError):
        site.bodies(-1, 0)
    with pytest.raises(TypeError):
        site.bodies(0, "1")
