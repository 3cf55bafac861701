"""Downloaded result archives: ZIP and GZIP containers built with zipfile, gzip and struct."""
import gzip
import io
import struct
import zipfile
import zlib
from concurrent.futures import ThreadPoolExecutor

import pytest

import ombrival_core as core

DOC = b'{"output": [[1, 2], [3, 4]]}'
OMBF = b"OMBF\r\n\x1a\n" + bytes(range(40))


def zip_of(content, method=zipfile.ZIP_DEFLATED, name="result.json", comment=b"", more=()):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        z.writestr(name, content)
        for extra_name, extra in more:
            z.writestr(extra_name, extra)
        z.comment = comment
    return buf.getvalue()


class Unseekable(io.RawIOBase):
    """A write-only stream: zipfile then streams entries with a data descriptor."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed_zip(content):
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("result.json", "w") as f:
            f.write(content)
    data = bytes(sink.data)
    assert data[6] & 0x08, "zipfile wrote no data descriptor"
    return data


def raw_deflate(content):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(content) + c.flush()


def gzip_member(content, flags=0, extra=b"", name=b"", comment=b"", crc=None, isize=None):
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 0, 0, 255)
    if flags & 0x04:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        header += name + b"\0"
    if flags & 0x10:
        header += comment + b"\0"
    if flags & 0x02:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    crc = zlib.crc32(content) if crc is None else crc
    isize = len(content) if isize is None else isize
    return header + raw_deflate(content) + struct.pack("<II", crc, isize & 0xFFFFFFFF)


def local_header(method, data, size, crc, flags=0, name=b"x"):
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, flags, method, 0, 0, crc, len(data),
                       size, len(name), 0) + name + data


def decoded_grid(result):
    assert result["route"] == "json"
    return result["shape"], result["data"]


@pytest.mark.parametrize("archive", [
    pytest.param(zip_of(DOC, zipfile.ZIP_STORED), id="zip-stored"),
    pytest.param(zip_of(DOC, zipfile.ZIP_DEFLATED), id="zip-deflated"),
    pytest.param(streamed_zip(DOC), id="zip-data-descriptor"),
    pytest.param(zip_of(DOC, more=[("second.json", b"[[9]]")]), id="zip-first-entry-only"),
    pytest.param(gzip.compress(DOC), id="gzip"),
    pytest.param(gzip_member(DOC, 0x1E, b"ab\x00cd", b"name.json", b"a comment"),
                 id="gzip-extra-name-comment-hcrc"),
    pytest.param(gzip_member(DOC, 0xE1), id="gzip-reserved-flags-ignored"),
    pytest.param(gzip_member(DOC, isize=12345), id="gzip-wrong-isize-is-a-hint"),
    pytest.param(gzip_member(DOC) + b"garbage after the first member", id="gzip-later-bytes-ignored"),
    pytest.param(gzip_member(DOC) + gzip_member(b"[[5]]"), id="gzip-second-member-ignored"),
])
def test_containers_give_the_one_document(archive):
    shape, data = decoded_grid(core.decode_result_archive(archive))
    assert shape == [2, 2]
    assert struct.unpack("<4d", data) == (1.0, 2.0, 3.0, 4.0)


def test_ombf_content_is_handed_back_unchanged():
    for archive in (zip_of(OMBF), gzip.compress(OMBF)):
        assert core.decode_result_archive(archive) == {"route": "ombf", "document": OMBF}
    with pytest.raises(ValueError, match="^invalid JSON grid document: "):
        core.decode_result_archive(zip_of(OMBF[:7]))


def test_end_of_central_directory_search_window():
    # A comment of 65535 bytes puts the record's signature 65557 bytes from the end.
    archive = streamed_zip(DOC)
    eocd = archive.rindex(b"PK\x05\x06")
    with_comment = archive[:eocd + 20] + struct.pack("<H", 65535) + b"c" * 65535
    assert len(with_comment) - with_comment.rindex(b"PK\x05\x06") == 65557
    assert decoded_grid(core.decode_result_archive(with_comment))[0] == [2, 2]
    with pytest.raises(ValueError) as err:
        core.decode_result_archive(with_comment + b"c")
    assert str(err.value) == "result ZIP archive is malformed: end-of-central-directory record not found"


ZIP = "result ZIP archive is malformed: "
GZIP = "result GZIP archive is malformed: "
NOT_ARCHIVE = "result content is not a ZIP or GZIP archive"
STREAMED = streamed_zip(DOC)
CENTRAL = STREAMED.rindex(b"PK\x01\x02")
EOCD = STREAMED.rindex(b"PK\x05\x06")


def with_central_offset(offset):
    return STREAMED[:EOCD + 16] + struct.pack("<I", offset) + STREAMED[EOCD + 20:]


@pytest.mark.parametrize("archive, message", [
    pytest.param(b"", NOT_ARCHIVE, id="empty"),
    pytest.param(b"P", NOT_ARCHIVE, id="one-byte"),
    pytest.param(b"\x1f\x8a" + bytes(30), NOT_ARCHIVE, id="1f-not-8b"),
    pytest.param(b"{}", NOT_ARCHIVE, id="plain-json"),
    pytest.param(b"PK" + bytes(27), ZIP + "archive is shorter than one local file header", id="zip-29"),
    pytest.param(STREAMED[:EOCD], ZIP + "end-of-central-directory record not found", id="zip-no-eocd"),
    pytest.param(with_central_offset(len(STREAMED) - 45), ZIP + "central directory file header is truncated",
                 id="zip-central-truncated"),
    pytest.param(with_central_offset(0), ZIP + "central directory file header signature is missing",
                 id="zip-central-signature"),
    pytest.param(local_header(0, b"abc", 3, zlib.crc32(b"abc"))[:-1],
                 ZIP + "compressed data runs past the archive", id="zip-data-past-end"),
    pytest.param(local_header(12, b"abc", 3, 0), ZIP + "unsupported compression method", id="zip-bzip2"),
    pytest.param(local_header(8, b"\x07" + bytes(9), 3, 0), ZIP + "DEFLATE stream is corrupt",
                 id="zip-invalid-block-type"),
    pytest.param(local_header(8, raw_deflate(DOC)[:-3], len(DOC), zlib.crc32(DOC)),
                 ZIP + "DEFLATE stream is corrupt", id="zip-cut-short"),
    pytest.param(local_header(0, DOC, len(DOC), zlib.crc32(DOC) ^ 1),
                 ZIP + "CRC-32 does not match the entry's content", id="zip-stored-crc"),
    pytest.param(local_header(8, raw_deflate(DOC), len(DOC), zlib.crc32(DOC) ^ 1),
                 ZIP + "CRC-32 does not match the entry's content", id="zip-deflated-crc"),
    pytest.param(b"\x1f\x8b" + bytes(15), GZIP + "archive is shorter than a header and trailer", id="gzip-17"),
    pytest.param(b"\x1f\x8b\x08\x0c" + bytes(6) + b"\xff\x00" + bytes(10),
                 GZIP + "truncated null-terminated field", id="gzip-name-past-end"),
    pytest.param(b"\x1f\x8b\x08\x08" + bytes(6) + b"name-without-end-xyz",
                 GZIP + "unterminated null-terminated field", id="gzip-name-unterminated"),
    pytest.param(b"\x1f\x8b\x08\x10" + bytes(6) + b"comment\0" + bytes(7),
                 GZIP + "truncated after the header", id="gzip-header-then-7"),
    pytest.param(gzip_member(DOC)[:-12] + bytes(8), GZIP + "DEFLATE stream is corrupt", id="gzip-cut-short"),
    pytest.param(gzip_member(DOC, crc=zlib.crc32(DOC) ^ 0x80000000),
                 GZIP + "CRC-32 does not match the member's content", id="gzip-crc"),
])
def test_refusals(archive, message):
    with pytest.raises(ValueError) as err:
        core.decode_result_archive(archive)
    assert str(err.value) == message


def test_encrypted_entry_is_refused_not_returned():
    # The bytes of an encrypted entry are ciphertext: they do not match the stored CRC-32.
    ciphertext = bytes((b * 7 + 3) & 0xFF for b in DOC)
    archive = local_header(0, ciphertext, len(DOC), zlib.crc32(DOC), flags=0x01)
    with pytest.raises(ValueError, match="CRC-32 does not match"):
        core.decode_result_archive(archive)


def test_descriptor_entry_sized_by_another_entry_is_refused():
    # The first central header belongs to a different entry than the one at offset 0.
    first = streamed_zip(b"[[1, 2]]")
    other = zip_of(b"[[1, 2, 3, 4, 5, 6, 7, 8]]")
    eocd = other.rindex(b"PK\x05\x06")
    central = other.rindex(b"PK\x01\x02", 0, eocd)
    body = first[:first.rindex(b"PK\x01\x02")]
    forged = body + other[central:eocd + 16] + struct.pack("<I", len(body)) + other[eocd + 20:]
    with pytest.raises(ValueError, match="CRC-32 does not match the entry's content"):
        core.decode_result_archive(forged)


def test_size_hints_change_nothing_but_the_first_allocation():
    content = b"[" + b",".join([b"[1.5, 2.5, 3.5]"] * 20000) + b"]"
    stream = raw_deflate(content)
    want = core.decode_result_archive(gzip.compress(content))
    for hint in (0, 1, len(content) - 1, len(content), 0xFFFFFFFF):
        assert core.decode_result_archive(local_header(8, stream, hint, zlib.crc32(content))) == want
        assert core.decode_result_archive(gzip_member(content, isize=hint)) == want


def test_stored_sizes():
    empty = local_header(0, b"", 0, 0, name=b"")
    assert len(empty) == 30
    with pytest.raises(ValueError, match="^invalid JSON grid document: "):
        core.decode_result_archive(empty)  # empty content, read as JSON
    huge = 536870913
    header = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0, 0, huge, huge, 0, 0)
    with pytest.raises(ValueError, match="^result ZIP archive is malformed: compressed data runs past"):
        core.decode_result_archive(header + bytes(100))
    with pytest.raises(ValueError) as err:
        core.decode_result_archive(header.ljust(len(header) + huge, b"\0"))
    assert str(err.value) == "result archive expands past the 536870912-byte limit"


@pytest.mark.parametrize("bad", [bytearray(zip_of(DOC)), memoryview(zip_of(DOC)), "PK"])
def test_archive_must_be_bytes(bad):
    with pytest.raises(TypeError, match="archive"):
        core.decode_result_archive(bad)
    class Sub(bytes):
        pass
    assert core.decode_result_archive(Sub(zip_of(DOC)))["shape"] == [2, 2]


def test_eight_threads_get_what_one_gets():
    archives = [zip_of(b"[" + b",".join([b"[%d, null, \"x%d\"]" % (i, i % 7)] * 500) + b"]")
                for i in range(16)]
    archives += [gzip.compress(b"[[%d.25, 2]]" % i) for i in range(16)]
    archives += [local_header(0, DOC, len(DOC), 0)]

    def run(a):
        try:
            return core.decode_result_archive(a)
        except ValueError as e:
            return str(e)

    want = [run(a) for a in archives]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(4):
            assert list(pool.map(run, archives)) == want
