"""Content hashes against preimages built here with struct and hashlib, never with our code."""

import hashlib
import itertools
import math
import struct

import pytest

import ombrival_core as om

NOT_HASHABLE = ("not hashable: {}. A content hash that silently accepted a malformed input would "
                "partition the cache instead of failing (geo_hash)")
H1 = "1" * 64
H2 = "ab" * 32
H3 = "0123456789abcdef" * 4


def sha(*parts):
    return hashlib.sha256(b"".join(parts)).hexdigest()


def u64(n):
    return struct.pack("<Q", n)


def mesh_leaf(coordinates, indices):
    c = struct.pack(f"<{len(coordinates)}f", *coordinates)
    i = struct.pack(f"<{len(indices)}I", *indices)
    return sha(b"om-geo/entity/mesh/v1", u64(len(c)), c, u64(len(i)), i)


def roll_up(children, level=b"tile"):
    tag = b"om-geo/tile/v1" if level == b"tile" else b"om-geo/layer/v1"
    return sha(tag, u64(len(children)), *[c.encode() for c in sorted(children)])


def instances_leaf(template, values, version):
    t, v = template.encode(), version.encode()
    return sha(b"om-geo/entity/instances/v1", u64(len(t)), t, u64(len(v)), v, u64(len(values)),
               struct.pack(f"<{len(values)}d", *values))


# -- mesh leaf ---------------------------------------------------------------------------------

def test_empty_mesh_is_the_tag_and_two_zero_lengths():
    assert om.entity_hash_mesh([], []) == sha(b"om-geo/entity/mesh/v1", bytes(16))


@pytest.mark.parametrize("coordinates, indices", [
    ([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2]),
    ([0.1, 2.5, -3.75], [0, 0]),            # index count need not be a multiple of 3
    ([1, 2, 3], [7]),                        # nor within the vertex count
    ([99999.99, -99999.99, 0], []),
])
def test_mesh_leaf_matches_the_wire_bytes(coordinates, indices):
    assert om.entity_hash_mesh(coordinates, indices) == mesh_leaf(coordinates, indices)


def test_mesh_leaf_keeps_negative_zero_and_narrows_to_f32():
    assert om.entity_hash_mesh([0.0, 0, 0], []) != om.entity_hash_mesh([-0.0, 0, 0], [])
    assert om.entity_hash_mesh([0.1, 0, 0], []) == om.entity_hash_mesh([0.10000000149011612, 0, 0], [])


@pytest.mark.parametrize("coordinates, indices, text", [
    ([1, 2], [], "coordinates length 2 is not a multiple of 3"),
    ([0, 99999.999, 0], [], "coordinate 99999.999 is not a finite tile-local value"),
    ([0, 0, math.nan], [], "coordinate NaN is not a finite tile-local value"),
    ([0, 0, -math.inf], [2**31], "coordinate -inf is not a finite tile-local value"),
    ([0, 0, 0], [2**31], "index 2147483648 is out of the portable packed range"),
])
def test_mesh_leaf_refusals(coordinates, indices, text):
    with pytest.raises(ValueError) as e:
        om.entity_hash_mesh(coordinates, indices)
    assert str(e.value).startswith(text)


def test_mesh_leaf_argument_conversion():
    with pytest.raises(OverflowError):
        om.entity_hash_mesh([0, 0, 0], [2**32])
    with pytest.raises(TypeError, match="^argument 'coordinates': "):
        om.entity_hash_mesh("123", [])


# -- instance leaf -----------------------------------------------------------------------------

def test_instance_leaf():
    values = [1.0, 2.0, 3.5, -4.25, 1.0, 1.0, 0.0, 0.0]
    assert om.entity_hash_instances("oak", values, "3") == instances_leaf("oak", values, "3")
    assert om.entity_hash_instances("oak", [], "3") == instances_leaf("oak", [], "3")
    a = om.entity_hash_instances("oak", [1.0, 1.0, -0.0, 0.0], "3")
    assert a != om.entity_hash_instances("oak", [1.0, 1.0, 0.0, 0.0], "3")
    assert a != om.entity_hash_instances("oak", [1.0, 1.0, -0.0, 0.0], "4")
    assert a != om.entity_hash_instances("elm", [1.0, 1.0, -0.0, 0.0], "3")


@pytest.mark.parametrize("values, inner", [
    ([1.0] * 5, "5 instance values is not a whole number of trees (wire stride is 4 f64: "
                "[scale_xy, scale_z, tx, ty])"),
    ([1.0, 1.0, 1.0, math.inf], "instance value 3 is inf, which has no canonical byte form"),
    ([1.0] * 4 + [math.nan] * 4, "instance value 4 is NaN, which has no canonical byte form"),
])
def test_instance_leaf_refusals(values, inner):
    with pytest.raises(ValueError) as e:
        om.entity_hash_instances("oak", values, "3")
    assert str(e.value) == NOT_HASHABLE.format(inner)


# -- roll-up -----------------------------------------------------------------------------------

def test_compose_hash():
    assert om.compose_hash([]) == roll_up([])
    assert om.compose_hash([H2, H1]) == om.compose_hash([H1, H2]) == roll_up([H1, H2])
    assert om.compose_hash([H1, H1]) != om.compose_hash([H1])
    assert om.compose_hash([H1], "layer") == roll_up([H1], b"layer") != om.compose_hash([H1], "tile")
    for children in itertools.permutations([H1, H2, H3, H1]):
        assert om.compose_hash(list(children), level="layer") == roll_up([H1, H2, H3, H1], b"layer")


@pytest.mark.parametrize("children, level, inner", [
    ([H1, H1.upper().replace("1", "A")], "tile", '"{}" is not a 64-char lowercase-hex hash'.format("A" * 64)),
    ([H1[:-1]], "tile", f'"{H1[:-1]}" is not a 64-char lowercase-hex hash'),
    ([" " + H1], "tile", f'" {H1}" is not a 64-char lowercase-hex hash'),
    (["bad\n\"x"], "tile", '"bad\\n\\"x" is not a 64-char lowercase-hex hash'),
    (["not-a-hash"], "Tile", "invalid compose level 'Tile' (expected one of: tile, layer)"),
])
def test_compose_hash_refusals(children, level, inner):
    with pytest.raises(ValueError) as e:
        om.compose_hash(children, level)
    assert str(e.value) == NOT_HASHABLE.format(inner)


def test_compose_hash_refuses_a_str_for_the_list():
    with pytest.raises(TypeError, match="^argument 'child_hashes': "):
        om.compose_hash(H1)


# -- sensor layout and mask --------------------------------------------------------------------

def canonical_f64(v):
    return struct.pack("<d", 0.0 if v == 0 else v)


def word(w):
    return u64(len(w)) + w.encode()


def layout_preimage(entities, mode, grid, offset, cap, terrain=None, partial=True, cov=0.05,
                    cleaning="auto", version=7):
    t = b"\x00" if terrain is None else b"\x01" + terrain.encode()
    return (b"om-geo/sensor-layout/v1" + struct.pack("<I", version) + u64(len(entities))
            + b"".join(e.encode() for e in entities) + t + word(mode) + canonical_f64(grid)
            + canonical_f64(offset) + canonical_f64(cov) + u64(cap) + bytes([partial]) + word(cleaning))


def mask_preimage(geo, mode, grid, offset, cap, terrain=None, partial=True, cov=0.05, tris=True,
                  cleaning="auto", version=7):
    t = b"\x00" if terrain is None else b"\x01" + terrain.encode()
    return (b"om-geo/mask/v1" + struct.pack("<I", version) + geo.encode() + t + word(mode)
            + canonical_f64(grid) + canonical_f64(offset) + canonical_f64(cov) + u64(cap)
            + bytes([partial, tris]) + word(cleaning))


def test_sensor_layout_hash_of_an_empty_scene():
    assert om.sensor_layout_hash([], "facades", 1.0, 0.5, 1000) == sha(
        layout_preimage([], "facades", 1.0, 0.5, 1000))


@pytest.mark.parametrize("kwargs, expected", [
    (dict(), dict()),
    (dict(terrain_hash=H3, partial_cells=False, min_coverage=0.25, mesh_cleaning="off",
          surfgrid_version=5), dict(terrain=H3, partial=False, cov=0.25, cleaning="off", version=5)),
    (dict(terrain_hash=None, mesh_cleaning=None, surfgrid_version=None), dict()),
])
def test_sensor_layout_hash(kwargs, expected):
    got = om.sensor_layout_hash([H2, H1], "roofs", -0.0, 0.25, 2**32 - 1, **kwargs)
    assert got == sha(layout_preimage([H2, H1], "roofs", 0.0, 0.25, 2**32 - 1, **expected))
    assert got != om.sensor_layout_hash([H1, H2], "roofs", 0.0, 0.25, 2**32 - 1, **kwargs)


def test_mask_hash():
    assert om.mask_hash(H1, "all", 2.0, 0.1, 5) == sha(mask_preimage(H1, "all", 2.0, 0.1, 5))
    assert om.mask_hash(H1, "all", 2.0, 0.1, 5, emit_cell_tris=False, terrain_hash=H2) == sha(
        mask_preimage(H1, "all", 2.0, 0.1, 5, tris=False, terrain=H2))
    assert om.surfgrid_version() == 7


@pytest.mark.parametrize("call, text", [
    (lambda: om.sensor_layout_hash([], "Roofs", 1, 1, 1),
     "invalid mode 'Roofs' (expected one of: facades, roofs, all)"),
    (lambda: om.sensor_layout_hash([], "roofs", 1, 1, 2**32),
     "max_sensors 4294967296 exceeds 2**32-1: the portable ceiling shared by synthesis and mask "
     "hashing, because wasm32 would narrow it to a different value (and therefore a different "
     "cache key)"),
    (lambda: om.sensor_layout_hash([], "roofs", 1, 1, 1, mesh_cleaning="Auto"),
     "invalid mesh-cleaning 'Auto' (expected one of: auto, off)"),
    (lambda: om.sensor_layout_hash([], "roofs", 1, 1, 1, surfgrid_version=4),
     "surfgrid-version 4 is not supported (expected 5 to 7)"),
    (lambda: om.mask_hash(H1, "roofs", 1, 1, 1, surfgrid_version=8),
     "surfgrid-version 8 is not supported (expected 5 to 7)"),
    (lambda: om.sensor_layout_hash([H1, "x", "y"], "roofs", math.nan, 1, 1),
     NOT_HASHABLE.format('"x" is not a 64-char lowercase-hex hash')),
    (lambda: om.sensor_layout_hash([H1], "roofs", 1, 1, 1, terrain_hash=""),
     NOT_HASHABLE.format('"" is not a 64-char lowercase-hex hash')),
    (lambda: om.sensor_layout_hash([H1], "roofs", math.nan, 1, 1),
     NOT_HASHABLE.format("grid_size is NaN, which has no canonical byte form")),
    (lambda: om.mask_hash(H1, "roofs", 1, 1, 1, min_coverage=-math.inf),
     NOT_HASHABLE.format("min_coverage is -inf, which has no canonical byte form")),
    (lambda: om.mask_hash(H2.upper(), "roofs", 1, math.inf, 1),
     NOT_HASHABLE.format(f'"{H2.upper()}" is not a 64-char lowercase-hex hash')),
])
def test_layout_and_mask_refusals(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


@pytest.mark.parametrize("kwargs, exc", [
    (dict(partial_cells=None), TypeError),
    (dict(min_coverage=None), TypeError),
    (dict(max_sensors=-1), OverflowError),
])
def test_layout_argument_conversion(kwargs, exc):
    args = dict(entity_hashes=[], mode="all", grid_size=1.0, offset=0.0, max_sensors=1)
    args.update(kwargs)
    with pytest.raises(exc):
        om.sensor_layout_hash(**args)


# -- terrain merge -----------------------------------------------------------------------------

A = ([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0], [0, 1, 2, 1, 3, 2])
B = ([5, 5, 1, 6, 5, 1, 5, 6, 1], [0, 1, 2])


def test_terrain_merge_is_order_independent():
    merged = om.merge_terrain_mesh([A, B])
    assert om.merge_terrain_mesh([B, A]) == merged
    first, second = sorted([A, B], key=lambda e: mesh_leaf(*e))
    offset = len(first[0]) // 3
    assert merged == ([float(v) for v in first[0] + second[0]],
                      first[1] + [i + offset for i in second[1]])
    assert om.merge_terrain_leaf([B, A]) == om.entity_hash_mesh(*merged) == mesh_leaf(*merged)


def test_terrain_merge_edges():
    assert om.merge_terrain_mesh([A]) == ([float(v) for v in A[0]], A[1])
    assert om.merge_terrain_leaf([A]) == om.entity_hash_mesh(*A)
    twice = om.merge_terrain_mesh([B, B])
    assert twice[1] == [0, 1, 2, 3, 4, 5]
    assert om.merge_terrain_mesh([([], []), ([], [])]) == ([], [])
    # Same leaf (equal after narrowing to f32), different f64 bits: ordered by the bits.
    c = ([0.1, 0, 0], [])
    d = ([0.10000000000000002, 0, 0], [])
    assert om.merge_terrain_mesh([d, c]) == om.merge_terrain_mesh([c, d]) == ([0.1, 0, 0, 0.10000000000000002, 0, 0], [])
    assert om.merge_terrain_mesh([([0.5, 0, 0], [])])[0] == [0.5, 0.0, 0.0]


@pytest.mark.parametrize("entries, text", [
    ([], NOT_HASHABLE.format("merge_terrain_mesh: no entries — represent a terrain-less scene as absence")),
    ([A, ([1, 2], [])], "coordinates length 2 is not a multiple of 3"),
])
def test_terrain_merge_refusals(entries, text):
    for fn in (om.merge_terrain_mesh, om.merge_terrain_leaf):
        with pytest.raises(ValueError) as e:
            fn(entries)
        assert str(e.value) == text


def test_terrain_merge_takes_tuples():
    with pytest.raises(TypeError, match="^argument 'entries': "):
        om.merge_terrain_mesh([[A[0], A[1]]])
    with pytest.raises(ValueError, match=r"^expected tuple of length 2, but got tuple of length 3$"):
        om.merge_terrain_mesh([(A[0], A[1], [])])
