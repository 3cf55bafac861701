"""geometry_artifact and Site.facade_archive: frames decoded with struct (header, records, the
columns of roles 1 to 14), archives opened with zipfile, digests from hashlib, host DEFLATE
streams from zlib."""

import base64
import hashlib
import io
import json
import struct
import zipfile
import zlib

import numpy as np
import pytest

import ombrival_core as om
from geometry_v2_oracle import metadata_of, read_sections
from test_site_identity import make_site

LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
              max_instances=2**32 - 1)
QUAD = {"coordinates": [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0],
        "indices": [0, 1, 2, 3, 4, 5]}
TAG = b"om/geometry-document/ombf/v1"


def artifact(body, **kw):
    return om.geometry_artifact(json.dumps(body), **{**LIMITS, **kw})


def shaped(body, **kw):
    return artifact(body, preserve_body_shape=True, **kw)


def column(frame, role, dtype):
    return np.frombuffer(read_sections(frame)[role][2], dtype)


def texts(frame, role):
    data = read_sections(frame)[role][2]
    ends = column(frame, role + 1, "<u4")
    return [data[a:b].decode() for a, b in zip(ends[:-1], ends[1:])]


def content_digest(frame):
    return hashlib.sha256(TAG + b"\0" + struct.pack("<Q", len(frame)) + frame).hexdigest()


def grid_mesh(n):
    """An n x n vertex grid of 2 (n - 1)^2 triangles, no vertex repeated."""
    xs, ys = np.meshgrid(np.arange(n, dtype="<f8"), np.arange(n, dtype="<f8"))
    coords = np.stack([xs.ravel(), ys.ravel(), np.zeros(n * n)], 1).ravel()
    q = (np.arange(n - 1)[None, :] + n * np.arange(n - 1)[:, None]).ravel()
    tris = np.stack([q, q + 1, q + n + 1, q, q + n + 1, q + n], 1).ravel()
    return {"coordinates": coords.tolist(), "indices": tris.tolist()}


def test_a_quad_of_six_vertices_welds_to_four_with_remapped_indices():
    result = shaped({"geometries": {"q": QUAD}})
    frame = result["frame"]
    assert column(frame, 1, "<f4").tolist() == [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]
    assert column(frame, 2, "<u4").tolist() == [0, 1, 2, 0, 2, 3]
    assert column(frame, 5, "<u8").tolist() == [0, 12]
    assert column(frame, 6, "<u8").tolist() == [0, 6]
    assert result["mesh_count"] == 1
    assert result["frame_byte_length"] == len(frame)


def test_groups_in_their_fixed_order_meshes_in_document_order():
    tri = {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}
    body = {"ground-geometry": {"z": tri}, "geometries": {"b": tri, "a": tri},
            "context-geometry": {}, "other": 1}
    frame = shaped(body)["frame"]
    meta = json.loads(metadata_of(frame))
    assert meta["meshGroups"] == ["geometries", "context-geometry", "ground-geometry"]
    assert meta["meshCount"] == 3
    assert column(frame, 4, "<u1").tolist() == [0, 0, 2]
    assert texts(frame, 7) == ["b", "a", "z"]


@pytest.mark.parametrize("shape, text", [(False, '{"b":3}'), (True, '{"b":3.0}')])
def test_extras_keep_their_float_form_only_with_shape(shape, text):
    body = {"geometries": {"m": {**QUAD, "b": 3.0}, "n": QUAD}}
    frame = om.geometry_artifact(json.dumps(body), preserve_body_shape=shape, **LIMITS)
    if not shape:  # the default road returns no frame: unpack it from its archive
        frame = zipfile.ZipFile(io.BytesIO(frame["archive"])).read("geometry.ombf")
    else:
        frame = frame["frame"]
    assert texts(frame, 9) == [text, ""]


def test_metadata_length_is_the_headers_and_instances_fill_role_3():
    values = np.array([1.5, 2.0, 3.0, 0.1, -4.0, 5.0, 6.0, 7.25], "<f8")
    body = {"vegetation-instances": {"registry-version": "1.2.0", "groups": [
        {"template": "oak", "ids": ["t1", "t2"],
         "instances_bin": base64.b64encode(values.tobytes()).decode()}]}}
    result = shaped(body)
    frame = result["frame"]
    assert result["metadata_byte_length"] == struct.unpack_from("<I", frame, 16)[0]
    assert result["instance_count"] == 2 and result["mesh_count"] == 0
    assert column(frame, 3, "<f4").tolist() == values.astype("<f4").tolist()
    meta = json.loads(metadata_of(frame))
    assert meta["instances"] == {"instanceCount": 2, "registryVersion": "1.2.0",
                                 "templateCount": 1}
    assert meta["meshGroups"] == [] and meta["meshCount"] == 0
    assert texts(frame, 11) == ["t1", "t2"] and texts(frame, 13) == ["oak"]
    assert column(frame, 15, "<u8").tolist() == [0, 2]


def test_archive_holds_the_frame_with_both_digests():
    result = shaped({"geometries": {"q": QUAD}})
    frame, archive = result["frame"], result["archive"]
    assert result["encoding"] == "zip-store"
    assert len(archive) == len(frame) + 124
    z = zipfile.ZipFile(io.BytesIO(archive))
    assert z.namelist() == ["geometry.ombf"]
    assert z.infolist()[0].compress_type == zipfile.ZIP_STORED
    assert z.read("geometry.ombf") == frame
    assert result["artifact_digest"] == hashlib.sha256(archive).hexdigest()
    assert result["content_digest"] == content_digest(frame)
    default = artifact({"geometries": {"q": QUAD}})
    assert list(default) == ["archive", "artifact_digest", "content_digest", "encoding"]
    assert default == {k: result[k] for k in default}  # no extras: the same frame both ways
    assert shaped({"geometries": {"q": QUAD}}) == result


def test_large_frames_are_deflated_alike_on_both_roads():
    body = {"geometries": {"g": grid_mesh(160)}}
    default, kept = artifact(body), shaped(body)
    assert kept["frame_byte_length"] >= 262144
    assert default == {k: kept[k] for k in default}
    assert default["encoding"] == "zip-deflate"
    z = zipfile.ZipFile(io.BytesIO(default["archive"]))
    assert z.infolist()[0].compress_type == zipfile.ZIP_DEFLATED
    assert z.read("geometry.ombf") == kept["frame"]
    # The kernel's stream is zlib's level 1, raw.
    deflate = zlib.compressobj(1, zlib.DEFLATED, -15)
    stream = deflate.compress(kept["frame"]) + deflate.flush()
    assert default["archive"][43:43 + len(stream)] == stream
    assert len(default["archive"]) == len(stream) + 124


@pytest.fixture(scope="module")
def site():
    return make_site([("a", [100.0, 100.0, 0.0, 110.0, 100.0, 0.0, 100.0, 110.0, 0.0])],
                     indices={"a": [0, 1, 2]})


def level9(data):
    d = zlib.compressobj(9, zlib.DEFLATED, -15)
    return d.compress(data) + d.flush()


class Recorder:
    def __init__(self, result=None):
        self.calls, self.result = [], result

    def __call__(self, frame):
        self.calls.append(frame)
        return level9(frame) if self.result is None else self.result


def test_facade_archive_stores_below_the_threshold_and_deflates_from_it(site):
    rng = np.random.default_rng(3)
    below = rng.integers(0, 4, 262143, dtype=np.uint8).tobytes()
    at = below + b"\x01"
    recorder = Recorder()
    stored = site.facade_archive(below, deflater=recorder)
    assert recorder.calls == [] and stored["encoding"] == "zip-store"
    assert len(stored["archive"]) == 262143 + 124
    assert stored == site.facade_archive(below)
    assert site.facade_archive(b"")["encoding"] == "zip-store"
    assert site.facade_archive(b"")["content_digest"] == content_digest(b"")

    kernel = site.facade_archive(at)
    assert kernel["encoding"] == "zip-deflate"
    assert zipfile.ZipFile(io.BytesIO(kernel["archive"])).read("geometry.ombf") == at
    host = site.facade_archive(at, deflater=recorder)
    assert len(recorder.calls) == 1 and recorder.calls[0] is at
    stream = level9(at)
    assert host["archive"][43:43 + len(stream)] == stream
    assert zipfile.ZipFile(io.BytesIO(host["archive"])).read("geometry.ombf") == at
    assert host["content_digest"] == kernel["content_digest"] == content_digest(at)
    assert host["artifact_digest"] != kernel["artifact_digest"]
    assert host["artifact_digest"] == hashlib.sha256(host["archive"]).hexdigest()
    for other in (bytearray(stream), list(stream)):
        assert site.facade_archive(at, deflater=Recorder(other)) == host


def test_facade_archive_passes_the_deflaters_faults_on(site):
    frame = bytes(262144)
    with pytest.raises(TypeError, match="^Can't extract `str` to `Vec`$"):
        site.facade_archive(frame, deflater=Recorder("abc"))
    with pytest.raises(OverflowError):
        site.facade_archive(frame, deflater=Recorder([1, 256]))

    def boom(_):
        raise KeyError("mine")

    with pytest.raises(KeyError, match="mine"):
        site.facade_archive(frame, deflater=boom)
    with pytest.raises(TypeError):
        site.facade_archive(frame, deflater=3)
    assert site.facade_archive(bytes(10), deflater=3)["encoding"] == "zip-store"
    with pytest.raises(TypeError, match="frame"):
        site.facade_archive(bytearray(10))


def test_geometry_artifact_calls_the_deflater_once_with_its_frame():
    body = {"geometries": {"g": grid_mesh(160)}}
    recorder = Recorder()
    result = shaped(body, deflater=recorder)
    assert len(recorder.calls) == 1 and recorder.calls[0] is result["frame"]
    kernel = shaped(body)
    assert result["encoding"] == "zip-deflate"
    assert result["content_digest"] == kernel["content_digest"]
    assert result["artifact_digest"] != kernel["artifact_digest"]
    assert zipfile.ZipFile(io.BytesIO(result["archive"])).read("geometry.ombf") == result["frame"]
    small = Recorder()
    assert shaped({"geometries": {"q": QUAD}}, deflater=small)["encoding"] == "zip-store"
    assert small.calls == []
    with pytest.raises(TypeError, match="^Can't extract `str` to `Vec`$"):
        shaped(body, deflater=Recorder("x"))


def test_geometry_artifact_refusals():
    with pytest.raises(ValueError, match="^deflater requires preserve_body_shape$"):
        om.geometry_artifact("{not json", deflater=len, **LIMITS)
    with pytest.raises(ValueError, match="^body must be a JSON object$"):
        om.geometry_artifact("[]", **LIMITS)
    with pytest.raises(ValueError, match="at line 1 column"):
        om.geometry_artifact("{", **LIMITS)
    with pytest.raises(ValueError, match="^maxTotalBytes must be a non-negative uint32 integer$"):
        artifact({"geometries": {}}, max_total_bytes=2**32)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        artifact({"geometries": {}}, max_metadata_bytes=2**32)
    with pytest.raises(TypeError, match="max_meshes"):
        om.geometry_artifact("{}", max_total_bytes=1, max_metadata_bytes=1, max_instances=1)
    with pytest.raises(TypeError):
        om.geometry_artifact(bytearray(b"{}"), **LIMITS)
    with pytest.raises(ValueError, match="^geometry document has no supported geometry groups$"):
        artifact({})
    with pytest.raises(ValueError, match="^geometry group geometries must be an object$"):
        artifact({"geometries": None})
    assert shaped({"geometries": None, "ground-materials": {}})["mesh_count"] == 0
    with pytest.raises(ValueError, match=r"^sensor-points\[1\] must be a \[x, y, z\] triple$"):
        artifact({"geometries": {}, "sensor-points": [[0, 0, 0], [1, 2]]})
    with pytest.raises(ValueError, match=r"^sensor-points\[0\]\[1\] must be a number$"):
        artifact({"geometries": {}, "sensor-points": [[0, "a", 0]]})
    with pytest.raises(ValueError, match="^sensor-normals requires sensor-points$"):
        artifact({"geometries": {}, "sensor-points": None, "sensor-normals": [[0, 0, 1]]})
    with pytest.raises(ValueError, match="^vegetation instance group is invalid$"):
        artifact({"vegetation-instances": {"registry-version": "1", "groups": [
            {"template": "t", "ids": ["a"], "instances_bin": "AAAA" * 10 + "AAA"}]}})
