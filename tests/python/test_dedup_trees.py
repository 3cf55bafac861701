"""dedup_trees: preferred sources first, a tree kept unless a kept tree lies within the radius.
Oracles: the plain rule over every pair (trees_reference.dedup_keep) and scipy's cKDTree
neighbourhoods walked in the same order."""

import json
import math
import random

import pytest

import ombrival_core as oc

import trees_reference as ref
from real_data import read_data

POINTS = ("osm", "points.fgb")

LAT0 = 43.73
M_PER_DEG_LAT = 6371000.0 * math.pi / 180


def tree(east_m=0.0, north_m=0.0, source="osm", ident=None):
    lon = 7.42 + east_m / (M_PER_DEG_LAT * math.cos(math.radians(LAT0)))
    lat = LAT0 + north_m / M_PER_DEG_LAT
    f = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [lon, lat]},
         "properties": {"source": source}}
    if ident is not None:
        f["id"] = ident
    return f


def dedup(features, radius, preferred=(), same=None):
    return json.loads(oc.dedup_trees(json.dumps(features), radius, list(preferred), same))


def ids(features):
    return [f.get("id") for f in features]


def test_empty_array():
    assert oc.dedup_trees("[]", 2.0, []) == "[]"
    assert oc.dedup_trees(b" [ ] ", 2.0, ["x"], False) == "[]"


def test_row_of_three():
    row = [tree(0, 0, ident=1), tree(1.5, 0, ident=2), tree(3.0, 0, ident=3)]
    assert ids(dedup(row, 2.0)) == [1, 3]
    assert ids(dedup(row, 2.0, same=True)) == [1, 3]
    assert ids(dedup(row, 2.0, same=False)) == [1, 2, 3]


def test_preferred_city_tree_wins_and_order_is_kept():
    pair = [tree(0, 0, "osm", "o"), tree(1.0, 0, "city", "c")]
    for same in (None, True, False):
        assert ids(dedup(pair, 2.0, ["city"], same)) == ["c"]
    two_osm = [tree(0, 0, ident=1), tree(0, 1.0, ident=2)]
    assert ids(dedup(two_osm, 2.0)) == [1]
    assert ids(dedup(two_osm, 2.0, same=False)) == [1, 2]


def test_exactly_the_radius_apart_in_the_local_frame():
    # Coordinates chosen so that the projected distance is exactly 2.0: the second is dropped.
    first = {"geometry": {"coordinates": [0.0, 0.0]}, "id": 1}
    dlat = 2.0 / 6371000.0 / 0.017453292519943295
    second = {"geometry": {"coordinates": [0.0, dlat]}, "id": 2}
    y = (dlat * 0.017453292519943295 - 0.0) * 6371000.0
    radius = y  # the radius the frame measures between them
    assert ids(dedup([first, second], radius)) == [1]
    assert ids(dedup([first, second], math.nextafter(radius, 0))) == [1, 2]


def test_radius_zero_and_negative():
    same_spot = [tree(5, 5, ident=1), tree(5, 5, ident=2), tree(5.000001, 5, ident=3)]
    assert ids(dedup(same_spot, 0.0)) == [1, 3]
    assert ids(dedup(same_spot, -0.0)) == [1, 3]
    row = [tree(0, 0, ident=1), tree(1.5, 0, ident=2), tree(3.0, 0, ident=3)]
    assert ids(dedup(row, -2.0)) == ids(dedup(row, 2.0)) == [1, 3]
    assert ids(dedup(row, float("nan"))) == [1, 2, 3]
    assert ids(dedup(row, float("inf"))) == [1]


def test_source_five_is_never_preferred():
    pair = [tree(0, 0, "osm", "o"), tree(1, 0, 5, "n")]
    assert ids(dedup(pair, 2.0, ["5"])) == ["o"]


@pytest.mark.parametrize("geometry", [None, {}, {"coordinates": []}, {"coordinates": [1.0]},
                                      {"coordinates": "7,43"}, {"coordinates": [7.42, "43"]},
                                      {"coordinates": [True, 43.7]}, [7.42, 43.73]])
def test_unpositioned_trees_are_kept_and_suppress_nothing(geometry):
    odd = {"id": "odd", "geometry": geometry} if geometry is not None else {"id": "odd"}
    features = [odd, tree(0, 0, ident=1), odd, 5, tree(0.5, 0, ident=2)]
    assert ids(x if isinstance(x, dict) else {"id": x} for x in dedup(features, 2.0)) == [
        "odd", 1, "odd", 5]


def test_kept_features_are_rewritten_compactly():
    text = '[ {"id": 1, "geometry": {"coordinates": [7.50, 43.70]}, "x": 1.50E1} ]'
    assert oc.dedup_trees(text, 1.0, []) == '[{"id":1,"geometry":{"coordinates":[7.5,43.7]},"x":15.0}]'


def test_copied_and_rewritten_features_side_by_side():
    # Features already in the writer's form leave as their source bytes, the others rewritten;
    # both kinds mixed in one array, each one kept, give the writer's text of every one.
    canonical = ['{"id":"a","geometry":{"type":"Point","coordinates":[2.3012345678901234,48.81234567890123]},'
                 '"properties":{"source":"paris","species":"Platanus x hispanica","h":12.0,"n":-3}}',
                 '{"id":"é","geometry":{"coordinates":[0.00001,-7.5]},"properties":null}']
    rewritten = [('{"id":"b", "geometry":{"coordinates":[10.0,10.0]}}',
                  '{"id":"b","geometry":{"coordinates":[10.0,10.0]}}'),
                 ('{"id":"c","geometry":{"coordinates":[20.50,20.0]}}',
                  '{"id":"c","geometry":{"coordinates":[20.5,20.0]}}'),
                 ('{"id":"\\u0064","geometry":{"coordinates":[30.0,1E1]}}',
                  '{"id":"d","geometry":{"coordinates":[30.0,10.0]}}'),
                 ('{"id":"e","id":"f","geometry":{"coordinates":[40.0,0.000001]}}',
                  '{"id":"f","geometry":{"coordinates":[40.0,1e-6]}}')]
    text = "[" + ",".join([canonical[0], rewritten[0][0], rewritten[1][0], canonical[1],
                           rewritten[2][0], rewritten[3][0]]) + "]"
    want = "[" + ",".join([canonical[0], rewritten[0][1], rewritten[1][1], canonical[1],
                           rewritten[2][1], rewritten[3][1]]) + "]"
    assert oc.dedup_trees(text, 1.0, []) == want
    assert oc.dedup_trees(text.encode(), 1.0, ["paris"], False) == want


def test_refusals():
    with pytest.raises(ValueError, match="expected a sequence at line 1 column"):
        oc.dedup_trees('{"type": "FeatureCollection", "features": []}', 2.0, [])
    with pytest.raises(ValueError, match=" at line 1 column "):
        oc.dedup_trees("[", 2.0, [])
    with pytest.raises(TypeError, match="radius_m"):
        oc.dedup_trees(5, "2", "x", 3)
    with pytest.raises(TypeError, match="preferred_sources"):
        oc.dedup_trees(5, 2.0, "city", 3)
    with pytest.raises(TypeError, match="preferred_sources"):
        oc.dedup_trees("[]", 2.0, [1])
    with pytest.raises(TypeError, match="same_source_dedup"):
        oc.dedup_trees(5, 2.0, ("city",), 1)
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.dedup_trees(5, 2.0, ("city",), False)
    assert oc.dedup_trees("[]", 2, ("city",)) == "[]"


def test_random_against_the_plain_rule():
    rnd = random.Random(57)
    for trial in range(60):
        n = rnd.randint(1, 120)
        feats = [tree(rnd.uniform(-20, 20), rnd.uniform(-20, 20), rnd.choice(["osm", "city", "park"]),
                      i) for i in range(n)]
        radius = rnd.choice([0.0, 0.5, 2.5, 7.0, -3.0])
        preferred = rnd.sample(["city", "park", "x"], rnd.randint(0, 2))
        positions = ref.project_all(feats)
        flags = [ref.is_preferred(f, preferred) for f in feats]
        for same in (None, False):
            keep = ref.dedup_keep(positions, flags, radius, same is None)
            assert ids(dedup(feats, radius, preferred, same)) == [
                f["id"] for f, k in zip(feats, keep) if k], (trial, radius, same)


def ckdtree_keep(features, radius, preferred, any_kept):
    from scipy.spatial import cKDTree
    positions = ref.project_all(features)
    flags = [ref.is_preferred(f, preferred) for f in features]
    placed = [i for i, p in enumerate(positions) if p is not None]
    kd = cKDTree([positions[i] for i in placed])
    # A little wider than the radius: the rule (dx² + dy² <= r²) decides, the tree only finds.
    near = kd.query_ball_point([positions[i] for i in placed], abs(radius) * (1 + 1e-9) + 1e-12)
    listing = {placed[k]: [placed[j] for j in js] for k, js in enumerate(near)}
    return ref.dedup_keep(positions, flags, radius, any_kept, neighbours=lambda i: listing[i])


def test_seventy_thousand_trees_of_two_sources_against_ckdtree():
    pytest.importorskip("scipy")
    rnd = random.Random(7)
    feats = []
    for i in range(35000):
        e, n = rnd.uniform(0, 3000), rnd.uniform(0, 3000)
        feats.append(tree(e, n, "city", i))
        if i % 2 == 0:
            feats.append(tree(e + rnd.gauss(0, 1.5), n + rnd.gauss(0, 1.5), "osm", -i - 1))
        else:
            feats.append(tree(rnd.uniform(0, 3000), rnd.uniform(0, 3000), "osm", -i - 1))
    rnd.shuffle(feats)
    for same in (None, False):
        keep = ckdtree_keep(feats, 2.5, ["city"], same is None)
        got = ids(dedup(feats, 2.5, ["city"], same))
        assert got == [f["id"] for f, k in zip(feats, keep) if k]
        assert 35000 < len(got) < 70000


def test_monaco_trees_and_a_shifted_city_copy():
    points = json.loads(oc.fgb_to_features(read_data(*POINTS)))
    trees = [f for f in points
             if ref.hstore_tags(f["properties"].get("other_tags") or "").get("natural") == "tree"]
    osm = json.loads(oc.trees_normalize(json.dumps({"features": trees}), "osm"))["features"]
    shifted = [{"geometry": {"type": "Point", "coordinates": [
        f["geometry"]["coordinates"][0] + 4e-6, f["geometry"]["coordinates"][1] - 3e-6]},
        "properties": {"source_id": f["properties"]["osm_id"], "height": "9"}} for f in trees]
    copy = json.loads(oc.trees_normalize(json.dumps({"features": shifted}), "monaco", "mc"))["features"]
    union = osm + copy
    for same in (None, False):
        for radius in (1.0, 2.5):
            got = dedup(union, radius, ["monaco"], same)
            keep = ckdtree_keep(union, radius, ["monaco"], same is None)
            assert got == [f for f, k in zip(union, keep) if k]
            if same is False:
                # Every copy is kept, and every OSM tree has its own copy 0.46 m away.
                assert got == copy


@pytest.mark.parametrize("radius", [0.0, -0.0, 1e-170, 2.0, 1e160, -1e160, math.inf, math.nan])
def test_mend_corners_through_the_host(radius):
    # Longitudes past 1e306 project to infinite x; tiny offsets sit next to the first tree.
    coords = [[0.0, 0.0], [1.7e308, 0.0], [1.7e308, 0.0], [-1.7e308, 1.0], [5e-324, 0.0],
              [0.0, -0.0], [0.0, 1e-300], [3.0, 4.0], [3.0, 4.0], [1.7e308, 2.0]]
    feats = [{"id": i, "geometry": {"coordinates": c}, "properties": {"source": "c" if i % 3 else "o"}}
             for i, c in enumerate(coords)]
    positions = ref.project_all(feats)
    for preferred in ([], ["c"]):
        flags = [ref.is_preferred(f, preferred) for f in feats]
        for same in (None, False):
            keep = ref.dedup_keep(positions, flags, radius, same is None)
            assert ids(dedup(feats, radius, preferred, same)) == [i for i, k in enumerate(keep) if k]
