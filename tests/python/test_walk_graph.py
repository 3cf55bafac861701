"""The walk graph: the small cases of its rules, the refusal order and texts, and the real Overture
sample against a plain-Python reading of the rules, networkx and shapely."""

import json
import math

import pytest

import ombrival_core as oc
import walk_reference as ref
from real_data import read_data


def point(ident, lon, lat, **extra):
    f = {"type": "Feature", "id": ident, "geometry": {"type": "Point", "coordinates": [lon, lat]}}
    f.update(extra)
    return f


def segment(refs, coords=((0, 0), (0, 0.001), (0, 0.002)), cls="footway", **props):
    p = {"class": cls, "connectors": refs}
    p.update(props)
    return {"type": "Feature", "properties": p,
            "geometry": {"type": "LineString", "coordinates": [list(c) for c in coords]}}


def fc(features):
    return {"type": "FeatureCollection", "features": features}


CONNECTORS = [point("A", 0, 0), point("B", 0, 0.002), point("C", 0, 0.001)]


def build(segments, connectors=CONNECTORS, lon=0.0, lat=0.0, speed=5.0, check=True):
    seg, con = fc(segments), fc(connectors)
    got = json.loads(oc.walk_graph_build(json.dumps(seg), json.dumps(con).encode(), lon, lat, speed))
    if check:
        assert got == ref.walk_graph(seg, con, lon, lat, speed)
    return got


def pairs(graph):
    return [(e["from"], e["to"]) for e in graph["edges"]]


def at(ident, value):
    return {"connector_id": ident, "at": value}


def test_three_positions_one_edge():
    g = build([segment([at("A", 0), at("B", 1)])])
    (e,) = g["edges"]
    assert (e["from"], e["to"]) == ("A", "B")
    assert len(e["coordinates"]) == 3
    assert e["length"] == pytest.approx(0.002 * math.pi / 180 * 6371000, rel=1e-12)
    assert round(e["length"], 2) == 222.39
    assert e["travel_time"] == pytest.approx(e["length"] / (5000 / 3600), rel=1e-15)
    assert list(g["nodes"]) == ["A", "B"]
    assert g["metadata"] == {"raw_segments": 1, "raw_connectors": 3, "reachable_connectors": 3,
                             "edges": 1, "distinct_pairs": 1, "nodes": 2,
                             "walk_speed_kph": 5.0, "origin": [0.0, 0.0]}


@pytest.mark.parametrize(
    "refs, expected",
    [
        ([at("A", 0), at("C", 0.5), at("B", 1)], [("A", "C"), ("C", "B")]),  # the 0.5 cut
        ([at("B", 1), at("A", 0)], [("A", "B")]),
        ([at("A", 0), at("X", 0.5), at("B", 1)], []),  # X is no connector: both pairs broken
        ([at("A", 0.3), at("B", 0.3000000001)], []),
        ([at("A", 0.2), at("B", 0.2)], []),  # equal fractions
        ([at("A", 0), at("B", 1), at("C", 1)], [("A", "B")]),
        ([at("A", 0), at("A", 1)], [("A", "A")]),  # a loop onto itself
        ([at("A", 0.5), at("B", 1.5)], [("A", "B")]),  # past the end: clamped
        ([at("A", 1.0), at("B", 2.0)], []),  # both at or past the end: a single point
        ([at("A", -0.5), at("B", 0.25)], [("A", "B")]),  # negative counts from the end
        ([at("A", -1), at("B", -2)], []),
        ([at("A", -0.5), at("B", 0.5)], []),  # wraps onto itself: a single point
        ([{"connector_id": "A", "at": "  0.5 "}, at("B", 1)], [("A", "B")]),
        ([{"connector_id": "A", "at": "half"}, at("C", 0.5), at("B", 1)], [("C", "B")]),
        ([{"connector_id": "B", "at": True}, {"connector_id": "A"}], [("A", "B")]),
        ([{"connector_id": "A", "at": None}, at("C", 0.5), at("B", 1)], [("C", "B")]),
        ([{"connector_id": "", "connectorId": "A", "at": 0}, at("B", 1)], [("A", "B")]),
        ([{"connector_id": 0, "connectorId": "A", "at": 0}, at("B", 1)], [("A", "B")]),
        ([{"connector_id": None, "at": 0}, at("C", 0.5), at("B", 1)], [("C", "B")]),
        ([["A", 0.25], ["B", "1e0"], "junk", ["C"], 7], [("A", "B")]),
        ([{"connectorId": "A", "at": 0}, {"connector_id": "B", "connectorId": "C", "at": 1}],
         [("A", "B")]),
    ],
)
def test_references(refs, expected):
    assert pairs(build([segment(refs)])) == expected


def test_negative_fraction_piece_and_cut_positions():
    g = build([segment([at("A", -0.75), at("B", 0.75)])])
    (e,) = g["edges"]
    ys = [c[1] for c in e["coordinates"]]
    assert ys == pytest.approx([55.597463322279375, 111.19492664455875, 166.79238996683813])
    g = build([segment([at("A", 0), at("C", 0.5), at("B", 1)])])
    assert g["edges"][0]["coordinates"][-1] == g["edges"][1]["coordinates"][0]


def test_identifier_texts():
    cons = [point("12", 0, 0), point("['a', 'b']", 0, 0.002), point("{'k': \"it's\"}", 0, 0.001),
            point("True", 0.001, 0), point("1.5", 0.001, 0.001), point("[None, 'x\\ty', 3]", 0, 0)]
    refs = [[12, 0], [{"k": "it's"}, 0.5], [["a", "b"], 1]]
    assert pairs(build([segment(refs)], cons)) == [("12", "{'k': \"it's\"}"),
                                                   ("{'k': \"it's\"}", "['a', 'b']")]
    refs = [[True, 0], [1.5, 0.5], [[None, "x\ty", 3], 1]]
    assert pairs(build([segment(refs)], cons)) == [("True", "1.5"), ("1.5", "[None, 'x\\ty', 3]")]


def test_connector_rules():
    segs = [segment([at("A", 0), at("B", 1)])]
    cases = [
        # top-level id null: skipped although the properties carry one
        ([point(None, 0, 0, properties={"id": "A"}), point("B", 0, 0.002)], []),
        # no top-level id: the properties' id is used
        ([{"type": "Feature", "properties": {"id": "A"},
           "geometry": {"type": "Point", "coordinates": [0, 0]}}, point("B", 0, 0.002)],
         [("A", "B")]),
        ([{"id": "A", "geometry": {"type": "point", "coordinates": [0, 0]}}, point("B", 0, 0.002)],
         []),
        ([point("A", 0, 0), point(12, 0, 0.002)], []),
        ([point("A", 0, 0), {"id": "B", "geometry": {"type": "Point", "coordinates": [0]}}], []),
        ([point("A", 0, 0), point("", 0, 0.002)], []),
    ]
    for cons, expected in cases:
        assert pairs(build(segs, cons)) == expected
    # The last position of a repeated id wins.
    g = build(segs, [point("A", 0, 0), point("B", 0, 0.002), point("A", 0.001, 0.001)])
    assert g["nodes"]["A"]["x"] > 100 and g["metadata"]["reachable_connectors"] == 2


def test_segment_rules_classes_and_surfaces():
    refs = [at("A", 0), at("B", 1)]
    for cls in ["motorway", "Footway", "unknown", 5]:
        assert build([segment(refs, cls=cls)])["edges"] == []
    multi = segment(refs)
    multi["geometry"]["type"] = "MultiLineString"
    short = segment(refs, coords=((0, 0), ("x", 1), (0, 0.002, 7)))
    assert build([multi])["edges"] == []
    assert build([short])["edges"][0]["length"] == pytest.approx(222.389853, rel=1e-8)
    one = segment(refs, coords=((0, 0), [1]))
    assert build([one, 5, {"properties": 3}])["edges"] == []
    for surface, expected in [("gravel", "gravel"), ({"value": "asphalt"}, "asphalt"),
                              ([{"value": "paved"}], ""), ({"value": 3}, ""), (None, "")]:
        (e,) = build([segment(refs, road_surface=surface)])["edges"]
        assert e["surface"] == expected
    for cls in sorted(ref.WALKABLE):
        assert build([segment(refs, cls=cls)])["edges"][0]["road_class"] == cls


def test_parallel_edges_and_speed():
    refs = [at("A", 0), at("B", 1)]
    other = segment(refs, coords=((0, 0), (0.0005, 0.001), (0, 0.002)))
    back = segment([at("B", 0), at("A", 1)], coords=((0, 0.002), (0, 0)))
    g = build([segment(refs), other, back])
    assert pairs(g) == [("A", "B"), ("A", "B"), ("B", "A")]
    assert g["metadata"]["edges"] == 3 and g["metadata"]["distinct_pairs"] == 1
    g = build([segment(refs)], speed=0)
    assert g["edges"][0]["travel_time"] == 0.0 and g["metadata"]["walk_speed_kph"] == 0.0
    g = build([segment(refs)], speed=-3)
    assert g["edges"][0]["travel_time"] == 0.0


def test_nan_at_sorts_last_in_input_order():
    refs = [{"connector_id": "B", "at": "nan"}, at("A", 0.5), {"connector_id": "C", "at": "NaN"},
            at("C", 0)]
    g = build([segment(refs)], check=False)
    # C(0), A(0.5), then the NaN references in input order: B, C.
    assert pairs(g) == [("C", "A"), ("A", "B")]
    assert g == ref.walk_graph(fc([segment(refs)]), fc(CONNECTORS), 0.0, 0.0, 5.0)


def test_empty_inputs_and_refusals():
    for seg, con in [("{}", "{}"), ('{"features": null}', '{"features": []}')]:
        g = json.loads(oc.walk_graph_build(seg, con, 2, 48.5, 4))
        assert g == {"nodes": {}, "edges": [], "metadata": {
            "raw_segments": 0, "raw_connectors": 0, "reachable_connectors": 0, "edges": 0,
            "distinct_pairs": 0, "nodes": 0, "walk_speed_kph": 4.0, "origin": [2.0, 48.5]}}
    nan, inf = math.nan, math.inf
    cases = [
        (("{", "[", nan, 0, inf), "EOF while parsing an object at line 1 column 1"),
        (("{}", "[", nan, 0, inf), "EOF while parsing a list at line 1 column 1"),
        (("[]", "[]", nan, 48, inf), "walk graph origin must be a finite lon/lat pair, got (NaN, 48)"),
        (("[]", "[]", 2.5, -inf, inf), "walk graph origin must be a finite lon/lat pair, got (2.5, -inf)"),
        (("[]", "[]", 0, 0, inf), "walk speed must be a finite km/h value, got inf"),
        (("[]", "[]", 0, 0, nan), "walk speed must be a finite km/h value, got NaN"),
        (("[]", "[]", 0, 0, 5),
         "segment input must be a FeatureCollection object with a `features` array"),
        (('{"features": {}}', "{}", 0, 0, 5),
         "segment input must be a FeatureCollection object with a `features` array"),
        (("{}", '{"features": 1}', 0, 0, 5),
         "connector input must be a FeatureCollection object with a `features` array"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as e:
            oc.walk_graph_build(*args)
        assert str(e.value) == message
    with pytest.raises(TypeError):
        oc.walk_graph_build(5, "{}", 0, 0, 5)
    with pytest.raises(TypeError, match="walk_speed_kph"):
        oc.walk_graph_build(5, "{}", 0, 0, "5")  # numbers converted before the documents


# ---- real data -------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def overture():
    return read_data("mapdata", "segments.geojson"), read_data("mapdata", "connectors.geojson")


def test_overture_sample(overture):
    seg_bytes, con_bytes = overture
    seg, con = json.loads(seg_bytes), json.loads(con_bytes)
    lon0, lat0 = -122.19, 47.613
    got = json.loads(oc.walk_graph_build(seg_bytes, con_bytes, lon0, lat0, 4.8))
    assert got == ref.walk_graph(seg, con, lon0, lat0, 4.8)
    md = got["metadata"]
    assert (md["raw_segments"], md["raw_connectors"]) == (400, 664)
    assert md["edges"] > 300
    # Segments with interior connectors are cut into several edges.
    cut = [f for f in seg["features"] if len(f["properties"]["connectors"]) > 2]
    assert cut

    nx = pytest.importorskip("networkx")
    graph = nx.Graph()
    graph.add_edges_from(pairs(got))
    assert graph.number_of_edges() == md["distinct_pairs"]
    assert graph.number_of_nodes() == md["nodes"] == len(got["nodes"])

    shapely = pytest.importorskip("shapely")
    np = pytest.importorskip("numpy")
    k = 0.017453292519943295
    c = math.cos(lat0 * k)
    connectors = json.dumps(con)
    checked = 0
    for f in seg["features"]:
        props = f["properties"]
        refs = sorted(r["at"] for r in props["connectors"])
        if props["class"] not in ref.WALKABLE or refs[0] != 0 or refs[-1] != 1:
            continue
        one = json.loads(oc.walk_graph_build(json.dumps(fc([f])), connectors, lon0, lat0, 4.8))
        if len(one["edges"]) != len(refs) - 1:
            continue  # a connector not in the sample breaks the chain
        xy = np.array(f["geometry"]["coordinates"], dtype=float)
        projected = np.column_stack([((xy[:, 0] * k - lon0 * k) * 6371000) * c,
                                     (xy[:, 1] * k - lat0 * k) * 6371000])
        whole = shapely.LineString(projected).length
        assert math.fsum(e["length"] for e in one["edges"]) == pytest.approx(whole, rel=1e-9)
        checked += 1
    assert checked > 100
