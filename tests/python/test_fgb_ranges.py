"""FlatGeobuf reads: the layout probe, the index step, the range decode and the whole-file
decode, against the contract's own models (fgb_reference.py) and GDAL's reading of the same
files (pyogrio), on the real files of tests/data and on fixtures written by fgb_writer.py."""

import glob
import json
import math
import os
import struct

import pytest

import ombrival_core as oc

import fgb_reference as ref
import fgb_writer as w
from real_data import data_path

pyogrio = pytest.importorskip("pyogrio")

REAL = sorted(glob.glob(data_path("flatgeobuf", "*.fgb")) + glob.glob(data_path("osm", "*.fgb")))
assert len(REAL) == 10, REAL  # seven FlatGeobuf test files and three OSM layers

DECODE = "flatgeobuf decode: "


def read(path):
    with open(path, "rb") as f:
        return f.read()


def host_read(data, bbox, gap=None):
    """The host's loop: probe, step until nothing is needed (each step checked against the model),
    fetch the feature ranges, decode."""
    layout = oc.fgb_layout(data[:16384])
    if layout["index_len"] is None:
        layout = oc.fgb_layout(data[:layout["required_prefix_len"]])
    header = data[:layout["required_prefix_len"]]
    fetched, steps = [], 0
    while True:
        step = oc.fgb_index_search_step(header, bbox, len(data), fetched, gap)
        assert step == ref.search_step(layout, bbox, len(data), fetched, gap)
        steps += 1
        if not step["need"]:
            break
        fetched += [(o, data[o:o + n]) for o, n in step["need"]]
    body = b"".join(data[o:o + n] for o, n in step["features"])
    return json.loads(oc.fgb_decode_range_features(header, body, bbox)), steps


# ---- layout probe ---------------------------------------------------------------------------

@pytest.mark.parametrize("path", REAL, ids=os.path.basename)
def test_layout_of_every_real_file(path):
    data = read(path)
    header_len = struct.unpack_from("<I", data, 8)[0]
    info = pyogrio.read_info(path)
    layout = oc.fgb_layout(data[:12 + header_len])
    assert list(layout) == ["header_len", "required_prefix_len", "index_len", "features_offset",
                            "features_count", "index_node_size"]
    count, node = layout["features_count"], layout["index_node_size"]
    assert layout["header_len"] == header_len and layout["required_prefix_len"] == 12 + header_len
    assert layout["index_len"] == ref.index_len(count, node)
    assert layout["features_offset"] == 12 + header_len + layout["index_len"]
    if count:  # countries_nogeo.fgb and empty.fgb declare 0
        assert count == info["features"]
    # Longer prefixes change nothing; a short one gives the lengths only.
    assert oc.fgb_layout(data) == layout
    short = oc.fgb_layout(data[:12 + header_len - 1])
    assert short == dict(layout, index_len=None, features_offset=None, features_count=None,
                         index_node_size=None)


def test_layout_edges():
    one = w.fgb_file(w.header(w.POINT), [w.feature(w.geometry([(1, 2)]))])
    lay = oc.fgb_layout(one)
    assert (lay["index_len"], lay["features_count"], lay["index_node_size"]) == (80, 1, 16)
    cases = [
        (b"fgb\x03fgb\x00abc", "need at least 12 bytes to read the header length, got 11"),
        (b"fgb\x04fgb\x00" + struct.pack("<I", 100), "not a FlatGeobuf file"),
        (b"fgb\x03fgb\x00" + struct.pack("<I", 4) + bytes(4), "Illegal header size: 4"),
        (b"fgb\x03fgb\x00" + struct.pack("<I", 0), "Illegal header size: 0"),
        (b"fgb\x03fgb\x00" + struct.pack("<I", 16) + bytes(16), "header table fails FlatBuffers verification"),
    ]
    for prefix, text in cases:
        with pytest.raises(ValueError) as e:
            oc.fgb_layout(prefix)
        assert str(e.value) == DECODE + text
    # Any patch byte; twelve bytes with a positive length are an answer.
    assert oc.fgb_layout(b"fgb\x03fgb\xff" + struct.pack("<I", 9)) == {
        "header_len": 9, "required_prefix_len": 21, "index_len": None, "features_offset": None,
        "features_count": None, "index_node_size": None}
    # No count, or a node size below 2: no index, the node size still reported; omitted: 16.
    for head, node in [(w.header(features_count=0, index_node_size=16), 16),
                       (w.header(features_count=5, index_node_size=0), 0),
                       (w.header(features_count=5, index_node_size=1), 1),
                       (w.header(features_count=1000), 16)]:
        data = w.MAGIC + w.size_prefixed(head)
        lay = oc.fgb_layout(data)
        assert lay["index_node_size"] == node
        assert lay["index_len"] == (42720 if node == 16 and lay["features_count"] else 0)
        assert lay["features_offset"] == lay["required_prefix_len"] + lay["index_len"]
    with pytest.raises(TypeError):
        oc.fgb_layout(bytearray(b"fgb\x03fgb\x00" + bytes(4)))

    class B(bytes):
        pass

    assert oc.fgb_layout(B(one)) == oc.fgb_layout(one)


def test_index_size_that_overflows_is_refused():
    # 2^64 - 1 features would wrap both 40 x total and features_offset.
    for count, node in [(2**64 - 1, 16), (2**64 - 1, 2), (2**63, 2)]:
        data = w.MAGIC + w.size_prefixed(w.header(features_count=count, index_node_size=node))
        with pytest.raises(ValueError) as e:
            oc.fgb_layout(data)
        assert str(e.value) == DECODE + (
            f"packed R-tree index size overflows 64 bits ({count} features, node size {node})")
    # The largest count that still fits is answered.
    data = w.MAGIC + w.size_prefixed(w.header(features_count=2**58, index_node_size=16))
    lay = oc.fgb_layout(data)
    assert lay["index_len"] == ref.index_len(2**58, 16) < 2**64


# ---- the index step -------------------------------------------------------------------------

BOXES = {
    "countries.fgb": [(-10.0, 35.0, 30.0, 60.0), (-180, -90, 180, 90), (100.0, -50.0, 101.0, -49.0)],
    "tiger_roads.fgb": [(-73.99, 40.73, -73.97, 40.75), (-74.1, 40.6, -73.8, 40.9),
                        (-73.95311, 40.756621, -73.95311, 40.756621)],
    "lines.fgb": [(7.415, 43.728, 7.425, 43.735), (7.40, 43.72, 7.44, 43.76)],
}


@pytest.mark.parametrize("name", sorted(BOXES))
@pytest.mark.parametrize("gap", [None, 0], ids=["default_gap", "gap0"])
def test_host_loop_equals_gdal(name, gap):
    path = next(p for p in REAL if os.path.basename(p) == name)
    data = read(path)
    gdal = ref.gdal_features(path)
    for bbox in BOXES[name]:
        got, steps = host_read(data, bbox, gap)
        assert got["type"] == "FeatureCollection"
        want = [g for g in gdal if ref.meets({"coordinates": g[0]["coordinates"]}, bbox)]
        assert len(got["features"]) == len(want)
        for ours, theirs in zip(got["features"], want):
            ref.same_feature(ours, theirs)


def test_step_cases():
    # 10^8 features, node size 16: the first request is the top four levels.
    head = w.MAGIC + w.size_prefixed(w.header(features_count=10**8, index_node_size=16))
    io = len(head)
    assert oc.fgb_index_search_step(head, [0, 0, 1, 1], 10**12, []) == {
        "need": [(io, 65160)], "features": []}
    # 1,000 features fit whole; the second call answers with features.
    feats = [w.feature(w.geometry([(i, i)])) for i in range(1000)]
    data = w.fgb_file(w.header(w.POINT), feats)
    lay = oc.fgb_layout(data)
    io, fo = lay["required_prefix_len"], lay["features_offset"]
    first = oc.fgb_index_search_step(data[:io], [10, 10, 12, 12], len(data), [])
    assert first == {"need": [(io, 42720)], "features": []}
    whole = [(io, data[io:fo])]
    step = oc.fgb_index_search_step(data[:io], [10, 10, 12, 12], len(data), whole, 0)
    assert step == ref.search_step(lay, [10, 10, 12, 12], len(data), whole, 0)
    assert step["need"] == [] and len(step["features"]) == 1
    # Entries that lack the root: the root alone is needed.
    assert oc.fgb_index_search_step(data[:io], [0, 0, 1, 1], len(data), [(io + 40, data[io + 40:fo])]) == {
        "need": [(io, 40)], "features": []}
    # A range covered only by two adjacent entries together is asked again.
    split = [(io, data[io:io + 400]), (io + 400, data[io + 400:fo])]
    again = oc.fgb_index_search_step(data[:io], [0, 0, 2000, 2000], len(data), split)
    assert again["need"] and again == ref.search_step(lay, [0, 0, 2000, 2000], len(data), split)
    # Four NaNs select every node; a box meeting nothing gives two empty lists.
    nan = [math.nan] * 4
    all_ = oc.fgb_index_search_step(data[:io], nan, len(data), whole, 0)
    assert all_["features"] == [(fo, len(data) - fo)]
    assert oc.fgb_index_search_step(data[:io], [5000, 5000, 6000, 6000], len(data), whole) == {
        "need": [], "features": []}
    # A box touching a leaf on its edge selects it.
    touch = oc.fgb_index_search_step(data[:io], [999, 999, 2000, 2000], len(data), whole, 0)
    assert len(touch["features"]) == 1


def test_one_feature_and_short_file_size():
    data = w.fgb_file(w.header(w.POINT), [w.feature(w.geometry([(1, 2)]))])
    lay = oc.fgb_layout(data)
    io, fo = lay["required_prefix_len"], lay["features_offset"]
    assert oc.fgb_index_search_step(data[:io], [0, 0, 5, 5], len(data), []) == {
        "need": [(io, 80)], "features": []}
    fetched = [(io, data[io:fo])]
    assert oc.fgb_index_search_step(data[:io], [0, 0, 5, 5], len(data), fetched)["features"] == [
        (fo, len(data) - fo)]
    assert oc.fgb_index_search_step(data[:io], [0, 0, 5, 5], fo - 1, fetched)["features"] == [(fo, 0)]


def test_gap_budget_boundary():
    # Two selected features 262,144 bytes apart merge under the default budget; 262,145 do not.
    for gap, merged in [(262144, True), (262145, False)]:
        mid = w.size_prefixed(w.feature(w.geometry([(50, 50)])))
        feats = [w.feature(w.geometry([(0, 0)])), w.padded(mid, gap - len(mid)),
                 w.feature(w.geometry([(1, 1)]))]
        data = w.fgb_file(w.header(w.POINT), feats, boxes=[(0, 0, 0, 0), (50, 50, 50, 50), (1, 1, 1, 1)])
        lay = oc.fgb_layout(data)
        io, fo = lay["required_prefix_len"], lay["features_offset"]
        step = oc.fgb_index_search_step(data[:io], [0, 0, 1, 1], len(data), [(io, data[io:fo])])
        first = len(w.size_prefixed(feats[0]))
        if merged:
            assert step["features"] == [(fo, len(data) - fo)]
        else:
            assert step["features"] == [(fo, first), (fo + first + gap, len(data) - fo - first - gap)]
        got = _decode(data, [0, 0, 1, 1], b"".join(data[o:o + n] for o, n in step["features"]))
        assert [f["geometry"]["coordinates"] for f in got["features"]] == [[0, 0], [1, 1]]


def test_step_refusals():
    nogeo = w.fgb_file(w.header(w.POINT), [w.feature(w.geometry([(1, 2)]))], index=False)
    io = oc.fgb_layout(nogeo)["required_prefix_len"]
    no_index = DECODE + "file has no packed R-tree index \u2014 read it whole and use decode_features_bbox"
    for head in [nogeo[:io],
                 w.MAGIC + w.size_prefixed(w.header(features_count=0)),
                 w.MAGIC + w.size_prefixed(w.header(features_count=3, index_node_size=1))]:
        with pytest.raises(ValueError) as e:
            oc.fgb_index_search_step(head, [0, 0, 1, 1], 100, [])
        assert str(e.value) == no_index
    with pytest.raises(ValueError) as e:
        oc.fgb_index_search_step(nogeo[:io - 1], [0, 0, 1, 1], 100, [])
    assert str(e.value) == DECODE + f"header is truncated: {io} bytes needed, {io - 1} given"
    for bad in [dict(bbox=[0, 0, 1]), dict(file_size=-1), dict(fetched_nodes="ab"),
                dict(fetched_nodes=[(0, "text")]), dict(merge_gap_bytes=-1)]:
        kw = dict(header=nogeo[:io], bbox=[0, 0, 1, 1], file_size=100, fetched_nodes=[])
        kw.update(bad)
        with pytest.raises((TypeError, ValueError, OverflowError)):
            oc.fgb_index_search_step(**kw)


def _points_file(n=40, node=4):
    feats = [w.feature(w.geometry([(i, i)])) for i in range(n)]
    return w.fgb_file(w.header(w.POINT), feats, node_size=node)


def _set_item_offset(data, node, value):
    lay = oc.fgb_layout(data)
    at = lay["required_prefix_len"] + 40 * node + 32
    return data[:at] + struct.pack("<Q", value) + data[at + 8:]


def test_corrupt_index_is_refused():
    data = _points_file()
    lay = oc.fgb_layout(data)
    io, fo = lay["required_prefix_len"], lay["features_offset"]
    sizes = ref.level_sizes(40, 4)  # 40, 10, 3, 1: root 0, level [1, 4), [4, 14), leaves [14, 54)
    assert sizes == [40, 10, 3, 1]
    cases = [
        (0, 2**64 - 1),  # the root's child far outside its level (40 x (end - first) would wrap)
        (0, 0),          # the root pointing at itself
        (2, 1),          # a child range starting before the previous one ended
        (1, 14),         # an interior child landing on the leaves, two levels down
    ]
    for node, value in cases:
        bad = _set_item_offset(data, node, value)
        for call in [lambda: oc.fgb_index_search_step(bad[:io], [-1, -1, 100, 100], len(bad), [(io, bad[io:fo])]),
                     lambda: oc.fgb_to_features(bad, [-1, -1, 100, 100])]:
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == DECODE + f"corrupt packed R-tree index at node {node}"
    # A leaf whose feature position passes 2^64 - 1.
    bad = _set_item_offset(data, 14, 2**64 - fo)
    with pytest.raises(ValueError) as e:
        oc.fgb_index_search_step(bad[:io], [-1, -1, 100, 100], len(bad), [(io, bad[io:fo])])
    assert str(e.value) == DECODE + "corrupt packed R-tree index at node 14"
    # The valid index passes both walks.
    assert len(json.loads(oc.fgb_to_features(data, [-1, -1, 100, 100]))) == 40


# ---- range decoding -------------------------------------------------------------------------

def _decode(data, bbox, body=None):
    lay = oc.fgb_layout(data)
    fo = lay["features_offset"]
    body = data[fo:] if body is None else body
    return json.loads(oc.fgb_decode_range_features(data[:lay["required_prefix_len"]], body, bbox))


ALL_COLUMNS = [("byte", w.BYTE, -3), ("ubyte", w.UBYTE, 250), ("bool", w.BOOL, True),
               ("short", w.SHORT, -300), ("ushort", w.USHORT, 65000), ("int", w.INT, -70000),
               ("uint", w.UINT, 4000000000), ("long", w.LONG, -2**40), ("ulong", w.ULONG, 2**40),
               ("float", w.FLOAT, 0.1), ("double", w.DOUBLE, 2.5), ("string", w.STRING, "Zürich"),
               ("json", w.JSON, '{"a": [1, 2.0]}'), ("datetime", w.DATETIME, "2020-02-29T12:34:56Z"),
               ("binary", w.BINARY, b"\x00\x01")]


def test_every_column_and_geometry_type_against_gdal(tmp_path):
    columns = [(n, t) for n, t, _ in ALL_COLUMNS]
    props = [(i, t, v) for i, (_, t, v) in enumerate(ALL_COLUMNS)]
    ring = [(0, 0), (4, 0), (4, 4), (0, 4), (0, 0)]
    hole = [(1, 1), (2, 1), (2, 2), (1, 1)]
    geoms = [
        w.geometry([(1.5, -2)], gtype=w.POINT),
        w.geometry([(0, 0), (1, 1.25)], gtype=w.LINESTRING),
        w.geometry(ring + hole, ends=[5, 9], gtype=w.POLYGON),
        w.geometry([(0, 0), (-0.0, 3)], gtype=w.MULTIPOINT),
        w.geometry([(0, 0), (1, 1), (2, 2), (3, 3)], ends=[2, 4], gtype=w.MULTILINESTRING),
        w.geometry(gtype=w.MULTIPOLYGON, parts=[w.geometry(ring, ends=[5]), w.geometry(hole)]),
        w.geometry(gtype=w.COLLECTION, parts=[w.geometry([(7, 8)], gtype=w.POINT),
                                              w.geometry([(0, 0), (1, 2)], gtype=w.LINESTRING)]),
    ]
    feats = [w.feature(g, props) for g in geoms]
    data = w.fgb_file(w.header(w.UNKNOWN, columns), feats)
    path = tmp_path / "all.fgb"
    path.write_bytes(data)
    got = json.loads(oc.fgb_to_features(data))
    for ours, theirs in zip(got, ref.gdal_features(str(path)), strict=True):
        ref.same_feature(ours, theirs)
    first = got[0]
    assert list(first) == ["type", "properties", "geometry"]
    assert list(first["properties"]) == [n for n, _, _ in ALL_COLUMNS if n != "binary"]
    assert first["properties"]["float"] == 0.1 and first["properties"]["json"] == {"a": [1, 2.0]}
    text = oc.fgb_to_features(data)
    # Whole coordinates are integers, -0 stays a float; a whole double property stays 2.0-like.
    assert '"coordinates":[1.5,-2]' in text and "[-0.0,3]" in text
    assert '"geometries":[{"type":"Point","coordinates":[7,8]}' in text
    assert _decode(data, [-1e9, -1e9, 1e9, 1e9])["features"] == got


def test_property_edges():
    cols = [("a", w.INT), ("b", w.DOUBLE), ("j", w.JSON), ("f", w.FLOAT), ("a", w.STRING)]
    g = w.geometry([(1, 1)])
    cases = [
        # A repeated column keeps its first place and takes the later value; a repeated name too.
        ([(1, w.DOUBLE, 1.0), (0, w.INT, 1), (1, w.DOUBLE, 2.0), (4, w.STRING, "x")],
         {"b": 2.0, "a": "x"}),
        ([(1, w.DOUBLE, math.nan), (2, w.JSON, "not json"), (3, w.FLOAT, 0.1)],
         {"b": None, "j": "not json", "f": 0.1}),
    ]
    for props, want in cases:
        data = w.fgb_file(w.header(w.POINT, cols), [w.feature(g, props)])
        got = json.loads(oc.fgb_to_features(data))[0]["properties"]
        assert got == want and list(got) == list(want)
    # A tail shorter than a column index ends the walk.
    raw = w.properties([(0, w.INT, 7)]) + b"\x01"
    data = w.fgb_file(w.header(w.POINT, cols), [w.feature(g, raw_properties=raw)])
    assert json.loads(oc.fgb_to_features(data))[0]["properties"] == {"a": 7}
    refusals = [
        (w.properties([(0, w.INT, 7)])[:-1], "property value of column a is cut short"),
        (struct.pack("<H", 9) + bytes(4), "property names unknown column 9"),
        (struct.pack("<HI", 4, 2) + b"\xff\xfe", "property of column a is not UTF-8: "
                                                 "invalid utf-8 sequence of 1 bytes from index 0"),
    ]
    for raw, text in refusals:
        data = w.fgb_file(w.header(w.POINT, cols), [w.feature(g, raw_properties=raw)])
        with pytest.raises(ValueError) as e:
            oc.fgb_to_features(data)
        assert str(e.value) == DECODE + text


def test_range_decode_edges():
    feats = [w.feature(w.geometry([(0, 0), (1, 1)])), w.feature(w.geometry([(5, 5), (6, 6)])),
             w.feature(w.geometry([(1, 1), (2, 2)])),
             w.feature(w.geometry(gtype=w.COLLECTION, parts=[w.geometry([(50, 50)], gtype=w.POINT)])),
             w.feature(w.geometry([]))]
    data = w.fgb_file(w.header(w.UNKNOWN), [feats[0]], index=False)
    lay = oc.fgb_layout(data)
    head = data[:lay["required_prefix_len"]]
    assert oc.fgb_decode_range_features(head, b"", [0, 0, 1, 1]) == \
        b'{"type":"FeatureCollection","features":[]}'
    types = [w.LINESTRING, w.LINESTRING, w.LINESTRING, w.COLLECTION, w.POINT]
    for f, t in zip(feats, types):
        f.fields[0][1].set(6, "u8", t)
    # A count of 0 (unknown): features run to the end of the bytes.
    data = w.fgb_file(w.header(w.UNKNOWN), feats, index=False, count=0)
    # Touching survives, outside is dropped, a collection and a point without position survive.
    got = _decode(data, [2, 2, 3, 3])["features"]
    assert [g["geometry"]["type"] for g in got] == ["LineString", "GeometryCollection", "Point"]
    assert got[2]["geometry"]["coordinates"] == []
    body = data[lay["features_offset"]:]
    # Trailing bytes shorter than a size prefix are ignored; a prefix promising more fails.
    for tail in [b"\x01", b"\x01\x02\x03"]:
        assert _decode(data, [2, 2, 3, 3], body + tail)["features"] == got
    with pytest.raises(ValueError) as e:
        _decode(data, [2, 2, 3, 3], body + struct.pack("<I", 100) + bytes(10))
    assert str(e.value) == DECODE + "failed to fill whole buffer"
    # A longer header changes nothing; a header one byte short of its length is refused.
    lay = oc.fgb_layout(data)
    full = oc.fgb_decode_range_features(data, body, [2, 2, 3, 3])
    assert full == oc.fgb_decode_range_features(data[:lay["required_prefix_len"]], body, [2, 2, 3, 3])
    fake = b"fgb\x03fgb\x00" + struct.pack("<I", 1000) + bytes(999)
    with pytest.raises(ValueError) as e:
        oc.fgb_decode_range_features(fake, b"", [0, 0, 1, 1])
    assert str(e.value) == DECODE + "header is truncated: 1012 bytes needed, 1011 given"


def test_geometry_refusals():
    nan_line = w.feature(w.geometry([(0, 0), (math.nan, 1)]))
    inf_line = w.feature(w.geometry([(0, 0), (-math.inf, 1)]))
    cases = [
        (w.feature(None, [(0, w.INT, 1)]), DECODE + "geometry format"),
        (w.feature(w.geometry([(0, 0), (1, 1)], ends=[3])), DECODE + "geometry ends run outside its coordinates"),
        (w.feature(w.geometry([(0, 0)], gtype=w.POINT).set(6, "u8", 8)), None),
    ]
    head = w.header(w.LINESTRING, [("n", w.INT)])
    for feat, text in [(nan_line, "decoded JSON invalid: expected value at line 1 column 1"),
                       (inf_line, "decoded JSON invalid: invalid number at line 1 column 2")]:
        data = w.fgb_file(head, [w.feature(w.geometry([(9, 9)])), feat], index=False)
        with pytest.raises(ValueError) as e:
            oc.fgb_to_features(data)
        assert str(e.value) == text
        # Phase 3 decodes a bad neighbour whole before the box filter could drop it.
        with pytest.raises(ValueError):
            _decode(data, [9, 9, 9, 9])
    data = w.fgb_file(w.header(w.POLYGON), [cases[1][0]], index=False)
    with pytest.raises(ValueError) as e:
        oc.fgb_to_features(data)
    assert str(e.value) == cases[1][1]
    data = w.fgb_file(head, [cases[0][0]], index=False)
    with pytest.raises(ValueError) as e:
        oc.fgb_to_features(data)
    assert str(e.value) == cases[0][1]
    data = w.fgb_file(w.header(w.UNKNOWN), [cases[2][0]], index=False)
    with pytest.raises(ValueError) as e:
        oc.fgb_to_features(data)
    assert str(e.value) == DECODE + "unsupported geometry type 8"


def test_node_size_one_is_refused_by_the_decoders():
    data = w.fgb_file(w.header(w.POINT), [w.feature(w.geometry([(1, 2)]))], index=False)
    patched = w.MAGIC + w.size_prefixed(w.header(w.POINT, features_count=1, index_node_size=1))
    data = patched + data[oc.fgb_layout(data)["features_offset"]:]
    assert oc.fgb_layout(data)["index_len"] == 0
    for call in [lambda: oc.fgb_to_features(data), lambda: oc.fgb_to_features(data, [0, 0, 5, 5]),
                 lambda: _decode(data, [0, 0, 5, 5])]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == DECODE + "index node size 1 cannot hold a packed R-tree"


# ---- whole-file decoding --------------------------------------------------------------------

@pytest.mark.parametrize("path", REAL, ids=os.path.basename)
def test_whole_file_equals_gdal(path):
    data = read(path)
    if os.path.basename(path) == "countries_nogeo.fgb":
        with pytest.raises(ValueError) as e:
            oc.fgb_to_features(data)
        assert str(e.value) == DECODE + "geometry format"
        return
    text = oc.fgb_to_features(data)
    assert isinstance(text, str)
    got = json.loads(text)
    gdal = ref.gdal_features(path)
    assert len(got) == len(gdal)
    for ours, theirs in zip(got, gdal):
        ref.same_feature(ours, theirs)


def test_whole_file_box_selects_through_the_index():
    path = next(p for p in REAL if os.path.basename(p) == "countries.fgb")
    data = read(path)
    everything = json.loads(oc.fgb_to_features(data))
    box = [-10.0, 35.0, 30.0, 60.0]
    got = json.loads(oc.fgb_to_features(data, box))
    # The index boxes decide: every feature whose envelope meets the box, in file order.
    assert got == [f for f in everything if ref.meets(f["geometry"], box)]
    assert oc.fgb_to_features(data, [500, 500, 600, 600]) == "[]"


def test_whole_file_edges():
    feats = [w.feature(w.geometry([(i, i)])) for i in range(3)]
    noindex = w.fgb_file(w.header(w.POINT), feats, index=False)
    assert len(json.loads(oc.fgb_to_features(noindex))) == 3
    empty = w.fgb_file(w.header(w.POINT), [])
    assert oc.fgb_to_features(empty) == "[]"
    for data in [noindex, empty]:
        with pytest.raises(ValueError) as e:
            oc.fgb_to_features(data, [0, 0, 1, 1])
        assert str(e.value) == DECODE + "Index missing"
    indexed = w.fgb_file(w.header(w.POINT), feats)
    # Touching an index box selects it.
    assert [f["geometry"]["coordinates"] for f in json.loads(oc.fgb_to_features(indexed, [2, 2, 3, 3]))] == [[2, 2]]
    head_len = oc.fgb_layout(indexed)["required_prefix_len"]
    cases = [(b"fgb", "failed to fill whole buffer"),
             (b"xyz\x03fgb\x00" + bytes(8), "Missing magic bytes. Is this an fgb file?"),
             (indexed[:10], "failed to fill whole buffer"),
             (w.MAGIC + struct.pack("<I", 7), "Illegal header size: 7"),
             (w.MAGIC + struct.pack("<I", 10 * 1024 * 1024 + 1), "Illegal header size: 10485761"),
             (indexed[:head_len - 1], "failed to fill whole buffer"),
             (indexed[:-1], "failed to fill whole buffer")]
    for data, text in cases:
        with pytest.raises(ValueError) as e:
            oc.fgb_to_features(data)
        assert str(e.value) == DECODE + text
    with pytest.raises(ValueError, match="length 4"):  # the boundary's conversion
        oc.fgb_to_features(indexed, [0, 0, 1])
