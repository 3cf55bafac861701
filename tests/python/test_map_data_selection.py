"""Map-data file selection from a release index: the box test, the refusal texts and their order,
the UTF-8 texts against Python's own decoder."""

import json
import math
import random

import pytest

import ombrival_core as oc

INVALID_BBOX = (
    "invalid bbox: west > east or south > north (antimeridian-crossing AOIs are not supported)"
)


def manifest(files, **extra):
    doc = {"release": "2024-07-22.0", "collection": "base", "files": files}
    doc.update(extra)
    return json.dumps(doc)


def entry(url, bbox, **extra):
    d = {"url": url, "key": url.rsplit("/", 1)[-1], "bbox": bbox}
    d.update(extra)
    return d


FILES = [
    entry("u/a", [0.0, 0.0, 1.0, 1.0]),
    entry("u/b", [1.0, 0.0, 2.0, 1.0]),
    entry("u/c", [2.5, 2.5, 3.0, 3.0]),
    entry("u/d", [-1.0, -1.0, 0.0, 0.0]),
    entry("u/e", [5.0, 5.0, 4.0, 4.0]),  # inverted file box: same four comparisons
]


def python_select(files, w, s, e, n):
    return [f["url"] for f in files
            if f["bbox"][0] <= e and f["bbox"][2] >= w and f["bbox"][1] <= n and f["bbox"][3] >= s]


@pytest.mark.parametrize(
    "box, expected",
    [
        ((0.2, 0.2, 0.8, 0.8), ["u/a"]),
        ((1.0, 0.2, 1.0, 0.2), ["u/a", "u/b"]),  # a point on the shared edge
        ((-2.0, -2.0, -1.0, -1.0), ["u/d"]),  # touches only at a corner
        ((2.0, 1.0, 2.5, 2.5), ["u/b", "u/c"]),  # corner and corner
        ((4.5, 4.5, 4.6, 4.6), []),  # inside the inverted box's span: no file
        ((4.0, 4.0, 5.0, 5.0), ["u/e"]),
        ((10, 10, 11, 11), []),
        ((0, 0, 0, 0), ["u/a", "u/d"]),  # integer bounds behave as floats
        ((math.nan, 0.0, 1.0, 1.0), []),
        ((0.0, 0.0, 1.0, math.nan), []),
        ((-math.inf, -math.inf, math.inf, math.inf), ["u/a", "u/b", "u/c", "u/d", "u/e"]),
    ],
)
def test_box_overlap(box, expected):
    assert oc.overture_select_files(manifest(FILES), *box) == expected
    assert oc.overture_select_files(manifest(FILES).encode(), *box) == expected


def test_empty_duplicates_nan_file_and_forms():
    assert oc.overture_select_files(manifest([]), 0, 0, 1, 1) == []
    twice = [entry("u/x", [0, 0, 1, 1]), entry("u/y", [0, 0, 1, 1]), entry("u/x", [0, 0, 1, 1])]
    assert oc.overture_select_files(manifest(twice), 0, 0, 1, 1) == ["u/x", "u/y", "u/x"]
    # Array forms of both records, optional counts, null collection, unknown members skipped.
    arrays = json.dumps(["r", None, [["u/1", "k", [0, 0, 1, 1]], ["u/2", "k", [0, 0, 1, 1], 7],
                                     ["u/3", "k", [0, 0, 1, 1], None, 3]]])
    assert oc.overture_select_files(arrays, 0, 0, 1, 1) == ["u/1", "u/2", "u/3"]
    lenient = manifest([entry("u/z", [0, 0, 1, 1], num_rows=None, checksum={"x": [1, 2]},
                              num_row_groups=4294967295)], extra_member=[1, {"a": None}])
    assert oc.overture_select_files(lenient, 0, 0, 1, 1) == ["u/z"]
    no_collection = json.dumps({"files": [entry("u/q", [0, 0, 1, 1])], "release": "r"})
    assert oc.overture_select_files(no_collection, 0, 0, 1, 1) == ["u/q"]


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"files": []}', "missing field `release` at line 1 column 13"),
        ('{"release": "r"}', "missing field `files` at line 1 column 16"),
        ('{"release": "r", "files": [{"url": "u", "bbox": [0,0,1,1]}]}',
         "missing field `key` at line 1 column 58"),
        ('{"release": "r", "files": [{"key": "k", "bbox": [0,0,1,1]}]}',
         "missing field `url` at line 1 column 58"),
        ('{"release": "r", "files": [{"url": "u", "key": "k"}]}',
         "missing field `bbox` at line 1 column 51"),
        ('{"release": "r", "files": [], "files": []}', "duplicate field `files` at line 1 column 37"),
        ('{"release": "r", "files": [{"url": "u", "url": "v"}]}',
         "duplicate field `url` at line 1 column 45"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, 1]}]}',
         "invalid length 3, expected an array of length 4 at line 1 column 69"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, 1, 1, 2]}]}',
         "trailing characters at line 1 column 74"),
        ('{"release": "r", "files": {}}', "invalid type: map, expected a sequence at line 1 column 26"),
        ('[]', "invalid length 0, expected struct IndexManifest with 3 elements at line 1 column 2"),
        ('["r", null]', "invalid length 2, expected struct IndexManifest with 3 elements at line 1 column 11"),
        ('["r", null, [], 4]', "trailing characters at line 1 column 17"),
        ('["r", null, [["u", "k"]]]',
         "invalid length 2, expected struct IndexFile with 5 elements at line 1 column 23"),
        ('["r", null, [["u", "k", [0, 0, 1, 1], 1, 2, 3]]]', "trailing characters at line 1 column 45"),
        ('"r"', 'invalid type: string "r", expected struct IndexManifest at line 1 column 3'),
        ('{"release": "r", "files": [5]}', "invalid type: integer `5`, expected struct IndexFile at line 1 column 28"),
        ('{"release": 1, "files": []}', "invalid type: integer `1`, expected a string at line 1 column 13"),
        ('{"release": "r", "collection": 3, "files": []}',
         "invalid type: integer `3`, expected a string at line 1 column 32"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, 1, 1], "num_rows": -1}]}',
         "invalid value: integer `-1`, expected u64 at line 1 column 88"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, 1, 1], "num_rows": 1.5}]}',
         "invalid type: floating point `1.5`, expected u64 at line 1 column 89"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, 1, 1], "num_row_groups": 4294967296}]}',
         "invalid value: integer `4294967296`, expected u32 at line 1 column 102"),
        ('{"release": "r", "files": [{"url": "u", "key": "k", "bbox": [0, 0, "1", 1]}]}',
         'invalid type: string "1", expected f64 at line 1 column 70'),
        ('{"release": "r", "files": []} x', "trailing characters at line 1 column 31"),
        ('', "EOF while parsing a value at line 1 column 0"),
    ],
)
def test_refusal_texts(text, message):
    with pytest.raises(ValueError) as e:
        oc.overture_select_files(text, 0, 0, 1, 1)
    assert str(e.value) == "invalid index JSON: " + message
    # The index is read before the box is judged.
    with pytest.raises(ValueError) as e:
        oc.overture_select_files(text, 1, 0, 0, 1)
    assert str(e.value) == "invalid index JSON: " + message


@pytest.mark.parametrize("box", [(170, 0, -170, 1), (0, 1, 1, 0)])
def test_inverted_box(box):
    with pytest.raises(ValueError) as e:
        oc.overture_select_files(manifest(FILES), *box)
    assert str(e.value) == INVALID_BBOX


@pytest.mark.parametrize(
    "raw",
    [
        b'{"release": "\xff", "files": []}',
        b'{"release": "\xc3", "files": []}',
        b'{"release": "\xe2\x82", "files": []}',
        b'{"release": "\xed\xa0\x80", "files": []}',  # a surrogate
        b'{"release": "\xf4\x90\x80\x80", "files": []}',  # past U+10FFFF
        b'{"release": "\xc0\xaf", "files": []}',  # overlong
        b'{"release": "r", "files": []}\xe2\x82',
        b'{"release": "r", "files": []}\xf0\x9f\x98',
        b'\xf0',
    ],
)
def test_utf8_texts_match_python(raw):
    with pytest.raises(UnicodeDecodeError) as py:
        raw.decode("utf-8")
    reason = py.value.reason
    start = py.value.start
    if reason == "unexpected end of data":
        expected = f"incomplete utf-8 byte sequence from index {start}"
    else:
        expected = f"invalid utf-8 sequence of {py.value.end - start} bytes from index {start}"
    with pytest.raises(ValueError) as e:
        oc.overture_select_files(raw, 1, 0, 0, 1)  # before the index and the box
    assert str(e.value) == expected


def test_argument_errors():
    with pytest.raises(TypeError):
        oc.overture_select_files(manifest([]), "0", 0, 1, 1)
    with pytest.raises(TypeError):
        oc.overture_select_files(bytearray(b"{}"), 0, 0, 1, 1)
    # The bounds are converted before the document is looked at.
    with pytest.raises(TypeError, match="north"):
        oc.overture_select_files(12, 0, 0, 1, None)
    assert oc.overture_select_files(manifest_json=manifest(FILES), west=0.2, south=0.2, east=0.8,
                                    north=0.8) == ["u/a"]


def test_many_files_many_boxes_against_python():
    rng = random.Random(58)
    files = []
    for i in range(3000):
        w = rng.uniform(-180, 179)
        s = rng.uniform(-90, 89)
        span = rng.choice([0.0, 0.01, 0.5, 3.0])
        box = [w, s, w + span, s + span]
        if i % 97 == 0:
            box = [round(v) for v in box]  # integers and shared edges
        files.append(entry(f"https://x/{i}.parquet", box, num_rows=i, num_row_groups=i % 7))
    text = manifest(files)
    for k in range(30):
        if k % 5 == 0:
            ref = files[rng.randrange(len(files))]["bbox"]
            w, s, e, n = ref[2], ref[3], ref[2] + 1, ref[3] + 1  # touching a corner exactly
        else:
            w = rng.uniform(-180, 170)
            s = rng.uniform(-90, 80)
            e, n = w + rng.uniform(0, 10), s + rng.uniform(0, 10)
        got = oc.overture_select_files(text, w, s, e, n)
        assert got == python_select(files, w, s, e, n)
        assert got == oc.overture_select_files(text.encode(), w, s, e, n)
