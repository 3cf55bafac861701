"""Vegetation and ground-material layers as the host sees them: seating, assignment to tiles,
the tile-layer merge, both dedups, the material precedence and the ground layer key check.
Membership is checked against a plain Python transcription of the projection and box tests."""

import json
import math
import random

import numpy as np
import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0
CONFIG = json.dumps({"inference_size_m": 512.0, "inference_size_cells": 512,
                     "context_size_m": 768.0, "step_m": 512.0, "step_cells": 512,
                     "cell_size_m": 1.0})
AREA = json.dumps({"type": "Polygon",
                   "coordinates": [[[0, 0], [0.05, 0], [0.05, 0.05], [0, 0.05], [0, 0]]]})


def tiles(*cells):
    return json.dumps([{"row": r, "col": c, "tileId": f"t{r}{c}"} for r, c in cells])


GRID = tiles(*[(r, c) for r in range(3) for c in range(3)])


def lon_for_x(x):
    """A longitude whose projection (origin at 0, 0) is exactly x when one exists nearby."""
    lon = x / (K * R)
    for _ in range(64):
        got = (lon * K - 0 * K) * R * math.cos(0 * K)
        if got == x:
            return lon
        lon = math.nextafter(lon, math.inf if got < x else -math.inf)
    raise AssertionError("no exact longitude")


def lonlat(x, y):
    return [x / (K * R), y / (K * R)]


def point(lon, lat, **extra):
    return {"geometry": {"type": "Point", "coordinates": [lon, lat]}, **extra}


def veg(features, tile_list=GRID, polygon=AREA):
    return json.loads(oc.assign_vegetation_to_tiles(json.dumps(features), tile_list, polygon,
                                                    CONFIG))


def ground(layers, tile_list=GRID, polygon=AREA):
    return json.loads(oc.assign_ground_materials_to_tiles(json.dumps(layers), tile_list, polygon,
                                                          CONFIG))


def receivers(result):
    return {tid for tid, content in result.items() if content}


# ------------------------------------------------------------------ seating (through dedup keys)

def seat_key_of(geometry):
    out = json.loads(oc.dedup_vegetation_features(json.dumps([{"features": [
        {"geometry": geometry}]}])))
    return next(iter(out), None)


@pytest.mark.parametrize("geometry, key", [
    ({"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}, "1,1"),
    ({"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2]]]}, "1,1"),
    ({"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [0, 3], [0, 0]]]}, "1.333333,1"),
    ({"type": "Polygon", "coordinates": [[[0, 0], [1, 1], [2, 2]]]}, "1,1"),
    ({"type": "Polygon", "coordinates": [[[5, 6]]]}, "5,6"),
    ({"type": "Polygon", "coordinates": [[[0, 0], "x", 7, [2, 0], [2, 2], [0, 2]]]}, "1,1"),
    ({"type": "MultiPolygon", "coordinates": [[], [[[0, 0], [2, 0], [2, 2], [0, 2]]]]}, "1,1"),
    ({"coordinates": [13.4, 52.5, 30]}, "13.4,52.5"),
    ({"type": "Point", "coordinates": [13.4]}, None),
    ({"type": "GeometryCollection"}, None),
    ({"type": "LineString", "coordinates": []}, None),
])
def test_seat_points(geometry, key):
    assert seat_key_of(geometry) == key


TRIANGLE_CENTROID = (4 / 3, 1.0)


def test_seat_of_triangle_is_exact_before_projection():
    # Without rounding: the vegetation assignment seats the triangle at (4/3, 1) degrees; a tile
    # list built around the projected point receives it.
    x = (TRIANGLE_CENTROID[0] * K) * R
    y = (TRIANGLE_CENTROID[1] * K) * R
    col, row = int(x // 512), int(y // 512)
    feature = {"geometry": {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [0, 3], [0, 0]]]}}
    result = veg({"tri": feature}, tiles((row, col)))
    assert result == {f"t{row}{col}": {"tri": feature}}


# ------------------------------------------------------------------ vegetation refusals

REFUSALS = [
    ({"type": "LineString", "coordinates": [[0, 0], [1, 1]]},
     'Vegetation feature "k\\"1" has geometry type "LineString", so it cannot be placed on a tile. '
     "Supported: Point (used as-is), Polygon and MultiPolygon (seated at the outer ring's "
     "centroid)."),
    ({"coordinates": [13.4]},
     'Vegetation feature "k\\"1" has no \'type\' field and coordinates that are not a [lon, lat] '
     "pair, so it cannot be placed on a tile. Supported: Point (used as-is), Polygon and "
     "MultiPolygon (seated at the outer ring's centroid)."),
    ({"type": "Polygon", "coordinates": [5]},
     'Vegetation feature "k\\"1" has a Polygon outer ring with no numeric [lon, lat] vertices, so '
     "it cannot be placed on a tile. Fix the ring's coordinates or drop the feature."),
    ({"type": "MultiPolygon", "coordinates": [[[["a"]]]]},
     'Vegetation feature "k\\"1" is a MultiPolygon whose rings carry no numeric [lon, lat] '
     "vertices, so it cannot be placed on a tile. Fix the coordinates or drop the feature."),
    ({"type": "MultiPolygon", "coordinates": [[], [], []]},
     'Vegetation feature "k\\"1" is a MultiPolygon whose parts carry no rings (3 empty part(s)), '
     "so it cannot be placed on a tile. Drop the feature, or supply at least one part with an "
     "outer ring."),
]


@pytest.mark.parametrize("geometry, message", REFUSALS)
def test_vegetation_refusals(geometry, message):
    with pytest.raises(ValueError) as e:
        veg({'k"1': {"geometry": geometry}})
    assert str(e.value) == message


def test_refusal_of_fifth_feature_returns_nothing():
    features = {f"p{i}": point(*lonlat(100 + i, 100)) for i in range(4)}
    features["bad"] = {"geometry": {"type": "LineString", "coordinates": [[0, 0]]}}
    with pytest.raises(ValueError, match='"bad" has geometry type'):
        veg(features)


@pytest.mark.parametrize("polygon", [
    '{"type":"Polygon"}',
    '{"type":"Polygon","coordinates":[[]]}',
    '{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]}',
])
def test_unusable_polygon_assigns_nothing_and_refuses_nothing(polygon):
    features = {"a": point(*lonlat(100, 100)),
                "b": {"geometry": {"type": "LineString", "coordinates": [[0, 0]]}}}
    empty = {f"t{r}{c}": {} for r in range(3) for c in range(3)}
    assert veg(features, polygon=polygon) == empty
    assert ground({"water": {"features": [features["a"]]}}, polygon=polygon) == empty


def test_empty_inputs():
    assert veg({}, "[]") == {}
    assert veg({}) == {f"t{r}{c}": {} for r in range(3) for c in range(3)}
    assert ground({}, "[]") == {}
    assert ground({}) == {f"t{r}{c}": {} for r in range(3) for c in range(3)}


# ------------------------------------------------------------------ reach, corners, edges

# Tile (1, 1)'s core is [512, 1024] on both axes; its context box reaches 128 m further.
REACH = [
    ("core-centre", (768, 768), {"t11"}),
    ("near-east-edge", (1000, 768), {"t11", "t12"}),
    ("near-ne-corner", (1000, 1000), {"t11", "t12", "t21", "t22"}),
    ("beyond-reach", (880, 768), {"t11"}),
]


@pytest.mark.parametrize("name, xy, expected", REACH, ids=[r[0] for r in REACH])
def test_reach_of_a_tree_and_of_a_ground_point(name, xy, expected):
    feature = point(*lonlat(*xy))
    assert receivers(veg({"k": feature})) == expected
    assert receivers(ground({"water": {"features": [feature]}})) == expected


def test_point_on_context_edge_against_just_inside():
    # Tile (0, 1)'s context box starts at x = 384; tile (0, 0)'s ends at x = 640.
    edge = lon_for_x(640.0)
    inside = math.nextafter(edge, -math.inf)
    lat = lonlat(0, 200)[1]
    on_edge = point(edge, lat)
    just_in = point(inside, lat)
    assert "t00" not in receivers(veg({"k": on_edge}))
    assert "t00" in receivers(veg({"k": just_in}))
    assert "t00" not in receivers(ground({"water": {"features": [on_edge]}}))
    assert "t00" in receivers(ground({"water": {"features": [just_in]}}))


def reference_boxes(cells):
    m = (768.0 - 512.0) * 0.5
    out = {}
    for r, c in cells:
        cx = (c + 0.5) * 512.0 - 0.5 * 512.0
        cy = (r + 0.5) * 512.0 - 0.5 * 512.0
        out[f"t{r}{c}"] = (cx - m, (512.0 + cx) + m, cy - m, (512.0 + cy) + m)
    return out


def test_random_trees_and_boxes_match_reference():
    rng = random.Random(7)
    cells = [(r, c) for r in range(4) for c in range(4) if rng.random() < 0.8]
    boxes = reference_boxes(cells)
    trees, squares = {}, []
    for i in range(300):
        lon, lat = rng.uniform(-0.003, 0.02), rng.uniform(-0.003, 0.02)
        trees[f"t{i}"] = point(lon, lat)
        d = rng.uniform(0, 0.002)
        squares.append({"id": i, "geometry": {"type": "Polygon", "coordinates": [[
            [lon, lat], [lon + d, lat], [lon + d, lat + d], [lon, lat]]]}})
    got_veg = veg(trees, tiles(*cells), AREA)
    got_ground = ground({"soil": {"features": squares}}, tiles(*cells), AREA)
    for tid, (x0, x1, y0, y1) in boxes.items():
        want = []
        for key, f in trees.items():
            lon, lat = f["geometry"]["coordinates"]
            x, y = (lon * K - 0 * K) * R * math.cos(0 * K), (lat * K - 0 * K) * R
            if x0 < x < x1 and y0 < y < y1:
                want.append(key)
        assert list(got_veg[tid]) == want
        want_ids = []
        for f in squares:
            ring = f["geometry"]["coordinates"][0]
            xs = [(p[0] * K) * R for p in ring]
            ys = [(p[1] * K) * R for p in ring]
            if x1 > min(xs) and x0 < max(xs) and y1 > min(ys) and y0 < max(ys):
                want_ids.append(f["id"])
        got_ids = [f["id"] for f in got_ground[tid].get("soil", {"features": []})["features"]]
        assert got_ids == want_ids


def test_tile_ids_sorted_by_bytes_and_repeated_cell_refused():
    listed = json.dumps([{"row": 0, "col": 1, "tileId": "b"}, {"row": 0, "col": 0, "tileId": "a"},
                         {"row": 1, "col": 0, "tileId": "ab"}])
    assert list(veg({}, listed)) == ["a", "ab", "b"]
    twice = json.dumps([{"row": 0, "col": 0, "tileId": "x"}, {"row": 0, "col": 0, "tileId": "y"}])
    for call in (veg, ground):
        with pytest.raises(ValueError, match="row"):
            call({}, twice)


# ------------------------------------------------------------------ ground labelling

def test_material_label_in_its_three_cases_and_layer_order():
    p = lonlat(768, 768)
    layers = {
        "asphalt": {"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": None, "geometry": {"type": "Point",
                                                                 "coordinates": p}},
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": p + [12]}},
        ]},
        "skip-me": {"features": "no"},
        "water": {"features": [
            {"properties": {"a": 1, "material": "old", "z": 2},
             "geometry": {"type": "MultiPolygon", "coordinates": [[[p, p, p]], [[]]]}},
            {"properties": {"a": 1}, "geometry": {"type": "LineString", "coordinates": [p]}},
            {"geometry": {"type": "GeometryCollection", "geometries": []}},
            {"geometry": {"type": "Point", "coordinates": ["1", 2]}},
            {"geometry": {"type": "Polygon", "coordinates": [[], []]}},
        ]},
    }
    text = oc.assign_ground_materials_to_tiles(json.dumps(layers), tiles((1, 1)), AREA, CONFIG)
    tile = json.loads(text)["t11"]
    assert list(tile) == ["asphalt", "water"]
    assert list(tile["asphalt"]) == ["type", "features"]
    a0, a1 = tile["asphalt"]["features"]
    assert list(a0) == ["type", "properties", "geometry"] and a0["properties"] == {
        "material": "asphalt"}
    assert list(a1) == ["type", "geometry", "properties"] and a1["properties"] == {
        "material": "asphalt"}
    assert a1["geometry"]["coordinates"] == p + [12]
    w0, w1 = tile["water"]["features"]
    assert list(w0["properties"].items()) == [("a", 1), ("material", "water"), ("z", 2)]
    assert list(w1["properties"].items()) == [("a", 1), ("material", "water")]


def test_integer_coordinates_work_like_floats():
    feature = {"geometry": {"type": "Point", "coordinates": [0, 0]}}
    area = json.dumps({"type": "Polygon", "coordinates": [[[-0.001, -0.001], [1, 0], [0, 1]]]})
    as_float = {"geometry": {"type": "Point", "coordinates": [0.0, 0.0]}}
    a = ground({"soil": {"features": [feature]}}, GRID, area)
    b = ground({"soil": {"features": [as_float]}}, GRID, area)
    assert receivers(a) == receivers(b) != set()
    assert '"coordinates":[0,0]' in json.dumps(a, separators=(",", ":"))


# ------------------------------------------------------------------ argument checks

@pytest.mark.parametrize("fn", [oc.assign_vegetation_to_tiles,
                                oc.assign_ground_materials_to_tiles])
def test_assign_arguments(fn):
    names = fn.__text_signature__
    with pytest.raises(TypeError, match="argument 'tiles_json'"):
        fn("{}", b"[]", AREA, CONFIG)
    with pytest.raises(ValueError):
        fn("[]", "[]", AREA, CONFIG)
    with pytest.raises(ValueError, match="each tile needs row, col, tileId"):
        fn("{}", '[{"row":0}]', AREA, CONFIG)
    with pytest.raises(ValueError):
        fn("{}", "[]", "{", CONFIG)
    with pytest.raises(ValueError, match=r'^config_json must be a TilingConfig object'):
        fn("{}", "[]", AREA, "solar")
    with pytest.raises(ValueError, match="config missing 'step_m'"):
        fn("{}", "[]", AREA, '{"inference_size_m":1,"inference_size_cells":1,'
                             '"context_size_m":1}')
    assert "config_json" in names


# ------------------------------------------------------------------ merge

def merge(tiles_list):
    out = oc.merge_tile_layers(json.dumps(tiles_list))
    assert isinstance(out, bytes)
    return json.loads(out)


def fc(*features):
    return {"type": "FeatureCollection", "features": list(features)}


def geo(coords, **props):
    return {"type": "Feature", "properties": props,
            "geometry": {"type": "Point", "coordinates": coords}}


@pytest.mark.parametrize("tiles_list, expected", [
    ([], {}),
    ([None, None], {}),
    ([{}], {}),
    ([{"error": "boom", "traceback": "..."}], {}),
    ([{"asphalt": None}], {"asphalt": fc()}),
    ([{"water": fc(geo([1, 2], n=1))}, {"water": fc(geo([1, 2], n=2))}],
     {"water": fc(geo([1, 2], n=1))}),
    ([{"water": fc(), "asphalt": fc()}, {"soil": 5, "water": fc()}],
     {"water": fc(), "asphalt": fc(), "soil": fc()}),
    ([{"water": [geo([1, 2])]}, {"water": fc(geo([1, 2]), geo([3, 4]))}],
     {"water": fc(geo([1, 2]), geo([3, 4]))}),
    ([{"water": fc(geo([1, 2]), geo([1.0, 2.0]))}],
     {"water": fc(geo([1, 2]), geo([1.0, 2.0]))}),
    ([{"water": fc({"a": 1}, {"b": 2}, geo([0, 0]))}], {"water": fc({"a": 1}, geo([0, 0]))}),
    ([{"water": fc(geo([0, 0])), "soil": fc(geo([0, 0]))}],
     {"water": fc(geo([0, 0])), "soil": fc(geo([0, 0]))}),
])
def test_merge_cases(tiles_list, expected):
    assert merge(tiles_list) == expected
    assert list(merge(tiles_list)) == list(expected)


def test_member_order_and_escaping_do_not_make_new_keys():
    a = '{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2],"n":"\\u0041"}}'
    b = '{"geometry":{"n":"A","coordinates":[1,2],"type":"Point"},"type":"Feature","id":2}'
    c = '{"geometry":{"n":"A","coordinates":[1e0,2],"type":"Point"}}'
    doc = f'[{{"water":[{a},{b},{c}]}}]'
    got = json.loads(oc.merge_tile_layers(doc))["water"]["features"]
    assert len(got) == 2 and got[1]["geometry"]["coordinates"] == [1.0, 2]
    assert json.loads(oc.dedup_material_features(f"[{a},{b},{c}]")) == got


def test_bytes_equals_str_and_types_refused():
    doc = json.dumps([{"water": fc(geo([1, 2]))}, None])
    assert oc.merge_tile_layers(doc) == oc.merge_tile_layers(doc.encode())
    assert oc.dedup_material_features(json.dumps([geo([1]), None, 3])) == \
        oc.dedup_material_features(json.dumps([geo([1]), None, 3]).encode())
    for fn in (oc.merge_tile_layers, oc.dedup_material_features, oc.validate_ground_layers):
        with pytest.raises(TypeError, match="expected a document as str or bytes"):
            fn(5)
    for fn in (oc.merge_tile_layers, oc.dedup_material_features):
        with pytest.raises(ValueError, match="line 1 column"):
            fn("{}")
        with pytest.raises(ValueError, match="line 1 column"):
            fn("[")


def test_dedup_material_features_keeps_first_and_nulls_share_empty_key():
    items = [None, {"properties": {}}, geo([1, 2], n=1), geo([1, 2], n=2), 7]
    assert json.loads(oc.dedup_material_features(json.dumps(items))) == [None, geo([1, 2], n=1)]


def test_deep_nesting_at_the_reader_limit():
    for depth in (100, 125, 126, 127, 128, 5000):
        inner = "[" * depth + "]" * depth
        doc = f'[{{"water":[{{"geometry":{inner}}}]}}]'
        try:
            got = json.loads(oc.merge_tile_layers(doc))
        except ValueError as e:
            assert "line 1 column" in str(e)
        else:
            assert len(got["water"]["features"]) == 1


def python_merge(tiles_list):
    order, layers = [], {}
    for tile in tiles_list:
        if not isinstance(tile, dict):
            continue
        for name, value in tile.items():
            if name in ("error", "traceback"):
                continue
            if name not in layers:
                order.append(name)
                layers[name] = (set(), [])
            feats = value if isinstance(value, list) else (
                value.get("features") if isinstance(value, dict) else None)
            if not isinstance(feats, list):
                continue
            seen, kept = layers[name]
            for f in feats:
                g = f.get("geometry", {}) if isinstance(f, dict) else {}
                key = json.dumps(g, sort_keys=True)
                if key not in seen:
                    seen.add(key)
                    kept.append(f)
    return {n: fc(*layers[n][1]) for n in order}


def test_random_merge_matches_sorted_keys_oracle():
    rng = random.Random(3)
    tiles_list = []
    for _ in range(30):
        if rng.random() < 0.1:
            tiles_list.append(None)
            continue
        tile = {}
        for name in rng.sample(["water", "soil", "asphalt", "concrete"], rng.randint(0, 3)):
            feats = [geo([rng.randint(0, 5) * 0.5, rng.randint(0, 3)], t=rng.random())
                     for _ in range(rng.randint(0, 6))]
            tile[name] = fc(*feats) if rng.random() < 0.7 else feats
        tiles_list.append(tile)
    assert merge(tiles_list) == python_merge(tiles_list)


# ------------------------------------------------------------------ precedence and validation

@pytest.mark.parametrize("name, rank", [("water", 0), ("asphalt", 5), ("concrete", 2),
                                        ("vegetation", 3), ("soil", 4), ("building", 1),
                                        ("", 1), ("Asphalt", 1), (" water", 1)])
def test_material_rank(name, rank):
    assert oc.material_rank(name) == rank


def test_default_precedence_is_fresh_and_inverts_rank():
    first = oc.default_precedence()
    first.append("x")
    first[0] = "y"
    second = oc.default_precedence()
    assert second == ["water", None, "concrete", "vegetation", "soil", "asphalt"]
    assert all(second[oc.material_rank(n)] == n for n in second if n)
    with pytest.raises(TypeError, match="argument 'name'"):
        oc.material_rank(b"water")


ACCEPTED = "asphalt, concrete, soil, vegetation, water"
UUID = "123e4567-e89b-12d3-a456-426614174000"


def unknown(key):
    return (f"ground_materials layer `{key}` is not a material the simulation knows. Accepted "
            f"names are: {ACCEPTED}. An unknown name reaches the model as an unknown material "
            "and produces a wrong thermal result.")


def registry(key):
    return (f"ground_materials keys must be material names, not registry UUIDs. Key `{key}` looks "
            "like a registry id. Re-key each layer by its `features[].properties.material` value "
            f"({ACCEPTED}), and join the features that resolve to the same name.")


@pytest.mark.parametrize("doc, message", [
    ("{}", None),
    ('{"Asphalt":1," water\\u3000":{}, "soil":null}', None),
    ('{"asphalt":{},"ASPHALT":{}}',
     "ground_materials layers `asphalt` and `ASPHALT` are the same material `asphalt`"),
    ('{"   ":{}}', "ground_materials contains an empty layer name"),
    ('{"":{}}', "ground_materials contains an empty layer name"),
    ('{"building":{}}', unknown("building")),
    (f'{{"{UUID}":{{}}}}', registry(UUID)),
    (f'{{"{UUID.upper()}":{{}}}}', registry(UUID.upper())),
    (f'{{"{UUID[:7]}-{UUID[8:]}":{{}}}}', unknown(f"{UUID[:7]}-{UUID[8:]}")),
    ('{"building":{},"":{}}', unknown("building")),
    ('{"\\u212aelvin":{}}', unknown("\u212aelvin")),
    ("[]", "ground_materials must be a JSON object of {material_name: FeatureCollection}"),
    ("{", "ground_materials is not valid JSON: "),
])
def test_validate_ground_layers(doc, message):
    for arg in (doc, doc.encode()):
        if message is None:
            assert oc.validate_ground_layers(arg) is None
        else:
            with pytest.raises(ValueError) as e:
                oc.validate_ground_layers(arg)
            assert str(e.value).startswith(message)
            if message.endswith(": "):
                assert "line 1 column" in str(e.value)
            else:
                assert str(e.value) == message


# ------------------------------------------------------------------ vegetation dedup

def dedup(entries):
    return json.loads(oc.dedup_vegetation_features(json.dumps(entries)))


def test_dedup_vegetation_keys():
    pt = {"type": "Point", "coordinates": [13.4049541, 52.5200066]}
    features = [
        {"id": 7, "properties": {"osmid": 9}},
        {"id": None, "properties": {"osmid": 19}},
        {"properties": {"osmid": 0, "@id": "node/5"}},
        {"properties": {"osmid": 0}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
        {"id": True},
        {"id": 3.5},
        {"id": "abc"},
        {"id": [1, 2]},
        {"geometry": pt},
        {"geometry": {"type": "Point", "coordinates": [13.0, 52.0]}},
        {"geometry": {"type": "Point", "coordinates": [13.4049539, 52.5200071]}, "n": 2},
        {"geometry": {"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [0, 3]]]}},
        {"geometry": {"type": "Point", "coordinates": [-0.0000001, 0.5]}},
        {"geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}},
        {"geometry": {"type": "Point", "coordinates": [1]}},
        {"properties": {"osmid": ""}},
        "not a feature",
    ]
    got = dedup([None, {"features": features}, {"features": 5}, 3])
    assert list(got) == ["7", "19", "node/5", "1,2", "True", "3.5", "abc", "[1,2]",
                         "13.404954,52.520007", "13,52", "1.333333,1", "-0,0.5"]
    assert got["13.404954,52.520007"] == {"geometry": pt}


def test_dedup_vegetation_first_tile_wins_and_empty_inputs():
    tree = lambda n: {"properties": {"osmid": 42, "n": n}}
    assert dedup([{"features": [tree(1)]}, {"features": [tree(2)]}, {"features": [tree(3)]}]) \
        == {"42": tree(1)}
    for entries in ([], [None], [None, {"type": "FeatureCollection", "features": []}]):
        assert dedup(entries) == {}
    with pytest.raises(ValueError, match="line 1 column"):
        oc.dedup_vegetation_features("{}")
    with pytest.raises(TypeError, match="argument 'tile_results_json'"):
        oc.dedup_vegetation_features(b"[]")


def python_round6(v):
    # Half away from zero, then Python's shortest repr without a needless ".0".
    r = math.copysign(math.floor(abs(v * 1e6) + 0.5), v * 1e6) / 1e6
    return np.format_float_positional(r, trim="-")


def test_point_keys_match_python_rounding():
    rng = random.Random(11)
    for _ in range(2000):
        lon = rng.uniform(-180, 180)
        lat = round(rng.uniform(-90, 90), rng.randint(0, 8)) * rng.choice([1, 1e-5])
        got = dedup([{"features": [{"geometry": {"type": "Point", "coordinates": [lon, lat]}}]}])
        assert list(got) == [f"{python_round6(lon)},{python_round6(lat)}"]
