"""Tiled ground composition (every rectangle of a list, map data chosen by envelope, roads by
chunk) and its fused form (compose, merge and clean in one call), against the one-tile
composition, the two-step form and a merge rebuilt here."""

import json
import math
import os

import pytest

import ombrival_core as oc
from real_data import data_path

ROADS = data_path("osm", "roads.geojson")
POLYGONS = data_path("osm", "multipolygons.fgb")

LAYERS = ["asphalt", "concrete", "water", "soil", "vegetation"]
LON0, LAT0 = 7.4, 43.72
GRASS = {"overture_type": "land_cover", "subtype": "grass"}
FARM = {"overture_type": "land_use", "class": "farmland"}
WATER = {"overture_type": "water"}
LAND_COVER = ("ground_materials layer `building` is a land-cover class, not a ground material the "
              "simulation can resolve. Remove the layer: the model fills ground it cannot classify "
              "with the default material. Accepted names are: asphalt, concrete, soil, vegetation, "
              "water.")


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


def fc(*features):
    return {"type": "FeatureCollection", "features": list(features)}


def md(geometry, name, **props):
    return {"type": "Feature", "geometry": geometry, "properties": dict(props, name=name)}


def square(x0, y0, x1, y1):
    return {"type": "Polygon", "coordinates": [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]]}


def road(coords, ident, highway="residential", surface=None):
    return {"type": "Feature", "id": ident, "geometry": {"type": "LineString", "coordinates": coords},
            "properties": {"surface": surface, "highway": highway, "name": None, "lanes": None}}


def tile(ident, bbox, chunk=None):
    t = {"id": ident, "bbox": list(bbox)}
    if chunk is not None:
        t["chunk"] = chunk
    return t


# ---- a plain-Python model of the envelopes and of the merge -------------------------------

def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _coords(value, acc):
    stack = [value]
    while stack:
        v = stack.pop()
        if not isinstance(v, list) or not v:
            continue
        if _number(v[0]):
            if len(v) >= 2 and _number(v[1]) and math.isfinite(v[0]) and math.isfinite(v[1]):
                acc[0], acc[1] = min(acc[0], v[0]), min(acc[1], v[1])
                acc[2], acc[3] = max(acc[2], v[0]), max(acc[3], v[1])
            continue
        stack.extend(v)


def _geometry(g, acc):
    stack = [g]
    while stack:
        g = stack.pop()
        if not isinstance(g, dict):
            continue
        if isinstance(g.get("geometries"), list):
            stack.extend(g["geometries"])
        if "coordinates" in g:
            _coords(g["coordinates"], acc)


def envelope(feature):
    if not isinstance(feature, dict):
        return None
    b = feature.get("bbox")
    if isinstance(b, list) and len(b) in (4, 6):
        corners = [b[0], b[1], b[2], b[3]] if len(b) == 4 else [b[0], b[1], b[3], b[4]]
        if (all(_number(c) and math.isfinite(c) for c in corners)
                and corners[0] <= corners[2] and corners[1] <= corners[3]):
            return corners
    g = feature.get("geometry")
    if g is None or not isinstance(g, dict):
        return None
    acc = [math.inf, math.inf, -math.inf, -math.inf]
    _geometry(g, acc)
    return acc if acc[0] <= acc[2] and acc[1] <= acc[3] else None


def meets(e, bbox):
    return e[0] <= bbox[2] and e[2] >= bbox[0] and e[1] <= bbox[3] and e[3] >= bbox[1]


def python_merge(documents):
    """The ground-layer merge over layer documents: first geometry (sorted-key text) wins."""
    merged, seen = {}, {}
    for doc in documents:
        if not isinstance(doc, dict):
            continue
        for name, value in doc.items():
            if name in ("error", "traceback"):
                continue
            layer = merged.setdefault(name, {"type": "FeatureCollection", "features": []})
            keys = seen.setdefault(name, set())
            features = value if isinstance(value, list) else (
                value.get("features") if isinstance(value, dict) else None)
            for f in features if isinstance(features, list) else []:
                geometry = f["geometry"] if isinstance(f, dict) and "geometry" in f else {}
                key = json.dumps(geometry, sort_keys=True, separators=(",", ":"))
                if key not in keys:
                    keys.add(key)
                    layer["features"].append(f)
    return merged


# ---- calls --------------------------------------------------------------------------------

def compose_tiles(roads_by_tile, overture, tiles, origin=(LON0, LAT0)):
    return oc.ground_materials_compose_tiles(dumps(roads_by_tile), dumps(overture), origin[0],
                                             origin[1], dumps(tiles))


def fused(roads_by_tile, overture, tiles, clean, origin=(LON0, LAT0)):
    return oc.ground_materials_compose_and_merge(dumps(roads_by_tile), dumps(overture), origin[0],
                                                 origin[1], dumps(tiles), *clean)


def two_step(roads_by_tile, overture, tiles, clean, origin=(LON0, LAT0)):
    array = compose_tiles(roads_by_tile, overture, tiles, origin)
    return oc.merge_and_clean_tile_layers(array, *clean)


def expected_array(roads_by_tile, features, tiles, origin=(LON0, LAT0)):
    """Each rectangle composed alone over the features whose envelopes meet it."""
    entries = []
    for t in tiles:
        roads = roads_by_tile.get(t.get("chunk") or t["id"], {})
        chosen = [f for f in features if (e := envelope(f)) is not None and meets(e, t["bbox"])]
        text = oc.ground_materials_compose(dumps(roads), dumps(fc(*chosen)), origin[0], origin[1],
                                           t["bbox"])
        doc = json.loads(text)
        entries.append(text if any(doc[k]["features"] for k in LAYERS) else b"null")
    return b"[" + b",".join(entries) + b"]"


# ---- a small area: three rectangles in a row, the first two cut from one read chunk -------

TILES = [tile("t1", (7.400, 43.720, 7.402, 43.722), "c"),
         tile("t2", (7.402, 43.720, 7.404, 43.722), "c"),
         tile("t3", (7.404, 43.720, 7.406, 43.722))]
SHARED_ROAD = road([[7.4005, 43.7210], [7.4035, 43.7211]], "way/10", highway="primary")
FAR_ROAD = road([[7.5, 43.8], [7.5002, 43.8001]], "way/11", highway="service")
T3_ROAD = road([[7.4045, 43.7205], [7.4055, 43.7215]], "way/12", surface="Concrete")
ROADS_BY_TILE = {"c": fc(SHARED_ROAD, FAR_ROAD), "t3": fc(T3_ROAD)}
SEAM = md(square(7.4015, 43.7202, 7.4025, 43.7208), "seam", **GRASS)
FEATURES = [
    SEAM,
    md(square(7.4042, 43.7212, 7.4058, 43.7218), "lake", **WATER),
    md(square(7.4041, 43.7201, 7.4059, 43.7219), "farm", **FARM),
    # Its own bbox hands it to t3 although its polygon lies in t1: clipped to nothing there.
    dict(md(square(7.4001, 43.7201, 7.4003, 43.7203), "misplaced", **GRASS),
         bbox=[7.4045, 43.7201, 7.4046, 43.7202]),
    # A line is copied whole wherever its bbox sends it.
    dict(md({"type": "LineString", "coordinates": [[7.4001, 43.7201], [7.4002, 43.7202]]},
            "line", **WATER), bbox=[7.4045, 43.7201, 7.4046, 43.7202]),
    # An inverted bbox is ignored: the geometry decides.
    dict(md(square(7.4021, 43.7213, 7.4022, 43.7214), "inverted", **FARM), bbox=[9, 0, 8, 1]),
    # Touches t1 and t2 only along their shared edge.
    md({"type": "Point", "coordinates": [7.402, 43.7215]}, "edge point", **GRASS),
    {"type": "Feature", "properties": GRASS},
    md(None, "null geometry", **GRASS),
    md(square(7.5, 43.8, 7.51, 43.81), "far", **GRASS),
]
CLEAN = (43.721, 7.403, 400.0, None, None)


def test_each_entry_is_its_rectangle_composed_alone():
    got = compose_tiles(ROADS_BY_TILE, fc(*FEATURES), TILES)
    assert got == expected_array(ROADS_BY_TILE, FEATURES, TILES)
    entries = json.loads(got)
    names = [{f["properties"].get("name") for k in LAYERS for f in e[k]["features"]} for e in entries]
    assert names[0] - {None} == {"seam", "edge point"}
    assert names[1] - {None} == {"seam", "edge point", "inverted"}
    # The misplaced polygon goes to t3 by its bbox only, and clips to nothing there.
    assert names[2] - {None} == {"lake", "farm", "line"}


def test_a_chunk_hands_its_whole_roads_to_each_rectangle():
    entries = json.loads(compose_tiles(ROADS_BY_TILE, fc(), TILES))
    for e in entries[:2]:
        assert [f["id"] for f in e["asphalt"]["features"]] == ["way/10", "way/11"]
    assert entries[0]["asphalt"] == entries[1]["asphalt"]
    assert [f["id"] for f in entries[2]["concrete"]["features"]] == ["way/12"]
    # A rectangle naming a chunk never takes the member named after its own id.
    with pytest.raises(ValueError, match=r"^roads_by_tile names t1, which is not a rectangle id in "
                                         r"`tiles` nor a chunk any rectangle names$"):
        compose_tiles({"t1": fc(SHARED_ROAD)}, fc(), TILES)


@pytest.mark.parametrize("roads,features,want", [
    ({}, [md(square(7.5, 43.8, 7.51, 43.81), "far", **GRASS)], b"[null]"),
    ({}, [], b"[null]"),
    ({"t1": fc()}, [{"type": "Feature", "properties": GRASS, "bbox": [7.4, 43.72, 7.401, 43.721]}],
     b"[null]"),
])
def test_nothing_composed_is_null(roads, features, want):
    assert compose_tiles(roads, fc(*features), [tile("t1", (7.4, 43.72, 7.402, 43.722))]) == want


def test_overture_without_features_composes_roads_only():
    for overture in ({}, {"features": None}):
        entries = json.loads(compose_tiles({"t3": fc(T3_ROAD)}, overture, TILES[2:]))
        assert [f["id"] for f in entries[0]["concrete"]["features"]] == ["way/12"]


ROAD_NUMERIC_SURFACE = road([[7.4045, 43.7205], [7.4055, 43.7215]], "way/7", surface=5)


# Each case also breaks everything checked after the fault it expects, so the order shows.
@pytest.mark.parametrize("args,message", [
    (("{", "[", 7.4, 43.72, "x"), r"^roads_by_tile: .* at line 1 column 1$"),
    (("{}", "[", 7.4, 43.72, "x"), r"^overture_fc: .* at line 1 column 1$"),
    (("[1]", "[]", 7.4, 43.72, "[{]"), r"^tiles: .* at line 1 column \d+$"),
    (("[1]", "[]", 7.4, 43.72, "[]"),
     r"^`tiles` is empty: ground_materials_compose_tiles needs at least one rectangle$"),
    (("[1]", "[]", 7.4, 43.72, '{"id":"t1"}'),
     r'^`tiles` must be a JSON array of \{"id", "bbox", "chunk"\?\} objects$'),
    (("[1]", "[]", 7.4, 43.72, '[{"id":"t1","bbox":[0,0,1e2]}]'),
     r"^tile t1: `bbox` must be four finite numbers \[min_lon, min_lat, max_lon, max_lat\] with "
     r"min <= max, got \[0,0,100\.0\]$"),
    (("[1]", "[]", 7.4, 43.72, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^`roads_by_tile` must be a JSON object of \{key: FeatureCollection\}$"),
    (('{"t1":5,"x y":5}', "[]", 7.4, 43.72, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^roads_by_tile names x y, which is not a rectangle id in `tiles` nor a chunk any rectangle "
     r"names$"),
    (('{"t1":5}', "[]", math.nan, 43.72, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^overture_fc: overture must be a FeatureCollection object with a `features` array$"),
    (('{"t1":5}', '{"features":5}', 7.4, 43.72, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^overture_fc: overture must be a FeatureCollection object with a `features` array$"),
    (('{"t1":5}', "{}", math.nan, 48.2, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^tile t1: ground-material origin must be a finite lon/lat pair, got \(NaN, 48\.2\)$"),
    (('{"t1":5}', "{}", 16.0, math.inf, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^tile t1: ground-material origin must be a finite lon/lat pair, got \(16, inf\)$"),
    (('{"t1":5}', "{}", 7.4, 43.72, '[{"id":"t1","bbox":[0,0,1,1]}]'),
     r"^tile t1: roads must be a FeatureCollection object with a `features` array$"),
    ((dumps({"t1": fc(), "t2": fc(ROAD_NUMERIC_SURFACE), "t3": 5}), "{}", 7.4, 43.72,
      dumps([tile("t1", (0, 0, 1, 1)), tile("t2", (0, 0, 1, 1)), tile("t3", (0, 0, 1, 1))])),
     r"^tile t2: road way/7: `surface` must be a string or null$"),
])
def test_refusal_order(args, message):
    with pytest.raises(ValueError, match=message):
        oc.ground_materials_compose_tiles(*args)
    # The fused form refuses alike, the list's emptiness naming itself.
    fused_message = message.replace("ground_materials_compose_tiles", "ground_materials_compose_and_merge")
    with pytest.raises(ValueError, match=fused_message):
        oc.ground_materials_compose_and_merge(*args, 43.72, 7.4, 100.0, "building")


def test_argument_conversion_comes_first():
    with pytest.raises(TypeError, match="origin_lat"):
        oc.ground_materials_compose_tiles(5, 5, 7.4, "x", 5)
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        oc.ground_materials_compose_tiles("{", 5, 7.4, 43.72, "[]")
    with pytest.raises(TypeError, match="distance"):
        oc.ground_materials_compose_and_merge(5, 5, 7.4, 43.72, 5, 1.0, 2.0, None)
    with pytest.raises(TypeError, match="default_layer"):
        oc.ground_materials_compose_and_merge("{", "{", 7.4, 43.72, "[]", 1.0, 2.0, 3.0, 5)
    assert oc.ground_materials_compose_tiles(
        roads_by_tile=b"{}", overture_fc=b"{}", origin_lon=7, origin_lat=43,
        tiles=dumps([tile("a", (0, 0, 1, 1))]).encode()) == b"[null]"


# ---- fused ------------------------------------------------------------------------------------

CLEANINGS = [
    (43.721, 7.403, 400.0, None, None),
    (43.721, 7.403, 400.0, "vegetation", 0.1),
    (43.7205, 7.4025, 60.0, "water", 0.0),
    (43.721, 7.405, 90.0, "concrete", 1.5),
    (-43.0, 7.403, 50.0, None, None),   # a square far away: every layer cut to nothing
]


@pytest.mark.parametrize("clean", CLEANINGS)
def test_fused_is_the_two_step_form_and_the_merge_cleaned(clean):
    overture = fc(*FEATURES)
    got = fused(ROADS_BY_TILE, overture, TILES, clean)
    assert got == two_step(ROADS_BY_TILE, overture, TILES, clean)
    documents = json.loads(compose_tiles(ROADS_BY_TILE, overture, TILES))
    merged = python_merge(documents)
    assert got.decode() == oc.ground_clean_v3(dumps(merged), *clean)


def test_z_step_none_is_five_hundredths():
    a = fused(ROADS_BY_TILE, fc(*FEATURES), TILES, (43.721, 7.403, 400.0, None, None))
    b = fused(ROADS_BY_TILE, fc(*FEATURES), TILES, (43.721, 7.403, 400.0, None, 0.05))
    assert a == b
    assert a != fused(ROADS_BY_TILE, fc(*FEATURES), TILES, (43.721, 7.403, 400.0, None, 0.06))


@pytest.mark.parametrize("clean", [(43.7, 7.4, 100.0, "building", None), (math.nan, 7.4, -1.0, None, 2.0)])
def test_nothing_composed_is_empty_whatever_the_cleaning(clean):
    far = fc(md(square(7.5, 43.8, 7.51, 43.81), "far", **GRASS))
    assert fused({}, far, TILES, clean) == b"{}"
    assert two_step({}, far, TILES, clean) == b"{}"


def test_building_default_layer_is_refused_once_something_composed():
    with pytest.raises(ValueError) as e:
        fused(ROADS_BY_TILE, fc(), TILES, (43.721, 7.403, 400.0, "building", None))
    assert str(e.value) == LAND_COVER
    with pytest.raises(ValueError) as e:
        two_step(ROADS_BY_TILE, fc(), TILES, (43.721, 7.403, 400.0, "building", None))
    assert str(e.value) == LAND_COVER


def test_refusal_in_the_third_rectangle_returns_nothing():
    roads = {"c": fc(SHARED_ROAD), "t3": {"features": "x"}}
    with pytest.raises(ValueError, match=r"^tile t3: roads must be a FeatureCollection object with a "
                                         r"`features` array$"):
        fused(roads, fc(*FEATURES), TILES, CLEAN)


def test_shared_road_kept_once_and_seam_pieces_both_kept():
    out = json.loads(fused(ROADS_BY_TILE, fc(SEAM), TILES, (43.721, 7.403, 1000.0, None, None)))
    entries = json.loads(compose_tiles(ROADS_BY_TILE, fc(SEAM), TILES))
    assert [f["id"] for e in entries[:2] for f in e["asphalt"]["features"]].count("way/10") == 2
    highways = [f["properties"].get("highway") for f in out["asphalt"]["features"]]
    assert highways.count("primary") == 1
    pieces = [f for f in out["vegetation"]["features"] if f["properties"].get("name") == "seam"]
    assert len(pieces) == 2
    xs = sorted(max(p[0] for p in f["geometry"]["coordinates"][0]) for f in pieces)
    assert xs[0] == pytest.approx(7.402)


def deep_feature(depth_left):
    """A water square whose properties nest arrays `depth_left` levels below the feature."""
    value = 1
    for _ in range(depth_left):
        value = [value]
    return md(square(7.4042, 43.7212, 7.4058, 43.7218), "deep", **WATER, deep=value)


def test_feature_at_the_readers_depth_limit_composes_fused():
    # The collection is read at depth 127: root 1, features 2, feature 3, properties 4, then the
    # arrays up to 127. A rectangle's document nests one level deeper, the two-step array two.
    overture = fc(deep_feature(123))
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        oc.ground_materials_compose_tiles("{}", dumps(fc(deep_feature(124))), LON0, LAT0, dumps(TILES))
    out = json.loads(fused({}, overture, TILES, CLEAN))
    [lake] = out["water"]["features"]
    assert lake["properties"]["name"] == "deep"
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        two_step({}, overture, TILES, CLEAN)


def test_bytes_and_str_documents_alike():
    a = fused(ROADS_BY_TILE, fc(*FEATURES), TILES, CLEAN)
    b = oc.ground_materials_compose_and_merge(
        dumps(ROADS_BY_TILE).encode(), dumps(fc(*FEATURES)).encode(), LON0, LAT0,
        dumps(TILES).encode(), *CLEAN)
    assert a == b


# ---- real data: Monaco on a 3 x 3 grid, a read chunk per row ----------------------------

OSM_TO_OVERTURE = {
    ("natural", "water"): WATER, ("leisure", "swimming_pool"): WATER,
    ("natural", "beach"): {"overture_type": "land_cover", "subtype": "sand"},
    ("natural", "wood"): {"overture_type": "land_cover", "subtype": "forest"},
}


def monaco_map_data():
    with open(POLYGONS, "rb") as f:
        features = json.loads(oc.fgb_to_features(f.read()))
    out = []
    for f in features:
        p = f["properties"]
        if p.get("building"):
            continue
        props = None
        for key in ("natural", "leisure"):
            props = props or OSM_TO_OVERTURE.get((key, p.get(key)))
        if props is None and (p.get("landuse") or p.get("leisure")):
            props = {"overture_type": "land_use", "class": p.get("landuse") or p.get("leisure")}
        if props is not None:
            out.append({"type": "Feature", "geometry": f["geometry"],
                        "properties": dict(props, osm_id=p.get("osm_id") or p.get("osm_way_id"))})
    return out


@pytest.fixture(scope="module")
def monaco():
    """Monaco's roads and map polygons on a 3 x 3 grid with a read chunk per row."""
    with open(ROADS, "rb") as f:
        roads = json.loads(oc.roads_normalize(f.read()))["features"]
    features = monaco_map_data()
    assert len(features) > 50
    west, south, east, north = 7.405, 43.723, 7.440, 43.752
    dx, dy = (east - west) / 3, (north - south) / 3
    tiles, roads_by_tile = [], {}
    for row in range(3):
        chunk = f"row{row}"
        row_box = (west, south + row * dy, east, south + (row + 1) * dy)
        # The host reads a row's roads once: those whose extent meets the row.
        roads_by_tile[chunk] = fc(*[r for r in roads if meets(envelope(r), row_box)])
        for col in range(3):
            tiles.append(tile(f"r{row}c{col}", (west + col * dx, south + row * dy,
                                                west + (col + 1) * dx, south + (row + 1) * dy), chunk))
    return roads_by_tile, features, tiles, (west, south)


MONACO_CLEAN = (43.7375, 7.4225, 1200.0, None, None)


def test_monaco_three_by_three(monaco):
    roads_by_tile, features, tiles, origin = monaco
    overture = fc(*features)
    array = compose_tiles(roads_by_tile, overture, tiles, origin=origin)
    assert array == expected_array(roads_by_tile, features, tiles, origin=origin)
    got = fused(roads_by_tile, overture, tiles, MONACO_CLEAN, origin=origin)
    assert got == oc.merge_and_clean_tile_layers(array, *MONACO_CLEAN)
    merged = python_merge(json.loads(array))
    assert got.decode() == oc.ground_clean_v3(dumps(merged), *MONACO_CLEAN)
    # Enough features that the clean spreads its layers over the pool.
    assert sum(len(v["features"]) for v in json.loads(got).values()) > 512


def test_monaco_one_and_n_threads_alike(monaco, hooks):
    roads_by_tile, features, tiles, origin = monaco
    outputs = []
    try:
        for n in (1, max(2, os.cpu_count() or 2)):
            hooks.limit_threads(n)
            outputs.append(fused(roads_by_tile, fc(*features), tiles, MONACO_CLEAN, origin=origin))
    finally:
        hooks.limit_threads(0)
    assert outputs[0] == outputs[1]
