"""decode_binary_result over frames of every result family written by a pure-Python writer, and
canonical_metadata_json: the refusal of each contract breach, and what a valid frame returns."""

import json
import math
import struct

import numpy as np
import pytest

import ombrival_core as om
from ombf import frame, patch, record_offset, section
from result_frames import (WIDE, bitmap, categorical_grid, f32_bits, numeric_grid,
                           surface_entry, surface_table_sections, surfaces_v1, surfaces_v2, text,
                           values_pair, vector)

CONTRACT = "result roles or dtypes do not match the family contract"
BOUND = "result shape or length exceeds its bound"
BITMAP = "validity bitmap length or trailing bits are invalid"
MISSING = "missing result values must use canonical zero data"
NONFINITE = "a valid numeric result value is not finite"
CATEGORICAL = "categorical dictionary or code is invalid"
RESERVED = "an attribute shadows a reserved result field"
UNSUPPORTED = "binary document is not a supported result family"
META = "result metadata is invalid: "
DIVISOR_RANGE = META + "i16 values require valueDivisor in 1..=1000000"
DIVISOR_FLOAT = META + "valueDivisor is only valid for i16 values"


def decode(buf, **limits):
    return om.decode_binary_result(buf, **{**WIDE, **limits})


def refusal(buf, **limits):
    with pytest.raises(ValueError) as e:
        decode(buf, **limits)
    return str(e.value)


def outcome_of(buf, **limits):
    """"ok" when the frame decodes, else the refusal's text."""
    try:
        decode(buf, **limits)
    except ValueError as e:
        return str(e)
    return "ok"


# ---- the result dict ------------------------------------------------------------------------

def test_numeric_grid_returns_stored_metadata_and_unpadded_sections():
    # Member order and whitespace of the stored text are kept byte for byte.
    meta = ' {"root":"object", "shape":[1,3],"schemaVersion":1,"attributes":{"unit":"h"}} '
    values = np.array([1.5, 0.0, -2.25], dtype="<f4").tobytes()
    buf = frame(2, meta, [section(1, 4, values), section(2, 1, bytes([0b101]))])
    out = decode(buf)
    assert list(out) == ["family", "format_version", "metadata_json", "sections"]
    assert (out["family"], out["format_version"], out["metadata_json"]) == ("numeric-grid", 1, meta)
    assert [list(s) for s in out["sections"]] == [["role", "dtype", "element_count", "bytes"]] * 2
    assert [(s["role"], s["dtype"], s["element_count"], s["bytes"]) for s in out["sections"]] == [
        (1, "f32", 3, values), (2, "u8", 1, bytes([0b101]))]
    assert type(out["sections"][0]["bytes"]) is bytes and len(values) % 8 != 0


@pytest.mark.parametrize("family, buf, name", [
    (2, numeric_grid(1, 2, dtype=5), "numeric-grid"),
    (3, categorical_grid(1, 2, [0, 1], [1, 1], ["a", "b"]), "categorical-grid"),
    (4, surfaces_v1([surface_entry("s", 1, 2, 0)]), "surfaces"),
    (5, vector([1, 2, 3], [1, 1, 1], dtype=8), "vector"),
])
def test_family_names_and_dtype_names(family, buf, name):
    out = decode(buf)
    assert out["family"] == name
    m_len, n = struct.unpack_from("<II", buf, 16)
    assert out["metadata_json"].encode() == buf[32 + 32 * n:32 + 32 * n + m_len]
    for s in out["sections"]:
        width = {"u8": 1, "u32": 4, "f32": 4, "f64": 8, "f16": 2, "i16": 2}[s["dtype"]]
        assert len(s["bytes"]) == width * s["element_count"]


def test_section_bytes_equal_the_frame_slices():
    buf = numeric_grid(3, 3, dtype=8, values=np.arange(9, dtype="<f2"))
    sections = decode(buf)["sections"]
    # Read the record table with struct: each bytes is exactly [offset, offset + length).
    for i, s in enumerate(sections):
        role, dtype, _, _, count, offset, length = struct.unpack_from("<HBBIQQQ", buf, record_offset(i))
        assert (s["role"], s["element_count"]) == (role, count)
        assert s["bytes"] == buf[offset:offset + length]


# ---- container and family dispatch ----------------------------------------------------------

GOOD = numeric_grid(2, 2)


@pytest.mark.parametrize("buf, limits, message", [
    (GOOD, dict(max_total_bytes=len(GOOD) - 1), "frame byte limit exceeded"),
    (b"not a frame at all", dict(max_total_bytes=5), "frame byte limit exceeded"),
    (b"x" * 31, {}, "frame is truncated"),
    (b"x" * 32, {}, "input is not an OMBF frame"),
    (GOOD, dict(max_sections=1), "frame limit exceeded: section count"),
    (frame(1, '{"schemaVersion":1}', []), {}, UNSUPPORTED),
    (frame(6, '{"schemaVersion":1}', []), {}, UNSUPPORTED),
    (patch(frame(6, '{"a":1,"a":2}', []), 0, "<B", ord("O")), {},
     "metadata must be a strict JSON object: duplicate metadata key at line 1 column 10"),
])
def test_container_refusals(buf, limits, message):
    assert refusal(buf, **limits) == message


def test_input_of_exactly_the_byte_limit_is_read():
    assert decode(GOOD, max_total_bytes=len(GOOD))["family"] == "numeric-grid"


@pytest.mark.parametrize("bad", [{}, {"max_total_bytes": "1"}])
def test_argument_errors_are_type_errors(bad):
    args = {**WIDE, **bad}
    if not bad:
        args.pop("max_cells")
    with pytest.raises(TypeError):
        om.decode_binary_result(GOOD, **args)


def test_bytearray_and_memoryview_are_type_errors_bytes_subclass_is_read():
    for wrong in (bytearray(GOOD), memoryview(GOOD)):
        with pytest.raises(TypeError, match="buffer"):
            decode(wrong)

    class Sub(bytes):
        pass
    assert decode(Sub(GOOD))["family"] == "numeric-grid"


@pytest.mark.parametrize("name, value", [
    ("max_sections", 2**32), ("max_metadata_bytes", 2**32), ("max_metadata_depth", 2**16),
])
def test_out_of_range_limits_are_overflow_errors(name, value):
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        decode(GOOD, **{name: value})
    with pytest.raises(OverflowError):
        decode(GOOD, max_cells=2**64)


# ---- numeric grids --------------------------------------------------------------------------

def empty_grid(rows, cols, **meta):
    return numeric_grid(rows, cols, values=[], valid=[], **meta)


@pytest.mark.parametrize("buf, limits, outcome", [
    (empty_grid(0, 7), {}, "ok"),
    (empty_grid(3, 0), {}, "ok"),
    (empty_grid(4096, 4097), dict(max_cells=2**24), BOUND),
    # [4096, 4096] passes the bound: the empty values section is what is refused next.
    (empty_grid(4096, 4096), dict(max_cells=2**24), CONTRACT),
    (empty_grid(2**32, 2**32), {}, BOUND),
    (empty_grid(1, 1, schemaVersion=2), {}, META + "schemaVersion must be 1"),
    (frame(2, '{"schemaVersion":1,"shape":[1,1]}', values_pair([1.0], [1])), {},
     META + "missing field `root` at line 1 column 33"),
    (empty_grid(1, 1, root="Object"), {}, None),
    (empty_grid(1, 1, schemaVersion=256), {}, None),
    (empty_grid(1, 1, schemaVersion=-1), {}, None),
    (empty_grid(0, 0, extra=1), {}, None),
    (numeric_grid(1, 2, attributes={"values": 1}), {}, RESERVED),
    (numeric_grid(1, 2, root={"object": None}), {}, "ok"),
    (numeric_grid(1, 2, root="array"), {}, "ok"),
])
def test_grid_metadata_and_bounds(buf, limits, outcome):
    got = outcome_of(buf, **limits)
    if outcome is None:  # the reader's own words, as a metadata refusal with a position
        assert got.startswith(META) and " at line 1 column " in got
    else:
        assert got == outcome


def test_reader_names_the_accepted_members_and_the_root_words():
    got = refusal(empty_grid(0, 0, extra=1))
    assert all(m in got for m in ("schemaVersion", "shape", "root", "valueDivisor", "attributes",
                                  "arrays"))
    got = refusal(empty_grid(1, 1, root="Object"))
    assert "`object`" in got and "`array`" in got


I16 = np.array([5, -32768], dtype="<i2")


@pytest.mark.parametrize("dtype, divisor, outcome", [
    (7, 1, "ok"), (7, 1000000, "ok"), (7, 0, DIVISOR_RANGE), (7, 1000001, DIVISOR_RANGE),
    (7, None, DIVISOR_RANGE), (7, "absent", DIVISOR_RANGE),
    (4, 10, DIVISOR_FLOAT), (4, None, "ok"), (8, 1, DIVISOR_FLOAT), (5, "absent", "ok"),
])
def test_divisor_rule(dtype, divisor, outcome):
    meta = {} if divisor == "absent" else {"valueDivisor": divisor}
    values = I16 if dtype == 7 else [1.0, 2.0]
    buf = numeric_grid(1, 2, values=values, dtype=dtype, **meta)
    assert outcome_of(buf) == outcome
    vec = vector(values, [1, 1], dtype=dtype, **meta)
    assert outcome_of(vec) == outcome


@pytest.mark.parametrize("dtype, lane, valid, outcome", [
    (4, f32_bits(0x80000000), 0, MISSING),  # -0.0 in a missing cell
    (4, f32_bits(0x80000000), 1, "ok"),     # -0.0 as a value
    (4, f32_bits(0x7F800000), 1, NONFINITE),
    (4, f32_bits(0x7FC00000), 1, NONFINITE),
    (4, f32_bits(0x7F7FFFFF), 1, "ok"),
    (5, struct.pack("<d", math.inf), 1, NONFINITE),
    (5, struct.pack("<d", -0.0), 0, MISSING),
    (8, struct.pack("<H", 0x7C00), 1, NONFINITE),
    (8, struct.pack("<H", 0x7E00), 1, NONFINITE),
    (8, struct.pack("<H", 0x7BFF), 1, "ok"),
    (7, struct.pack("<h", -32768), 1, "ok"),
    (7, struct.pack("<h", 1), 0, MISSING),
])
def test_cell_rules(dtype, lane, valid, outcome):
    # The tested cell sits after 15 good ones, so the fast full-byte path and the tail both run.
    width = len(lane)
    values = bytes(16 * width) + lane
    bits = [True] * 8 + [False] * 8 + [bool(valid)]
    meta = {"valueDivisor": 10} if dtype == 7 else {}
    buf = numeric_grid(1, 17, values=values, valid=bits, dtype=dtype, **meta)
    assert outcome_of(buf) == outcome


@pytest.mark.parametrize("high_bit, outcome", [(None, "ok"), (5, BITMAP), (6, BITMAP), (7, BITMAP)])
def test_thirteen_cells_trailing_bits(high_bit, outcome):
    bits = bytearray(bitmap([True] * 13))
    assert len(bits) == 2
    if high_bit is not None:
        bits[1] |= 1 << high_bit
    buf = frame(2, text({"schemaVersion": 1, "shape": [1, 13], "root": "object"}),
                [section(1, 4, [1.0] * 13), section(2, 1, bytes(bits))])
    assert outcome_of(buf) == outcome


def test_bitmap_of_the_wrong_length_or_dtype():
    meta = text({"schemaVersion": 1, "shape": [1, 9], "root": "object"})
    assert refusal(frame(2, meta, [section(1, 4, [1.0] * 9), section(2, 1, b"\xff")])) == BITMAP
    assert refusal(frame(2, meta, [section(1, 4, [1.0] * 9), section(2, 9, [1])])) == BITMAP
    assert refusal(frame(2, meta, [section(1, 4, [1.0] * 8), section(2, 1, b"\xff\x01")])) == CONTRACT


# ---- extra arrays ---------------------------------------------------------------------------

def grid_with_arrays(arrays, sections, attributes=None, cells=2):
    meta = {"schemaVersion": 1, "shape": [1, cells], "root": "object", "arrays": arrays}
    if attributes is not None:
        meta["attributes"] = attributes
    return frame(2, text(meta), values_pair([1.0] * cells, [1] * cells) + sections)


def u32_array(path, n, role=3):
    return {"path": path, "shape": [n], "dataRole": role}, [section(role, 2, list(range(n)))]


def f32_array(path, shape, role=3):
    n = math.prod(shape)
    return ({"path": path, "shape": shape, "dataRole": role, "validityRole": role + 1},
            [section(role, 4, [0.5] * n), section(role + 1, 1, bitmap([True] * n))])


def arrays_frame(*entries, attributes=None, cells=2):
    metas, sections = [], []
    for e in entries:
        metas.append(e[0])
        sections += e[1]
    return grid_with_arrays(metas, sections, attributes, cells)


@pytest.mark.parametrize("buf, limits, outcome", [
    (grid_with_arrays([], [section(3, 2, [1])]), {}, CONTRACT),
    (grid_with_arrays([{"path": ["a"], "shape": [1], "dataRole": 4}], [section(4, 2, [1])]), {},
     CONTRACT),
    (grid_with_arrays([{"path": ["a"], "shape": [1], "dataRole": 3, "validityRole": 5}],
                      [section(3, 4, [1.0]), section(5, 1, [1])]), {}, CONTRACT),
    (arrays_frame(u32_array(["a"], 10)), {}, "ok"),
    (grid_with_arrays([{"path": ["a"], "shape": [10], "dataRole": 3}], [section(3, 4, [1.0] * 10)]),
     {}, BITMAP),
    (grid_with_arrays([{"path": ["a"], "shape": [2], "dataRole": 3}], [section(3, 1, [1, 2])]), {},
     CONTRACT),
    (grid_with_arrays([{"path": ["a"], "shape": [2], "dataRole": 3, "valueDivisor": 5}],
                      [section(3, 2, [1, 2])]), {}, DIVISOR_FLOAT),
    (arrays_frame(f32_array(["a"], [2, 3, 4, 5])), {}, "ok"),
    (grid_with_arrays([{"path": ["a"], "shape": [], "dataRole": 3}], [section(3, 2, [])]), {},
     BOUND),
    (arrays_frame(f32_array(["a"], [1, 1, 1, 1, 1])), {}, BOUND),
    (arrays_frame(u32_array(["a"], 50), cells=60), dict(max_cells=100), BOUND),
    (arrays_frame(u32_array(["a"], 40), cells=60), dict(max_cells=100), "ok"),
    # The array form of an entry: path, shape, dataRole; no divisor, no validity.
    (grid_with_arrays([[["a"], [4], 3]], [section(3, 2, [1, 2, 3, 4])]), {}, "ok"),
    # Any u32 element is a valid element.
    (grid_with_arrays([{"path": ["a"], "shape": [1], "dataRole": 3}], [section(3, 2, [2**32 - 1])]),
     {}, "ok"),
    (grid_with_arrays([{"path": ["a"], "shape": [2], "dataRole": 3, "validityRole": 4}],
                      [section(3, 4, [1.0, -0.0]), section(4, 1, [0b01])]), {}, MISSING),
    (grid_with_arrays([{"path": ["a"], "shape": [2], "dataRole": 3, "validityRole": 4}],
                      [section(3, 4, [1.0, math.nan]), section(4, 1, [0b11])]), {}, NONFINITE),
])
def test_extra_arrays(buf, limits, outcome):
    assert outcome_of(buf, **limits) == outcome


@pytest.mark.parametrize("paths, attributes, outcome", [
    ([["output"]], None, RESERVED),
    ([["output", "x"]], None, RESERVED),
    ([[]], None, RESERVED),
    ([["a", ""]], None, RESERVED),
    ([["stats"], ["stats", "mean"]], None, RESERVED),
    ([["stats", "mean"], ["stats"]], None, RESERVED),
    ([["a", "b"], ["a", "b"]], None, RESERVED),
    ([["a", "b"], ["a", "c"]], None, "ok"),
    ([["stats", "max"]], {"stats": {"mean": 1}}, "ok"),
    ([["stats", "mean"]], {"stats": {"mean": 1}}, RESERVED),
    ([["stats"]], {"stats": {"mean": 1}}, RESERVED),
    ([["stats", "mean", "x"]], {"stats": {"mean": 1}}, RESERVED),
    ([["note", "y"]], {"note": "x"}, RESERVED),
    ([["other", "y"]], {"note": "x"}, "ok"),
])
def test_array_paths(paths, attributes, outcome):
    entries = [u32_array(p, 1, role=3 + i) for i, p in enumerate(paths)]
    buf = arrays_frame(*entries, attributes=attributes)
    assert outcome_of(buf) == outcome


# ---- categorical grids ----------------------------------------------------------------------

@pytest.mark.parametrize("buf, limits, outcome", [
    (categorical_grid(0, 0, [], [], []), {}, CATEGORICAL),
    (categorical_grid(0, 0, [], [], ["a"]), {}, "ok"),
    (categorical_grid(1, 1, [0], [1], ["a", ""]), {}, CATEGORICAL),
    (categorical_grid(1, 1, [0], [1], ["a", "b", "a"]), {}, CATEGORICAL),
    (categorical_grid(1, 2, [0, 1], [1, 1], ["a", "A"]), {}, "ok"),
    (categorical_grid(1, 2, [1, 0], [1, 0], ["low", "high"]), {}, "ok"),
    (categorical_grid(1, 2, [2, 0], [1, 0], ["low", "high"]), {}, CATEGORICAL),
    (categorical_grid(1, 2, [0, 1], [1, 0], ["low", "high"]), {}, MISSING),
    (categorical_grid(1, 1, [0], [1], ["a"], attributes={"dictionary": 1}), {}, RESERVED),
    (categorical_grid(1, 1, [0], [1], ["a"], schemaVersion=2), {}, META + "schemaVersion must be 1"),
])
def test_categorical(buf, limits, outcome):
    assert outcome_of(buf, **limits) == outcome


def categorical_sections(meta, sections):
    return frame(3, text({"schemaVersion": 1, "root": "object", "dictionary": ["a"], **meta}),
                 sections)


@pytest.mark.parametrize("dtype", [9, 3, 4])
def test_categorical_codes_of_another_dtype(dtype):
    buf = categorical_sections({"shape": [1, 2]}, [section(1, dtype, bytes(4 * 2 if dtype != 9 else 4)),
                                                   section(2, 1, [0])])
    assert refusal(buf) == CONTRACT


@pytest.mark.parametrize("sections, meta, outcome", [
    ([section(1, 2, [0]), section(3, 1, [1])], {}, BITMAP),
    ([section(2, 2, [0]), section(3, 1, [1])], {}, CONTRACT),
    # Three sections are refused before the (here broken) metadata is read.
    ([section(1, 2, [0]), section(2, 1, [1]), section(3, 1, [1])], {"shape": "x"}, CONTRACT),
    # The dictionary is judged before the sections.
    ([section(1, 4, [0.0]), section(2, 1, [1])], {"dictionary": []}, CATEGORICAL),
    ([section(1, 2, [0] * 9), section(2, 1, [0xFF, 0b01])], {"shape": [1, 9]}, "ok"),
    ([section(1, 2, [0] * 9), section(2, 1, [0xFF, 0b11])], {"shape": [1, 9]}, BITMAP),
])
def test_categorical_sections(sections, meta, outcome):
    buf = categorical_sections({"shape": [1, 1], **meta}, sections)
    assert outcome_of(buf) == outcome


@pytest.mark.parametrize("shape, outcome", [([8192, 2048], CONTRACT), ([8192, 2049], BOUND)])
def test_categorical_bound_at_the_area_merger_size(shape, outcome):
    buf = categorical_sections({"shape": shape}, [section(1, 2, []), section(2, 1, [])])
    assert refusal(buf, max_cells=2**24) == outcome


# ---- vectors --------------------------------------------------------------------------------

@pytest.mark.parametrize("buf, limits, outcome", [
    (vector([], []), {}, "ok"),
    (vector([1.0], [1], root="array"), {}, META + "vector requires schemaVersion 1 and object root"),
    (vector([1.0], [1], schemaVersion=2), {}, META + "vector requires schemaVersion 1 and object root"),
    (vector([1.0], [1], attributes={"data": 1}), {}, RESERVED),
    (vector([1.0] * 4, [1] * 4), dict(max_cells=3), BOUND),
    (vector([1.0] * 4, [1] * 4), dict(max_cells=4), "ok"),
    (frame(5, text({"schemaVersion": 1, "length": 1, "root": "object"}), [section(1, 4, [1.0])]), {},
     CONTRACT),
    (frame(5, text({"schemaVersion": 1, "length": 1, "root": "object", "shape": [1]}),
           values_pair([1.0], [1])), {}, None),
])
def test_vectors(buf, limits, outcome):
    got = outcome_of(buf, **limits)
    if outcome is None:
        assert got.startswith(META + "unknown field `shape`")
        assert all(m in got for m in ("schemaVersion", "length", "root", "valueDivisor", "attributes"))
    else:
        assert got == outcome


# ---- surfaces, schema 1 ---------------------------------------------------------------------

def cells_pair(n, dtype=4):
    return values_pair([1.0] * n, [1] * n, dtype)


@pytest.mark.parametrize("frames, outcome", [
    ([surface_entry("a", 2, 3, 0), surface_entry("b", 1, 1, 6)], "ok"),
    ([surface_entry("a", 0, 5, 0), surface_entry("b", 1, 1, 0)], "ok"),
    ([surface_entry("a", 2, 3, 0), surface_entry("b", 1, 1, 7)], "contiguous"),
    ([surface_entry("a", 2, 3, 0), surface_entry("a", 1, 1, 6)], "contiguous"),
    ([surface_entry("", 1, 1, 0)], "contiguous"),
    ([["s1", [2, 3], 0, False, False]], "ok"),
    ([surface_entry("a", 1, 1, 0, origin=[1, 2])], META + "origin must be a finite 3-number array"),
    ([surface_entry("a", 1, 1, 0, origin="x")], META + "origin must be a 3-number array"),
    ([surface_entry("a", 1, 1, 0, **{"v-axis": [1, 2, "x"]})],
     META + "v-axis must be a finite 3-number array"),
    ([surface_entry("a", 1, 1, 0, origin=[1, 2, 3], **{"u-axis": [0, 1e300, 0]})], "ok"),
    ([surface_entry("a", 1, 1, 0, values_bin=1)], RESERVED),
    ([surface_entry("a", 1, 1, 0, **{"cell-tris_bin": 1})], RESERVED),
    ([surface_entry("a", 1, 1, 0, valuesx=1, **{"cell-areas": 2})], "ok"),
])
def test_surface_frames(frames, outcome):
    n = sum(f["shape"][0] * f["shape"][1] if isinstance(f, dict) else 6 for f in frames)
    buf = surfaces_v1(frames, cells_pair(n))
    if outcome == "contiguous":
        outcome = META + "surface frames must have unique IDs and contiguous starts"
    assert outcome_of(buf) == outcome


def test_surface_schema_versions_and_root_names():
    assert decode(surfaces_v1([], cells_pair(0)))["sections"][0]["element_count"] == 0
    assert refusal(frame(4, '{"schemaVersion":3}', cells_pair(0))) == META + "schemaVersion must be 1 or 2"
    assert refusal(surfaces_v1([], cells_pair(0), attributes={"output_bin": 1})) == RESERVED
    assert refusal(surfaces_v1([], cells_pair(0), attributes={"surfaces": 1})) == RESERVED


def area_and_tris(n, area_valid, offsets, tri_values, tri_valid):
    return [section(3, 4, [1.0 if v else 0.0 for v in area_valid]), section(4, 1, bitmap(area_valid)),
            section(5, 6, offsets), section(6, 4, tri_values), section(7, 1, bitmap(tri_valid))]


@pytest.mark.parametrize("area, offsets, tri_valid, outcome", [
    ([True, False], [0, 9, 9], [True, False], "ok"),
    ([True, False], [0, 0, 0], [True, False], "ok"),       # a valid cell with no triangles
    ([True, False], [0, 9, 9], [True, True], MISSING),     # a set bit without cell triangles
    ([True, False], [0, 0, 9], [False, True], MISSING),    # triangles on the surface without
    ([True, True], [0, 9, 9], [True, False], MISSING),     # cell area on the surface without
    ([True, False], [0, 9, 12], [True, False], CONTRACT),  # 12 - 9 is not a multiple of 9
])
def test_cell_area_and_triangles(area, offsets, tri_valid, outcome):
    frames = [surface_entry("a", 1, 1, 0, area=True, tris=True), surface_entry("b", 1, 1, 1)]
    tris = [0.0] * offsets[-1]
    buf = surfaces_v1(frames, cells_pair(2) + area_and_tris(2, area, offsets, tris, tri_valid))
    assert outcome_of(buf) == outcome


def test_cell_triangle_bound_and_a_clear_bit_with_triangles():
    frames = [surface_entry("a", 1, 1, 0, tris=True)]
    sections = cells_pair(1) + [section(5, 6, [0, 9]), section(6, 4, [0.0] * 9),
                                section(7, 1, [1])]
    assert decode(surfaces_v1(frames, sections), max_triangle_values=9)
    assert refusal(surfaces_v1(frames, sections), max_triangle_values=8) == BOUND
    sections[-1] = section(7, 1, [0])
    assert refusal(surfaces_v1(frames, sections)) == MISSING


def test_surface_roles_without_cell_area():
    frames = [surface_entry("a", 1, 1, 0)]
    sections = cells_pair(1) + [section(3, 4, [0.0]), section(4, 1, [0])]
    assert refusal(surfaces_v1(frames, sections)) == CONTRACT


# ---- surfaces, schema 2 ---------------------------------------------------------------------

PLACE = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]


def s2(sid, nu, nv, flag=0, row=(1.0, 2.0, 3.0, 4.0), place=PLACE):
    return (sid, nu, nv, flag, list(place), list(row))


def test_schema2_rebuilt_metadata():
    surfaces = [s2("wall \"1\"", 2, 1, row=(0.5, 2.0, math.nan, 1e16)), s2("roof", 1, 1)]
    buf = surfaces_v2(surfaces, buildings=[("b1", 1.0, math.inf, 0.00001)],
                      warnings=["late", "x\ny"], attributes={"unit": "kWh", "n": 2.0})
    out = decode(buf)
    m = out["metadata_json"]
    assert " " not in m.replace("wall \\\"1\\\"", "")
    assert m == (
        '{"schemaVersion":2,"frames":['
        '{"id":"wall \\"1\\"","shape":[2,1],"start":0,"hasCellArea":false,"hasCellTris":false,'
        '"attributes":{"origin":[0.0,0.0,0.0],"u-axis":[1.0,0.0,0.0],"v-axis":[0.0,1.0,0.0],'
        '"grid-size":0.5,"area":2.0,"mean":null,"peak":1e+16}},'
        '{"id":"roof","shape":[1,1],"start":2,"hasCellArea":false,"hasCellTris":false,'
        '"attributes":{"origin":[0.0,0.0,0.0],"u-axis":[1.0,0.0,0.0],"v-axis":[0.0,1.0,0.0],'
        '"grid-size":1.0,"area":2.0,"mean":3.0,"peak":4.0}}],'
        '"attributes":{"unit":"kWh","n":2.0,'
        '"aggregates":{"buildings":{"b1":{"area":1.0,"mean":null,"peak":0.00001}}},'
        '"warnings":["late","x\\ny"]}}')
    assert json.loads(m)["frames"][0]["attributes"]["mean"] is None
    # The sections are the frame's own, table included.
    assert [s["role"] for s in out["sections"]] == [1, 2] + list(range(8, 19))


def test_schema2_empty_table():
    out = decode(surfaces_v2([], cell_sections=cells_pair(0)))
    assert out["metadata_json"] == '{"schemaVersion":2,"frames":[],"attributes":{}}'
    out = decode(surfaces_v2([], aggregates=True, cell_sections=cells_pair(0), valueDivisor=None))
    assert out["metadata_json"] == (
        '{"schemaVersion":2,"frames":[],"attributes":{"aggregates":{"buildings":{}}}}')


def test_schema2_divisor_is_written():
    cells = values_pair(np.array([3], dtype="<i2"), [1], dtype=7)
    out = decode(surfaces_v2([s2("a", 1, 1)], cell_sections=cells, valueDivisor=100))
    assert out["metadata_json"].endswith(',"valueDivisor":100,"attributes":{}}')


def with_table_section(buf_sections, role, replacement):
    return [replacement if s[0] == role else s for s in buf_sections]


def table_frame(surfaces, replace=None, meta=None, cells=None):
    n = sum(s[1] * s[2] for s in surfaces)
    m = {"schemaVersion": 2, "surfaceCount": len(surfaces), "aggregates": False,
         "buildingCount": 0, "warningCount": 0, **(meta or {})}
    sections = (cells if cells is not None else cells_pair(n)) + surface_table_sections(surfaces)
    for role, sec in (replace or {}).items():
        sections = with_table_section(sections, role, sec)
    return frame(4, text(m), sections)


TABLE = "result metadata is invalid: surface table: "


@pytest.mark.parametrize("buf, outcome", [
    (table_frame([s2("abc", 1, 1), s2("x", 1, 1)], {8: section(8, 1, b"abc"), 9: section(9, 2, [0, 3, 3])}),
     TABLE + "surface ids must not be empty"),
    (table_frame([s2("ab", 1, 1), s2("x", 1, 1)], {8: section(8, 1, b"ab"), 9: section(9, 2, [0, 4, 2])}),
     TABLE + "surface id offsets are not ascending"),
    (table_frame([s2("abc", 1, 1)], {9: section(9, 2, [0, 2])}),
     TABLE + "surface id offsets do not span the bytes"),
    (table_frame([s2("a", 1, 1), s2("a", 1, 1)]), TABLE + "surface ids must be unique"),
    (table_frame([s2("\xe9", 1, 1)], {8: section(8, 1, b"\xe9"), 9: section(9, 2, [0, 1])}), TABLE + "surface id is not UTF-8"),
    (table_frame([s2("a", 1, 1, flag=4)]), TABLE + "unknown surface flag"),
    (table_frame([s2("a", 1, 1, place=[math.nan] + PLACE[1:])]), TABLE + "surface placement must be finite"),
    (table_frame([s2("a", 1, 1, row=(math.nan,) * 4)]), "ok"),
    (table_frame([s2("a", 65536, 65536)], cells=cells_pair(0)), BOUND),
    # 65535 × 65537 = 2^32 - 1 cells pass the table's bound; the empty values are refused next.
    (table_frame([s2("a", 65535, 65537)], cells=cells_pair(0)), CONTRACT),
    (table_frame([], meta={"buildingCount": 1}), TABLE + "buildings without aggregates"),
    (table_frame([], meta={"attributes": {"warnings": 1}}), RESERVED),
    (table_frame([], meta={"attributes": {"aggregates": 1}}), RESERVED),
    (table_frame([s2("a", 1, 1)], {10: section(10, 9, [1, 1])}), CONTRACT),
])
def test_schema2_table_refusals(buf, outcome):
    assert outcome_of(buf) == outcome


# ---- canonical_metadata_json ----------------------------------------------------------------

def canonical(text, max_bytes=2**32 - 1, max_depth=64):
    return om.canonical_metadata_json(text, max_bytes=max_bytes, max_depth=max_depth)


def test_canonical_metadata_json():
    out = canonical('{"b": 1, "a": 2.0}')
    assert type(out) is bytes and out == b'{"a":2.0,"b":1}'
    assert canonical('{"x":[1e16, 0.00001, 1e-6, 1.5e16, -0.0]}') == (
        b'{"x":[1e+16,0.00001,1e-6,1.5e+16,-0.0]}')
    whole = b'{"a":2.0,"b":1}'
    assert canonical('{"b":1,"a":2.0}', max_bytes=len(whole)) == whole
    with pytest.raises(ValueError, match="^metadata must be a strict JSON object: metadata byte limit exceeded$"):
        canonical('{"b":1,"a":2.0}', max_bytes=len(whole) - 1)
    with pytest.raises(ValueError, match="^metadata must be a strict JSON object: metadata must be an object$"):
        canonical("[]")
    with pytest.raises(ValueError, match="^trailing characters at line 1 column 4$"):
        canonical("{} 1")
    with pytest.raises(ValueError, match="^metadata must be a strict JSON object: metadata nesting limit exceeded$"):
        canonical('{"a":{"b":{}}}', max_depth=2)
    with pytest.raises(TypeError, match="metadata_json"):
        canonical(b"{}")
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        canonical("{}", max_bytes=2**32)
