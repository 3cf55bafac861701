"""decode_surface_archive: surface results (JSON, or OMBF surfaces frames of schema 1 and 2) in
ZIP or GZIP archives built with json, gzip, zipfile and struct, read into the decode dict."""
import gzip
import inspect
import io
import json
import math
import struct
import zipfile
from concurrent.futures import ThreadPoolExecutor

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import ombrival_core as core
from ombf import frame, section
from result_frames import bitmap, numeric_grid, surfaces_v2, text
from surface_reader_reference import Refused, dumps, read as reference_read

ANY = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
           max_triangle_values=2**64 - 1)
ZERO = dict(max_total_bytes=0, max_metadata_bytes=0, max_cells=0, max_triangle_values=0)
KEYS = ["route", "root_json", "fields_json", "cell_area_state", "cell_tris_state", "values",
        "value_offsets", "cell_area", "triangles"]


def stored_zip(content):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("result.json", content)
    return buf.getvalue()


def as_bytes(doc):
    if isinstance(doc, bytes):
        return doc
    return (doc if isinstance(doc, str) else json.dumps(doc)).encode()


def decode(doc, gz=False, **limits):
    data = as_bytes(doc)
    return core.decode_surface_archive(gzip.compress(data) if gz else stored_zip(data),
                                       **(limits or ANY))


def refusal(doc, **limits):
    with pytest.raises(ValueError) as e:
        decode(doc, **limits)
    return str(e.value)


def f64s(b):
    return list(struct.unpack(f"<{len(b) // 8}d", b))


def u32s(b):
    return list(struct.unpack(f"<{len(b) // 4}I", b))


def same(a, b):
    """Float lists equal, NaN equal to NaN."""
    return len(a) == len(b) and all((x == y) or (math.isnan(x) and math.isnan(y))
                                    for x, y in zip(a, b))


DROP = object()


def surface(n=2, **members):
    """A valid surface object of n × 1 cells; members override or add (DROP drops one)."""
    s = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1], "grid-size": 0.5,
         "nu": n, "nv": 1, "area": 2, "mean": 3.25, "peak": 4, "values": list(range(n))}
    s.update(members)
    return {k: v for k, v in s.items() if v is not DROP}


def surface_text(n=2, **members):
    return json.dumps(surface(n, **members), separators=(",", ":"))


# ---- the JSON route (not-surface, refusals, precedence) -----------------------------------------

@pytest.mark.parametrize("doc", [
    "42", '"text"', "null", "[1,2]", "{}", '{"surfaces":[]}', '{"surfaces":null}',
    '{"surfaces":3}', '{"surfaces":{},"surfaces":[1]}',
    '{"values":[1],"surfaces":{"a":%s}}' % surface_text(),
    '{"output":{},"surfaces":{"a":%s}}' % surface_text(),
])
def test_valid_documents_of_another_shape_are_not_surface(doc):
    assert decode(doc) == {"route": "not-surface"}


def test_an_empty_surfaces_object_is_a_result_without_surfaces():
    d = decode('{"surfaces":{}}')
    assert list(d) == KEYS
    assert d["root_json"] == b"{}" and d["fields_json"] == b"[]"
    assert u32s(d["value_offsets"]) == [0]
    assert d["values"] == d["cell_area"] == d["cell_area_state"] == b""
    assert d["triangles"] is None


@pytest.mark.parametrize("doc, message", [
    ('{"values_bin":"x"}', "retired mixed-result field `values_bin` is not accepted"),
    ('{"output_bin":1,"values_bin_shape":2,"surfaces":{}}',
     "retired mixed-result field `values_bin_shape` is not accepted"),
    # The retired root field wins over a grid-shaped document and over every surface fault.
    ('{"output":1,"output_bin_dtype":1,"surfaces":{"a":1}}',
     "retired mixed-result field `output_bin_dtype` is not accepted"),
])
def test_retired_root_fields(doc, message):
    assert refusal(doc) == "malformed JSON result document: " + message


def test_a_retired_surface_field_is_named_before_any_surface_check():
    doc = {"surfaces": {"a": surface(values=[1]),
                        "b": surface(**{"cell-tris_bin": 1, "values_bin_encoding": 2, "nu": "x"})}}
    assert refusal(doc) == "surface b contains retired result field values_bin_encoding"
    # values_bin_shape is retired at the root only: inside a surface it is an extra member.
    d = decode({"surfaces": {"a": surface(values_bin_shape=[1])}})
    assert b'"values_bin_shape":[1]' in d["fields_json"]


@pytest.mark.parametrize("members, message", [
    (dict(values=[1, "2"]), "surface a values[1] must be a finite number"),
    (dict(values=None), "surface a values must contain exactly 2 cells"),
    (dict(values=[1]), "surface a values must contain exactly 2 cells"),
    (dict(values=3), "surface a values must contain exactly 2 cells"),
    (dict(**{"cell-area": [1]}), "surface a cell-area must contain exactly 2 cells"),
    (dict(**{"cell-area": "x"}), "surface a cell-area must contain exactly 2 cells"),
    (dict(**{"cell-area": [1, True]}), "surface a cell-area[1] must be a finite number"),
    (dict(**{"cell-tris": [1, 2, 3]}), "surface a cell-tris must contain exactly 2 cells"),
    (dict(**{"cell-tris": {}}), "surface a cell-tris must contain exactly 2 cells"),
    (dict(**{"cell-tris": [[0, 0, 0], None]}), "surface a cell-tris[0] must contain complete triangles"),
    (dict(**{"cell-tris": [None, [0] * 8 + [None]]}), "surface a cell-tris[1][8] must be a finite number"),
    (dict(**{"cell-tris": [None, 5]}), "surface a cell-tris[1] must contain complete triangles"),
    (dict(**{"cell-tris": [[0] * 9 + ["x"] + [0] * 8, [1]]}),
     "surface a cell-tris[0][9] must be a finite number"),
    (dict(peak=DROP), "surface a peak must be a finite number"),
    (dict(values=DROP), "surface a values must contain exactly 2 cells"),
])
def test_surface_member_refusals(members, message):
    doc = '{"surfaces":{"a":%s}}' % json.dumps(surface(**members))
    assert refusal(doc) == message


def test_a_surface_that_is_not_an_object():
    assert refusal('{"surfaces":{"a":[1]}}') == "surface a must be an object"


def test_one_e_400_is_a_syntax_error_only_where_a_number_is_read():
    s = surface_text()
    assert refusal('{"surfaces":{"a":%s}}' % s.replace('"values":[0,1]', '"values":[0,1e400]')) \
        .startswith("invalid JSON surface result: number out of range at line 1 column")
    for where in ('1e400', '{"surfaces":1e400}', '{"surfaces":{"a":-1e400}}'):
        assert refusal(where).startswith("invalid JSON surface result: number out of range")
    d = decode('{"note":1e400,"surfaces":{"a":%s}}' % s.replace('"peak":4', '"peak":4,"note":1e400'))
    assert d["root_json"] == b'{"note":1e400}'
    assert b'"note":1e400' in d["fields_json"]
    assert refusal('{"surfaces":{"a":%s}}' % s.replace('"peak":4', '"peak":1e400')) == \
        "surface a peak must be a finite number"


def test_a_syntax_error_wins_over_every_held_fault():
    doc = '{"values_bin":1,"surfaces":{"a":{"values":"x"}}} x'
    assert refusal(doc) == "invalid JSON surface result: trailing characters at line 1 column 50"
    assert refusal(b"") == "invalid JSON surface result: EOF while parsing a value at line 1 column 0"


def test_nesting_up_to_127_levels_reads_and_128_is_refused():
    def nested(depth):  # the root object and the surface add three levels
        extra = "[" * (depth - 3) + "]" * (depth - 3)
        return '{"surfaces":{"a":%s}}' % surface_text().replace('"peak":4', '"peak":4,"x":' + extra)
    assert decode(nested(100))["route"] == "surface"
    assert decode(nested(127))["route"] == "surface"
    assert refusal(nested(128)).startswith("invalid JSON surface result: recursion limit exceeded")
    assert refusal(nested(200)).startswith("invalid JSON surface result: recursion limit exceeded")


def test_bytes_that_are_not_utf8():
    assert refusal(b'{"a":"\xff","surfaces":{}}') == "result archive is not valid UTF-8 JSON"


def test_root_members_keep_their_raw_text_and_repeats():
    d = decode('{"a" : [1, 2] , "surfaces":{}, "a":3, "\\u00e9\\n":"\\u00e9"}')
    assert d["root_json"] == '{"a":[1, 2],"a":3,"é\\n":"\\u00e9"}'.encode()


def test_a_repeated_id_keeps_its_first_place_and_takes_the_later_content():
    a1 = surface(values=[1, 2])
    b = surface(3, values=[5, 6, 7])
    a2 = surface(values=[3, 4], note="later")
    doc = '{"surfaces":{"a":%s,"b":%s,"a":%s}}' % (dumps(a1), dumps(b), dumps(a2))
    d = decode(doc)
    assert f64s(d["values"]) == [3, 4, 5, 6, 7]
    assert d == decode(dumps({"surfaces": {"a": a2, "b": b}}))
    # A later surfaces object replaces the earlier one whole.
    d2 = decode('{"surfaces":{"a":%s},"surfaces":{"b":%s}}' % (dumps(a1), dumps(b)))
    assert d2 == decode(dumps({"surfaces": {"b": b}}))


def test_values_cell_areas_and_signed_zeros():
    doc = {"surfaces": {"a": surface(values=[1, None], origin=[-0.0, 1, 2],
                                     **{"u-axis": [-0.0, 1, 0], "cell-area": [0.1, None]}),
                        "b": surface(values=[-0.0, 2])}}
    d = decode(doc)
    v = f64s(d["values"])
    assert v[0] == 1 and math.isnan(v[1]) and math.copysign(1, v[2]) == -1
    area = f64s(d["cell_area"])
    assert area[0] == 0.10000000149011612 and all(math.isnan(x) for x in area[1:])
    assert d["cell_area_state"] == b"\x02\x00"
    fields = json.loads(d["fields_json"])
    assert fields[0][1]["origin"] == [-0.0, 1, 2]  # the raw text; the column holds +0.0


def test_cell_area_states_and_placeholder():
    doc = {"surfaces": {"a": surface(**{"cell-area": [1, 2]}), "b": surface(**{"cell-area": None}),
                        "c": surface()}}
    d = decode(doc)
    assert d["cell_area_state"] == b"\x02\x01\x00"
    fields = json.loads(d["fields_json"])
    assert fields[0][1]["cell-area"] == 0 and fields[1][1]["cell-area"] is None
    assert "cell-area" not in fields[2][1]


# ---- the layout ---------------------------------------------------------------------------------

def test_triangle_offsets_cover_every_cell_of_every_surface():
    nine = [0, 0, 0, 1, 0, 0, 0, 1, 0]
    d = decode({"surfaces": {"A": surface(), "B": surface(**{"cell-tris": [None, nine]})}})
    t = d["triangles"]
    assert list(t) == ["values", "offsets", "mask"]
    assert u32s(t["offsets"]) == [0, 0, 0, 0, 9]
    assert t["mask"] == b"\x00\x00\x00\x01"
    assert f64s(t["values"]) == nine
    assert d["cell_tris_state"] == b"\x00\x02"
    assert decode({"surfaces": {"A": surface(**{"cell-tris": None})}})["triangles"] is None


def test_offsets_and_the_fields_text_of_a_surface():
    text_ = ('{"surfaces":{"a":{"values":[1],"origin":[0, 0, 0],"note":"x","cell-area":[2],'
             '"u-axis":[1,0,0],"v-axis":[0,0,1],"grid-size":1,"nu":1,"nv":1,"area":1,"mean":1,'
             '"peak":1},"b":%s}}' % surface_text(3, **{"cell-area": [1, 2, 3]}))
    d = decode(text_)
    assert u32s(d["value_offsets"]) == [0, 1, 4]
    assert d["fields_json"].startswith(
        b'[["a",{"origin":[0, 0, 0],"note":"x","cell-area":0,"u-axis":[1,0,0],')
    two_three = decode({"surfaces": {"a": surface(), "b": surface(3, **{"cell-area": [1, 2, 3]})}})
    assert u32s(two_three["value_offsets"]) == [0, 2, 5]
    area = f64s(two_three["cell_area"])
    assert math.isnan(area[0]) and math.isnan(area[1]) and area[2:] == [1, 2, 3]


def test_gzip_and_zip_give_the_same_dict():
    doc = {"legend": [0, 1], "surfaces": {"a": surface(), "é\"\n": surface(1)}}
    d = decode(doc)
    assert d == decode(doc, gz=True)
    assert d["fields_json"].startswith('[["a",'.encode())
    assert '["é\\"\\n",'.encode() in d["fields_json"]


# ---- the frame route ----------------------------------------------------------------------------

def test_a_grid_frame_is_not_surface_and_a_refused_surfaces_frame_is_invalid():
    assert decode(numeric_grid(2, 2)) == {"route": "not-surface"}
    bad = frame(4, '{"schemaVersion":3}', [])
    assert refusal(bad).startswith("binary surface result is invalid: ")
    assert refusal(b"OMBF\r\n\x1a\n" + bytes(8)) == \
        "binary surface result is invalid: frame is truncated"


def v1_surface(sid, nu, nv, start, has_area=False, has_tris=False, **attributes):
    base = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1], "grid-size": 0.5,
            "area": 2, "mean": 3.25, "peak": 1e16}
    base.update(attributes)
    return {"id": sid, "shape": [nu, nv], "start": start, "hasCellArea": has_area,
            "hasCellTris": has_tris, "attributes": base}


def placement_row(origin=(0, 0, 0)):
    return [*origin, 1, 0, 0, 0, 0, 1], [0.5, 2, 3.25, 1e16]


def cell_sections(values, valid, dtype=4, areas=None, tris=None):
    """Roles 1 to 7: values; areas (values, valid) or None; tris (offsets, values, mask)."""
    out = [section(1, dtype, values), section(2, 1, bitmap(valid))]
    if areas is not None:
        out += [section(3, 4, areas[0]), section(4, 1, bitmap(areas[1]))]
    if tris is not None:
        out += [section(5, 6, tris[0]), section(6, 5, tris[1]), section(7, 1, bitmap(tris[2]))]
    return out


def test_schema_1_keeps_its_attribute_texts_with_their_spaces():
    meta = ('{"schemaVersion": 1, "attributes": {"b": [1, 2],  "a": 1}, "frames": [{"id": "s", '
            '"shape": [2, 1], "start": 0, "hasCellArea": false, "hasCellTris": false, '
            '"attributes": { "peak": 4, "origin": [0, 0, 0], "u-axis": [1,0,0], '
            '"v-axis": [0,0,1], "grid-size": 0.5, "area": 2, "mean": 3, "percentiles": [1] }}]}')
    d = decode(frame(4, meta, cell_sections([1, 2], [True, True])))
    assert d["root_json"] == b'{"b": [1, 2],  "a": 1}'
    assert d["fields_json"] == (b'[["s",{ "peak": 4, "origin": [0, 0, 0], "u-axis": [1,0,0], '
                                b'"v-axis": [0,0,1], "grid-size": 0.5, "area": 2, "mean": 3, '
                                b'"percentiles": [1] ,"nu":2,"nv":1}]]')
    no_attributes = meta.replace('"attributes": {"b": [1, 2],  "a": 1}, ', "")
    assert decode(frame(4, no_attributes, cell_sections([1, 2], [True, True])))["root_json"] == b"{}"


def test_schema_1_header_refusals_read_as_on_the_json_route():
    f = v1_surface("s", 2, 1, 0)
    del f["attributes"]["origin"]
    meta = text({"schemaVersion": 1, "frames": [f]})
    assert refusal(frame(4, meta, cell_sections([1, 2], [True, True]))) == \
        "surface s origin must be a finite three-component vector"
    f = v1_surface("s", 2, 1, 0, mean="x")
    meta = text({"schemaVersion": 1, "frames": [f]})
    assert refusal(frame(4, meta, cell_sections([1, 2], [True, True]))) == \
        "surface s mean must be a finite number"


@pytest.mark.parametrize("dtype, values, valid, divisor, expect", [
    (7, [2550, 0, -7], [True, False, True], 100, [25.5, math.nan, -0.07]),
    (8, [1.5, 0, 2], [True, False, True], None, [1.5, math.nan, 2.0]),
    (4, [1.5, 0, 2], [True, False, True], None, [1.5, math.nan, 2.0]),
    (5, [1.5, 0, 2], [True, False, True], None, [1.5, math.nan, 2.0]),
])
def test_value_dtypes_read_as_f64(dtype, values, valid, divisor, expect):
    s = [("a", 3, 1, 0, *placement_row())]
    meta = {} if divisor is None else {"valueDivisor": divisor}
    d = decode(surfaces_v2(s, cell_sections=cell_sections(values, valid, dtype), **meta))
    assert same(f64s(d["values"]), expect)


def test_schema_2_refuses_a_non_finite_header_number():
    place, row = placement_row()
    s = [("a", 1, 1, 0, place, [0.5, 2, math.nan, 1])]
    assert refusal(surfaces_v2(s, cell_sections=cell_sections([1], [True]))) == \
        "surface a mean must be a finite number"
    s = [("a", 1, 1, 0, place, [0.0, 2, 1, 1])]
    assert refusal(surfaces_v2(s, cell_sections=cell_sections([1], [True]))) == \
        "surface a grid-size must be positive"


def test_schema_2_fields_text_is_written_from_the_columns():
    place, row = placement_row()
    areas = ([0.1, 0.2], [True, True])
    d = decode(surfaces_v2([("a", 2, 1, 1, place, row)],
                           cell_sections=cell_sections([1, 2], [True, True], areas=areas)))
    assert d["fields_json"] == (
        b'[["a",{"origin":[0.0,0.0,0.0],"u-axis":[1.0,0.0,0.0],"v-axis":[0.0,0.0,1.0],'
        b'"grid-size":0.5,"area":2.0,"mean":3.25,"peak":1e+16,"nu":2,"nv":1,"cell-area":0}]]')
    assert f64s(d["cell_area"])[0] == 0.10000000149011612
    d = decode(surfaces_v2([("a", 2, 1, 0, place, row)]))
    assert d["fields_json"].endswith(b'"nu":2,"nv":1}]]')
    assert all(math.isnan(x) for x in f64s(d["cell_area"]))
    assert d["cell_area_state"] == b"\x00"


def both_schemas():
    """One result as schema 1 and schema 2: a (2 × 1, cell area, triangles), b (1 × 1, none)."""
    tris = ([0, 9, 9, 9], [float(i) for i in range(9)], [True, False, False])
    areas = ([0.5, 0.25, 0], [True, True, False])
    cells = cell_sections([1, 2, 3], [True, True, True], areas=areas, tris=tris)
    v1 = frame(4, text({"schemaVersion": 1, "frames": [
        v1_surface("a", 2, 1, 0, True, True, origin=[-0.0, 1, 2]),
        v1_surface("b", 1, 1, 2)], "attributes": {"k": 1}}), cells)
    place_a, row = placement_row((-0.0, 1, 2))
    place_b, _ = placement_row()
    v2 = surfaces_v2([("a", 2, 1, 3, place_a, row), ("b", 1, 1, 0, place_b, row)],
                     cell_sections=cells, attributes={"k": 1})
    return v1, v2


def test_schema_1_and_schema_2_give_equal_columns():
    v1, v2 = (decode(x) for x in both_schemas())
    for key in ["cell_area_state", "cell_tris_state", "values", "value_offsets", "cell_area",
                "triangles"]:
        assert v1[key] == v2[key], key
    assert v1["root_json"] == b'{"k":1}' and v2["root_json"] == b'{"k":1}'
    assert v1["cell_tris_state"] == b"\x02\x00"
    assert u32s(v1["triangles"]["offsets"]) == [0, 9, 9, 9]
    assert v1["triangles"]["mask"] == b"\x01\x00\x00"
    f1, f2 = json.loads(v1["fields_json"]), json.loads(v2["fields_json"])
    assert [f[0] for f in f1] == [f[0] for f in f2] == ["a", "b"]
    assert f2[0][1]["origin"] == [0.0, 1.0, 2.0] and math.copysign(1, f2[0][1]["origin"][0]) == 1


def test_frame_limits_bind_frames_only():
    v1, v2 = both_schemas()
    doc = {"surfaces": {"a": surface()}}
    assert decode(doc, **ZERO)["route"] == "surface"
    limits = dict(ANY, max_total_bytes=len(v2) - 1)
    assert refusal(v2, **limits) == \
        "binary surface result is invalid: frame limit exceeded: total bytes"
    assert decode(v2, **dict(ANY, max_total_bytes=len(v2)))["route"] == "surface"
    assert refusal(v2, **dict(ANY, max_cells=2)).startswith("binary surface result is invalid: ")


# ---- the function -------------------------------------------------------------------------------

def test_signature_docstring_and_argument_conversion():
    assert str(inspect.signature(core.decode_surface_archive)) == \
        "(archive, *, max_total_bytes, max_metadata_bytes, max_cells, max_triangle_values)"
    lines = core.decode_surface_archive.__doc__.splitlines()
    assert lines[:2] == ["Decode one surface result archive (ZIP or GZIP, one entry, JSON or strict",
                         "OMBF). The four limits are the strict OMBF result limits."]
    archive = stored_zip(b'{"surfaces":{}}')
    with pytest.raises(TypeError, match="archive"):
        core.decode_surface_archive(bytearray(archive), **ANY)
    with pytest.raises(OverflowError):
        core.decode_surface_archive(archive, **dict(ANY, max_metadata_bytes=2**32))
    with pytest.raises(TypeError, match="max_cells"):
        core.decode_surface_archive(archive, **dict(ANY, max_cells=1.0))
    with pytest.raises(TypeError):
        core.decode_surface_archive(archive, 1, 2, 3, 4)

    class Index:
        def __index__(self):
            return 5

    assert core.decode_surface_archive(archive, **dict(ANY, max_cells=Index()))["route"] == "surface"
    with pytest.raises(ValueError, match="result content is not a ZIP or GZIP archive"):
        core.decode_surface_archive(b"plain", **ANY)


def test_eight_threads_get_what_one_thread_gets():
    docs = [{"surfaces": {f"s{i}": surface(i % 5 + 1, **{"cell-area": [0.5] * (i % 5 + 1)})}}
            for i in range(16)] + list(both_schemas())
    archives = [stored_zip(as_bytes(d)) for d in docs]
    expect = [core.decode_surface_archive(a, **ANY) for a in archives]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            got = list(pool.map(lambda a: core.decode_surface_archive(a, **ANY), archives))
            assert got == expect


# ---- against the reference reader ----------------------------------------------------------------

numbers = st.one_of(st.integers(-10**6, 10**6),
                    st.floats(allow_nan=False, allow_infinity=False, width=64))
cells_values = st.one_of(numbers, st.none(), st.just("x"), st.booleans())
scalars = st.one_of(st.none(), st.booleans(), numbers, st.text(max_size=4))
values_json = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=3), inner, max_size=3)),
    max_leaves=6)


@st.composite
def surface_objects(draw):
    nu, nv = draw(st.integers(0, 3)), draw(st.integers(1, 2))
    n = nu * nv
    s = {"origin": draw(st.one_of(st.lists(numbers, min_size=3, max_size=3),
                                  st.lists(cells_values, max_size=4), values_json)),
         "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
         "grid-size": draw(st.one_of(st.floats(0.1, 5), st.just(0), st.just("2"))),
         "nu": draw(st.one_of(st.just(nu), st.just(nu + 0.5), st.just(-1))), "nv": nv,
         "area": draw(numbers), "mean": draw(numbers), "peak": draw(numbers),
         "values": draw(st.one_of(st.lists(st.one_of(numbers, st.none()), min_size=n, max_size=n),
                                  st.lists(cells_values, max_size=n + 1), values_json))}
    if draw(st.booleans()):
        s["cell-area"] = draw(st.one_of(st.none(), st.lists(numbers, min_size=n, max_size=n),
                                        st.lists(cells_values, max_size=n + 1)))
    if draw(st.booleans()):
        cell = st.one_of(st.none(), st.lists(numbers, min_size=9, max_size=9),
                         st.lists(cells_values, max_size=10), st.just(3))
        s["cell-tris"] = draw(st.one_of(st.none(), st.lists(cell, min_size=n, max_size=n),
                                        st.lists(cell, max_size=n + 1)))
    for _ in range(draw(st.integers(0, 2))):
        s[draw(st.sampled_from(["note", "extra", "origin", "note", "values_bin"]))] = draw(values_json)
    return s


@st.composite
def documents(draw):
    doc = {"surfaces": draw(st.one_of(
        st.dictionaries(st.text(max_size=3), surface_objects(), max_size=3),
        st.dictionaries(st.text(max_size=3), surface_objects(), max_size=3), values_json))}
    if draw(st.booleans()):
        doc["legend"] = draw(values_json)
    # A grid-shaped or retired member now and then.
    rare = draw(st.integers(0, 9))
    if rare < 2:
        doc[["output", "values_bin_dtype"][rare]] = draw(values_json)
    return doc


# A cell area just past the largest binary32 rounds to infinity when narrowed.
_F32_PAST_MAX = 3.4028235677973366e+38
_F32_EDGE_SURFACE = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
                     "grid-size": 1.0, "nu": 1, "nv": 1, "area": 1, "mean": 1, "peak": 1,
                     "values": [1.0], "cell-area": [_F32_PAST_MAX]}


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(documents())
@example({"surfaces": {"a": _F32_EDGE_SURFACE}})
@example({"surfaces": {"a": dict(_F32_EDGE_SURFACE, **{"cell-area": [-_F32_PAST_MAX]})}})
def test_random_documents_decode_as_the_reference_reader_says(doc):
    text_ = dumps(doc)
    try:
        route, ref = reference_read(text_)
    except Refused as e:
        assert refusal(text_.encode()) == str(e)
        return
    d = decode(text_.encode())
    assert d["route"] == route
    if route == "not-surface":
        assert list(d) == ["route"]
        return
    assert d["root_json"].decode() == ref["root_json"]
    assert d["fields_json"].decode() == ref["fields_json"]
    assert same(f64s(d["values"]), ref["values"])
    assert same(f64s(d["cell_area"]), ref["cell_area"])
    assert u32s(d["value_offsets"]) == ref["offsets"]
    assert list(d["cell_area_state"]) == ref["area_state"]
    assert list(d["cell_tris_state"]) == ref["tris_state"]
    if ref["any_tris"]:
        t = d["triangles"]
        assert same(f64s(t["values"]), ref["tri_values"])
        assert u32s(t["offsets"]) == ref["tri_offsets"]
        assert list(t["mask"]) == ref["tri_mask"]
    else:
        assert d["triangles"] is None
