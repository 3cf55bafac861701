"""geometry_group_hash against roll-ups of leaves built independently (struct, hashlib, base64)."""

import base64
import hashlib
import json
import struct

import pytest

import ombrival_core as om

NOT_HASHABLE = ("not hashable: {}. A content hash that silently accepted a malformed input would "
                "partition the cache instead of failing (geo_hash)")


def u64(n):
    return struct.pack("<Q", n)


def mesh_leaf(coordinates, indices):
    c = struct.pack(f"<{len(coordinates)}f", *coordinates)
    i = struct.pack(f"<{len(indices)}I", *indices)
    return hashlib.sha256(b"om-geo/entity/mesh/v1" + u64(len(c)) + c + u64(len(i)) + i).hexdigest()


def tile(children):
    return hashlib.sha256(b"om-geo/tile/v1" + u64(len(children))
                          + b"".join(c.encode() for c in sorted(children))).hexdigest()


def instances_leaf(template, values, version):
    t, v = template.encode(), version.encode()
    return hashlib.sha256(b"om-geo/entity/instances/v1" + u64(len(t)) + t + u64(len(v)) + v
                          + u64(len(values)) + struct.pack(f"<{len(values)}d", *values)).hexdigest()


TRI = ([0, 0, 0, 1, 0, 0, 0, 1, 0.1], [0, 1, 2])
QUAD = ([0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0], [0, 1, 2, 0, 2, 3])


def as_json(mesh):
    return {"coordinates": mesh[0], "indices": mesh[1]}


def as_blobs(mesh):
    return {"coordinates_bin": base64.b64encode(struct.pack(f"<{len(mesh[0])}f", *mesh[0])).decode(),
            "indices_bin": base64.b64encode(struct.pack(f"<{len(mesh[1])}I", *mesh[1])).decode()}


def test_mesh_groups():
    doc = {"a": as_json(TRI), "b": as_blobs(QUAD)}
    expected = tile([mesh_leaf(*TRI), mesh_leaf(*QUAD)])
    for group in ("geometries", "context-geometry", "ground-geometry"):
        assert om.geometry_group_hash(group, json.dumps(doc)) == expected
    # Ids and member order do not matter; JSON and blob forms are one mesh; a repeat counts twice.
    assert om.geometry_group_hash("geometries", json.dumps({"q": as_json(QUAD), "z": as_blobs(TRI)})) == expected
    assert om.geometry_group_hash("geometries", json.dumps({"a": as_json(TRI), "b": as_json(TRI)})) == tile(
        [mesh_leaf(*TRI)] * 2)
    assert om.geometry_group_hash("geometries", "{}") == om.compose_hash([])
    assert om.geometry_group_hash("geometries", json.dumps({"one": as_json(TRI)})) == om.compose_hash(
        [om.entity_hash_mesh(*TRI)])


def instances_doc(groups, version="2"):
    return json.dumps({"registry-version": version, "groups": [
        {"template": t, "ids": ids, "instances_bin": base64.b64encode(struct.pack(f"<{len(v)}d", *v)).decode()}
        for t, ids, v in groups]})


def test_instances_group():
    oak = ("oak", ["t1", "t2"], [1.0, 2.0, 10.5, -3.0, 1.5, 1.0, 0.0, -0.0])
    elm = ("elm", [], [])
    got = om.geometry_group_hash("vegetation-instances", instances_doc([oak, elm]))
    assert got == tile([instances_leaf("oak", oak[2], "2"), instances_leaf("elm", [], "2")])
    renamed = ("oak", ["x", "y"], oak[2])
    assert om.geometry_group_hash("vegetation-instances", instances_doc([elm, renamed])) == got
    # The array forms of both records.
    array_form = json.dumps(["2", [["oak", ["t1", "t2"], json.loads(instances_doc([oak]))["groups"][0]["instances_bin"]]]])
    assert om.geometry_group_hash("vegetation-instances", array_form) == tile([instances_leaf("oak", oak[2], "2")])
    extra = json.loads(instances_doc([oak]))
    extra["note"] = 1
    assert om.geometry_group_hash("vegetation-instances", json.dumps(extra)) == tile(
        [instances_leaf("oak", oak[2], "2")])


def test_other_groups():
    assert om.geometry_group_hash("vegetation", "42") is None
    layers = json.dumps({"water": {"features": []}})
    assert om.geometry_group_hash("ground-materials", layers) == om.ground_materials_layer_hash(layers)


def blob(n_bytes):
    return base64.b64encode(bytes(n_bytes)).decode()


@pytest.mark.parametrize("group, text, message", [
    ("buildings", "{}", NOT_HASHABLE.format('unknown geometry group "buildings"')),
    ("buildings", "{", "group_json is not valid JSON: EOF while parsing an object at line 1 column 1"),
    ("geometries", "[]", NOT_HASHABLE.format("geometries is not a JSON object keyed by mesh id")),
    ("context-geometry", json.dumps({"m\n1": {"coordinates": [0, 0, 0]}}),
     NOT_HASHABLE.format('context-geometry mesh "m\\n1": missing indices / indices_bin')),
    ("geometries", json.dumps({"m": {"coordinates": [0, 0, 0], "indices": [0, 0, 1]}}),
     NOT_HASHABLE.format('geometries mesh "m": index 1 out of range: the mesh has 1 vertices')),
    ("geometries", json.dumps({"m": {"coordinates": [0, 0, 100000], "indices": []}}),
     "coordinate 100000 is not a finite tile-local value (require |coord| < 1e5): recenter via "
     "frame::recenter_f32 before packing (rule 5)"),
    ("vegetation-instances", json.dumps({"groups": []}),
     NOT_HASHABLE.format("vegetation-instances has invalid wire shape: missing field `registry-version`")),
    ("vegetation-instances", json.dumps({"registry-version": "1", "groups": [
        {"template": "oak", "ids": ["a"], "instances_bin": blob(24)}]}),
     NOT_HASHABLE.format('vegetation-instances template "oak": instances_bin length 24 != 32 * 1 ids')),
    ("vegetation-instances", json.dumps({"registry-version": "1", "groups": [
        {"template": "oak", "ids": ["a"], "instances_bin": blob(40)}]}),
     "decoded *_bin blob is 40 bytes, above the configured decoded-byte limit of 32 bytes"),
    ("vegetation-instances", json.dumps({"registry-version": "1", "groups": [
        {"template": "oak", "ids": ["a"], "instances_bin": "AAA"}]}),
     "invalid base64 in packed payload: Invalid input length: 3"),
    ("vegetation-instances", json.dumps({"registry-version": "1", "groups": [
        {"template": "oak", "ids": ["a"], "instances_bin": base64.b64encode(struct.pack("<4d", 1, 1, float("nan"), 0)).decode()}]}),
     NOT_HASHABLE.format("instance value 2 is NaN, which has no canonical byte form")),
])
def test_refusals(group, text, message):
    with pytest.raises(ValueError) as e:
        om.geometry_group_hash(group, text)
    assert str(e.value) == message


def test_one_id_with_32_bytes_and_no_ids_with_nothing_are_valid():
    for ids, n in ((["a"], 32), ([], 0)):
        doc = json.dumps({"registry-version": "1", "groups": [{"template": "t", "ids": ids, "instances_bin": blob(n)}]})
        assert len(om.geometry_group_hash("vegetation-instances", doc)) == 64


def test_arguments_are_str():
    with pytest.raises(TypeError, match="^argument 'group_json': "):
        om.geometry_group_hash("geometries", b"{}")
