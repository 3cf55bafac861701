"""Mesh and mesh-batch packing: pack_mesh, pack_mesh_batch and pack_mesh_batch_bytes."""

import numpy as np
import pytest

import ombrival_core as om

U64_MAX = 2**64 - 1
NOT_TILE_LOCAL = ("coordinate {} is not a finite tile-local value (require |coord| < 1e5): "
                  "recenter via frame::recenter_f32 before packing (rule 5)")
BEYOND_I32 = ("index {} is out of the portable packed range (require index < 2^31): the wire dtype "
              "is i32, so a larger value reads as negative in signed decoders (C#, Java) \u2014 see "
              "docs/binary-wire-format.md \u00a72.1")
OUT_OF_RANGE = "index {} out of range: the mesh has {} vertices"

TRIANGLE = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]


def limits(meshes=1000, coords=10**6, indices=10**6, output=10**8):
    return dict(max_meshes=meshes, max_coordinate_values=coords, max_indices=indices,
                max_output_bytes=output)


def batch_bytes(coords, indices, spans, **kw):
    return om.pack_mesh_batch_bytes(np.asarray(coords, "<f8").tobytes(),
                                    np.asarray(indices, "<u4").tobytes(), spans, **(limits() | kw))


def batch_both(coords, indices, spans, **kw):
    """The batch through both entry points, which must agree."""
    a = om.pack_mesh_batch(list(coords), list(indices), spans, **(limits() | kw))
    b = batch_bytes(coords, indices, spans, **kw)
    assert a == b
    return a


def test_batch_packs_the_sources_in_order_with_byte_spans():
    rng = np.random.default_rng(3)
    coords = (rng.random(27) * 100).tolist()
    indices = [0, 1, 2, 2, 1, 0, 0, 0, 0, 1, 2, 0]   # local to each mesh, copied unchanged
    spans = [(0, 9, 0, 6), (9, 9, 6, 3), (18, 9, 9, 3)]
    result = batch_both(coords, indices, spans)
    assert list(result) == ["coordinate_bytes", "index_bytes", "spans"]
    assert result["coordinate_bytes"] == np.asarray(coords).astype("<f4").tobytes()
    assert result["index_bytes"] == np.asarray(indices).astype("<u4").tobytes()
    assert result["spans"] == [(0, 36, 0, 24), (36, 36, 24, 12), (72, 36, 36, 12)]


def test_span_fields_become_byte_fields():
    coords = TRIANGLE * 3
    result = batch_both(coords, [0, 1, 1, 0, 1, 2], [(0, 3, 0, 0), (3, 6, 0, 3), (9, 18, 3, 3)])
    assert result["spans"][1] == (12, 24, 0, 12)


def test_empty_batch():
    assert batch_both([], [], []) == {"coordinate_bytes": b"", "index_bytes": b"", "spans": []}


@pytest.mark.parametrize("coords, indices, spans, message", [
    (TRIANGLE[:3], [], [], "coordinate spans cover 0 values, but the source has 3"),
    ([], [0, 0, 0], [], "index spans cover 0 values, but the source has 3"),
    (TRIANGLE * 3, [], [(0, 3, 0, 0), (6, 3, 0, 0)], "mesh 1 coordinate span starts at 6, expected 3"),
    (TRIANGLE, [], [(0, 3, 0, 0), (0, 3, 0, 0)], "mesh 1 coordinate span starts at 0, expected 3"),
    (TRIANGLE, [], [(0, 12, 0, 0)], "mesh 0 coordinate span ends at 12, beyond source count 9"),
    (TRIANGLE, [0, 1, 2], [(0, 9, 1, 3)], "mesh 0 index span starts at 1, expected 0"),
    (TRIANGLE, [0, 1, 2], [(0, 9, 0, 6)], "mesh 0 index span ends at 6, beyond source count 3"),
    (TRIANGLE, [], [(1, U64_MAX, 0, 0)], "mesh 0 coordinate span arithmetic overflowed"),
    (TRIANGLE, [], [(0, 9, 2, U64_MAX)], "mesh 0 index span arithmetic overflowed"),
    (TRIANGLE, [], [(0, 9, 0, 0), (9, 0, 0, 0), (9, 0, 0, 0)], None),
    (TRIANGLE[:8], [], [(0, 8, 0, 0)], "mesh 0: coordinates length 8 is not a multiple of 3"),
    (TRIANGLE, [0, 1], [(0, 9, 0, 2)], "mesh 0: indices length 2 is not a multiple of 3"),
    (TRIANGLE, [0, 1, 3], [(0, 9, 0, 3)], "mesh 0: " + OUT_OF_RANGE.format(3, 3)),
    # The vertex bound is judged over the whole mesh before representability.
    ([1e6] + TRIANGLE[1:], [0, 1, 5], [(0, 9, 0, 3)], "mesh 0: " + OUT_OF_RANGE.format(5, 3)),
    ([1e6] + TRIANGLE[1:], [0, 1, 2], [(0, 9, 0, 3)], "mesh 0: " + NOT_TILE_LOCAL.format(1000000)),
    # ... and finiteness before the vertex bound.
    (TRIANGLE[:8] + [float("inf")], [0, 1, 5], [(0, 9, 0, 3)], "mesh 0: " + NOT_TILE_LOCAL.format("inf")),
    # Every mesh is validated completely before the next span is looked at.
    (TRIANGLE * 2, [0, 1, 7], [(0, 9, 0, 3), (99, 9, 3, 0)], "mesh 0: " + OUT_OF_RANGE.format(7, 3)),
])
def test_batch_refusals(coords, indices, spans, message):
    if message is None:
        batch_both(coords, indices, spans)
        return
    for fn in (lambda: om.pack_mesh_batch(list(coords), list(indices), spans, **limits()),
               lambda: batch_bytes(coords, indices, spans)):
        with pytest.raises(ValueError) as e:
            fn()
        assert str(e.value) == message


def test_limits_are_exact():
    coords, indices, spans = TRIANGLE * 2, [0, 1, 2] * 2, [(0, 9, 0, 3), (9, 9, 3, 3)]
    exact = dict(meshes=2, coords=18, indices=6, output=4 * 24)
    batch_both(coords, indices, spans, **limits(**exact))
    cases = [
        (dict(meshes=1), "mesh count 2 exceeds the configured limit of 1"),
        (dict(coords=17), "coordinate count 18 exceeds the configured limit of 17"),
        (dict(indices=5), "index count 6 exceeds the configured limit of 5"),
        (dict(output=95), "packed output is 96 bytes, above the configured limit of 95 bytes"),
    ]
    for change, message in cases:
        for fn in (om.pack_mesh_batch, None):
            kw = limits(**(exact | change))
            with pytest.raises(ValueError) as e:
                if fn is None:
                    batch_bytes(coords, indices, spans, **kw)
                else:
                    fn(coords, indices, spans, **kw)
            assert str(e.value) == message


def test_preflight_reports_the_coordinate_count_first():
    kw = limits(meshes=0, coords=0, indices=0)
    for fn in (lambda: om.pack_mesh_batch(TRIANGLE, [0, 1, 2], [(0, 9, 0, 3)], **kw),
               lambda: batch_bytes(TRIANGLE, [0, 1, 2], [(0, 9, 0, 3)], **kw)):
        with pytest.raises(ValueError, match="^coordinate count 9 exceeds the configured limit of 0$"):
            fn()


def test_preflight_runs_before_elements_are_converted():
    with pytest.raises(ValueError, match="^index count 2 exceeds"):
        om.pack_mesh_batch([], ["x", None], ["not a span"], **limits(indices=1))


def test_bytes_variant_judges_raw_lanes():
    # 2^31 is above the vertex count first.
    with pytest.raises(ValueError) as e:
        batch_bytes(TRIANGLE, [0, 1, 2**31], [(0, 9, 0, 3)])
    assert str(e.value) == "mesh 0: " + OUT_OF_RANGE.format(2**31, 3)
    coords = np.asarray(TRIANGLE, "<f8").tobytes()
    for c, i, message in [
        (coords[:12], b"", "coordinate byte length must be a multiple of 8"),
        (coords, b"\0\0\0", "index byte length must be a multiple of 4"),
        (coords[:12], b"\0\0\0", "coordinate byte length must be a multiple of 8"),
    ]:
        with pytest.raises(ValueError) as e:
            om.pack_mesh_batch_bytes(c, i, [], **limits(coords=0))
        assert str(e.value) == message


def test_batch_argument_refusals():
    for args, name in [
        ((tuple(TRIANGLE), [], []), "coordinates"),
        ((TRIANGLE, (0, 1, 2), []), "indices"),
        ((TRIANGLE, [], ((0, 9, 0, 0),)), "spans"),
        ((TRIANGLE, [], [[0, 9, 0, 0]]), "spans"),
        ((TRIANGLE, [], [(0, 9.0, 0, 0)]), "spans"),
        ((["a"] * 9, [], [(0, 9, 0, 0)]), "coordinates"),
    ]:
        with pytest.raises(TypeError, match=name):
            om.pack_mesh_batch(*args, **limits())
    with pytest.raises(ValueError, match=r"^expected tuple of length 4, but got tuple of length 3$"):
        om.pack_mesh_batch(TRIANGLE, [], [(0, 9, 0)], **limits())
    with pytest.raises(OverflowError):
        om.pack_mesh_batch(TRIANGLE, [], [(0, 9, 0, -1)], **limits())
    with pytest.raises(OverflowError):
        om.pack_mesh_batch([], [], [], **(limits() | {"max_meshes": -1}))
    with pytest.raises(TypeError, match="max_output_bytes"):
        om.pack_mesh_batch([], [], [], max_meshes=1, max_coordinate_values=1, max_indices=1)
    with pytest.raises(TypeError):
        om.pack_mesh_batch([], [], [], 1, 1, 1, 1)
    for args, name in [((b"", b"", ()), "spans"), ((bytearray(), b"", []), "coordinates_f64_le"),
                       ((b"", [], []), "indices_u32_le")]:
        with pytest.raises(TypeError, match=name):
            om.pack_mesh_batch_bytes(*args, **limits())


def test_big_batch_matches_numpy():
    rng = np.random.default_rng(9)
    sizes = rng.integers(0, 50, size=300)
    coords, indices, spans, c0, i0 = [], [], [], 0, 0
    for v in sizes:
        coords.extend(((rng.random(3 * int(v)) - 0.5) * 1000).tolist())
        t = rng.integers(0, max(int(v), 1), size=3 * int(rng.integers(0, 20))).tolist() if v else []
        indices.extend(t)
        spans.append((c0, 3 * int(v), i0, len(t)))
        c0, i0 = c0 + 3 * int(v), i0 + len(t)
    result = batch_both(coords, indices, spans)
    assert result["coordinate_bytes"] == np.asarray(coords).astype("<f4").tobytes()
    assert result["index_bytes"] == np.asarray(indices, dtype=np.int64).astype("<u4").tobytes()
    assert result["spans"] == [tuple(4 * x for x in s) for s in spans]


NOT_WIRE_INDEX = ("{} is not a wire index: an `indices` element must be a non-negative JSON integer. "
                  "Rejected rather than SKIPPED \u2014 an `indices` array is FLAT, so dropping one "
                  "element shifts every later index by one position and the remainder re-triples "
                  "into DIFFERENT triangles that are still structurally valid: wrong geometry "
                  "simulated, no error raised anywhere (deviation D30)")
BEYOND_U32 = ("index {} does not fit the 32-bit wire index domain (require index <= 4294967295): an "
              "`indices_bin` element is four bytes, so a JSON `indices` value above that has no "
              "binary twin and cannot be carried. Rejected rather than narrowed \u2014 `as u32` "
              "WRAPPED, turning 2^32 into vertex 0, which then passed the vertex bounds check, so a "
              "malformed mesh was accepted and content-hashed as though it were a different, valid "
              "one (docs/binary-wire-format.md \u00a72.1)")


def test_pack_mesh_packs_like_the_blob_functions():
    rng = np.random.default_rng(4)
    coords = ((rng.random(300) - 0.5) * 5000).tolist()
    indices = rng.integers(0, 100, 150).tolist()
    assert om.pack_mesh(coords, indices) == {"coordinates_bin": om.pack_coordinates(coords),
                                             "indices_bin": om.pack_indices(indices)}
    assert om.pack_mesh([], []) == {"coordinates_bin": "", "indices_bin": ""}


def test_pack_mesh_tells_unrepresentable_from_invalid():
    assert om.pack_mesh([100000.0, 0, 0], []) == {"not_representable": NOT_TILE_LOCAL.format(100000)}
    assert om.pack_mesh([0, 0, 0, 99999.999, 0, 0], [0, 1, 1]) == {
        "not_representable": NOT_TILE_LOCAL.format("99999.999")}
    for coords, indices, message in [
        ([float("inf"), 0, 0], [], NOT_TILE_LOCAL.format("inf")),
        ([1e300, 0, float("nan")], [], NOT_TILE_LOCAL.format("NaN")),
        (TRIANGLE, [0, 1, 3], OUT_OF_RANGE.format(3, 3)),
        (TRIANGLE[:4], [0], "coordinates length 4 is not a multiple of 3"),
        ([float("nan")] * 3, [0], "indices length 1 is not a multiple of 3"),
        ([float("nan")] * 3, [5, 5, 5], NOT_TILE_LOCAL.format("NaN")),
        ([1e6, 0, 0], [0, 0, 1], OUT_OF_RANGE.format(1, 1)),
    ]:
        with pytest.raises(ValueError) as e:
            om.pack_mesh(coords, indices)
        assert str(e.value) == message


@pytest.mark.parametrize("element, message", [
    (True, NOT_WIRE_INDEX.format("a boolean (true)")),
    (False, NOT_WIRE_INDEX.format("a boolean (false)")),
    (-1, NOT_WIRE_INDEX.format("a negative integer (-1)")),
    (-2**63, NOT_WIRE_INDEX.format(f"a negative integer ({-2**63})")),
    (1.5, NOT_WIRE_INDEX.format("a JSON float (1.5)")),
    (1.0, NOT_WIRE_INDEX.format("a JSON float (1.0)")),
    (float("nan"), NOT_WIRE_INDEX.format("null (null)")),
    (float("-inf"), NOT_WIRE_INDEX.format("null (null)")),
    (None, NOT_WIRE_INDEX.format("null (null)")),
    ("3", NOT_WIRE_INDEX.format("a string (\"'3'\")")),
    ([1], NOT_WIRE_INDEX.format('a string ("[1]")')),
    ('"q"\n', NOT_WIRE_INDEX.format('a string ("\'\\"q\\"\\\\n\'")')),
    ("x" * 50, NOT_WIRE_INDEX.format('a string ("\'' + "x" * 38 + "\u2026)")),
    (2**32, BEYOND_U32.format(2**32)),
    (2**64 - 1, BEYOND_U32.format(2**64 - 1)),
    (2**64, "index integer is outside the u64 JSON domain"),
    (-2**63 - 1, "index integer is outside the u64 JSON domain"),
])
def test_list_indices_follow_the_wire_index_rule(element, message):
    for fn in (lambda: om.pack_mesh(TRIANGLE, [0, 1, element]),
               lambda: om.pack_mesh_batch(TRIANGLE, [0, 1, element], [(0, 9, 0, 3)], **limits())):
        with pytest.raises(ValueError) as e:
            fn()
        assert str(e.value) == message


def test_first_refused_index_decides():
    with pytest.raises(ValueError, match="^a negative integer"):
        om.pack_mesh(TRIANGLE, [0, -1, 2**64])
    with pytest.raises(ValueError, match="^index integer is outside"):
        om.pack_mesh(TRIANGLE, [0, 2**64, -1])


def test_pack_mesh_argument_refusals():
    with pytest.raises(TypeError, match="indices"):
        om.pack_mesh(TRIANGLE, (0, 1, 2))
    with pytest.raises(TypeError, match="coordinates"):
        om.pack_mesh("0,0,0", [])
    assert om.pack_mesh(tuple(TRIANGLE), [0, 1, 2]) == om.pack_mesh(TRIANGLE, [0, 1, 2])


@pytest.mark.parametrize("text, vertices, result", [
    ("[[0,1,2],[2,1,0]]", 3, [0, 1, 2, 2, 1, 0]),
    ("[0, 1, 2]", 3, [0, 1, 2]),
    ("[]", 0, []),
    (" [ [ 4294967295 , 0 , 1 ] ] ", 2**64 - 1, [4294967295, 0, 1]),
    ("[0,1]", 3, "indices has 2 values, not a whole number of triangles"),
    ("[[0,1,2],5]", 3, "indices[1] must be a triangle array"),
    ("[[0,1]]", 3, "indices[0] has 2 values, not one triangle of 3 indices"),
    ("[[0,1,2],[0,1,2,3]]", 3, "indices[1] has 4 values, not one triangle of 3 indices"),
    ("[[0,1,2],[0,1,-1]]", 3, NOT_WIRE_INDEX.format("a negative integer (-1)")),
    ("[0,1,[2]]", 3, NOT_WIRE_INDEX.format("an array ([2])")),
    ('[0,1,{"i": 1}]', 3, NOT_WIRE_INDEX.format('an object ({"i":1})')),
    ("[0,1,2e3]", 3, NOT_WIRE_INDEX.format("a JSON float (2000.0)")),
    ("[0,1,4294967296]", 3, BEYOND_U32.format(4294967296)),
    ("[0,1,3]", 3, OUT_OF_RANGE.format(3, 3)),
    ("[[0,1,2]]", 2, OUT_OF_RANGE.format(2, 2)),
    ("{}", 3, "indices must be a JSON array"),
    ("7", 3, "indices must be a JSON array"),
    ("[0,1,", 3, "indices are not valid JSON: EOF while parsing a value at line 1 column 5"),
    ("", 3, "indices are not valid JSON: EOF while parsing a value at line 1 column 0"),
])
def test_validate_mesh_indices(text, vertices, result):
    if isinstance(result, list):
        assert om.validate_mesh_indices(text, vertices) == result
        assert om.validate_mesh_indices(indices_json=text, vertex_count=vertices) == result
    else:
        with pytest.raises(ValueError) as e:
            om.validate_mesh_indices(text, vertices)
        assert str(e.value) == result


def test_validate_mesh_indices_arguments():
    with pytest.raises(TypeError, match="indices_json"):
        om.validate_mesh_indices(b"[]", 0)
    with pytest.raises(OverflowError):
        om.validate_mesh_indices("[]", -1)
    with pytest.raises(OverflowError):
        om.validate_mesh_indices("[]", 2**64)
