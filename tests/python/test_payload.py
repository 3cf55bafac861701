"""terrain_triangle_cap and zip_payload_json, checked against struct, zlib and zipfile."""

import io
import json
import struct
import zipfile
import zlib

import pytest

import ombrival_core as om

U64_MAX = 2**64 - 1


@pytest.mark.parametrize("lengths, triangles", [
    ([], 0),
    ([2, 2, 2], 0),
    ([1500000], 500000),
    ([1500003], 500001),
    ((3, 4, 5), 3),
    ([U64_MAX] * 4, 24595658764946068820),
])
def test_terrain_triangle_cap(lengths, triangles):
    text = om.terrain_triangle_cap(lengths)
    expected = {"triangles": triangles, "limit": 500000, "over_cap": triangles > 500000}
    assert text == json.dumps(expected, separators=(",", ":"))


def test_terrain_triangle_cap_takes_any_sequence():
    assert om.terrain_triangle_cap(range(0, 30, 3)) == om.terrain_triangle_cap(list(range(0, 30, 3)))


def zip_fields(archive, name_len):
    """The header fields of a one-entry archive, read with struct as a ZIP reader would."""
    local = struct.unpack_from("<IHHHHHIIIHH", archive, 0)
    stored = local[7]
    c = 30 + name_len + stored
    central = struct.unpack_from("<IHHHHHHIIIHHHHHII", archive, c)
    end = struct.unpack_from("<IHHHHIIH", archive, c + 46 + name_len)
    return local, central, end, stored


@pytest.mark.parametrize("payload", [
    b"",
    b'{"a": 1}',
    json.dumps({"rows": list(range(20000))}).encode(),
    bytes(range(256)) * 1000,
])
def test_zip_payload_json_layout(payload):
    archive = om.zip_payload_json(payload)
    name = b"payload.json"
    local, central, end, stored = zip_fields(archive, len(name))
    crc = zlib.crc32(payload)
    assert len(archive) == 98 + 2 * len(name) + stored
    assert local == (0x04034B50, 20, 0, 8, 0, 0x21, crc, stored, len(payload), len(name), 0)
    assert archive[30:42] == name
    c = 30 + len(name) + stored
    assert central == (0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, stored, len(payload), len(name),
                       0, 0, 0, 0, 0, 0)
    assert archive[c + 46:c + 58] == name
    assert end == (0x06054B50, 0, 0, 1, 1, 46 + len(name), c, 0)
    # The entry is a raw level-1 DEFLATE stream of the payload, as zlib writes it.
    compressor = zlib.compressobj(1, zlib.DEFLATED, -15)
    assert archive[42:42 + stored] == compressor.compress(payload) + compressor.flush()

    with zipfile.ZipFile(io.BytesIO(archive)) as zf:
        (info,) = zf.infolist()
        assert info.filename == "payload.json" and info.compress_type == zipfile.ZIP_DEFLATED
        assert info.date_time == (1980, 1, 1, 0, 0, 0)
        assert zf.read("payload.json") == payload
        assert zf.testzip() is None


def test_zip_payload_json_is_deterministic():
    payload = b'{"k": "' + b"v" * 5000 + b'"}'
    first = om.zip_payload_json(payload)
    assert om.zip_payload_json(bytes(payload)) == first
    assert om.zip_payload_json(payload) is not first


@pytest.mark.parametrize("payload", [bytearray(b"{}"), "{}", memoryview(b"{}"), None])
def test_zip_payload_json_takes_bytes_only(payload):
    with pytest.raises(TypeError, match="^argument 'payload': "):
        om.zip_payload_json(payload)
