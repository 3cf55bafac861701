"""The frame reader's refusals in check order, its limits at and one past their values, and the
strict metadata check: frames built with struct, read through the test hooks under chosen limits
and through the public geometry view."""

import struct

import pytest

import ombrival_core as om
from ombf import frame, patch, record_offset, section, with_total

WIDE = dict(max_total_bytes=2**64 - 1, max_elements_per_section=2**64 - 1,
            max_metadata_bytes=2**32 - 1, max_sections=2**32 - 1, max_metadata_depth=64)

# Three sections: f32 ×3 (12 bytes + 4 padding), u8 ×0, u16 ×1 (2 bytes + 6 padding).
SECTIONS = [section(1, 4, [1.0, 2.0, 3.0]), section(3, 1, b""), section(7, 9, [5])]
GOOD = frame(5, '{"schemaVersion":1}', SECTIONS)
P0 = 32 + 3 * 32 + 24  # 19 metadata bytes padded to 24


def parse(hooks, buf, **limits):
    return hooks.parse_frame(buf, **{**WIDE, **limits})


def refusal(hooks, buf, **limits):
    with pytest.raises(ValueError) as e:
        parse(hooks, buf, **limits)
    return str(e.value)


def test_good_frame_reads_back(hooks):
    family, metadata, sections = parse(hooks, GOOD)
    assert (family, metadata) == (5, '{"schemaVersion":1}')
    assert sections == [(1, 4, 3, P0), (3, 1, 0, P0 + 16), (7, 9, 1, P0 + 16)]
    assert len(GOOD) == P0 + 16 + 8


def _set_record(i, fmt_offset, fmt, value):
    return patch(GOOD, record_offset(i) + fmt_offset, fmt, value)


# Faults in the order the reader checks them; each case breaks one thing of a good frame, and
# where several checks could refuse, the earlier one wins.
FAULTS = [
    ("31 bytes", GOOD[:31], "frame is truncated"),
    ("31 bytes of garbage", b"x" * 31, "frame is truncated"),
    ("wrong magic", b"OMBX" + GOOD[4:], "input is not an OMBF frame"),
    ("32 bytes wrong magic", bytes(32), "input is not an OMBF frame"),
    ("version 2", patch(GOOD, 8, "<H", 2), "unsupported frame version 2"),
    ("version 0 before family 0", patch(patch(GOOD, 8, "<H", 0), 10, "<H", 0), "unsupported frame version 0"),
    ("family 0", patch(GOOD, 10, "<H", 0), "unknown frame family 0"),
    ("family 8", patch(GOOD, 10, "<H", 8), "unknown frame family 8"),
    ("nonzero flags", patch(GOOD, 12, "<I", 1), "unsupported nonzero flags or reserved field"),
    ("one byte more", GOOD + b"\0", "declared total byte length does not equal the source length"),
    ("one byte more, nonzero", GOOD + b"\1", "declared total byte length does not equal the source length"),
    ("one byte less", with_total(GOOD[:-1], len(GOOD)), "declared total byte length does not equal the source length"),
    ("metadata past the end", with_total(patch(GOOD, 16, "<I", 10_000)), "section offsets, gaps, or padding are not canonical"),
    ("nonzero metadata padding", patch(GOOD, P0 - 1, "<B", 1), "section offsets, gaps, or padding are not canonical"),
    ("roles 1,1", _set_record(1, 0, "<H", 1), "section roles must be nonzero and strictly ascending"),
    ("roles 2,1", patch(_set_record(0, 0, "<H", 2), record_offset(1), "<H", 1), "section roles must be nonzero and strictly ascending"),
    ("role 0", _set_record(0, 0, "<H", 0), "section roles must be nonzero and strictly ascending"),
    ("roles before dtype", patch(_set_record(1, 0, "<H", 1), record_offset(1) + 2, "<B", 0), "section roles must be nonzero and strictly ascending"),
    ("dtype 0", _set_record(0, 2, "<B", 0), "unknown frame dtype 0"),
    ("dtype 10", _set_record(2, 2, "<B", 10), "unknown frame dtype 10"),
    ("reserved byte", _set_record(1, 3, "<B", 1), "unsupported nonzero flags or reserved field"),
    ("reserved u32", _set_record(2, 4, "<I", 1 << 31), "unsupported nonzero flags or reserved field"),
    ("count times width overflows", _set_record(0, 8, "<Q", 2**62), "integer arithmetic overflow"),
    ("byte length of another dtype", _set_record(0, 2, "<B", 5), "section byte length does not match element count and dtype"),
    ("count one more", _set_record(0, 8, "<Q", 4), "section byte length does not match element count and dtype"),
    ("a gap", _set_record(0, 16, "<Q", P0 + 8), "section offsets, gaps, or padding are not canonical"),
    ("offset one early", _set_record(0, 16, "<Q", P0 - 8), "section offsets, gaps, or padding are not canonical"),
    ("nonzero section padding", patch(GOOD, P0 + 12, "<B", 1), "section offsets, gaps, or padding are not canonical"),
    ("nonzero last padding", patch(GOOD, len(GOOD) - 1, "<B", 7), "section offsets, gaps, or padding are not canonical"),
    ("8 zero bytes after, header short", GOOD + bytes(8), "declared total byte length does not equal the source length"),
    ("8 zero bytes after, header long", with_total(GOOD + bytes(8)), "section offsets, gaps, or padding are not canonical"),
    ("metadata not an object", frame(2, "[1]"), "metadata must be a strict JSON object: invalid type: sequence, expected a JSON object at line 1 column 0"),
    ("metadata null", frame(2, "null"), "metadata must be a strict JSON object: invalid type: null, expected a JSON object at line 1 column 4"),
    ("metadata number", frame(2, " 2.5"), "metadata must be a strict JSON object: invalid type: floating point `2.5`, expected a JSON object at line 1 column 4"),
    ("metadata empty", frame(2, ""), "metadata must be a strict JSON object: EOF while parsing a value at line 1 column 0"),
    ("metadata trailing", frame(2, "{} {}"), "metadata must be a strict JSON object: trailing characters at line 1 column 4"),
]


@pytest.mark.parametrize("buf, text", [c[1:] for c in FAULTS], ids=[c[0] for c in FAULTS])
def test_refusals_in_check_order(hooks, buf, text):
    assert refusal(hooks, buf) == text


# A u8 section at offset 72 whose count and byte length agree but whose end wraps, or cannot be
# padded to a multiple of 8 without wrapping.
@pytest.mark.parametrize("length", [2**64 - 1, 2**64 - 7 - 72], ids=["wraps", "ends past 2^64 - 8"])
def test_section_end_overflow(hooks, length):
    buf = frame(1, "{}", [section(1, 1, b"a")])
    buf = patch(patch(buf, record_offset(0) + 8, "<Q", length), record_offset(0) + 24, "<Q", length)
    assert refusal(hooks, buf) == "integer arithmetic overflow"
    assert refusal(hooks, patch(buf, record_offset(0) + 24, "<Q", length - 1)) == \
        "section byte length does not match element count and dtype"


def test_family_6_reads_and_roles_may_skip(hooks):
    buf = frame(6, "{}", [section(1, 1, b"ab"), section(3, 1, b"c"), section(7, 5, [0.5])])
    family, _, sections = parse(hooks, buf)
    assert family == 6 and [s[0] for s in sections] == [1, 3, 7]


def test_smallest_frame(hooks):
    buf = frame(1, "{}")
    assert len(buf) == 40 and buf[34:] == bytes(6)
    assert parse(hooks, buf) == (1, "{}", [])


LIMIT_CASES = [
    ("max_total_bytes", len(GOOD), "total bytes"),
    ("max_metadata_bytes", 19, "metadata bytes"),
    ("max_sections", 3, "section count"),
    ("max_elements_per_section", 3, "section elements"),
]


@pytest.mark.parametrize("name, value, text", LIMIT_CASES, ids=[c[0] for c in LIMIT_CASES])
def test_limits_pass_at_their_value_and_refuse_one_over(hooks, name, value, text):
    assert parse(hooks, GOOD, **{name: value})[0] == 5
    assert refusal(hooks, GOOD, **{name: value - 1}) == f"frame limit exceeded: {text}"


def test_limits_are_checked_in_order(hooks):
    tight = dict(max_total_bytes=10, max_metadata_bytes=1, max_sections=0, max_elements_per_section=0)
    assert refusal(hooks, GOOD, **tight) == "frame limit exceeded: total bytes"
    del tight["max_total_bytes"]
    assert refusal(hooks, GOOD, **tight) == "frame limit exceeded: metadata bytes"
    del tight["max_metadata_bytes"]
    assert refusal(hooks, GOOD, **tight) == "frame limit exceeded: section count"


STRICT = [
    ("key twice in one object", '{"a":1,"b":2,"a":3}', 64, "duplicate metadata key at line 1 column 16"),
    ("escaped key equals plain key", '{"ab":1,"a\\u0062":2}', 64, "duplicate metadata key at line 1 column 17"),
    ("key twice in a nested object", '{"a":{"b":1,"b":1}}', 64, "duplicate metadata key at line 1 column 15"),
    ("same key in two objects", '{"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]}', 64, None),
    ("depth 1, empty object", "{}", 1, None),
    ("depth 1, one member", '{"n":1}', 1, "metadata nesting limit exceeded at line 1 column 6"),
    ("depth 2, empty array member", '{"n":[]}', 2, None),
    ("depth 2, array of one number", '{"n":[1]}', 2, "metadata nesting limit exceeded at line 1 column 7"),
    ("depth 2, empty object member", '{"n":{}}', 2, None),
    ("NaN literal", '{"n":NaN}', 64, "expected value at line 1 column 6"),
    ("number out of range", '{"n":-1e400}', 64, "number out of range at line 1 column 11"),
    ("leading zero", '{"n":012}', 64, "invalid number at line 1 column 7"),
    ("bad escape", '{"n":"\\x"}', 64, "invalid escape at line 1 column 8"),
    ("invalid UTF-8", b'{"n":"\xff"}', 64, "invalid unicode code point at line 1 column 8"),
    ("unclosed", '{"n":[1,2', 64, "EOF while parsing a list at line 1 column 9"),
]


@pytest.mark.parametrize("metadata, depth, text", [c[1:] for c in STRICT], ids=[c[0] for c in STRICT])
def test_strict_metadata(hooks, metadata, depth, text):
    buf = frame(3, metadata)
    if text is None:
        assert parse(hooks, buf, max_metadata_depth=depth)[0] == 3
    else:
        assert refusal(hooks, buf, max_metadata_depth=depth) == "metadata must be a strict JSON object: " + text


def test_recursion_limit_shows_only_beyond_127(hooks):
    deep = lambda n: '{"a":' + "[" * n + "]" * n + "}"  # noqa: E731
    assert parse(hooks, frame(1, deep(126)), max_metadata_depth=1000)[0] == 1
    assert refusal(hooks, frame(1, deep(127)), max_metadata_depth=1000).startswith(
        "metadata must be a strict JSON object: recursion limit exceeded at line 1 column")
    assert refusal(hooks, frame(1, deep(127)), max_metadata_depth=127).startswith(
        "metadata must be a strict JSON object: metadata nesting limit exceeded at line 1 column")


def test_view_reads_frames_under_its_own_limits():
    assert _view_error(b"not a frame at all, but long enough") == "input is not an OMBF frame"
    many = frame(1, "{}", [section(i + 1, 1, b"") for i in range(26)])
    assert _view_error(many) == "frame limit exceeded: section count"
    # The innermost array sits at depth 64, the first the view refuses.
    deep = '{"schemaVersion":1,"groups":[],"x":' + "[" * 64 + "]" * 64 + "}"
    assert _view_error(frame(1, deep, [section(1, 4, []), section(2, 2, [])])).startswith(
        "metadata must be a strict JSON object: metadata nesting limit exceeded at line 1 column")


def _view_error(buf):
    with pytest.raises(ValueError) as e:
        om.geometry_document_json(buf)
    return str(e.value)


def test_struct_oracle_matches_the_layout_rule():
    # total = align8(32 + 32·n + m) + Σ align8(byte length)
    n, m = 3, 19
    assert len(GOOD) == (32 + 32 * n + m + 7) // 8 * 8 + 16 + 0 + 8
    assert struct.unpack_from("<Q", GOOD, 24)[0] == len(GOOD)
