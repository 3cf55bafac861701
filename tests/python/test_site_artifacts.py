"""Site.artifacts: every tile's archive, digests, presence mask and group hashes in columns,
checked with zipfile, hashlib and struct against the tile's identity and its frame."""

import hashlib
import io
import json
import struct
import zipfile

import numpy as np
import pytest

from geometry_v2_oracle import metadata_of, read_sections
from test_site_identity import make_site, random_site

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)
TAG = b"om/geometry-document/ombf/v1"


def split(answer):
    archives, offsets = answer[0], np.frombuffer(answer[1], "<u4").tolist()
    return [archives[a:b] for a, b in zip(offsets[:-1], offsets[1:])], offsets


def frame_of(archive):
    return zipfile.ZipFile(io.BytesIO(archive)).read("geometry.ombf")


def test_an_empty_range_looks_at_no_limit():
    site = random_site(1)[0]
    n = site.tile_count()
    bad = dict(LIMITS, max_total_bytes=2**32)
    assert site.artifacts(n, n, **bad) == (b"", b"\0" * 4, [], [], [], b"", [])
    assert site.artifacts(0, 0, include_facts=True, **bad) == (b"", b"\0" * 4, [], [], [], b"", [],
                                                               [], [], [], [])


def test_columns_agree_with_identity_zipfile_and_hashlib():
    site, buildings, _, _, _ = random_site(5)
    n = site.tile_count()
    answer = site.artifacts(0, n, include_facts=True, **LIMITS)
    assert len(answer) == 11
    assert site.artifacts(0, n, include_facts=np.bool_(False), **LIMITS) == answer[:7]
    archives, offsets = split(answer)
    assert offsets[0] == 0 and offsets[-1] == len(answer[0])
    present, hashes = site.identity(0, n)
    assert answer[5] == present and answer[6] == hashes
    by_id = dict(buildings)
    for t, archive in enumerate(archives):
        frame = frame_of(archive)
        assert answer[2][t] == hashlib.sha256(archive).hexdigest()
        assert answer[3][t] == hashlib.sha256(TAG + b"\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()
        assert answer[4][t] == "zip-store" and len(archive) == len(frame) + 124
        meta = json.loads(metadata_of(frame))
        assert answer[7][t] == len(frame)
        assert answer[8][t] == struct.unpack_from("<I", frame, 16)[0]
        assert answer[9][t] == meta["meshCount"] and answer[10][t] == 0
        doc = json.loads(site.tile_ids(t))
        sections = read_sections(frame)
        text, ends = sections[7][2], np.frombuffer(sections[8][2], "<u4")
        ids = [text[a:b].decode() for a, b in zip(ends[:-1], ends[1:])]
        # Members in id order, then the context entries: every id in the tile's own lists.
        assert meta["meshGroups"] == ["geometries", "context-geometry"]
        codes = np.frombuffer(sections[4][2], "<u1").tolist()
        assert ids[:codes.count(0)] == sorted(doc["members"])
        assert sorted(ids[codes.count(0):]) == sorted(doc["context"])
        assert all(m in by_id for m in doc["members"])


def test_a_range_is_its_parts_and_threads_do_not_matter(hooks, threads):
    site = random_site(7, rows=2, cols=3)[0]
    n = site.tile_count()
    hooks.limit_threads(threads)
    try:
        whole = site.artifacts(0, n, include_facts=True, **LIMITS)
        for k in (1, 4):
            head = site.artifacts(0, k, include_facts=True, **LIMITS)
            tail = site.artifacts(k, n, include_facts=True, **LIMITS)
            shift = len(head[0])
            offsets = np.frombuffer(head[1], "<u4").tolist() + [
                o + shift for o in np.frombuffer(tail[1], "<u4").tolist()[1:]]
            assert whole[0] == head[0] + tail[0]
            assert np.frombuffer(whole[1], "<u4").tolist() == offsets
            for i in range(2, 11):
                assert whole[i] == head[i] + tail[i]
        single = [site.artifacts(t, t + 1, **LIMITS) for t in range(n)]
        assert whole[0] == b"".join(s[0] for s in single)
    finally:
        hooks.limit_threads(0)


TRI = [100.0, 100.0, 0.0, 110.0, 100.0, 0.0, 100.0, 110.0, 0.0]


def far_apart(count):
    """Tiles far enough apart that a building belongs to one tile only."""
    return [(0, 10 * c) for c in range(count)]


def test_the_lowest_failing_tile_is_reported():
    tiles = far_apart(6)
    buildings = [(f"b{c}", [v + (5120.0 * c if i % 3 == 0 else 0.0) for i, v in enumerate(TRI)])
                 for c in range(6)]
    indices = {f"b{c}": [0, 1, 2] for c in range(6) if c not in (2, 5)}
    site = make_site(buildings, tiles=tiles, indices=indices)
    with pytest.raises(ValueError) as e:
        site.artifacts(0, 6, **LIMITS)
    assert str(e.value) == "tile r0c20: geometries mesh b2 has no readable coordinates and indices to pack"
    with pytest.raises(ValueError, match="^tile r0c50: "):
        site.artifacts(3, 6, **LIMITS)
    assert len(site.artifacts(0, 2, **LIMITS)[2]) == 2


@pytest.mark.parametrize("triangles, refused", [(500000, False), (500001, True)])
def test_ground_triangles_are_capped_per_tile(triangles, refused):
    terrain = json.dumps({"dem": {"coordinates": TRI, "indices": [0, 1, 2] * (triangles - 1)},
                          "one": {"coordinates": TRI, "indices": [0, 1, 2]}})
    site = make_site([("a", TRI)], indices={"a": [0, 1, 2]}, ground_geometry=terrain)
    if refused:
        with pytest.raises(ValueError, match="^tile r0c0: ground_geometry has 500001 triangles, "
                                             "exceeding the 500000 cap$"):
            site.artifacts(0, 1, **LIMITS)
    else:
        answer = site.artifacts(0, 1, include_facts=True, **LIMITS)
        assert answer[4] == ["zip-deflate"] and answer[5] == b"\x05"


def test_limits_and_ranges():
    site = random_site(2)[0]
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        site.artifacts(0, 1, **dict(LIMITS, max_metadata_bytes=2**32))
    with pytest.raises(ValueError, match="^tile r0c0: maxTotalBytes must be a non-negative uint32 integer$"):
        site.artifacts(0, 2, **dict(LIMITS, max_total_bytes=2**32))
    with pytest.raises(ValueError, match="^tile r0c0: maxMeshes must be a non-negative uint32 integer$"):
        site.artifacts(0, 1, **dict(LIMITS, max_meshes=2**32))
    with pytest.raises(ValueError, match="^tile r0c0: geometry source element count exceeds its limit$"):
        site.artifacts(0, 1, **dict(LIMITS, max_total_bytes=4))
    with pytest.raises(ValueError, match=r"^tiles 3\.\.2 are not a range of the 4 tiles"):
        site.artifacts(3, 2, **LIMITS)
    with pytest.raises(TypeError, match="max_instances"):
        site.artifacts(0, 1, max_total_bytes=1, max_metadata_bytes=1, max_meshes=1)
    with pytest.raises(OverflowError):
        site.artifacts(-1, 1, **LIMITS)
    with pytest.raises(TypeError):
        site.artifacts(0, 1, include_facts=1, **LIMITS)
