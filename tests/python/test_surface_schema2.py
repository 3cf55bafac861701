"""encode_surface_archive: surface results re-encoded as surface schema 2 frames, checked byte for
byte against a writer built here from struct, numpy and json alone, read back through
decode_surface_archive, and refused where schema 2 has no place for what a result carries."""

import gzip
import inspect
import io
import json
import math
import struct
import zipfile

import numpy as np
import pytest

import ombrival_core as core
from ombf import compact, frame, section
from result_frames import bitmap, surface_entry, surfaces_v1, surfaces_v2

ANY = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
           max_triangle_values=2**64 - 1)


def archive(doc):
    data = doc if isinstance(doc, bytes) else (doc if isinstance(doc, str) else json.dumps(doc)).encode()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("result.json", data)
    return buf.getvalue()


def encode(doc):
    return core.encode_surface_archive(archive(doc))


def refusal(doc):
    with pytest.raises(ValueError) as e:
        encode(doc)
    return str(e.value)


def surface(n=2, **members):
    s = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1], "grid-size": 0.5,
         "nu": n, "nv": 1, "area": 2, "mean": 3.25, "peak": 4, "values": list(range(n))}
    s.update(members)
    return s


# ---- the writer of the test ------------------------------------------------------------------

def sorted_value(v):
    if isinstance(v, dict):
        return {k: sorted_value(v[k]) for k in sorted(v, key=lambda k: k.encode())}
    if isinstance(v, list):
        return [sorted_value(x) for x in v]
    return v


def texts(items):
    data = b"".join(t.encode() for t in items)
    ends = np.cumsum([0] + [len(t.encode()) for t in items]).astype("<u4")
    return data, ends


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def reference_frame(doc):
    """The schema 2 frame of a JSON surface result without cell triangles."""
    root = {k: v for k, v in doc.items() if k != "surfaces"}
    surfaces = doc["surfaces"]
    ids = list(surfaces)
    values, valid, areas, area_valid, dims, flags, placements, rows = [], [], [], [], [], [], [], []
    any_area = any(isinstance(s.get("cell-area"), list) for s in surfaces.values())
    for sid in ids:
        s = surfaces[sid]
        n = s["nu"] * s["nv"]
        for v in s["values"]:
            values.append(0.0 if v is None else float(v))
            valid.append(v is not None)
        area = s.get("cell-area")
        for k in range(n):
            a = area[k] if isinstance(area, list) else None
            a = math.nan if a is None else f32(a)
            areas.append(0.0 if math.isnan(a) else a)
            area_valid.append(not math.isnan(a))
        dims += [s["nu"], s["nv"]]
        flags.append(1 if isinstance(area, list) else 0)
        placements += [float(x) + 0.0 if x == 0 else float(x) for x in s["origin"]]
        placements += [float(x) for x in s["u-axis"] + s["v-axis"]]
        rows += [float(s[k]) for k in ("grid-size", "area", "mean", "peak")]
    aggregates = root.pop("aggregates", None)
    warnings = root.pop("warnings", [])
    buildings = list((aggregates or {}).get("buildings", {}).items())
    meta = {"schemaVersion": 2, "surfaceCount": len(ids), "aggregates": aggregates is not None,
            "buildingCount": len(buildings), "warningCount": len(warnings), "attributes": root}
    sections = [section(1, 5, values), section(2, 1, bitmap(valid))]
    if any_area:
        sections += [section(3, 5, areas), section(4, 1, bitmap(area_valid))]
    id_bytes, id_ends = texts(ids)
    b_bytes, b_ends = texts([b for b, _ in buildings])
    w_bytes, w_ends = texts(warnings)
    agg = [math.nan if r[k] is None else float(r[k]) for _, r in buildings for k in ("area", "mean", "peak")]
    sections += [section(8, 1, id_bytes), section(9, 2, id_ends), section(10, 2, dims),
                 section(11, 1, flags), section(12, 5, placements), section(13, 5, rows),
                 section(14, 1, b_bytes), section(15, 2, b_ends), section(16, 5, agg),
                 section(17, 1, w_bytes), section(18, 2, w_ends)]
    return frame(4, compact(sorted_value(meta)), sections)


def sections_of(data):
    """role -> (dtype, count) of a frame."""
    n = struct.unpack_from("<I", data, 20)[0]
    out = {}
    for i in range(n):
        role, dtype, _, _, count, _, _ = struct.unpack_from("<HBBIQQQ", data, 32 + 32 * i)
        out[role] = (dtype, count)
    return out


def metadata_of(data):
    m = struct.unpack_from("<I", data, 16)[0]
    n = struct.unpack_from("<I", data, 20)[0]
    return json.loads(data[32 + 32 * n:32 + 32 * n + m])


# ---- byte for byte ---------------------------------------------------------------------------

@pytest.mark.parametrize("doc", [
    {"min-legend": 0, "max-legend": 10, "surfaces": {"a": surface()}},
    {"surfaces": {"a": surface(3, values=[1.5, None, -0.0], **{"cell-area": [0.1, None, 2]}),
                  "b\u00e9\n\"": surface(1, origin=[-0.0, 1e16, 2.5e-7], values=[1e300]),
                  "c": surface(0, values=[])},
     "aggregates": {"buildings": {"b1": {"area": 1, "mean": None, "peak": 2},
                                  "b2": {"peak": 3.5, "area": -1, "mean": 0}}},
     "warnings": ["late", "w\u00fc"], "zeta": {"b": [1, 2.0], "a": None}, "alpha": "x"},
    {"surfaces": {}},
])
def test_the_frame_byte_for_byte(doc):
    assert encode(doc) == reference_frame(doc)


def test_metadata_counts_attributes_and_sections_of_a_plain_result():
    data = encode({"min-legend": 0, "max-legend": 10, "surfaces": {"a": surface()}})
    assert metadata_of(data) == {"aggregates": False, "attributes": {"max-legend": 10, "min-legend": 0},
                                 "buildingCount": 0, "schemaVersion": 2, "surfaceCount": 1,
                                 "warningCount": 0}
    s = sections_of(data)
    assert sorted(s) == [1, 2] + list(range(8, 19))
    assert s[15] == (2, 1) and s[18] == (2, 1) and s[14] == (1, 0) and s[16] == (5, 0)


def v1_entry():
    e = surface_entry("a", 2, 1, 0)
    e["attributes"] = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
                       "grid-size": 1, "area": 1, "mean": 1, "peak": 1}
    return e


def test_eighteen_sections_and_the_value_dtypes_of_frames():
    # A frame with every optional section is re-encoded with all 18.
    cells = [section(1, 4, [1.0, 0.0]), section(2, 1, bitmap([True, False])),
             section(3, 4, [0.5, 0.25]), section(4, 1, bitmap([True, True])),
             section(5, 6, [0, 9, 9]), section(6, 5, [float(i) for i in range(9)]),
             section(7, 1, bitmap([True, False]))]
    v2 = surfaces_v2([("a", 2, 1, 3, [0, 0, 0, 1, 0, 0, 0, 0, 1], [0.5, 1, 2, 3])], cell_sections=cells)
    data = core.encode_surface_archive(archive(v2))
    s = sections_of(data)
    assert sorted(s) == list(range(1, 19))
    assert s[1] == (4, 2)  # f32 stays f32
    # An i16 frame carries its divisor; f16 keeps two bytes a cell.
    for dtype, divisor in ((7, 100), (8, None)):
        cells = [section(1, dtype, [5, 6]), section(2, 1, bitmap([True, True]))]
        meta = {"valueDivisor": divisor} if divisor else {}
        v1 = surfaces_v1([v1_entry()], sections=cells, **meta)
        data = core.encode_surface_archive(archive(v1))
        assert sections_of(data)[1] == (dtype, 2)
        assert metadata_of(data).get("valueDivisor") == divisor


def test_an_integer_divisor_is_written_as_an_integer():
    cells = [section(1, 7, [250, 0]), section(2, 1, bitmap([True, False]))]
    v1 = surfaces_v1([v1_entry()], sections=cells, valueDivisor=100)
    data = core.encode_surface_archive(archive(v1))
    m = struct.unpack_from("<I", data, 16)[0]
    n = struct.unpack_from("<I", data, 20)[0]
    assert b'"valueDivisor":100,' in data[32 + 32 * n:32 + 32 * n + m]
    back = core.decode_surface_archive(archive(data), **ANY)
    v = struct.unpack("<2d", back["values"])
    assert v[0] == 2.5 and math.isnan(v[1])


# ---- decode ∘ encode -------------------------------------------------------------------------

def test_decode_of_the_encoded_frame_keeps_every_column():
    doc = {"surfaces": {
        "a": surface(3, values=[1.5, None, -2], **{"cell-area": [0.1, None, 2],
                                                   "cell-tris": [[0, 0, 0, 1, 0, 0, 0, 1, 0], None, []]}),
        "b": surface(2, origin=[-0.0, 5, 1e-300], **{"cell-tris": [[1] * 18, [2] * 9]}),
        "c": surface(1)},
        "aggregates": {"buildings": {"x": {"area": 1, "mean": 2, "peak": None}}},
        "warnings": ["w"], "min-legend": -1.5}
    before = core.decode_surface_archive(archive(doc), **ANY)
    after = core.decode_surface_archive(archive(encode(doc)), **ANY)
    for key in ("route", "cell_area_state", "cell_tris_state", "values", "value_offsets",
                "cell_area", "triangles"):
        assert after[key] == before[key], key
    assert json.loads(after["root_json"]) == json.loads(before["root_json"])
    assert json.loads(after["fields_json"]) == json.loads(before["fields_json"])


def test_metadata_depth_is_the_frame_routes():
    def nested(depth):
        v = 1
        for _ in range(depth):
            v = [v]
        return v
    doc = {"deep": nested(10), "surfaces": {"a": surface()}}
    back = core.decode_surface_archive(archive(encode(doc)), **ANY)
    assert json.loads(back["root_json"])["deep"] == nested(10)
    doc = {"deep": nested(50), "surfaces": {"a": surface()}}
    message = refusal(doc)
    assert message.startswith("binary surface result is invalid: metadata must be a strict JSON object")


# ---- refusals --------------------------------------------------------------------------------

@pytest.mark.parametrize("root, message", [
    ({"aggregates": None}, "aggregates must be an object"),
    ({"aggregates": {}}, "aggregates must hold a buildings object"),
    ({"aggregates": {"buildings": []}}, "aggregates must hold a buildings object"),
    ({"aggregates": {"buildings": {}, "x": 1}}, "aggregates.x has no surface schema 2 column"),
    ({"aggregates": {"buildings": {}, "x": 1, "y": 2}}, "aggregates.y has no surface schema 2 column"),
    ({"aggregates": {"x": 1, "buildings": {}, "y": 2}}, "aggregates.x has no surface schema 2 column"),
    ({"aggregates": {"buildings": {"b": 1}}}, "building b must be an object"),
    ({"aggregates": {"buildings": {"b": {"area": 1, "peak": 2}}}}, "building b has no mean"),
    ({"aggregates": {"buildings": {"b": {"area": "1", "mean": 1, "peak": 1}}}},
     "building b area must be a number or null"),
    ({"aggregates": {"buildings": {"b": {"area": "1", "n": 1}}}},
     "building b field n has no surface schema 2 column"),
    ({"warnings": []}, "an empty warnings array has no surface schema 2 form"),
    ({"warnings": ["a", 1]}, "warnings must be strings"),
    ({"warnings": "a"}, "warnings must be an array"),
    ({"output_foo": 1}, "binary surface result is invalid: an attribute shadows a reserved result field"),
    # Step order: surfaces before aggregates before warnings.
    ({"warnings": [], "aggregates": None}, "aggregates must be an object"),
])
def test_root_refusals_in_step_order(root, message):
    assert refusal({**root, "surfaces": {"a": surface()}}) == message


def test_an_accepted_empty_buildings_object_sets_the_flag():
    data = encode({"aggregates": {"buildings": {}}, "surfaces": {"a": surface()}})
    m = metadata_of(data)
    assert m["aggregates"] is True and m["buildingCount"] == 0


@pytest.mark.parametrize("surfaces, message", [
    ({"a": surface(**{"cell-area": None})}, "surface a cell-area is null; surface schema 2 carries an array or nothing"),
    ({"a": surface(**{"cell-tris": None})}, "surface a cell-tris is null; surface schema 2 carries an array or nothing"),
    ({"a": surface(percentiles=[1])}, "surface a carries a field surface schema 2 has no column for"),
    ({"a": surface(percentiles=[1], **{"cell-area": None})},
     "surface a carries a field surface schema 2 has no column for"),
    ({"a": surface(), "b": surface(**{"cell-tris": None})},
     "surface b cell-tris is null; surface schema 2 carries an array or nothing"),
])
def test_surface_refusals(surfaces, message):
    # A surface refusal comes before any root refusal.
    assert refusal({"warnings": [], "surfaces": surfaces}) == message


def test_a_result_of_another_shape_and_a_bad_archive():
    assert refusal({"values": [1]}) == "the archive holds no surface result"
    with pytest.raises(ValueError, match="result content is not a ZIP or GZIP archive"):
        core.encode_surface_archive(b"plain")
    with pytest.raises(TypeError, match="archive"):
        core.encode_surface_archive(bytearray(archive({"surfaces": {}})))


def test_gzip_archives_and_the_signature():
    doc = {"surfaces": {"a": surface()}}
    assert core.encode_surface_archive(gzip.compress(json.dumps(doc).encode())) == reference_frame(doc)
    assert str(inspect.signature(core.encode_surface_archive)) == "(archive)"
    assert core.encode_surface_archive.__doc__ == (
        "The surface schema 2 OMBF frame of one surface result archive (ZIP or\n"
        "GZIP, one entry, JSON or strict OMBF), written by the kernel's surface\n"
        "writer with `f64` sections. For tests and for converting stored results;\n"
        "the SDK never writes result frames otherwise.")
