"""Coordinate and index blobs: packing, unpacking, counting and recentring, checked against
base64, struct and numpy."""

import base64
import functools
import math
import operator
import os
import subprocess
import sys
import zlib

import numpy as np
import pytest

import ombrival_core as om

NOT_TILE_LOCAL = ("coordinate {} is not a finite tile-local value (require |coord| < 1e5): "
                  "recenter via frame::recenter_f32 before packing (rule 5)")
BEYOND_I32 = ("index {} is out of the portable packed range (require index < 2^31): the wire dtype "
              "is i32, so a larger value reads as negative in signed decoders (C#, Java) \u2014 see "
              "docs/binary-wire-format.md \u00a72.1")
INVALID = "invalid base64 in packed payload: "


def f32(values):
    return np.asarray(values, dtype=np.float64).astype("<f4")


@pytest.mark.parametrize("seed", range(4))
def test_round_trips_equal_numpy_lanes(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, 2000)) * 3
    coords = ((rng.random(n) - 0.5) * 199999.0).tolist()
    text = om.pack_coordinates(coords)
    assert base64.b64decode(text, validate=True) == f32(coords).tobytes()
    assert om.unpack_coordinates(text) == f32(coords).astype(np.float64).tolist()

    indices = rng.integers(0, 2**31, size=int(rng.integers(0, 5000))).tolist()
    text = om.pack_indices(indices)
    assert base64.b64decode(text, validate=True) == np.asarray(indices).astype("<u4").tobytes()
    assert om.unpack_indices(text) == indices
    assert om.packed_index_count(text) == len(indices)


def test_empty():
    assert om.pack_coordinates([]) == ""
    assert om.pack_indices([]) == ""
    assert om.unpack_coordinates("") == []
    assert om.unpack_indices("") == []
    assert om.packed_index_count("") == 0


def test_unpack_reads_lanes_as_unsigned_and_floats_unchecked():
    assert om.unpack_indices("/////w==") == [4294967295]
    lanes = np.array([np.nan, np.inf, -np.inf, 1e30, -0.0, 5e-45], dtype="<f4")
    got = om.unpack_coordinates(base64.b64encode(lanes.tobytes()).decode())
    assert [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in lanes.tolist()]
    assert np.array(got, dtype="<f4").tobytes() == lanes.tobytes()


@pytest.mark.parametrize("value, ok", [
    (99999.999, False),          # narrows to 100000.0
    (99999.99, True),            # narrows to 99999.9921875
    (-99999.0, True),
    (100000.0, False),
    (-100000.0, False),
    (1e300, False),              # narrows to infinity
    (float("nan"), False),
    (float("inf"), False),
    (float("-inf"), False),
    (123456.5, False),
    (0.1, True),
])
def test_tile_local_rule(value, ok):
    coords = [value, 0.0, 0.0]
    if ok:
        assert base64.b64decode(om.pack_coordinates(coords)) == f32(coords).tobytes()
    else:
        with pytest.raises(ValueError) as e:
            om.pack_coordinates(coords)
        shown = {"nan": "NaN", "inf": "inf", "-inf": "-inf"}.get(repr(value))
        if shown is None:
            shown = np.format_float_positional(value, trim="-")
        assert str(e.value) == NOT_TILE_LOCAL.format(shown)


def test_refusal_texts_show_the_unnarrowed_value():
    with pytest.raises(ValueError, match=r"^coordinate 99999\.999 is not"):
        om.pack_coordinates([0, 0, 0, 99999.999, 0, 0])
    with pytest.raises(ValueError, match=r"^coordinate 100000 is not"):
        om.pack_coordinates([100000.0, 0, 0])


def test_count_is_checked_before_values():
    for values in ([1.0, 2.0], [float("nan")] * 4):
        with pytest.raises(ValueError) as e:
            om.pack_coordinates(values)
        assert str(e.value) == f"coordinates length {len(values)} is not a multiple of 3"


def test_pack_coordinates_accepts_any_real_sequence():
    class Real:
        def __float__(self):
            return 2.5

    expected = om.pack_coordinates([1.0, 2.5, 3.0])
    assert om.pack_coordinates((1, Real(), 3.0)) == expected
    assert om.pack_coordinates(np.array([1, 2.5, 3], dtype=np.float32)) == expected
    assert om.pack_coordinates([True, False, 0]) == om.pack_coordinates([1.0, 0.0, 0.0])
    with pytest.raises(TypeError, match="coordinates"):
        om.pack_coordinates("1,2,3")
    with pytest.raises(TypeError, match="coordinates"):
        om.pack_coordinates([1.0, "2", 3.0])
    with pytest.raises(TypeError, match="coordinates"):
        om.pack_coordinates(None)


def test_conversion_refusals_come_before_value_refusals():
    with pytest.raises(TypeError):
        om.pack_coordinates([1e300, 0.0, "x"])


def test_pack_indices_rules():
    assert base64.b64decode(om.pack_indices([2147483647])) == b"\xff\xff\xff\x7f"
    assert om.unpack_indices(om.pack_indices([True, False])) == [1, 0]
    assert om.unpack_indices(om.pack_indices([1, 2])) == [1, 2]
    assert om.unpack_indices(om.pack_indices(np.array([7, 8], dtype=np.int64))) == [7, 8]
    with pytest.raises(ValueError) as e:
        om.pack_indices([0, 2147483648, 2**32 - 1])
    assert str(e.value) == BEYOND_I32.format(2147483648)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError):
            om.pack_indices([0, bad])
    with pytest.raises(TypeError, match="indices"):
        om.pack_indices([1.0])
    with pytest.raises(TypeError, match="indices"):
        om.pack_indices("012")


@pytest.mark.parametrize("text, message", [
    ("AAAAAA", INVALID + "Invalid input length: 6"),
    ("AAAAA", INVALID + "Invalid input length: 5"),
    ("A===", INVALID + "Invalid padding"),
    ("AAAAA===", INVALID + "Invalid padding"),
    ("AA=A", INVALID + "Invalid symbol 61, offset 2."),
    ("!!!!!!==", INVALID + "Invalid symbol 33, offset 0."),
    ("AAAA AAA", INVALID + "Invalid symbol 32, offset 4."),
    ("AAAA\u00e9AA=", INVALID + "Invalid input length: 9"),   # one character, two UTF-8 bytes
    ("AAA\u00e9AA=", INVALID + "Invalid symbol 195, offset 3."),
    ("AB==", INVALID + "Invalid last symbol 66, offset 1."),
    ("AAAA", "packed payload byte length 3 is not a multiple of 4"),
    ("AAAAAAAA", "packed payload byte length 6 is not a multiple of 4"),
])
def test_unpack_refusals(text, message):
    for fn in (om.unpack_indices, om.unpack_coordinates):
        with pytest.raises(ValueError) as e:
            fn(text)
        assert str(e.value) == message


@pytest.mark.parametrize("text, result", [
    ("", 0),
    ("AAAAAA==", 1),
    ("!!!!!!==", 1),       # characters are not examined
    ("AAAAAAAAAAA=", 2),
    ("AAAA", "packed payload byte length 3 is not a multiple of 4"),
    ("AAAAAA", INVALID + "Invalid input length: 6"),
    ("AAAAA===", INVALID + "Invalid padding"),
])
def test_packed_index_count(text, result):
    if isinstance(result, int):
        assert om.packed_index_count(text) == result
    else:
        with pytest.raises(ValueError) as e:
            om.packed_index_count(text)
        assert str(e.value) == result


def test_blob_arguments_must_be_str():
    for fn, name in ((om.unpack_indices, "indices_bin"), (om.unpack_coordinates, "coordinates_bin"),
                     (om.packed_index_count, "indices_bin")):
        with pytest.raises(TypeError, match=name):
            fn(b"AAAA")
        assert fn(**{name: ""}) in ([], 0)


def test_recenter():
    assert om.recenter_f32([1, 2, 3, 3, 4, 5, 9]) == ([2.0, 3.0, 4.0], [-1.0, -1.0, -1.0, 1.0, 1.0, 1.0])
    assert om.recenter_f32([]) == ([0.0, 0.0, 0.0], [])
    assert om.recenter_f32([5.0, 6.0]) == ([0.0, 0.0, 0.0], [])
    centroid, local = om.recenter_f32([float("nan"), 0, 0, 1, 1, 1])
    assert math.isnan(centroid[0]) and math.isnan(local[0]) and local[4] == 0.5


def test_recenter_matches_numpy():
    rng = np.random.default_rng(5)
    world = (rng.random(3000) * 1e6 + np.tile([3.5e5, 5.8e6, 30.0], 1000)).tolist()
    centroid, local = om.recenter_f32(world)
    triples = np.array(world).reshape(-1, 3)
    # The centroid is a plain sum in input order, one rounding per addition: sum() rounds that
    # way only before Python 3.12 (it compensates since).
    expected = [functools.reduce(operator.add, triples[:, k].tolist()) / len(triples)
                for k in range(3)]
    assert centroid == expected
    assert np.array(local, dtype="<f4").tobytes() == (triples - expected).astype("<f4").tobytes()


def zlib_of_zeros(blocks):
    """A zlib stream of `blocks` MiB of zeros, built from one repeated full-flushed deflate block."""
    mib = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    assert c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH) == block
    adler = 1
    for _ in range(blocks):
        adler = zlib.adler32(mib, adler)
    return b"\x78\xda" + block * blocks + c.flush() + adler.to_bytes(4, "big")


def test_deflate_blob_round_trip(hooks):
    data = os.urandom(5000) * 7
    text = base64.b64encode(zlib.compress(data)).decode()
    assert hooks.decode_bin_blob(text.encode(), "deflate") == data
    assert hooks.decode_bin_blob(base64.b64encode(data), "raw") == data
    stream = zlib_of_zeros(3)
    assert hooks.decode_bin_blob(base64.b64encode(stream), "deflate") == bytes(3 << 20)


def test_deflate_bomb_is_refused_without_allocating_it(hooks):
    """A 2 MB blob that would inflate to 2 GiB: refused at the 512 MiB limit, and the process never
    holds much more than the limit."""
    bomb = base64.b64encode(zlib_of_zeros(2048))
    assert len(bomb) < 3_000_000
    script = (
        "import sys\n"
        f"sys.path.insert(0, {os.environ['OMBRIVAL_TEST_HOOKS']!r})\n"
        "import _ombrival_test_hooks as h\n"
        "text = sys.stdin.buffer.read()\n"
        "try:\n"
        "    h.decode_bin_blob(text, 'deflate')\n"
        "    print('accepted')\n"
        "except ValueError as e:\n"
        "    print(e)\n"
        # The process's own peak: ru_maxrss would also count the high-water mark of the parent
        # it was spawned from (the whole test session), which it inherits across the exec.
        "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], input=bomb, capture_output=True, check=True)
    message, peak_kib = out.stdout.decode().splitlines()
    assert message == ("failed to inflate a deflate-encoded *_bin blob: decoded output exceeds the "
                       "configured 536870912-byte limit")
    if not os.environ.get("OMBRIVAL_SANITIZED"):  # the sanitizer's shadow memory counts too
        assert int(peak_kib) * 1024 < 512 * 2**20 + 128 * 2**20
