"""daylight_parts, daylight_part_body and interior_artifact: plans from floors whose sensors are
counted by hand, part bodies checked against json.loads of the request, archives opened with
zipfile, digests from hashlib, frames read back with geometry_document_json."""

import base64
import hashlib
import io
import json
import os
import struct
import zipfile
import zlib

import pytest

import ombrival_core as om
from geometry_v2_oracle import metadata_of, read_sections

FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "three-storey-building.json")
LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=2**24, max_meshes=2**32 - 1,
              max_instances=0)
TAG = b"om/geometry-document/ombf/v1"


def slab(w, h, z=0.0):
    """A floor over [0, w] x [0, h]: (2w) x (2h) sensors at the default 0.5 m grid."""
    return {"category": "floor", "geometry": {"payload": {
        "coordinates": [0, 0, z, w, 0, z, w, h, z, 0, h, z], "indices": [0, 1, 2, 0, 2, 3]}}}


def plan(request, target=None):
    text = request if isinstance(request, (str, bytes)) else json.dumps(request)
    return om.daylight_parts(text, target)


def shape(text):
    return [(p["floor_keys"], p["sensors"], p.get("range")) for p in json.loads(text)["parts"]]


def fixture():
    with open(FIXTURE) as f:
        return json.load(f)


# ---- daylight_parts


def test_the_split_plan_byte_for_byte_from_two_hand_counted_rectangles():
    request = {"floors": [0, 1], "barriers": {"a": slab(5, 6), "b": slab(10, 12.5, 3.0)}}
    assert plan(request, 300) == (
        b'{"tier":"floors","target":300,"total_sensors":620,"parts":[{"key":"part0","floors":[0],'
        b'"floor_keys":["0"],"sensors":120},{"key":"part1","floors":[1],"floor_keys":["1"],'
        b'"sensors":300,"range":[0,300]},{"key":"part2","floors":[1],"floor_keys":["1"],'
        b'"sensors":200,"range":[300,500]}],"unsplit_reason":null,"notes":[]}')
    # None is the default target, and one floor's tier is one part however many sensors.
    assert plan({"floor-uuid": "c", "barriers": {"c": slab(10, 15.5)}}) == (
        b'{"tier":"floor","target":300000,"total_sensors":620,"parts":[{"key":"part0",'
        b'"floors":null,"floor_keys":[],"sensors":620}],"unsplit_reason":null,"notes":[]}')


def test_700000_sensors_at_the_default_target_make_three_ranges():
    got = plan({"floors": ["big"], "barriers": {"big": slab(350, 500)}})
    assert shape(got) == [(["big"], 300000, [0, 300000]), (["big"], 300000, [300000, 600000]),
                          (["big"], 100000, [600000, 700000])]
    assert json.loads(got)["parts"][0]["floors"] == ["big"]


def test_the_buildings_example_packs_290_sensors_in_one_part():
    b1 = {"barriers": {"g": slab(5, 5), "u": slab(5, 7.5, 3.0)}, "floors": [0, 1]}
    b2 = {"barriers": {"g": slab(2, 5)}}
    got = json.loads(plan({"buildings": {"B1": b1, "B2": b2}}, 300))
    assert got["parts"] == [{
        "key": "part0", "floors": None, "floor_keys": ["B1::0", "B1::1", "B2::0"],
        "sensors": 290, "building_floors": [
            {"building": "B1", "floors": [0, 1], "keys": ["0", "1"]},
            {"building": "B2", "floors": [0], "keys": ["0"]}]}]


@pytest.mark.parametrize("uuid, shown", [
    ("a\tb", '"a\\tb"'), ('say "x"', '"say \\"x\\""'), ("nul\0", '"nul\\0"'),
    ("e\u0301", '"e\\u{301}"'), ("zero\u200bwidth", '"zero\\u{200b}width"'),
    ("face\U0001F600", '"face\U0001F600"')])
def test_a_repeated_key_stays_one_part_with_the_key_in_quoted_form(uuid, shown):
    got = json.loads(plan({"floors": [uuid, uuid], "barriers": {uuid: slab(1, 1)}}, 1))
    assert got["unsplit_reason"] == f"floors names the result key {shown} twice; the request " \
                                    "stays one part"
    assert got["parts"] == [{"key": "part0", "floors": None, "floor_keys": [], "sensors": 8}]


def test_target_conversion_and_refusal_order():
    with pytest.raises(ValueError, match="^the part sensor target must be at least 1$"):
        plan({"floors": [0]}, 0)
    # An unreadable request is reported before the target, the target before the count.
    with pytest.raises(ValueError, match="^the request is not a JSON object$"):
        plan("[]", 0)
    with pytest.raises(ValueError, match="^floors must be a non-empty list"):
        plan({"floors": []}, 1)
    for bad, error in ((-1, OverflowError), (2**64, OverflowError), (1.5, TypeError),
                       ("3", TypeError)):
        with pytest.raises(error):
            om.daylight_parts(5, bad)  # the target is converted before the request
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.daylight_parts(5)
    got = json.loads(om.daylight_parts(b'{"sensor-points":[[0,0,0]]}', target=2**64 - 1))
    assert (got["target"], got["total_sensors"]) == (2**64 - 1, 1)


def test_the_real_building_splits_into_ranges_under_a_small_target():
    request = json.dumps(dict(fixture(), floors=[0, 1, 2]))
    assert shape(plan(request)) == [(["0", "1", "2"], 3 * 6922, None)]
    split = plan(request, 5000)
    assert shape(split) == [(["0"], 5000, [0, 5000]), (["0"], 1922, [5000, 6922]),
                            (["1"], 5000, [0, 5000]), (["1"], 1922, [5000, 6922]),
                            (["2"], 5000, [0, 5000]), (["2"], 1922, [5000, 6922])]
    # Every part's body is the request with its floors narrowed and its range added.
    whole = json.loads(request)
    for part in json.loads(split)["parts"]:
        body = json.loads(om.daylight_part_body(request, json.dumps(part)))
        start, end = part["range"]
        assert body == dict(whole, floors=part["floors"], **{"sensor-range": {
            "floor": part["floors"][0], "start": start, "end": end}})


# ---- daylight_part_body


def test_both_worked_examples():
    part = '{"key":"part2","floors":[2],"floor_keys":["2"],"sensors":1000,"range":[300000,301000]}'
    assert om.daylight_part_body(
        b'{ "analysis-height": 0.8, "floors": [0, 1, 2], "grid-size": 0.25 }', part) == (
        b'{"analysis-height":0.8,"floors":[2],"grid-size":0.25,'
        b'"sensor-range":{"floor":2,"start":300000,"end":301000}}')
    assert om.daylight_part_body(
        '{"buildings":{"A":{"floors":[0,1],"barriers":{}},"B":{"floors":[0]}},"grid-size":0.5}',
        part='{"key":"p","sensors":1,"building_floors":[{"building":"B","floors":[0],'
             '"keys":["0"]}]}') == (
        b'{"buildings":{"A":{"barriers":{},"floors":[]},"B":{"floors":[0]}},"grid-size":0.5}')


def test_the_part_is_read_before_the_request_is_taken():
    with pytest.raises(ValueError, match="^EOF while parsing"):
        om.daylight_part_body(5, "{")
    with pytest.raises(ValueError, match="^trailing characters at line 1 column"):
        om.daylight_part_body(5, '{"key":"p","sensors":1} x')
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.daylight_part_body("{}", 5)
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.daylight_part_body(5, '{"key":"p","sensors":1}')
    # Whitespace of every JSON kind may follow the part.
    assert om.daylight_part_body("{ }", '{"key":"p","sensors":1}\r\n\t ') == b"{}"


def test_a_range_part_without_its_floor_is_a_refusal_the_host_can_catch():
    for part in ('{"key":"p","sensors":5,"range":[0,5],"floors":[]}',
                 '{"key":"p","sensors":5,"range":[0,5]}'):
        try:
            om.daylight_part_body('{"floors":[0]}', part)
        except Exception as e:  # never the internal fault, which escapes `except Exception`
            assert isinstance(e, ValueError)
            assert str(e) == "a range part always names its one floor"
        else:
            pytest.fail("accepted")
    with pytest.raises(ValueError, match="^the part names floors but the request has no floors"):
        om.daylight_part_body('{"x":1}', '{"key":"p","sensors":5,"range":[0,5],"floors":[]}')


# ---- interior_artifact


def artifact(request, model="daylight-factor", **limits):
    text = request if isinstance(request, (str, bytes)) else json.dumps(request)
    return om.interior_artifact(text, model, **{**LIMITS, **limits})


def entity(coords, indices, **members):
    return dict(members, geometry={"payload": {"coordinates": coords, "indices": indices}})


def frame_of(result):
    archive = zipfile.ZipFile(io.BytesIO(result["archive"]))
    assert [i.filename for i in archive.infolist()] == ["geometry.ombf"]
    frame = archive.read("geometry.ombf")
    assert len(frame) == result["frame_byte_length"]
    assert result["artifact_digest"] == hashlib.sha256(result["archive"]).hexdigest()
    assert result["content_digest"] == hashlib.sha256(
        TAG + b"\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()
    info = archive.infolist()[0]
    stored = len(frame) < 262144
    assert info.compress_type == (zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
    assert result["encoding"] == ("zip-store" if stored else "zip-deflate")
    return frame


def test_the_worked_example():
    wall = {"category": "Wall", "geometry": {"payload": {
        "coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}}}
    result = artifact('{"floors":[0],"barriers":{"w1":' + json.dumps(wall) + '},"grid-size":0.5}')
    assert list(result) == ["archive", "artifact_digest", "content_digest", "encoding",
                            "frame_byte_length", "control"]
    assert result["control"] == b'{"floors":[0],"grid-size":0.5}'
    doc = json.loads(om.geometry_document_json(frame_of(result)))
    [group] = doc["metadata"]["groups"]
    assert group["name"] == "barriers"
    [mesh] = group["meshes"]
    assert (mesh["id"], mesh["coordinateCount"], mesh["indexCount"]) == ("w1", 9, 3)
    assert mesh["attributes"] == wall


def test_groups_in_request_order_whole_entities_and_repeated_vertices_kept():
    quad = entity([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0], [0, 1, 2, 3, 4, 5],
                  category="floor", name=2.0)
    bare = {"category": "Wall"}
    ground = {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2], "kind": 1.0}
    text = json.dumps({"  z": 1, "openings": {"o": bare}, "ground-geometry": {"g": ground},
                       "barriers": {"q": quad}, "a": [1, {"b": 2}]}, indent=2)
    result = artifact(text)
    assert result["control"] == b'{"  z":1,"a":[\n    1,\n    {\n      "b": 2\n    }\n  ]}'
    frame = frame_of(result)
    groups = json.loads(om.geometry_document_json(frame))["metadata"]["groups"]
    assert [g["name"] for g in groups] == ["openings", "ground-geometry", "barriers"]
    assert groups[0]["meshes"][0]["attributes"] == bare
    assert (groups[0]["meshes"][0]["coordinateCount"], groups[0]["meshes"][0]["indexCount"]) \
        == (0, 0)
    assert groups[1]["meshes"][0]["attributes"] == {"kind": 1.0}
    assert groups[2]["meshes"][0]["attributes"] == quad  # floats keep their form (2.0)
    # The six corners of the quad stay six: nothing is welded.
    coords = read_sections(frame)[1][2]
    assert struct.unpack("<27f", coords)[9:] == tuple(float(v) for v in quad["geometry"]["payload"]["coordinates"])
    assert groups[2]["meshes"][0]["coordinateCount"] == 18


def test_a_large_frame_is_deflated_from_its_bytes():
    n = 30000
    coords = base64.b64encode(struct.pack(f"<{3 * n}f", *range(3 * n))).decode()
    indices = base64.b64encode(struct.pack(f"<{3 * (n - 2)}I", *[k for i in range(n - 2)
                                                                  for k in (0, i + 1, i + 2)]))
    request = {"barriers": {"m": {"geometry": {"payload": {
        "coordinates_bin": coords, "coordinates_bin_encoding": "raw",
        "indices_bin": indices.decode()}}}}}
    result = artifact(request)
    frame = frame_of(result)
    assert len(frame) >= 262144
    info = zipfile.ZipFile(io.BytesIO(result["archive"])).infolist()[0]
    raw = result["archive"][30 + len(info.filename):30 + len(info.filename) + info.compress_size]
    assert zlib.decompress(raw, -15) == frame
    assert read_sections(frame)[1][2] == base64.b64decode(coords)


TRI = entity([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 2])


def payload(**arms):
    return {"geometry": {"payload": arms}}


B64_6 = base64.b64encode(b"\0" * 6).decode()


@pytest.mark.parametrize("request_, model, message", [
    ("not json", "daylight-factor ", "daylight-factor  has no interior binary route"),
    ("[1]", "daylight-factor", "the request is not a JSON object: "),
    ({"buildings": {}, "barriers": {"b": TRI}},
     "daylight-factor", "buildings is not on the interior binary route yet; send the request as JSON"),
    ({"barriers": {"b": 1}, "buildings": {}}, "daylight-factor", "barriers entity b must be an object"),
    ({"ground_geometry": {}}, "daylight-factor", "ground_geometry is not on the interior binary route yet"),
    ({"context_geometry": {}}, "daylight-factor", "context_geometry is not on the interior binary route"),
    ({"floors": [0]}, "daylight-factor", "the request has no daylight-factor geometry group"),
    ({"barriers": []}, "daylight-factor", "barriers must be an object"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], indices=[0],
                                coordinates_bin_encoding="RAW")}},
     "daylight-factor", "openings entity o: coordinates_bin_encoding other than raw"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], indices=[0], indices_bin_encoding=1)}},
     "daylight-factor", "openings entity o: indices_bin_encoding other than raw"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0])}},
     "daylight-factor", "openings entity o: one mesh arm without the other"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], coordinates_bin="AAAAAAAAAAAAAAAA",
                                indices=[0])}},
     "daylight-factor", "openings entity o: coordinates need one non-empty arm"),
    ({"openings": {"o": payload(coordinates=[], indices=[0])}},
     "daylight-factor", "openings entity o: coordinates need one non-empty arm"),
    ({"openings": {"o": payload(coordinates=[0, "1", 0], indices="x")}},
     "daylight-factor", "openings entity o: coordinates must be finite numbers"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], indices=[], indices_bin="AAAA")}},
     "daylight-factor", "openings entity o: indices need one non-empty arm"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], indices=[0, -1])}},
     "daylight-factor", "openings entity o: "),
    ({"openings": {"o": payload(coordinates_bin=B64_6, indices=[0])}},
     "daylight-factor", "openings entity o: a _bin arm must hold whole four-byte scalars"),
    ({"openings": {"o": payload(coordinates_bin="", indices=[0])}},
     "daylight-factor", "openings entity o: a _bin arm must hold whole four-byte scalars"),
    ({"openings": {"o": payload(coordinates=[0, 0, 0], indices_bin="AA=A")}},
     "daylight-factor", "openings entity o: "),
    ({"openings": {'k"1': 5}}, "daylight-factor", 'openings entity k"1 must be an object'),
    ({"ground-geometry": {"g": {"coordinates": [0, True, 0], "indices": [0]}}},
     "daylight-factor", "ground-geometry mesh g coordinates must contain finite numbers"),
    ('{"barriers":{},"openings":{},"barri\\u0065rs":{"b":5}}',
     "daylight-factor", "barriers entity b must be an object"),
    ('{"barriers":{},"openings":{},"barri\\u0065rs":{}}',
     "daylight-factor", "invalid geometry document: unknown or duplicate geometry group barriers"),
    ('{"barriers":{"b":{}}, "context-geometry": [[[[' + "[" * 200 + "]" * 204 + "}",
     "daylight-factor", "recursion limit exceeded"),
    ({"barriers": {"b": entity([0, 0, 0, 1, 0, 0, 0, 1e6, 0], [0, 1, 2])}},
     "daylight-factor", "mesh 0: coordinate 1000000 is not a finite tile-local value"),
    ({"barriers": {"b": entity([0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 1, 3])}},
     "daylight-factor", "mesh 0: "),
])
def test_refusals_in_walk_order(request_, model, message):
    with pytest.raises(ValueError) as e:
        artifact(request_, model)
    assert str(e.value).startswith(message)


def test_wire_and_base64_texts_are_quoted_after_the_entity():
    with pytest.raises(ValueError) as e:
        artifact({"openings": {"o": payload(coordinates=[0, 0, 0], indices=[0, -1])}})
    wire = str(e.value)[len("openings entity o: "):]
    with pytest.raises(ValueError) as ground:
        artifact({"ground-geometry": {"g": {"coordinates": [0, 0, 0], "indices": [0, -1]}}})
    assert wire and "-1" in wire and "ground-geometry" in str(ground.value)


def test_limits_equal_to_the_counts_pass():
    request = {"barriers": {"a": TRI, "b": TRI, "c": TRI}}
    frame = frame_of(artifact(request))
    metadata = len(metadata_of(frame).encode())
    assert artifact(request, max_meshes=3, max_metadata_bytes=metadata)["frame_byte_length"] \
        == len(frame)
    with pytest.raises(ValueError, match="^3 entities exceed the server's maxMeshes 2$"):
        artifact(request, max_meshes=2)
    with pytest.raises(ValueError,
                       match="^the frame metadata exceeds the server's maxMetadataBytes$"):
        artifact(request, max_metadata_bytes=metadata - 1)
    with pytest.raises(ValueError, match="^maxTotalBytes must be a non-negative uint32 integer$"):
        artifact(request, max_total_bytes=2**32)
    with pytest.raises(ValueError, match="^geometry source element count exceeds its limit$"):
        artifact(request, max_total_bytes=4 * 35)
    with pytest.raises(OverflowError):
        artifact(request, max_metadata_bytes=2**32)


def test_argument_conversion_order():
    with pytest.raises(TypeError, match="model"):
        om.interior_artifact(5, 5, **LIMITS)
    with pytest.raises(OverflowError):
        om.interior_artifact(5, "daylight-factor", **{**LIMITS, "max_meshes": -1})
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.interior_artifact(5, "daylight-factor", **LIMITS)
    with pytest.raises(TypeError):
        om.interior_artifact("{}", "daylight-factor", 1, 2, 3, 4)


def test_a_repeated_entity_key_gives_one_mesh_with_the_later_value():
    text = ('{"barriers":{"b":' + json.dumps(TRI) + ',"c":{},"b":{"category":"x"}}}')
    groups = json.loads(om.geometry_document_json(frame_of(artifact(text))))["metadata"]["groups"]
    assert [(m["id"], m.get("attributes")) for m in groups[0]["meshes"]] == \
        [("b", {"category": "x"}), ("c", None)]


def test_the_real_building_packs_its_storeys_unchanged():
    building = fixture()
    request = json.dumps(dict(building, floors=[0, 1, 2], **{"grid-size": 0.5}),
                         separators=(",", ":"))
    result = artifact(request)
    assert result["control"] == b'{"_source":' + json.dumps(building["_source"]).encode() + \
        b',"floors":[0,1,2],"grid-size":0.5}'
    frame = frame_of(result)
    groups = json.loads(om.geometry_document_json(frame))["metadata"]["groups"]
    assert [m["id"] for m in groups[0]["meshes"]] == list(building["barriers"])
    expected = b"".join(base64.b64decode(b["geometry"]["payload"]["coordinates_bin"])
                        for b in building["barriers"].values())
    assert read_sections(frame)[1][2] == expected
    # The part bodies of a split plan apply to the control as to the request.
    parts = json.loads(plan(request, 5000))["parts"]
    body = json.loads(om.daylight_part_body(result["control"], json.dumps(parts[1])))
    assert body == {"_source": building["_source"], "floors": [0], "grid-size": 0.5,
                    "sensor-range": {"floor": 0, "start": 5000, "end": 6922}}
