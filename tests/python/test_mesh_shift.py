"""Mesh shifts: drop to grade against numpy and struct, translation of JSON mesh lists."""

import json
import math
import struct

import numpy as np
import pytest

import ombrival_core as oc


def f64(values):
    return struct.pack(f"<{len(values)}d", *values)


def unpack(data):
    return list(struct.unpack(f"<{len(data) // 8}d", data))


def numpy_drop(coords, offsets):
    """The oracle: per slot, the nanmin of its z column, subtracted when finite and not zero."""
    v = np.array(coords, dtype="<f8")
    removed = []
    for s, e in zip(offsets, offsets[1:]):
        z = v[s + 2:e:3]
        t = np.nanmin(z) if z.size and not np.isnan(z).all() else 0.0
        if not math.isfinite(t) or t == 0:
            t = 0.0
        else:
            v[s + 2:e:3] = z - t
        removed.append(float(t))
    return v.tobytes(), removed


def test_drop_to_grade_cases():
    coords = [0, 0, 12.5, 1, 1, 20,         # lowest z 12.5
              5, 5, -3, 6, 6, math.nan,     # raised by 3, the NaN stays
              7, 7, 0, 8, 8, 4,             # at grade: untouched
              9, 9, math.nan, 1, 1, math.nan]  # all NaN: untouched
    offsets = [0, 6, 12, 18, 18, 24]
    data, removed = oc.drop_to_grade(f64(coords), offsets)
    assert removed == [12.5, -3.0, 0.0, 0.0, 0.0]
    want, want_removed = numpy_drop(coords, offsets)
    assert data == want and removed == want_removed
    assert data[12 * 8:18 * 8] == f64(coords[12:18])
    assert oc.drop_to_grade(b"", [0]) == (b"", [])


def test_drop_to_grade_random_against_numpy():
    rng = np.random.default_rng(4)
    counts = rng.integers(0, 20, size=300) * 3
    offsets = [0] + np.cumsum(counts).tolist()
    coords = rng.uniform(-50, 300, size=offsets[-1])
    coords[rng.integers(0, offsets[-1], size=40)] = np.nan
    data, removed = oc.drop_to_grade(coords.tobytes(), offsets)
    want, want_removed = numpy_drop(coords.tolist(), offsets)
    assert data == want
    assert struct.pack(f"<{len(removed)}d", *removed) == struct.pack(
        f"<{len(removed)}d", *want_removed)


@pytest.mark.parametrize("data, offsets, error, text", [
    (f64([1, 2, 3]), [0, 6, 3], ValueError, r"^geometry group offsets must ascend and end at the "
     r"coordinate count \(2 meshes described, 3 coordinate values in the buffer\)$"),
    (f64([1, 2, 3, 4]), [0, 3, 4], ValueError, "^coordinates length 1 is not a multiple of 3$"),
    (f64([1, 2, 3]), [], ValueError, r"\(0 meshes described, 3 coordinate values"),
    (f64([1, 2, 3]), [0, 2], ValueError, r"\(1 meshes described, 3 coordinate values"),
    (bytes(12), [0, 6, 3], ValueError, "^the coordinate buffer must be whole little-endian f64 "
     "values, got 12 bytes$"),
    (bytearray(8), [0], TypeError, "^argument 'coordinates': "),
    (bytes(8), "01", TypeError, "^argument 'offsets': Can't extract `str` to `Vec`$"),
    (bytes(8), 5, TypeError, "^argument 'offsets': "),
    (bytes(8), [0, 1.0], TypeError, "^argument 'offsets': "),
    (bytes(8), [0, 2**32], OverflowError, None),
    (bytes(8), [-1, 1], OverflowError, None),
], ids=["slot-past-end", "slot-not-triples", "no-offsets", "not-ending-at-count", "12-bytes",
        "bytearray", "str-offsets", "int-offsets", "float-offset", "offset-too-big",
        "negative-offset"])
def test_drop_to_grade_refusals(data, offsets, error, text):
    with pytest.raises(error, match=text):
        oc.drop_to_grade(data, offsets)


def test_drop_to_grade_passes_values_before_the_first_offset():
    data, removed = oc.drop_to_grade(f64([100, 1, 1, 5]), (1, 4))
    assert unpack(data) == [100, 1, 1, 0] and removed == [5.0]


def test_translate_meshes():
    assert oc.translate_meshes("[]", 0, 0, 0, 0) == "[]"
    assert json.loads(oc.translate_meshes("[7]", 0, 0, 1, 1)) == [
        {"mesh_id": 0, "coordinates": [], "indices": []}]
    out = oc.translate_meshes('[{"x":1,"indices":null,"coordinates":[1,2,3],"mesh_id":"a"}]',
                              10, 20, 15, 18)
    assert out == '[{"mesh_id":"a","coordinates":[6.0,0.0,3.0],"indices":null}]'
    rng = np.random.default_rng(2)
    pts = rng.uniform(-1e4, 1e4, size=(50, 3))
    out = json.loads(oc.translate_meshes(json.dumps([{"coordinates": pts.ravel().tolist()}]),
                                         1.5, -2.25, 1000.125, 7))
    want = pts.copy()
    want[:, 0] += 1000.125 - 1.5
    want[:, 1] += 7 - -2.25
    assert np.array(out[0]["coordinates"]).tobytes() == want.ravel().tobytes()


@pytest.mark.parametrize("doc, text", [
    ('[{"coordinates":[]},{"coordinates":[1,2,3,4,5]},{}]',
     "^mesh 1: coordinates length not divisible by 3$"),
    ('[{"coordinates":{}}]', "^mesh 0: coordinates is not an array$"),
    ('[{"coordinates":[1,true,3]}]', "^mesh 0: non-numeric coordinate$"),
    ('{"a":1}', "^invalid type: map, expected a sequence at line 1 column 0$"),
    ("[1,", "at line 1 column 3$"),
], ids=["divisible", "not-array", "non-numeric", "not-a-list", "truncated"])
def test_translate_meshes_refusals(doc, text):
    with pytest.raises(ValueError, match=text):
        oc.translate_meshes(doc, 0, 0, 0, 0)


def test_translate_meshes_takes_str_only():
    with pytest.raises(TypeError, match="^argument 'meshes_json': "):
        oc.translate_meshes(b"[]", 0, 0, 0, 0)
    with pytest.raises(TypeError, match="^argument 'destination_y': "):
        oc.translate_meshes("[]", 0, 0, 0, "1")


def test_drop_to_grade_offsets_of_any_integer_kind():
    data = f64([0, 0, 2, 1, 1, 3])

    class Offsets(list):
        def __len__(self):
            return 99  # a subclass's own claim is never asked

    want = oc.drop_to_grade(data, [0, 3, 6])
    for offsets in ([np.uint32(0), np.int64(3), 6], (0, True + 2, 6), Offsets([0, 3, 6]),
                    range(0, 7, 3)):
        assert oc.drop_to_grade(data, offsets) == want
    assert want == (f64([0, 0, 0, 1, 1, 0]), [2.0, 3.0])
