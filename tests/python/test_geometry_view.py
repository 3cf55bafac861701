"""`geometry_document_json`: schema-1 geometry frames built with struct and numpy, checked in
full and shown as compact JSON. Expected texts come from a Python writer of the same layout
(ombf.compact over json and float_layouts), never from the kernel."""

import json
import math

import numpy as np
import pytest

import ombrival_core as om
from ombf import compact, frame, geometry_frame, section

TRIANGLE = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
PREFIX = "invalid geometry document: "


def mesh(id, cs=0, cc=9, is_=0, ic=3, attributes=None):
    m = {"id": id, "coordinateStart": cs, "coordinateCount": cc, "indexStart": is_, "indexCount": ic}
    if attributes is not None:
        m["attributes"] = attributes
    return m


def doc(*groups, **members):
    return {"schemaVersion": 1, "groups": [{"name": n, "meshes": ms} for n, ms in groups], **members}


def view(metadata, coordinates=(), indices=(), instances=None, instance_dtype=5):
    return om.geometry_document_json(geometry_frame(metadata, coordinates, indices, instances, instance_dtype))


def refusal(*args, **kwargs):
    with pytest.raises(ValueError) as e:
        view(*args, **kwargs)
    return str(e.value)


def expected_text(metadata, sensors=None):
    """The view's text of a document that passes: empty members left out, sourceOrder sorted."""
    out = {"schemaVersion": metadata["schemaVersion"], "groups": []}
    for g in metadata["groups"]:
        meshes = []
        for m in g["meshes"]:
            shown = {k: m[k] for k in ("id", "coordinateStart", "coordinateCount", "indexStart", "indexCount")}
            if m.get("attributes"):
                shown["attributes"] = m["attributes"]
            meshes.append(shown)
        out["groups"].append({"name": g["name"], "meshes": meshes})
    if metadata.get("instances") is not None:
        out["instances"] = metadata["instances"]
    if metadata.get("sources"):
        out["sources"] = metadata["sources"]
    if metadata.get("sourceOrder"):
        out["sourceOrder"] = {k: metadata["sourceOrder"][k] for k in sorted(metadata["sourceOrder"], key=str.encode)}
    return compact({"metadata": out, "sensors": sensors})


def test_empty_document():
    assert view(doc()) == '{"metadata":{"schemaVersion":1,"groups":[]},"sensors":null}'


ONE = doc(("geometries", [mesh("a")]))
POINT = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [8.5, 47.25]}}
COLLECTION = {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"m": "grass"}}]}

# (id, metadata, coordinates, indices, instances, instance dtype): documents the view shows.
ACCEPTED = [
    ("one triangle", ONE, TRIANGLE, [0, 1, 2], None, 5),
    ("group without meshes", doc(("geometries", []), ("barriers", [mesh("e", 0, 0, 0, 0)])), [], [], None, 5),
    ("99999.99 and -0.0", ONE, [99999.99, -0.0, -99999.99, 0, 0, 0, 0, 0, 0], [0, 1, 2], None, 5),
    ("indices local to each mesh", doc(("geometries", [mesh("a"), mesh("b", 9, 9, 3, 3)])),
     TRIANGLE * 2, [0, 1, 2, 2, 1, 0], None, 5),
    ("same id in two groups", doc(("geometries", [mesh("a")]), ("context-geometry", [mesh("a", 9, 9, 3, 3)])),
     TRIANGLE * 2, [0, 1, 2, 0, 1, 2], None, 5),
    ("ordinary attribute names", doc(("geometries", [mesh("a", attributes={"index": 1, "coords": 2, "Coordinates": 3, "indice": 4})])),
     TRIANGLE, [0, 1, 2], None, 5),
    ("instance starts 0, 8, 8 over 20 values",
     doc(instances={"registryVersion": "v1", "groups": [
         {"template": "oak", "ids": ["t1", "t2"], "start": 0},
         {"template": "pine", "ids": [], "start": 8},
         {"template": "birch", "ids": ["t3", "t4", "t5"], "start": 8}]}),
     [], [], np.arange(20) * 0.5, 5),
    ("f32 instances", doc(instances={"registryVersion": "v1", "groups": [{"template": "oak", "ids": ["t"], "start": 0}]}),
     [], [], [1e30, -2, 0, 1], 4),
    ("instances null", doc(instances=None), [], [], None, 5),
    ("sources", doc(("vegetation", [mesh("m1")]),
                    sources={"vegetation": {"p1": POINT, "p2": {**POINT, "geometry": {"type": "Point", "coordinates": [1, 2, 3]}}},
                             "ground-materials": {"g": COLLECTION, "empty": {"type": "FeatureCollection", "features": []}}},
                    sourceOrder={"vegetation": ["p2", "p1"], "ground-materials": ["empty", "g"]}),
     TRIANGLE, [0, 1, 2], None, 5),
]


@pytest.mark.parametrize("metadata, coordinates, indices, instances, dtype", [c[1:] for c in ACCEPTED],
                         ids=[c[0] for c in ACCEPTED])
def test_accepted_documents(metadata, coordinates, indices, instances, dtype):
    text = view(metadata, coordinates, indices, instances, dtype)
    assert text == expected_text(metadata)
    assert json.loads(text)["sensors"] is None


def bad_coordinate(x):
    return [x] + TRIANGLE[1:]


INSTANCES_2_0_3 = {"registryVersion": "v1", "groups": [
    {"template": "oak", "ids": ["t1", "t2"], "start": 0},
    {"template": "pine", "ids": [], "start": 8},
    {"template": "birch", "ids": ["t3", "t4", "t5"], "start": 8}]}


def with_instances(**changes):
    return doc(instances={**INSTANCES_2_0_3, **changes})


# (id, metadata, coordinates, indices, instances, instance dtype, message after the prefix).
REFUSED = [
    ("one loose coordinate", doc(), [1.0], [], None, 5, "mesh spans do not cover their complete sections"),
    ("loose index", ONE, TRIANGLE, [0, 1, 2, 0, 1, 2], None, 5, "mesh spans do not cover their complete sections"),
    ("100000.0", ONE, bad_coordinate(100000.0), [0, 1, 2], None, 5, "coordinate is not finite tile-local f32"),
    ("-100000.0", ONE, bad_coordinate(-100000.0), [0, 1, 2], None, 5, "coordinate is not finite tile-local f32"),
    ("NaN", ONE, bad_coordinate(math.nan), [0, 1, 2], None, 5, "coordinate is not finite tile-local f32"),
    ("infinity", ONE, bad_coordinate(math.inf), [0, 1, 2], None, 5, "coordinate is not finite tile-local f32"),
    ("coordinate count 4", doc(("geometries", [mesh("a", cc=4)])), TRIANGLE[:4], [], None, 5,
     "mesh spans must partition complete coordinate and index triples"),
    ("gap between meshes", doc(("geometries", [mesh("a"), mesh("b", 10, 9, 3, 3)])), TRIANGLE * 2 + [0.0], [0, 1, 2] * 2,
     None, 5, "mesh spans must partition complete coordinate and index triples"),
    ("span past the section", doc(("geometries", [mesh("a", cc=12)])), TRIANGLE, [0, 1, 2], None, 5,
     "mesh spans must partition complete coordinate and index triples"),
    ("span overflow", doc(("geometries", [mesh("a", cs=1, cc=2**64 - 1)])), TRIANGLE, [0, 1, 2], None, 5,
     "mesh span overflow"),
    ("index 3 of 3 vertices", ONE, TRIANGLE, [0, 1, 3], None, 5, "mesh index is outside its local vertex buffer"),
    ("index of the next mesh", doc(("geometries", [mesh("a"), mesh("b", 9, 9, 3, 3)])), TRIANGLE * 2, [0, 1, 2, 3, 4, 5],
     None, 5, "mesh index is outside its local vertex buffer"),
    ("mesh id twice", doc(("geometries", [mesh("a"), mesh("a", 9, 9, 3, 3)])), TRIANGLE * 2, [0, 1, 2] * 2, None, 5,
     "duplicate mesh id or mesh count limit exceeded"),
    ("group twice", doc(("geometries", []), ("geometries", [])), [], [], None, 5, "unknown or duplicate mesh group"),
    ("unknown group", doc(("buildings", [])), [], [], None, 5, "unknown or duplicate mesh group"),
    ("group in other case", doc(("Geometries", [])), [], [], None, 5, "unknown or duplicate mesh group"),
    ("attribute indices_bin", doc(("geometries", [mesh("a", attributes={"indices_bin": ""})])), TRIANGLE, [0, 1, 2], None, 5,
     "mesh attributes contain a reserved geometry field"),
    ("attribute coordinatesX", doc(("geometries", [mesh("a", attributes={"h": 1, "coordinatesX": 0})])), TRIANGLE, [0, 1, 2],
     None, 5, "mesh attributes contain a reserved geometry field"),
    ("orphan instance section", doc(), [], [], [1, 2, 3, 4], 5, "orphan instance section"),
    ("missing instance section", with_instances(), [], [], None, 5, "missing instance section"),
    ("instance dtype u32", with_instances(), [], [], list(range(20)), 2, "instance section must be f32 or f64"),
    ("instance NaN", with_instances(), [], [], [0.0] * 19 + [math.nan], 5, "instance values must be finite"),
    ("empty registry version", with_instances(registryVersion=""), [], [], [0.0] * 20, 5, "empty instance registry version"),
    ("empty template", with_instances(groups=[{"template": "", "ids": ["a"], "start": 0}]), [], [], [0.0] * 4, 5,
     "invalid instance template or span"),
    ("start off by one", with_instances(groups=[{"template": "t", "ids": ["a"], "start": 1}]), [], [], [0.0] * 4, 5,
     "invalid instance template or span"),
    ("ids past the section", with_instances(), [], [], [0.0] * 16, 5, "instance count limit exceeded"),
    ("id in two groups", with_instances(groups=[{"template": "a", "ids": ["x"], "start": 0},
                                                {"template": "b", "ids": ["x"], "start": 4}]),
     [], [], [0.0] * 8, 5, "duplicate instance id"),
    ("24 values for 20", with_instances(), [], [], [0.0] * 24, 5, "instance spans do not cover section"),
    ("schemaVersion 2", {**doc(), "schemaVersion": 2}, [], [], None, 5,
     "a schema 1 frame (2 or 3 sections) must declare schemaVersion 1"),
    ("schemaVersion 0", {**doc(), "schemaVersion": 0}, [], [], None, 5,
     "a schema 1 frame (2 or 3 sections) must declare schemaVersion 1"),
]


@pytest.mark.parametrize("metadata, coordinates, indices, instances, dtype, message", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_refused_documents(metadata, coordinates, indices, instances, dtype, message):
    assert refusal(metadata, coordinates, indices, instances, dtype) == PREFIX + message


def test_instance_section_role_is_checked_after_its_dtype():
    meta = json.dumps(with_instances())
    wrong_role = frame(1, meta, [section(1, 4, []), section(2, 2, []), section(4, 5, [0.0] * 20)])
    with pytest.raises(ValueError, match="^" + PREFIX + "invalid role or dtype for geometry section 3$"):
        om.geometry_document_json(wrong_role)
    wrong_coordinates = frame(1, json.dumps(doc()), [section(1, 5, []), section(2, 2, [])])
    with pytest.raises(ValueError, match="^" + PREFIX + "invalid role or dtype for geometry section 1$"):
        om.geometry_document_json(wrong_coordinates)
    wrong_indices = frame(1, json.dumps(doc()), [section(1, 4, []), section(3, 2, [])])
    with pytest.raises(ValueError, match="^" + PREFIX + "invalid role or dtype for geometry section 2$"):
        om.geometry_document_json(wrong_indices)


VEG = {"p": POINT}
SOURCE_REFUSALS = [
    ("group without order", {"vegetation": VEG}, {}, "source order must cover every source group"),
    ("order names another group", {"vegetation": VEG}, {"ground-materials": []}, "source order must cover every source group"),
    ("unknown group", {"trees": VEG}, {"trees": ["p"]}, "unknown source geometry group"),
    ("group not an object", {"vegetation": [POINT]}, {"vegetation": []}, "source geometry group must be an object"),
    ("key twice, one missing", {"vegetation": {"a": POINT, "b": POINT}}, {"vegetation": ["a", "a"]},
     "source order must list each source entry exactly once"),
    ("key not an entry", {"vegetation": VEG}, {"vegetation": ["q"]}, "source order must list each source entry exactly once"),
    ("too few keys", {"vegetation": {"a": POINT, "b": POINT}}, {"vegetation": ["a"]},
     "source order must list each source entry exactly once"),
    ("vegetation key of a mesh", {"vegetation": {"m1": POINT}}, {"vegetation": ["m1"]},
     "vegetation source and mesh ids must be disjoint"),
    ("one coordinate", {"vegetation": {"p": {**POINT, "geometry": {"type": "Point", "coordinates": [1]}}}},
     {"vegetation": ["p"]}, "vegetation sources must be GeoJSON Point features"),
    ("string coordinate", {"vegetation": {"p": {**POINT, "geometry": {"type": "Point", "coordinates": [1, "2"]}}}},
     {"vegetation": ["p"]}, "vegetation sources must be GeoJSON Point features"),
    ("lower-case point", {"vegetation": {"p": {**POINT, "geometry": {"type": "point", "coordinates": [1, 2]}}}},
     {"vegetation": ["p"]}, "vegetation sources must be GeoJSON Point features"),
    ("collection without features", {"ground-materials": {"g": {"type": "FeatureCollection"}}}, {"ground-materials": ["g"]},
     "ground-material sources must be GeoJSON FeatureCollections"),
    ("feature without type", {"ground-materials": {"g": {"type": "FeatureCollection", "features": [{"properties": {}}]}}},
     {"ground-materials": ["g"]}, "ground-material sources must be GeoJSON FeatureCollections"),
]


@pytest.mark.parametrize("sources, order, message", [c[1:] for c in SOURCE_REFUSALS], ids=[c[0] for c in SOURCE_REFUSALS])
def test_source_refusals(sources, order, message):
    meta = doc(("vegetation", [mesh("m1")]), sources=sources, sourceOrder=order)
    assert refusal(meta, TRIANGLE, [0, 1, 2]) == PREFIX + message


def test_vegetation_keys_need_only_differ_from_vegetation_meshes():
    meta = doc(("geometries", [mesh("p")]), ("vegetation", []), sources={"vegetation": VEG}, sourceOrder={"vegetation": ["p"]})
    assert view(meta, TRIANGLE, [0, 1, 2]) == expected_text(meta)


# Typed-record refusals carry the reader's text with the place in the metadata text.
RECORD_REFUSALS = [
    ("extra top-level member", '{"schemaVersion":1,"groups":[],"meshGroups":[]}',
     "unknown field `meshGroups`, expected one of `schemaVersion`, `groups`, `instances`, `sources`, `sourceOrder` at line 1 column 43"),
    ("missing groups", '{"schemaVersion":1}', "missing field `groups` at line 1 column 19"),
    ("schemaVersion as 1.0", '{"schemaVersion":1.0,"groups":[]}',
     "invalid type: floating point `1.0`, expected u16 at line 1 column 20"),
    ("schemaVersion 65536", '{"schemaVersion":65536,"groups":[]}', "invalid value: integer `65536`, expected u16 at line 1 column 22"),
    ("negative start", '{"schemaVersion":1,"groups":[{"name":"geometries","meshes":[["a",-1,0,0,0]]}]}',
     "invalid value: integer `-1`, expected u64 at line 1 column 67"),
    ("mesh array too short", '{"schemaVersion":1,"groups":[{"name":"geometries","meshes":[["a",0,0,0]]}]}',
     "invalid length 4, expected struct MeshSpan with 6 elements at line 1 column 71"),
    ("sources null", '{"schemaVersion":1,"groups":[],"sources":null}',
     "invalid type: null, expected a map at line 1 column 45"),
    ("attributes null", '{"schemaVersion":1,"groups":[{"name":"geometries","meshes":[{"id":"a","coordinateStart":0,'
     '"coordinateCount":0,"indexStart":0,"indexCount":0,"attributes":null}]}]}',
     "invalid type: null, expected a map at line 1 column 157"),
    ("top level as an array", '[1,[]]', None),
    ("unknown mesh member", '{"schemaVersion":1,"groups":[{"name":"geometries","meshes":[{"id":"a","color":1}]}]}',
     "unknown field `color`, expected one of `id`, `coordinateStart`, `coordinateCount`, `indexStart`, `indexCount`, `attributes` at line 1 column 77"),
    ("instance group member twice", '{"schemaVersion":1,"groups":[],"instances":{"registryVersion":"v","groups":[{"template":"t","template":"u"}]}}', None),
]


@pytest.mark.parametrize("text, message", [c[1:] for c in RECORD_REFUSALS], ids=[c[0] for c in RECORD_REFUSALS])
def test_record_refusals(text, message):
    buf = frame(1, text, [section(1, 4, []), section(2, 2, [])])
    with pytest.raises(ValueError) as e:
        om.geometry_document_json(buf)
    if message is not None:
        assert str(e.value) == PREFIX + message
    elif text.startswith("["):
        assert str(e.value).startswith("metadata must be a strict JSON object: invalid type: sequence")
    else:
        assert str(e.value).startswith("metadata must be a strict JSON object: duplicate metadata key")


def test_array_forms_of_the_records():
    text = ('{"schemaVersion":1,"groups":[["geometries",[["a",0,9,0,3,{"h":1}],["b",9,0,3,0]]]],'
            '"instances":["v1",[["oak",["t"],0]]]}')
    buf = frame(1, text, [section(1, 4, TRIANGLE), section(2, 2, [0, 1, 2]), section(3, 4, [0, 0, 0, 0])])
    shown = json.loads(om.geometry_document_json(buf))["metadata"]
    assert shown["groups"][0]["meshes"][0] == {"id": "a", "coordinateStart": 0, "coordinateCount": 9,
                                              "indexStart": 0, "indexCount": 3, "attributes": {"h": 1}}
    assert shown["instances"] == {"registryVersion": "v1", "groups": [{"template": "oak", "ids": ["t"], "start": 0}]}


def test_view_rules():
    attributes = {"int": 7, "neg": -9223372036854775808, "big": 18446744073709551615, "beyond": 18446744073709551616,
                  "whole": 2.0, "e16": 1e16, "small": 9.9e-6, "tiny": 1e-7, "neg0": -0.0, "x": 0.1,
                  "nested": {"z": [1, 2.5, {"b": None, "a": True}], "s": "é\n\x01\x7f\"\\"}}
    order = {"vegetation": ["p"], "ground-materials": ["g"]}
    meta = doc(("geometries", [mesh("a", attributes=attributes), mesh("b", 9, 0, 3, 0, attributes={})]),
               sources={"vegetation": {"p": POINT}, "ground-materials": {"g": COLLECTION}}, sourceOrder=order)
    text = view(meta, TRIANGLE, [0, 1, 2])
    assert text == expected_text(meta)
    assert ('"attributes":{"int":7,"neg":-9223372036854775808,"big":18446744073709551615,'
            '"beyond":1.8446744073709552e+19,"whole":2.0,"e16":1e+16,"small":9.9e-6,"tiny":1e-7,"neg0":-0.0,"x":0.1,'
            '"nested":{"z":[1,2.5,{"b":null,"a":true}],"s":"é\\n\\u0001\x7f\\"\\\\"}}') in text
    assert '"id":"b","coordinateStart":9,"coordinateCount":0,"indexStart":3,"indexCount":0}' in text
    # sourceOrder comes sorted by name; sources keep their input order.
    assert text.index('"sources":{"vegetation"') < text.index('"sourceOrder":{"ground-materials":["g"],"vegetation":["p"]}')
    assert " " not in text.replace('"é\\n', "")


def test_empty_members_are_left_out():
    meta = doc(("geometries", [mesh("a", attributes={})]), sources={}, sourceOrder={})
    assert view(meta, TRIANGLE, [0, 1, 2]) == (
        '{"metadata":{"schemaVersion":1,"groups":[{"name":"geometries","meshes":[{"id":"a","coordinateStart":0,'
        '"coordinateCount":9,"indexStart":0,"indexCount":3}]}]},"sensors":null}')


@pytest.mark.parametrize("count", [0, 1, 4, 24])
def test_unknown_section_counts(count):
    buf = frame(1, json.dumps(doc()), [section(i + 1, 1, b"") for i in range(count)])
    with pytest.raises(ValueError, match="^" + PREFIX + "unknown geometry section$"):
        om.geometry_document_json(buf)


def test_twenty_five_sections_go_to_the_schema_2_reader():
    # Schema-1 metadata there is no schema-2 metadata object.
    buf = frame(1, json.dumps(doc()), [section(i + 1, 1, b"") for i in range(25)])
    with pytest.raises(ValueError, match="^" + PREFIX + "unknown field `groups`"):
        om.geometry_document_json(buf)


def test_family_other_than_geometry():
    buf = frame(2, json.dumps(doc()), [section(1, 4, []), section(2, 2, [])])
    with pytest.raises(ValueError, match="^" + PREFIX + "expected the geometry family$"):
        om.geometry_document_json(buf)


def test_frame_argument_is_bytes_only():
    buf = geometry_frame(ONE, TRIANGLE, [0, 1, 2])

    class Frame(bytes):
        pass

    assert om.geometry_document_json(frame=Frame(buf)) == om.geometry_document_json(buf)
    for other in (bytearray(buf), memoryview(buf), buf.decode("latin-1"), None):
        text = f"argument 'frame': '{type(other).__name__}' object cannot be converted to 'PyBytes'"
        with pytest.raises(TypeError) as e:
            om.geometry_document_json(other)
        assert str(e.value) == text
    with pytest.raises(TypeError):
        om.geometry_document_json()
    assert om.geometry_document_json.__text_signature__ == "(frame)"


def test_input_is_left_untouched():
    buf = geometry_frame(ONE, TRIANGLE, [0, 1, 2])
    copy = bytes(bytearray(buf))
    om.geometry_document_json(buf)
    with pytest.raises(ValueError):
        om.geometry_document_json(buf[:-1])
    assert buf == copy
