"""The geometry table writer, sensor quantisation and artifact packaging, through the test hooks.
Oracles: numpy for the sensor grid and octahedral codes, zipfile, zlib, struct and hashlib for
the archives."""

import hashlib
import io
import json
import math
import struct
import zipfile
import zlib

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as om
from geometry_v2_oracle import decode_normals, decode_points, quantise_normals, quantise_points, read_sections
from test_geometry_v2 import PREFIX, TRIANGLE, point, refused, script_of

SPAN_TEXT = (PREFIX + "sensor-points span {} m on one axis; the binary sensor columns keep every "
             "sensor within 1.5 cm only up to 1966 m")


def f64(values):
    return np.asarray(values, "<f8").tobytes()


# ---- sensors --------------------------------------------------------------------------------

@pytest.mark.parametrize("normal, codes, decoded", [
    ((0, 0, -1), (65535, 65535), (0.0, 0.0, -1.0)),
    ((0, 0, 1), (32768, 32768), None),
    ((1, 0, 0), (65535, 32768), None),
    ((1, 1, 1), (43690, 43690), None),
    ((2, 0, -0.0), (65535, 32768), None),
])
def test_normal_codes(hooks, normal, codes, decoded):
    _, _, got = hooks.quantise_sensors(f64([0, 0, 0]), f64(normal))
    assert tuple(np.frombuffer(got, "<u2")) == codes
    assert tuple(quantise_normals([normal])) == codes
    frame = hooks.geometry_table("[]", sensor_points=f64([0, 0, 0]), sensor_normals=f64(normal))
    shown = json.loads(om.geometry_document_json(frame))["sensors"]["normals"][0]
    assert shown == [float(v) for v in decode_normals(codes)[0]]
    if decoded is not None:
        assert tuple(shown) == decoded


def test_normal_of_1_1_1_decodes_to_equal_components(hooks):
    frame = hooks.geometry_table("[]", sensor_points=f64([0, 0, 0]), sensor_normals=f64([1, 1, 1]))
    n = json.loads(om.geometry_document_json(frame))["sensors"]["normals"][0]
    assert all(abs(v - 0.57735) < 1e-5 for v in n)


@pytest.mark.parametrize("points, header", [
    ([], '{"count":0,"normals":false,"origin":[0.0,0.0,0.0],"step":[0.0,0.0,0.0]}'),
    ([0, 0, 0, 1966.05, 0, 0], None),
    ([5, 1, 3.25, 7, 2, 3.25, 6, 9, 3.25], None),
])
def test_point_grid_against_numpy(hooks, points, header):
    got_header, codes, normals = hooks.quantise_sensors(f64(points))
    origin, step, expected = quantise_points(points)
    assert np.frombuffer(codes, "<u2").tolist() == expected.tolist() and normals == b""
    h = json.loads(got_header)
    assert h == {"count": len(points) // 3, "normals": False, "origin": origin, "step": step}
    if header:
        assert got_header == header
    frame = hooks.geometry_table("[]", sensor_points=f64(points))
    shown = json.loads(om.geometry_document_json(frame))["sensors"]
    assert shown["points"] == decode_points(expected, origin, step).tolist()
    assert shown["normals"] is None


def test_plane_keeps_its_coordinate_exactly(hooks):
    frame = hooks.geometry_table("[]", sensor_points=f64([5, 1, 3.25, 7, 2, 3.25, 6, 9, 3.25]))
    shown = json.loads(om.geometry_document_json(frame))["sensors"]["points"]
    assert [p[2] for p in shown] == [3.25] * 3


def test_no_points_with_empty_normals(hooks):
    header, codes, normals = hooks.quantise_sensors(b"", b"")
    assert json.loads(header)["normals"] is True and codes == b"" and normals == b""
    frame = hooks.geometry_table("[]", sensor_points=b"", sensor_normals=b"")
    assert json.loads(om.geometry_document_json(frame))["sensors"] == {"points": [], "normals": []}


@pytest.mark.parametrize("points, normals, text", [
    ([0, 0, 0, 2000, 0, 0], None, SPAN_TEXT.format("2000.0")),
    ([0, 0, 0, 1, 0, 2000], None, SPAN_TEXT.format("2000.0")),
    ([0, 0, 0, 1, math.nan, 0], None, PREFIX + "sensor-points values must be finite"),
    ([0, 0, 0, 5000, math.nan, 0], None, SPAN_TEXT.format("5000.0")),
    ([0, 0, 0, 1, 0, math.inf], None, PREFIX + "sensor-points values must be finite"),
    ([0] * 9, [0, 0, 1] * 2, PREFIX + "sensor-normals length 2 != sensor-points length 3"),
    ([0] * 12, [0, 0, 1] * 3 + [0, 0, 0], PREFIX + "sensor-normals[3] must be finite and non-zero"),
    ([0] * 3, [math.nan, 0, 1], PREFIX + "sensor-normals[0] must be finite and non-zero"),
    ([0] * 3, [1e308, 1e308, 0], PREFIX + "sensor-normals[0] must be finite and non-zero"),
], ids=["x-2000", "z-2000", "nan-y", "x-before-y", "inf-z", "normal-count", "zero-normal", "nan-normal",
        "sum-overflows"])
def test_sensor_refusals(hooks, points, normals, text):
    n = None if normals is None else f64(normals)
    assert refused(hooks.quantise_sensors, f64(points), n) == text
    assert refused(hooks.geometry_table, "[]", sensor_points=f64(points), sensor_normals=n) == text


@settings(max_examples=60, deadline=None)
@given(st.lists(st.tuples(*[st.floats(-983.0, 983.0, allow_nan=False)] * 3), min_size=1, max_size=40))
def test_decoded_points_within_half_a_step(hooks, points):
    flat = [v for p in points for v in p]
    frame = hooks.geometry_table("[]", sensor_points=f64(flat))
    shown = np.asarray(json.loads(om.geometry_document_json(frame))["sensors"]["points"])
    p = np.asarray(points)
    step = (p.max(axis=0) - p.min(axis=0)) / 65535.0
    assert np.all(np.abs(shown - p) <= step / 2 * (1 + 1e-9) + 1e-12)
    assert np.all(np.abs(shown - p) <= 0.015 + 1e-12)


# ---- the table -----------------------------------------------------------------------------

MESHES = [("geometries", "a", 9, 3, {"h": 5.0}), ("context-geometry", "b", 9, 3, {})]
COORDS = np.tile(np.asarray(TRIANGLE, "<f4"), 2).tobytes()
INDICES = np.tile(np.asarray([0, 1, 2], "<u4"), 2).tobytes()


def test_round_trip_and_equal_bytes(hooks):
    script = script_of(MESHES, instances=("r", [("oak", ["x", 7])]),
                       sources=[("vegetation", "t", point(1, 2.5))])
    tuples = np.arange(8, dtype="<f4").tobytes()
    first = hooks.geometry_table(script, COORDS, INDICES, tuples)
    assert first == hooks.geometry_table(script, COORDS, INDICES, tuples)
    doc = json.loads(om.geometry_document_json(first))["metadata"]
    assert doc["groups"][0]["meshes"][0] == {"id": "a", "coordinateStart": 0, "coordinateCount": 9,
                                             "indexStart": 0, "indexCount": 3, "attributes": {"h": 5.0}}
    assert doc["groups"][1]["meshes"][0]["coordinateStart"] == 9
    # A non-string instance id is written as an empty text.
    assert doc["instances"]["groups"] == [{"template": "oak", "ids": ["x", ""], "start": 0}]
    s = read_sections(first)
    assert s[3][2] == tuples and s[1][2] == COORDS and s[2][2] == INDICES


@pytest.mark.parametrize("whole, text", [(False, b'{"h":5.0}'), (True, b'{"h":5}')])
def test_attribute_text_and_whole_floats(hooks, whole, text):
    frame = hooks.geometry_table(script_of(MESHES), COORDS, INDICES, whole_floats=whole)
    s = read_sections(frame)
    assert s[9][2] == text and np.frombuffer(s[10][2], "<u4").tolist() == [0, len(text), len(text)]


def test_metadata_of_the_table(hooks):
    assert hooks.geometry_table(json.dumps([["registry", "v1"]]), metadata_only=True) == (
        '{"instances":{"instanceCount":0,"registryVersion":"v1","templateCount":0},"meshCount":0,'
        '"meshGroups":[],"schemaVersion":2,"sourceEntryCount":0,"sourceGroups":[]}')
    script = json.dumps([["registry", "v"], ["instances", "a", ["1", "2"]], ["instances", "b", []],
                         ["instances", "c", ["3", "4", "5"]]])
    frame = hooks.geometry_table(script, tuples=np.zeros(20, "<f4").tobytes())
    assert np.frombuffer(read_sections(frame)[15][2], "<u8").tolist() == [0, 2, 2, 5]


def test_nine_source_values_give_a_two_byte_bitmap(hooks):
    feature = {"type": "Feature", "properties": {},
               "geometry": {"type": "MultiPoint", "coordinates": [[1, 2, 3], [4, 5, 6], [7, 8, 9]]}}
    frame = hooks.geometry_table(json.dumps([["source_group", "ground-materials"], ["source", "g", {
        "type": "FeatureCollection", "features": [feature]}]]))
    assert read_sections(frame)[23][2] == b"\xff\x01"


@pytest.mark.parametrize("ops, text", [
    ([["mesh_group", "geometries"], ["mesh_group", "geometries"]], "unknown or duplicate geometry group geometries"),
    ([["mesh_group", "ground-materials"]], "unknown or duplicate geometry group ground-materials"),
    ([["source_group", "geometries"]], "unknown or duplicate geometry group geometries"),
    ([["mesh", "a", 0, 0]], "an entry needs an open geometry group"),
    ([["mesh_group", "vegetation"], ["source", "t", {}]], "an entry needs an open geometry group"),
    ([["instances", "oak", []]], "instance groups need a registry version"),
])
def test_push_refusals(hooks, ops, text):
    assert refused(hooks.geometry_table, json.dumps(ops)) == PREFIX + text


def test_vegetation_may_be_both_groups(hooks):
    ops = [["mesh_group", "vegetation"], ["source_group", "vegetation"], ["source", "t", point(1, 2)]]
    doc = json.loads(om.geometry_document_json(hooks.geometry_table(json.dumps(ops))))
    assert doc["metadata"]["groups"] == [{"name": "vegetation", "meshes": []}]


def test_canonical_writer_refusal_is_the_strict_metadata_error(hooks):
    deep = {}
    for _ in range(40):
        deep = {"a": deep}
    ops = [["mesh_group", "geometries"], ["mesh", "a", 9, 3, deep]]
    assert refused(hooks.geometry_table, json.dumps(ops), COORDS[:36], INDICES[:12]) == (
        "metadata must be a strict JSON object: metadata nesting limit exceeded")


@pytest.mark.parametrize("coordinate", [1e6, math.nan, -100000.0])
def test_bad_coordinate_refused_by_the_read_back(hooks, coordinate):
    coords = np.tile(np.asarray(TRIANGLE, "<f4"), 2)
    coords[4] = coordinate
    text = refused(hooks.geometry_table, script_of(MESHES), coords.tobytes(), INDICES)
    assert text == PREFIX + "coordinate is not finite tile-local f32"


@pytest.mark.parametrize("kwargs, text", [
    (dict(tuples=np.zeros(4, "<f4").tobytes()), "instance tuples without an instance registry"),
    (dict(indices=INDICES[:12]), "geometry offsets of role 6 are invalid"),
    (dict(indices=np.asarray([0, 1, 3, 0, 1, 2], "<u4").tobytes()), "mesh index is outside its local vertex buffer"),
    (dict(coordinates=COORDS + b"\0\0"), "geometry offsets of role 5 are invalid"),
])
def test_read_back_refusals(hooks, kwargs, text):
    args = dict(coordinates=COORDS, indices=INDICES)
    args.update(kwargs)
    assert refused(hooks.geometry_table, script_of(MESHES), **args) == PREFIX + text


def test_frame_limits(hooks):
    frame = hooks.geometry_table(script_of(MESHES), COORDS, INDICES)
    assert hooks.geometry_table(script_of(MESHES), COORDS, INDICES, max_total_bytes=len(frame)) == frame
    assert refused(hooks.geometry_table, script_of(MESHES), COORDS, INDICES,
                   max_total_bytes=len(frame) - 1) == "frame limit exceeded: total bytes"
    # Role 7 holds 2 id bytes, role 5 three offsets: a bound of 2 passes roles 1 to 3 only when
    # they are empty.
    ops = json.dumps([["mesh_group", "geometries"], ["mesh", "abc", 0, 0]])
    assert refused(hooks.geometry_table, ops, max_total_bytes=2) == "frame limit exceeded: section elements"


# ---- packaging -----------------------------------------------------------------------------

def content_digest(frame):
    return hashlib.sha256(b"om/geometry-document/ombf/v1\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()


def payload(n):
    # Compressible but not trivial: repeated f32 rows with a counter.
    rows = np.arange(n // 4 + 1, dtype="<u4") % 977
    return rows.tobytes()[:n]


@pytest.mark.parametrize("n, encoding, method", [(0, "zip-store", 0), (100, "zip-store", 0),
                                                 (262143, "zip-store", 0), (262144, "zip-deflate", 8)])
def test_archive_layout(hooks, n, encoding, method):
    frame = payload(n)
    archive, artifact, content, enc = hooks.package_geometry_artifact(frame)
    assert enc == encoding
    assert artifact == hashlib.sha256(archive).hexdigest()
    assert content == content_digest(frame)
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        [info] = z.infolist()
        assert info.filename == "geometry.ombf" and info.date_time == (1980, 1, 1, 0, 0, 0)
        assert info.compress_type == method and info.CRC == zlib.crc32(frame)
        assert info.file_size == n and z.read("geometry.ombf") == frame
    p = info.compress_size
    assert len(archive) == 124 + p
    sig, disk, cd_disk, here, total, cd_size, cd_offset, comment = struct.unpack_from("<IHHHHIIH", archive, len(archive) - 22)
    assert (sig, here, total, cd_size, cd_offset, comment) == (0x06054B50, 1, 1, 59, 43 + p, 0)
    if method == 0:
        assert p == n and archive[43:43 + n] == frame
    else:
        assert zlib.decompress(archive[43:43 + p], -15) == frame
    assert hooks.package_geometry_artifact(frame) == (archive, artifact, content, enc)


def test_host_deflate_bytes(hooks):
    frame = payload(300000)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    host = c.compress(frame) + c.flush()
    archive, artifact, content, enc = hooks.package_geometry_artifact(frame, host)
    kernel = hooks.package_geometry_artifact(frame)
    assert enc == "zip-deflate" and content == kernel[2] == content_digest(frame)
    assert archive[43:43 + len(host)] == host and artifact == hashlib.sha256(archive).hexdigest()
    assert artifact != kernel[1]
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        assert z.read("geometry.ombf") == frame
    # Taken as they are: not inflated nor compared with the frame.
    assert hooks.package_geometry_artifact(frame, b"junk")[0][43:47] == b"junk"


def test_deflate_bytes_for_a_stored_frame_are_refused(hooks):
    assert refused(hooks.package_geometry_artifact, payload(100), b"\x03\x00") == "raw DEFLATE bytes are not needed"


def test_packaging_a_table_frame(hooks):
    frame = hooks.geometry_table(script_of(MESHES), COORDS, INDICES)
    archive, _, content, enc = hooks.package_geometry_artifact(frame)
    assert enc == "zip-store" and content == content_digest(frame) and len(archive) == len(frame) + 124
