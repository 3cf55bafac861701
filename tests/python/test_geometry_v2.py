"""Schema-2 geometry documents: frames built with struct and numpy from the column rules
(geometry_v2_oracle) read by `geometry_document_json`, and the kernel's table writer (through the
test hooks) compared byte for byte with those frames."""

import json
import math

import numpy as np
import pytest

import ombrival_core as om
from geometry_v2_oracle import (
    bitmap, canonical, decode_normals, decode_points, document_frame, empty_sections, metadata_of,
    read_sections, sorted_value, split_feature, v2_frame)
from ombf import compact

PREFIX = "invalid geometry document: "
TRIANGLE = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
EMPTY_META = {"meshCount": 0, "meshGroups": [], "schemaVersion": 2, "sourceEntryCount": 0,
              "sourceGroups": []}


def point(x, y, **props):
    return {"type": "Feature", "geometry": {"type": "Point", "coordinates": [x, y]}, "properties": props}


def collection(*geometries):
    return {"type": "FeatureCollection",
            "features": [{"type": "Feature", "geometry": g, "properties": {}} for g in geometries]}


def script_of(meshes=(), groups=None, instances=None, sources=(), source_groups=None):
    groups = groups if groups is not None else list(dict.fromkeys(m[0] for m in meshes))
    source_groups = source_groups if source_groups is not None else list(dict.fromkeys(s[0] for s in sources))
    ops = []
    for g in groups:
        ops.append(["mesh_group", g])
        ops += [["mesh", m[1], m[2], m[3], m[4]] for m in meshes if m[0] == g]
    for g in source_groups:
        ops.append(["source_group", g])
        ops += [["source", k, f] for sg, k, f in sources if sg == g]
    if instances is not None:
        ops.append(["registry", instances[0]])
        ops += [["instances", t, ids] for t, ids in instances[1]]
    return json.dumps(ops)


def f64(values):
    return np.asarray(values, "<f8").tobytes()


def table(hooks, meshes=(), groups=None, instances=None, sources=(), source_groups=None,
          sensors=None, coordinates=b"", indices=b"", tuples=b"", **kw):
    points, normals = sensors if sensors is not None else (None, None)
    return hooks.geometry_table(
        script_of(meshes, groups, instances, sources, source_groups), coordinates, indices, tuples,
        sensor_points=None if points is None else f64(points),
        sensor_normals=None if normals is None else f64(normals), **kw)


def refused(fn, *args, **kwargs):
    with pytest.raises(ValueError) as e:
        fn(*args, **kwargs)
    return str(e.value)


def sensors_view(points, normals, origin, step, codes, normal_codes):
    p = decode_points(codes, origin, step)
    shown = {"points": [[float(v) for v in row] for row in p], "normals": None}
    if normals is not None:
        shown["normals"] = [[float(v) for v in row] for row in decode_normals(normal_codes)]
    return shown


# ---- documents read ------------------------------------------------------------------------

def test_empty_document_reads_and_the_table_writes_it_byte_for_byte(hooks):
    s = empty_sections()
    built = v2_frame(EMPTY_META, s)
    assert om.geometry_document_json(built) == '{"metadata":{"schemaVersion":2,"groups":[]},"sensors":null}'
    written = hooks.geometry_table("[]")
    assert written == built
    assert metadata_of(written) == (
        '{"meshCount":0,"meshGroups":[],"schemaVersion":2,"sourceEntryCount":0,"sourceGroups":[]}')
    sections = read_sections(written)
    assert [r for r in sections] == list(range(1, 26))
    for role in (5, 6, 8, 10, 12, 14, 15, 18, 20):
        assert sections[role][1] == 1 and sections[role][2] == bytes(8 if role in (5, 6, 15) else 4)
    assert all(sections[r][1] == 0 for r in sections if r not in (5, 6, 8, 10, 12, 14, 15, 18, 20))


FULL_MESHES = [("geometries", "b1", 9, 3, {"height": 12.5, "name": "Hall"}),
               ("geometries", "b2", 9, 3, {}),
               ("vegetation", "tree-mesh", 9, 3, {"species": "oak", "n": [1, 2.0]})]
FULL_INSTANCES = ("reg-7", [("oak", ["i1", "i2"]), ("elm", []), ("ash", ["i3", "i4", "i5"])])
FULL_SOURCES = [
    ("vegetation", "t1", point(8.5, 47.25, h=3)),
    ("vegetation", "t2", point(8, 47)),
    ("ground-materials", "g1", collection(
        {"type": "Polygon", "coordinates": [[[0, 0], [1.5, 0], [1, 1], [0, 0]]]},
        {"type": "LineString", "coordinates": [[0, 0], [9007199254740993, 1]]})),
]
SENSOR_POINTS = [0.0, 0.0, 1.0, 10.25, 3.5, 1.0, 4.0, 7.75, 1.0]
SENSOR_NORMALS = [0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, -1.0]


@pytest.mark.parametrize("normals", [SENSOR_NORMALS, None], ids=["normals", "no-normals"])
def test_full_document_shown_exactly_and_written_identically(hooks, normals):
    coordinates = np.tile(np.asarray(TRIANGLE, "<f4"), 3)
    indices = np.tile(np.asarray([0, 1, 2], "<u4"), 3)
    tuples = np.arange(20, dtype="<f4")
    built, meta = document_frame(FULL_MESHES, instances=FULL_INSTANCES, sources=FULL_SOURCES,
                                 sensors=(SENSOR_POINTS, normals), coordinates=coordinates,
                                 indices=indices, tuples=tuples)
    written = table(hooks, FULL_MESHES, instances=FULL_INSTANCES, sources=FULL_SOURCES,
                    sensors=(SENSOR_POINTS, normals), coordinates=coordinates.tobytes(),
                    indices=indices.tobytes(), tuples=tuples.tobytes())
    assert written == built

    groups = [{"name": "geometries", "meshes": []}, {"name": "vegetation", "meshes": []}]
    for i, (g, id, cc, ic, attrs) in enumerate(FULL_MESHES):
        shown = {"id": id, "coordinateStart": 9 * i, "coordinateCount": cc, "indexStart": 3 * i,
                 "indexCount": ic}
        if attrs:
            shown["attributes"] = sorted_value(attrs)
        groups[g == "vegetation"]["meshes"].append(shown)
    sources = {"vegetation": {"t1": sorted_value(point(8.5, 47.25, h=3)), "t2": sorted_value(point(8, 47))},
               "ground-materials": {"g1": sorted_value(FULL_SOURCES[2][2])}}
    s = read_sections(built)
    codes = np.frombuffer(s[24][2], "<u2")
    normal_codes = np.frombuffer(s[25][2], "<u2")
    expected = {
        "metadata": {
            "schemaVersion": 2, "groups": groups,
            "instances": {"registryVersion": "reg-7", "groups": [
                {"template": "oak", "ids": ["i1", "i2"], "start": 0},
                {"template": "elm", "ids": [], "start": 8},
                {"template": "ash", "ids": ["i3", "i4", "i5"], "start": 8}]},
            "sources": sources,
            "sourceOrder": {"ground-materials": ["g1"], "vegetation": ["t1", "t2"]}},
        "sensors": sensors_view(SENSOR_POINTS, normals, meta["sensors"]["origin"],
                                meta["sensors"]["step"], codes, normal_codes)}
    assert om.geometry_document_json(built) == compact(expected)
    # The big integer stays in the text behind header 0; every other coordinates value is columns.
    assert b"9007199254740993" in s[19][2]
    assert np.frombuffer(s[15][2], "<u8").tolist() == [0, 2, 2, 5]


@pytest.mark.parametrize("geometry, words, values", [
    ({"type": "Point", "coordinates": [8.5, 47.25]}, [1, 2], [8.5, 47.25]),
    ({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}, [1, 1, 4, 2, 2, 2, 2],
     [0, 0, 1, 0, 1, 1, 0, 0]),
    ({"type": "Polygon", "coordinates": []}, [1, 0], []),
    ({"type": "Polygon", "coordinates": [[]]}, [1, 1, 0], []),
    ({"type": "LineString", "coordinates": [[0, 0], [9007199254740993, 1]]}, [0], []),
    ({"type": "LineString", "coordinates": [[0, 0], [9007199254740992, 1]]}, [1, 2, 2, 2],
     [0, 0, 9007199254740992, 1]),
    ({"type": "point", "coordinates": [1, 2]}, [], []),
    ({"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [1, 2]},
                                                   {"type": "Point", "coordinates": [3, 4.5]}]},
     [1, 2, 1, 2], [1, 2, 3, 4.5]),
    ({"b": {"type": "Point", "coordinates": [2, 2]}, "a": {"type": "Point", "coordinates": [1, 1]},
      "type": "Nothing"}, [1, 2, 1, 2], [1, 1, 2, 2]),
    ({"type": "Point", "coordinates": [1, "x"]}, [0], []),
], ids=["point", "ring", "empty-polygon", "empty-ring", "above-2^53", "2^53", "lower-case",
        "collection", "key-order", "string"])
def test_structure_words_of_one_geometry(hooks, geometry, words, values):
    feature = {"type": "Feature", "geometry": geometry, "properties": {}}
    frame = table(hooks, sources=[("ground-materials", "g", {"type": "FeatureCollection", "features": [feature]})])
    s = read_sections(frame)
    assert np.frombuffer(s[21][2], "<u4").tolist() == words
    assert np.frombuffer(s[22][2], "<f8").tolist() == values
    cols = ([], [], [])
    rest = split_feature({"type": "FeatureCollection", "features": [feature]}, False, cols)
    assert s[19][2].decode() == canonical(rest)
    assert cols[0] == words and s[23][2] == bitmap(cols[2])
    shown = json.loads(om.geometry_document_json(frame))
    assert shown["metadata"]["sources"]["ground-materials"]["g"]["features"][0]["geometry"] == geometry


@pytest.mark.parametrize("whole, flags, shown", [(False, 0b01, "[8,47.0]"), (True, 0b11, "[8,47]")])
def test_integral_flags_and_whole_floats(hooks, whole, flags, shown):
    frame = table(hooks, sources=[("vegetation", "t", point(8, 47.0))], whole_floats=whole)
    s = read_sections(frame)
    assert s[23][2] == bytes([flags])
    assert '"coordinates":' + shown in om.geometry_document_json(frame)


def test_metadata_of_16384_bytes_is_read_and_16385_refused():
    def padded(size):
        text = canonical(EMPTY_META)
        return text[:-1] + " " * (size - len(text)) + "}"
    assert om.geometry_document_json(v2_frame(padded(16384), empty_sections())).startswith('{"metadata"')
    assert refused(om.geometry_document_json, v2_frame(padded(16385), empty_sections())) == (
        PREFIX + "geometry metadata limit exceeded")


# ---- refusals, in the reader's step order ----------------------------------------------------

def base():
    """A valid document (two meshes in two groups, one template, one source entry each group,
    sensors with normals) as (metadata, sections) to fault."""
    meshes = [("geometries", "m1", 9, 3, {"a": 1}), ("vegetation", "m2", 9, 3, {})]
    built, meta = document_frame(
        meshes, instances=("r", [("oak", ["i1", "i2"])]),
        sources=[("vegetation", "t", point(1.5, 2)), ("ground-materials", "g",
                                                        collection({"type": "Point", "coordinates": [1, 2]}))],
        sensors=([0, 0, 0, 1, 1, 1], [0, 0, 1, 0, 1, 0]),
        coordinates=np.tile(np.asarray(TRIANGLE, "<f4"), 2), indices=np.tile(np.asarray([0, 1, 2], "<u4"), 2))
    s = {role: (data if dtype == 1 else np.frombuffer(data, {2: "<u4", 4: "<f4", 5: "<f8", 6: "<u8", 9: "<u2"}[dtype]).copy())
         for role, (dtype, count, data) in read_sections(built).items()}
    return meta, s


def fault(meta_patch=None, dtypes=None, **roles):
    meta, s = base()
    if meta_patch:
        meta_patch(meta)
    for k, v in roles.items():
        s[int(k[1:])] = v
    return v2_frame(meta, s, dtypes)


def test_base_document_reads():
    assert json.loads(om.geometry_document_json(fault()))["sensors"]["normals"] is not None


def _set(key, value):
    return lambda m: m.__setitem__(key, value)


def _sensor(key, value):
    return lambda m: m["sensors"].__setitem__(key, value)


REFUSALS = [
    ("unknown member", dict(meta_patch=_set("extra", 1)), "unknown field `extra`"),
    ("missing member", dict(meta_patch=lambda m: m.pop("meshCount")), "missing field `meshCount`"),
    ("wrong type", dict(meta_patch=_set("meshCount", -1)), "invalid value: integer `-1`, expected u64"),
    ("schema 1", dict(meta_patch=_set("schemaVersion", 1)), "geometry schema 2 sections do not match the role table"),
    ("role 9 dtype", dict(dtypes={9: 2}, r9=b""), "geometry schema 2 sections do not match the role table"),
    ("duplicate group", dict(meta_patch=_set("meshGroups", ["geometries", "geometries"])),
     "unknown or duplicate geometry group geometries"),
    ("unknown group", dict(meta_patch=_set("meshGroups", ["trees", "vegetation"])), "unknown or duplicate geometry group trees"),
    ("codes 0 1 0", dict(meta_patch=_set("meshCount", 3), r4=bytes([0, 1, 0])), "geometry group codes of role 4 are invalid"),
    ("code = groups", dict(r4=bytes([0, 2])), "geometry group codes of role 4 are invalid"),
    ("codes short", dict(r4=bytes([0])), "geometry group codes of role 4 are invalid"),
    ("decreasing offsets", dict(r5=[0, 12, 9]), "geometry offsets of role 5 are invalid"),
    ("offsets from 1", dict(r6=[1, 3, 6]), "geometry offsets of role 6 are invalid"),
    ("offsets end", dict(r5=[0, 9, 17]), "geometry offsets of role 5 are invalid"),
    ("id offsets", dict(r8=[0, 2, 1]), "geometry offsets of role 8 are invalid"),
    ("attribute offsets", dict(r10=[0, 7]), "geometry offsets of role 10 are invalid"),
    ("id not UTF-8", dict(r7=b"m\xff", r8=[0, 1, 2]), "geometry text is not UTF-8"),
    ("tuples without registry", dict(meta_patch=lambda m: m.pop("instances"), r11=b"", r12=[0], r13=b"",
                                     r14=[0], r15=[0], r3=np.zeros(8, "<f4")),
     "instance tuples without an instance registry"),
    ("template offsets", dict(r15=[0, 3]), "geometry offsets of role 15 are invalid"),
    ("source codes", dict(r16=bytes([1, 0])), "geometry group codes of role 16 are invalid"),
    ("source group", dict(meta_patch=_set("sourceGroups", ["vegetation", "trees"])), "unknown or duplicate geometry group trees"),
    ("key offsets", dict(r18=[0, 1]), "geometry offsets of role 18 are invalid"),
    ("bitmap length", dict(r23=b"\x00\x00"), "source integral bitmap length or padding is invalid"),
    ("bitmap padding", dict(r23=b"\xfc"), "source integral bitmap length or padding is invalid"),
    ("header 2", dict(r21=[2, 2, 1, 2]), "source structure header is invalid"),
    ("length past column", dict(r21=[1, 5, 1, 2]), "source structure length exceeds its column"),
    ("structure truncated", dict(r21=[1, 2]), "source structure column is truncated"),
    ("integral 1.5", dict(r22=[1.5, 2.0, 1.5, 2.0], r23=b"\x0f"), "an integral source coordinate is not an integer"),
    ("unflagged inf", dict(r22=[math.inf, 2.0, 1.0, 2.0], r23=b"\x0c"), "source coordinates must be finite"),
    ("values left", dict(r21=[1, 2, 1, 2, 0]), "source coordinate columns have unread values"),
    ("sensor count", dict(meta_patch=_sensor("count", 3)), "sensor columns do not match the sensor count"),
    ("normals false", dict(meta_patch=_sensor("normals", False)), "sensor columns do not match the sensor count"),
    ("count near 2^64 / 3", dict(meta_patch=lambda m: m["sensors"].update(count=6148914691236517206, normals=False),
                                 r24=np.zeros(2, "<u2"), r25=np.zeros(0, "<u2")),
     "sensor columns do not match the sensor count"),
    ("columns without header", dict(meta_patch=lambda m: m.pop("sensors")), "sensor columns without a sensor header"),
    # Two faults: the earlier step decides.
    ("codes before offsets", dict(r4=bytes([1, 0]), r5=[0, 12, 9]), "geometry group codes of role 4 are invalid"),
    ("ids before attributes", dict(r8=[0, 2, 1], r10=[0, 7]), "geometry offsets of role 8 are invalid"),
    ("bitmap before columns", dict(r23=b"\x00\x00", r21=[2]), "source integral bitmap length or padding is invalid"),
    ("sources before sensors", dict(r21=[1, 2, 1, 2, 0], meta_patch=_sensor("count", 3)),
     "source coordinate columns have unread values"),
]


@pytest.mark.parametrize("kwargs, text", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_in_step_order(kwargs, text):
    message = refused(om.geometry_document_json, fault(**kwargs))
    assert message.startswith(PREFIX)
    assert text in message


def test_json_reader_refusals_name_the_member_and_its_position():
    message = refused(om.geometry_document_json, fault(meta_patch=_set("extra", 1)))
    assert message.startswith(PREFIX + "unknown field `extra`") and " at line 1 column " in message


@pytest.mark.parametrize("text, shown", [(b"", None), (b"{}", None), (b'{"a":[1,{"b":null}]}', {"a": [1, {"b": None}]})])
def test_attribute_texts(text, shown):
    doc = json.loads(om.geometry_document_json(fault(r9=text, r10=[0, len(text), len(text)])))
    assert doc["metadata"]["groups"][0]["meshes"][0].get("attributes") == shown


@pytest.mark.parametrize("text", [b"[1]", b'{"a":1,"a":2}', b"{" * 40 + b"}" * 40])
def test_attribute_text_failing_the_strict_check_is_shown_bare(text):
    message = refused(om.geometry_document_json, fault(r9=text, r10=[0, len(text), len(text)]))
    assert message.startswith("metadata must be a strict JSON object: ")


def test_vegetation_as_mesh_group_and_source_group():
    doc = json.loads(om.geometry_document_json(fault()))
    assert [g["name"] for g in doc["metadata"]["groups"]] == ["geometries", "vegetation"]
    assert sorted(doc["metadata"]["sources"]) == ["ground-materials", "vegetation"]


def test_listed_group_without_meshes_stays():
    built, _ = document_frame([("barriers", "w", 9, 3, {})], groups=["geometries", "barriers"],
                              coordinates=np.asarray(TRIANGLE, "<f4"), indices=np.asarray([0, 1, 2], "<u4"))
    doc = json.loads(om.geometry_document_json(built))
    assert doc["metadata"]["groups"][0] == {"name": "geometries", "meshes": []}
