"""Road normalisation, road buffers, map-data layers, the cut pass and one tile's composition,
against plain-Python models and shapely 2."""

import json
import math

import pytest
import shapely
from shapely.geometry import shape, box

import ombrival_core as oc

import ground_reference as ref
from real_data import data_path

ROADS = data_path("osm", "roads.geojson")

EMPTY = {"type": "FeatureCollection", "features": []}
LAYERS = ["asphalt", "concrete", "water", "soil", "vegetation"]
LON0, LAT0 = 7.4, 43.72


def compose(roads, overture=EMPTY, bbox=(7.0, 43.0, 8.0, 44.0), origin=(LON0, LAT0)):
    return json.loads(oc.ground_materials_compose(json.dumps(roads), json.dumps(overture),
                                                  origin[0], origin[1], list(bbox)))


def road(coords, highway="residential", surface=None, ident="way/1", kind="LineString"):
    props = {"surface": surface, "highway": highway, "name": None, "lanes": None}
    return {"type": "Feature", "id": ident, "geometry": {"type": kind, "coordinates": coords},
            "properties": props}


def fc(*features):
    return {"type": "FeatureCollection", "features": list(features)}


def metres_line(points, frame=ref.Frame(LON0, LAT0)):
    """Degrees of a line given in metres east/north of the origin."""
    return [list(frame.unproject(x, y)) for x, y in points]


# ---- roads_normalize ---------------------------------------------------------------------

@pytest.mark.parametrize("doc", [{"type": "FeatureCollection", "features": []},
                                 {"features": None}, {}])
def test_roads_normalize_empty_forms(doc):
    assert oc.roads_normalize(json.dumps(doc)) == b'{"type":"FeatureCollection","features":[]}'


@pytest.mark.parametrize("doc", ["[]", '"x"', "5", '{"features":{}}', '{"features":"a"}',
                                 '{"features":3}'])
def test_roads_normalize_refuses_other_shapes(doc):
    with pytest.raises(ValueError, match=r"^road input must be a FeatureCollection object with a `features` array$"):
        oc.roads_normalize(doc)


def test_roads_normalize_cases():
    features = [
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[1, 2], [3, 4.5]]},
         "properties": {"highway": "residential", "name": "Rue", "@id": 123, "other": 1}},
        {"properties": {"@id": "abc"}}, {"properties": {"@id": None}},
        {"properties": {"@id": True}}, {"geometry": None, "properties": {}},
        {"geometry": {"type": "Point", "coordinates": [1, 2]}}, 5,
        {"properties": {"lanes": "2", "surface": {"a": [1, 2.0]}}},
        {"properties": {"lanes": 2, "@id": 1.5}},
        {"properties": "not an object"},
    ]
    doc = {"type": "Whatever", "features": features}
    out = json.loads(oc.roads_normalize(json.dumps(doc)))
    assert out == ref.normalize_roads(doc)
    assert [f["id"] for f in out["features"]] == [
        "way/123", "way/abc", "way/None", "way/true", "way/0", "way/0", "way/0", "way/0",
        "way/1.5", "way/0"]
    assert out["features"][7]["properties"]["lanes"] == "2"
    assert out["features"][8]["properties"]["lanes"] == 2


def test_roads_normalize_syntax_error_has_position():
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.roads_normalize(b'{"features": [}')


def test_roads_normalize_monaco_as_the_oracle():
    with open(ROADS, "rb") as f:
        raw = f.read()
    out = oc.roads_normalize(raw)
    assert json.loads(out) == ref.normalize_roads(json.loads(raw))
    assert out == oc.roads_normalize(raw.decode("utf-8"))


# ---- road buffers ------------------------------------------------------------------------

def assert_buffer_matches(feature, geometry, frame=ref.Frame(LON0, LAT0)):
    """Within a millimetre of the written pieces unioned by shapely."""
    highway = geometry_highway = feature["properties"].get("highway") or ""
    expected = ref.buffer_metres(ref.lines_of(feature["geometry"]),
                                 ref.WIDTHS.get(geometry_highway, 3.5), frame)
    got = ref.geometry_metres(geometry, frame)
    if expected is None or expected.is_empty:
        assert got is None
        return
    assert got is not None, highway
    # Every vertex of each lies within a millimetre of the other's boundary or inside it (a
    # zero-width slit into a joint is numeric model), and the two differ by no area.
    for a, b in ((got, expected), (expected, got)):
        vertices = shapely.points(shapely.get_coordinates(a))
        near = shapely.distance(b.boundary, vertices) < 1e-3
        assert (near | shapely.covers(b, vertices)).all()
    assert got.symmetric_difference(expected).area < 1e-3 * max(1.0, expected.length) * 1e-3
    assert abs(got.area - expected.area) < 1e-3 * max(1.0, expected.length)


def test_worked_example_right_angle():
    line = metres_line([(0, 0), (100, 0), (100, 100)])
    out = compose(fc(road(line)))
    [f] = out["asphalt"]["features"]
    assert f["geometry"]["type"] == "Polygon"
    assert f["properties"] == {"surface": "asphalt", "highway": "residential"}
    got = ref.geometry_metres(f["geometry"], ref.Frame(LON0, LAT0))
    assert abs(got.area - 1397.31) < 0.01
    # Nine arc points on the quarter circle of radius 3.5 about the corner.
    frame = ref.Frame(LON0, LAT0)
    ring = [frame.project(*p) for p in f["geometry"]["coordinates"][0][:-1]]
    on_arc = [p for p in ring if abs(math.hypot(p[0] - 100, p[1]) - 3.5) < 1e-6 and p[0] >= 99.99 and p[1] <= 0.01]
    assert len(on_arc) == 9
    assert_buffer_matches(road(line), f["geometry"])


@pytest.mark.parametrize("points,highway", [
    ([(0, 0), (20, 0)], "footway"),
    ([(0, 0), (50, 0), (10, 0)], "residential"),            # turn back: no wedge
    ([(0, 0), (0, 0), (30, 10), (30, 10), (60, -5)], "primary"),  # repeats
    ([(0, 0), (40, 5), (45, 60), (0, 70), (-20, 20)], "Primary"),  # default width
] + [([(0, 0), (30, 0), (50, 25), (20, 60)], h) for h in ref.WIDTHS])
def test_buffers_against_shapely(points, highway):
    feature = road(metres_line(points), highway=highway)
    out = compose(fc(feature))
    [f] = out["asphalt"]["features"]
    assert f["properties"]["highway"] == highway
    assert_buffer_matches(feature, f["geometry"])


def test_straight_footway_is_one_rectangle():
    out = compose(fc(road(metres_line([(0, 0), (20, 0)]), highway="footway")))
    [f] = out["asphalt"]["features"]
    assert f["geometry"]["type"] == "Polygon" and len(f["geometry"]["coordinates"][0]) == 5
    got = ref.geometry_metres(f["geometry"], ref.Frame(LON0, LAT0))
    assert abs(got.area - 60.0) < 1e-6


def test_repeats_give_the_same_polygon():
    a = compose(fc(road(metres_line([(0, 0), (30, 10), (60, -5)]))))
    b = compose(fc(road(metres_line([(0, 0), (0, 0), (30, 10), (30, 10), (60, -5)]))))
    assert a == b


@pytest.mark.parametrize("surface,layer,written", [
    ("CONCRETE", "concrete", "concrete"), ("concrete:plates", "asphalt", "concrete:plates"),
    ("", "asphalt", "asphalt"), (None, "asphalt", "asphalt"),
    ("\u0130", "asphalt", "i\u0307"), ("\u039f\u0394\u039f\u03a3", "asphalt", "\u03bf\u03b4\u03bf\u03c2"),
    ("\u212a", "asphalt", "k"),
])
def test_surfaces(surface, layer, written):
    out = compose(fc(road(metres_line([(0, 0), (10, 0)]), surface=surface)))
    [f] = out[layer]["features"]
    assert f["properties"]["surface"] == written
    if surface:
        assert written == surface.lower()  # the host's own lower-casing


def test_road_skips_and_empty_geometries():
    roads = fc(
        {"type": "Feature", "id": "way/0", "geometry": {}, "properties": {"surface": 5}},  # skipped
        road([[7.4, 43.72]], kind="Point", ident=7),
        road([[[7.4, 43.72]], [[7.41, 43.72], [7.42, 43.72]]], kind="MultiLineString"),  # refused line
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[7.4, 43.72], [7.41, 43.72]]},
         "properties": {}},
    )
    out = compose(roads)
    feats = out["asphalt"]["features"]
    assert [f["id"] for f in feats] == [7, ""]
    assert feats[0]["geometry"] == {"type": "MultiPolygon", "coordinates": []}


def test_disjoint_multilinestring_is_a_multipolygon():
    coords = [metres_line([(0, 0), (10, 0)]), metres_line([(0, 50), (10, 50)])]
    out = compose(fc(road(coords, kind="MultiLineString")))
    g = out["asphalt"]["features"][0]["geometry"]
    assert g["type"] == "MultiPolygon" and len(g["coordinates"]) == 2


@pytest.mark.parametrize("props,message", [
    ({"surface": 5, "highway": True}, "road way/0: `surface` must be a string or null"),
    ({"highway": True}, "road way/0: `highway` must be a string or null"),
])
def test_road_property_refusals(props, message):
    f = road(metres_line([(0, 0), (10, 0)]), ident="way/0")
    f["properties"] = props
    with pytest.raises(ValueError, match="^" + message.replace("`", "`") + "$"):
        compose(fc(f))


def test_road_without_id_refused_with_empty_id():
    f = road(metres_line([(0, 0), (10, 0)]))
    del f["id"]
    f["properties"]["surface"] = []
    with pytest.raises(ValueError, match=r"^road : `surface` must be a string or null$"):
        compose(fc(f))


def test_all_monaco_roads_against_shapely():
    with open(ROADS, "rb") as f:
        normalized = json.loads(oc.roads_normalize(f.read()))
    out = compose(normalized, bbox=(7.0, 43.0, 8.0, 44.0))
    got = out["asphalt"]["features"] + out["concrete"]["features"]
    assert len(got) == 2361
    by_id = {}
    for f in got:
        by_id.setdefault(f["id"], []).append(f)
    for feature in normalized["features"]:
        assert_buffer_matches(feature, by_id[feature["id"]].pop(0)["geometry"])


# ---- refusals and composition ------------------------------------------------------------

def test_empty_documents_give_five_layers():
    out = oc.ground_materials_compose("{}", b"{}", 1.0, 2.0, (0, 0, 1, 1))
    assert out == (b'{' + b','.join(b'"%s":{"type":"FeatureCollection","features":[]}' % n.encode()
                                     for n in LAYERS) + b'}')


@pytest.mark.parametrize("args,message", [
    (("{", "{", float("nan"), 1, [0, 0, 1, 1]), r"^EOF while parsing an object at line 1 column 1$"),
    (("{}", "[", float("nan"), 1, [0, 0, 1, 1]), r" at line 1 column 1$"),
    (("{}", "{}", float("nan"), 48.2, [1, 1, 0, 0]),
     r"^ground-material origin must be a finite lon/lat pair, got \(NaN, 48\.2\)$"),
    (("{}", "{}", 16.0, float("inf"), [0, 0, 1, 1]),
     r"^ground-material origin must be a finite lon/lat pair, got \(16, inf\)$"),
    (("[]", "[]", 16.0, 48.0, [16.4, 48.1, 16.3, 48.2]),
     r"^ground-material bbox must be finite \[min_lon, min_lat, max_lon, max_lat\], got \[16\.4, 48\.1, 16\.3, 48\.2\]$"),
    (("[]", "[]", 16.0, 48.0, [0.5, 5e-5, 0.25, 1e16]),
     r"^ground-material bbox must be finite \[min_lon, min_lat, max_lon, max_lat\], got \[0\.5, 5e-5, 0\.25, 1e16\]$"),
    (("[]", "[]", 16.0, 48.0, [float("nan"), 0, 1, 1]), r"got \[NaN, 0\.0, 1\.0, 1\.0\]$"),
    (("[]", "[]", 16.0, 48.0, [0, 0, 1, 1]), r"^roads must be a FeatureCollection object with a `features` array$"),
    (('{"features":null}', '{"features":5}', 16.0, 48.0, [0, 0, 1, 1]),
     r"^overture must be a FeatureCollection object with a `features` array$"),
])
def test_refusals_in_check_order(args, message):
    with pytest.raises(ValueError, match=message):
        oc.ground_materials_compose(*args)


def test_map_data_refusal_before_road_property():
    roads = fc(road([[0, 0], [1, 0]], surface=5))
    with pytest.raises(ValueError, match="^overture must be"):
        oc.ground_materials_compose(json.dumps(roads), '{"features":5}', 0.0, 0.0, [0, 0, 1, 1])


def test_bbox_length_refused_before_documents():
    with pytest.raises(ValueError, match=r"^expected a sequence of length 4 \(got 3\)$"):
        oc.ground_materials_compose("{", "{", 1.0, 2.0, [0, 0, 1])


# ---- map-data layers ---------------------------------------------------------------------

def md(geometry, **props):
    return {"type": "Feature", "geometry": geometry, "properties": props, "extra": [1, 2.5]}


def square(x0, y0, x1, y1):
    return {"type": "Polygon", "coordinates": [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]]}


INSIDE = square(0.1, 0.1, 0.2, 0.2)


@pytest.mark.parametrize("props,layer", [
    ({"overture_type": "land_cover", "subtype": "grass", "cartography": {"max_zoom": 7}}, None),
    ({"overture_type": "land_cover", "subtype": "grass", "cartography": {"max_zoom": 8}}, "vegetation"),
    ({"overture_type": "land_cover", "subtype": "grass", "cartography": {"max_zoom": "7"}}, "vegetation"),
    ({"overture_type": "land_cover", "subtype": "grass"}, "vegetation"),
    ({"overture_type": "land_cover", "subtype": "Bare_Ground"}, "soil"),
    ({"overture_type": "land_cover", "subtype": "wetland"}, "water"),
    ({"overture_type": "land_use", "class": "Park"}, "vegetation"),
    ({"overture_type": "land_use", "class": "parking"}, None),
    ({"overture_type": "land_use", "class": "construction"}, "soil"),
    ({"overture_type": "land_use", "class": "industrial"}, "concrete"),
    ({"overture_type": "land_use", "class": "residential"}, None),
    ({"overture_type": "land_use"}, None),
    ({"overture_type": "Water"}, None),
    ({"overture_type": "water"}, "water"),
])
def test_classification(props, layer):
    out = compose(EMPTY, fc(md(INSIDE, **props)), bbox=(0, 0, 1, 1))
    for name in LAYERS:
        want = [md(INSIDE, **props)] if name == layer else []
        assert out[name]["features"] == want, name


LAND_USE_TABLE = {
    "vegetation": "tee park wood green pitch scrub heath grass garden nordic forest meadow fairway "
                  "orchard dog_park cemetery downhill vineyard flowerbed grassland allotments "
                  "playground grave_yard greenfield village_green plant_nursery nature_reserve "
                  "recreation_ground greenhouse_horticulture species_management_area",
    "concrete": "port plaza retail quarry railway garages industrial commercial pedestrian",
    "soil": "farmland farmyard brownfield construction",
    None: "parking residential",  # asphalt comes from roads only; other classes have none
}
LAND_COVER_TABLE = {"water": "ice snow wetland", "soil": "sand bare_ground",
                    "vegetation": "moss grass shrub forest", None: "urban crop"}


def test_every_class_and_subtype_of_the_tables():
    # Every row of both tables in one composition, written in capitals so the lower-casing is
    # exercised too; each feature lands in its row's layer, in map-data order. Water stands apart,
    # so the cut pass leaves soil and vegetation whole.
    features, want = [], {name: [] for name in LAYERS}
    apart = square(0.5, 0.5, 0.6, 0.6)
    for table, kind, member in ((LAND_USE_TABLE, "land_use", "class"),
                                (LAND_COVER_TABLE, "land_cover", "subtype")):
        for layer, words in table.items():
            for word in words.split():
                f = md(apart if layer == "water" else INSIDE, overture_type=kind,
                       **{member: word.upper()})
                features.append(f)
                if layer:
                    want[layer].append(f)
    out = compose(EMPTY, fc(*features), bbox=(0, 0, 1, 1))
    for name in LAYERS:
        assert out[name]["features"] == want[name], name


def test_concrete_map_data_follows_concrete_roads():
    roads = fc(road([[0.5, 0.5], [0.5001, 0.5]], surface="concrete"))
    out = compose(roads, fc(md(INSIDE, overture_type="land_use", **{"class": "retail"})),
                  bbox=(0, 0, 1, 1), origin=(0.0, 0.0))
    assert [f.get("extra") for f in out["concrete"]["features"]] == [None, [1, 2.5]]


def test_copies_keep_bytes_and_number_kinds():
    feature = ('{"type":"Feature","properties":{"overture_type":"water","n":1,"f":1.0,"e":1e16,'
               '"s":"\\u00e9\\"","z":-0.0},"geometry":{"type":"Polygon","coordinates":'
               '[[[0.1,0.1],[0.2,0.1],[0.2,0.2],[0.1,0.2],[0.1,0.1]]]},"bbox":[1,2]}')
    out = oc.ground_materials_compose("{}", '{"features":[%s]}' % feature, 0.0, 0.0, [0, 0, 1, 1])
    water = json.loads(out)["water"]["features"][0]
    assert water == json.loads(feature)
    assert b'"n":1,"f":1.0' in out and b'"bbox":[1,2]' in out


def test_clips_against_shapely():
    lake = {"type": "MultiPolygon", "coordinates": [
        [[[-0.5, 0.2], [0.5, 0.2], [0.5, 0.8], [-0.5, 0.8], [-0.5, 0.2]],
         [[-0.2, 0.4], [0.2, 0.4], [0.2, 0.6], [-0.2, 0.6], [-0.2, 0.4]]],   # hole on the border
        [[[3, 3], [4, 3], [4, 4], [3, 4], [3, 3]]],                          # outside
    ]}
    bowtie_pair = {"type": "MultiPolygon", "coordinates": [   # overlapping members: even-odd
        [[[0.6, 0.6], [1.4, 0.6], [1.4, 0.9], [0.6, 0.9], [0.6, 0.6]]],
        [[[0.8, 0.5], [1.2, 0.5], [1.2, 0.95], [0.8, 0.95], [0.8, 0.5]]],
    ]}
    for geom in (lake, bowtie_pair):
        out = compose(EMPTY, fc(md(geom, overture_type="water")), bbox=(0, 0, 1, 1))
        [f] = out["water"]["features"]
        parts = [shapely.Polygon(p[0], p[1:]) for p in geom["coordinates"]]
        even_odd = parts[0]
        for p in parts[1:]:
            even_odd = even_odd.symmetric_difference(p)
        want = shapely.clip_by_rect(even_odd, 0, 0, 1, 1)
        got = shape(f["geometry"])
        assert got.symmetric_difference(want).area < 1e-12
        assert f["extra"] == [1, 2.5]
    out = compose(EMPTY, fc(md(lake, overture_type="water")), bbox=(0, 0, 1, 1))
    assert out["water"]["features"][0]["geometry"]["type"] == "Polygon"


def test_clip_shortcuts():
    touching = square(1.0, 0.2, 1.5, 0.4)  # envelope touches the box along one edge
    line = {"type": "LineString", "coordinates": [[50, 50], [51, 51]]}
    feats = [md(touching, overture_type="water"), md(line, overture_type="water"),
             md(None, overture_type="water"), {"properties": {"overture_type": "water"}},
             md(square(5, 5, 6, 6), overture_type="water")]
    out = compose(EMPTY, fc(*feats), bbox=(0, 0, 1, 1))
    assert [f["geometry"]["type"] for f in out["water"]["features"]] == ["LineString"]


# ---- the cut pass ------------------------------------------------------------------------

GRASS = {"overture_type": "land_cover", "subtype": "grass"}
FARM = {"overture_type": "land_use", "class": "farmland"}


def test_no_cutters_leaves_document_unchanged():
    veg = md(square(0.1, 0.1, 0.3, 0.3), **GRASS)
    roads = fc(road([[0.0, 0.2], [0.5, 0.2]], highway="footway"))
    out = compose(roads, fc(veg), bbox=(0, 0, 1, 1), origin=(0.0, 0.0))
    assert out["vegetation"]["features"] == [veg]


def test_road_splits_grass_into_two():
    frame = ref.Frame(0.0, 0.0)
    grass = md({"type": "Polygon", "coordinates": [metres_line(
        [(0, 0), (100, 0), (100, 50), (0, 50), (0, 0)], frame)]}, **GRASS)
    r = road(metres_line([(50, -10), (50, 60)], frame), highway="Primary")
    out = compose(fc(r), fc(grass), bbox=(-1, -1, 1, 1), origin=(0.0, 0.0))
    [f] = out["vegetation"]["features"]
    assert f["geometry"]["type"] == "MultiPolygon" and len(f["geometry"]["coordinates"]) == 2
    assert f["properties"] == GRASS and f["extra"] == [1, 2.5]
    got = ref.geometry_metres(f["geometry"], frame)
    road_m = ref.geometry_metres(out["asphalt"]["features"][0]["geometry"], frame)
    want = ref.geometry_metres(grass["geometry"], frame).difference(road_m)
    assert got.symmetric_difference(want).area < 1e-3


def test_water_cuts_and_removes():
    lake = md(square(0.2, 0.2, 0.6, 0.6), overture_type="water")
    inside = md(square(0.3, 0.3, 0.4, 0.4), **FARM)
    edge = md(square(0.6, 0.3, 0.8, 0.5), **GRASS)
    point_in = md({"type": "Point", "coordinates": [0.5, 0.5]}, **GRASS)
    point_out = md({"type": "Point", "coordinates": [0.9, 0.9]}, **GRASS)
    bad = md({"type": "Polygon", "coordinates": "x"}, **GRASS)
    line_water = md({"type": "LineString", "coordinates": [[0.0, 0.95], [1.0, 0.95]]}, overture_type="water")
    crossed = md(square(0.9, 0.9, 0.99, 0.99), **GRASS)
    out = compose(EMPTY, fc(lake, inside, edge, point_in, point_out, bad, line_water, crossed),
                  bbox=(0, 0, 1, 1))
    assert out["soil"]["features"] == []
    # An unreadable polygon never passes the clip.
    assert out["vegetation"]["features"] == [edge, point_out, crossed]


def test_footway_and_concrete_landuse_are_not_cut():
    frame = ref.Frame(0.0, 0.0)
    grass = md({"type": "Polygon", "coordinates": [metres_line(
        [(0, 0), (100, 0), (100, 50), (0, 50), (0, 0)], frame)]}, **GRASS)
    retail = md(grass["geometry"], overture_type="land_use", **{"class": "retail"})
    roads = fc(road(metres_line([(50, -10), (50, 60)], frame), highway="footway"),
               road(metres_line([(20, -10), (20, 60)], frame), highway="cycleway"))
    out = compose(roads, fc(grass, retail), bbox=(-1, -1, 1, 1), origin=(0.0, 0.0))
    assert out["vegetation"]["features"] == [grass]
    roads = fc(road(metres_line([(50, -10), (50, 60)], frame), highway="motorway"))
    out = compose(roads, fc(retail), bbox=(-1, -1, 1, 1), origin=(0.0, 0.0))
    assert out["concrete"]["features"][0] == retail


def test_mend_opposite_windings_still_cut():
    """Two water outlines wound opposite ways, overlapping, and a lake whose hole runs like its
    outline: the ground under any water is cut."""
    cw = {"type": "Polygon", "coordinates": [[[0.2, 0.2], [0.2, 0.6], [0.6, 0.6], [0.6, 0.2], [0.2, 0.2]]]}
    ccw = square(0.4, 0.2, 0.8, 0.6)
    holed = {"type": "Polygon", "coordinates": [
        [[0.1, 0.7], [0.5, 0.7], [0.5, 0.95], [0.1, 0.95], [0.1, 0.7]],
        [[0.2, 0.75], [0.3, 0.75], [0.3, 0.85], [0.2, 0.85], [0.2, 0.75]]]}   # same winding
    soil = md(square(0.0, 0.0, 1.0, 1.0), **FARM)
    out = compose(EMPTY, fc(md(cw, overture_type="water"), md(ccw, overture_type="water"),
                            md(holed, overture_type="water"), soil), bbox=(0, 0, 1, 1))
    [f] = out["soil"]["features"]
    water = shapely.union_all([shape(cw), shape(ccw), shape(holed)])
    want = box(0, 0, 1, 1).difference(water)
    assert shape(f["geometry"]).symmetric_difference(want).area < 1e-12


def test_same_bytes_twice():
    frame = ref.Frame(0.0, 0.0)
    roads = fc(*[road(metres_line([(i * 7.0, -50), (i * 7.0 + 3, 50), (i * 7.0 - 20, 90)], frame),
                      highway="primary", ident=f"way/{i}") for i in range(20)])
    overture = fc(md(square(-0.0001, -0.0001, 0.001, 0.001), **GRASS))
    a = oc.ground_materials_compose(json.dumps(roads), json.dumps(overture), 0.0, 0.0, [-1, -1, 1, 1])
    b = oc.ground_materials_compose(json.dumps(roads).encode(), json.dumps(overture), 0.0, 0.0, (-1, -1, 1, 1))
    assert a == b


def test_monaco_cut_against_shapely():
    """Monaco's roads cut a vegetation and a soil layer laid over the city, as shapely cuts
    each square."""
    with open(ROADS, "rb") as f:
        normalized = json.loads(oc.roads_normalize(f.read()))
    lon0, lat0 = 7.40, 43.72
    frame = ref.Frame(lon0, lat0)
    grid = []
    for i in range(6):
        for j in range(6):
            x0, y0 = 7.405 + i * 0.004, 43.725 + j * 0.004
            props = GRASS if (i + j) % 2 else FARM
            grid.append(md(square(x0, y0, x0 + 0.0035, y0 + 0.0035), cell=len(grid), **props))
    # A few 40 cm squares on the middle of long motor-road segments, clear of the grid: whole
    # under the road's buffer, they must leave nothing behind.
    squares = [shape(g["geometry"]) for g in grid]
    for f in normalized["features"]:
        geometry = f["geometry"] or {}
        if len(grid) == 40:
            break
        if (f["properties"].get("highway") or "").lower() not in ref.MOTOR or geometry.get("type") != "LineString":
            continue
        for (ax, ay), (bx, by) in zip(geometry["coordinates"], geometry["coordinates"][1:]):
            a, b = frame.project(ax, ay), frame.project(bx, by)
            if math.dist(a, b) < 10.0:
                continue
            mx, my = (a[0] + b[0]) / 2, (a[1] + b[1]) / 2
            (x0, y0), (x1, y1) = frame.unproject(mx - 0.2, my - 0.2), frame.unproject(mx + 0.2, my + 0.2)
            if 7.40 < x0 < x1 < 7.44 and 43.72 < y0 < y1 < 43.76 and \
                    not any(box(x0, y0, x1, y1).intersects(s) for s in squares):
                grid.append(md(square(x0, y0, x1, y1), cell=len(grid), **GRASS))
                break
    assert len(grid) == 40
    out = compose(normalized, fc(*grid), bbox=(7.40, 43.72, 7.44, 43.76), origin=(lon0, lat0))
    cutters = [shape(f["geometry"]) for f in out["asphalt"]["features"] + out["concrete"]["features"]
               if f["properties"]["highway"].lower() in ref.MOTOR and f["geometry"]["coordinates"]]
    cutter = shapely.union_all(cutters)
    got = out["vegetation"]["features"] + out["soil"]["features"]
    want_total = 0.0
    for g in grid:
        d = shape(g["geometry"]).difference(cutter)
        want_total += d.area
    got_total = sum(shape(f["geometry"]).area for f in got)
    assert abs(got_total - want_total) < 1e-9 * want_total + 1e-12
    assert len(got) <= len(grid)

    # Feature by feature: each output feature carries its square's properties, so it is matched
    # to that square, and is that square less the cutter.
    by_cell = {}
    for f in got:
        cell = f["properties"]["cell"]
        assert cell not in by_cell
        assert f["properties"] == grid[cell]["properties"]
        by_cell[cell] = shape(f["geometry"])
    covered = 0
    for cell, g in enumerate(grid):
        sq = shape(g["geometry"])
        want = sq.difference(cutter)
        if want.is_empty:
            covered += 1
            assert cell not in by_cell or by_cell[cell].is_empty, cell
            continue
        have = by_cell[cell]
        assert abs(have.area - want.area) < 1e-9 * want.area, (cell, have.area, want.area)
        # Two cuts keep a zero-width spike in an inner ring: made valid first,
        # which changes no area, so that any GEOS accepts the comparison.
        assert shapely.make_valid(have).symmetric_difference(want).area < 1e-9 * sq.area, cell
    assert covered == 4
