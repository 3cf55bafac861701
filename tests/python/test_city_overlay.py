"""The city overlay gate: the registry prefilter, the outline reader's texts and order, and the
exact point and box tests, against exact rational arithmetic and against shapely."""

import json
import math
import random
from fractions import Fraction

import pytest

import ombrival_core as oc

from real_data import read_data

CITY = {"id": "bcn", "source_key": "barcelona", "bbox": [2.05, 41.3, 2.25, 41.47],
        "polygon_url": "https://x/bcn.geojson",
        "layers": {"buildings": "b.fgb", "ground": None, "trees_overlay": "t.fgb"}}


def candidates(registry, *box):
    return json.loads(oc.overlay_bbox_candidates(json.dumps(registry), *box))


# ---- stage 1 -----------------------------------------------------------------------------------

def test_registry_records_and_skips():
    cities = [
        CITY,
        {"id": "short", "bbox": [0, 0, 1], "polygon_url": "u", "layers": {}},
        {"id": 7, "bbox": [0, 0, 1, 1], "polygon_url": "u", "layers": {}},
        {"id": "nolayers", "bbox": [0, 0, 1, 1], "polygon_url": "u"},
        {"id": "badlayer", "bbox": [0, 0, 1, 1], "polygon_url": "u", "layers": {"ground": 3}},
        {"id": "longbox", "bbox": [0, 0, 1, 1, 1], "polygon_url": "u", "layers": {}},
        "not a city",
        ["arr", None, [0, 0, 16, 16], "u2", ["bld"]],
        ["five", "k", [0, 0, 1, 1], "u"],  # four elements: skipped
        {"id": "ints", "bbox": [0, 0, 16, 16], "polygon_url": "u3", "layers": ["x", None, "z"],
         "extra": {"deep": [1, 2]}},
    ]
    got = candidates({"version": 9, "cities": cities}, -180, -90, 180, 90)
    assert [c["id"] for c in got] == ["bcn", "arr", "ints"]
    assert got[0] == CITY
    assert got[1] == {"id": "arr", "source_key": None, "bbox": [0.0, 0.0, 16.0, 16.0],
                      "polygon_url": "u2",
                      "layers": {"buildings": "bld", "ground": None, "trees_overlay": None}}
    text = oc.overlay_bbox_candidates(json.dumps({"cities": cities[-1:]}), 0, 0, 1, 1)
    assert text == ('[{"id":"ints","source_key":null,"bbox":[0.0,0.0,16.0,16.0],'
                    '"polygon_url":"u3","layers":{"buildings":"x","ground":null,'
                    '"trees_overlay":"z"}}]')


@pytest.mark.parametrize(
    "box, hit",
    [
        ((2.25, 41.0, 3.0, 41.3), True),  # west on the city's east edge
        ((2.25, 41.47, 3.0, 42.0), True),  # corner only
        ((2.26, 41.0, 3.0, 42.0), False),
        ((2.2, 41.4, 2.1, 41.41), True),  # inverted AOI: same comparisons, not refused
        ((math.nan, 41.4, 2.1, 41.41), False),
        ((2.1, 41.4, 2.1, 41.4), True),
    ],
)
def test_candidate_box_tests(box, hit):
    assert (candidates({"cities": [CITY]}, *box) != []) == hit


def test_registry_refusals():
    assert oc.overlay_bbox_candidates("{}", 0, 0, 1, 1) == "[]"
    assert oc.overlay_bbox_candidates('{"cities": null}', 0, 0, 1, 1) == "[]"
    for text, message in [
        ('{"cities": {}}', "`cities` is present but is not a JSON array"),
        ("[]", "sources.json registry malformed: top-level sources.json is not an object"),
    ]:
        with pytest.raises(ValueError) as e:
            oc.overlay_bbox_candidates(text, 0, 0, 1, 1)
        assert str(e.value) == message
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.overlay_bbox_candidates('{"cities": [', 0, 0, 1, 1)
    with pytest.raises(TypeError):
        oc.overlay_bbox_candidates(b"{}", 0, 0, 1, 1)
    with pytest.raises(TypeError, match="north"):
        oc.overlay_bbox_candidates("{}", 0, 0, 1, "1")


# ---- outlines ----------------------------------------------------------------------------------

SQUARE_WITH_HOLE = {"type": "Polygon", "coordinates": [
    [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], [[1, 1], [2, 1], [2, 2], [1, 2]]]}


@pytest.mark.parametrize(
    "point, inside",
    [
        ((0.5, 0.5), True),
        ((3, 3), True),
        ((2, 0), False),  # on the outer ring
        ((4, 4), False),  # a vertex
        ((1, 1.5), False),  # on the hole's ring
        ((1.5, 1.5), False),  # in the hole
        ((5, 5), False),
        ((math.nan, 1), False),
        ((math.inf, 1), False),
    ],
)
def test_point_form(point, inside):
    assert oc.overlay_point_in_polygon(json.dumps(SQUARE_WITH_HOLE), *point) is inside


@pytest.mark.parametrize(
    "box, meets",
    [
        ((4, 4, 5, 5), True),  # touches one vertex
        ((0.2, 0.2, 0.8, 0.8), True),  # inside
        ((-1, -1, 5, 5), True),  # holds the whole outline
        ((1.2, 1.2, 1.8, 1.8), False),  # strictly in the hole
        ((1, 1.2, 1.8, 1.8), True),  # touches the hole's ring
        ((1.1, 1.1, 3, 3), True),  # from the hole across its ring
        ((5, 5, 6, 6), False),
        ((2, 0, 2, 0), True),  # a degenerate box on the boundary, where the point form says no
        ((1.5, 1.5, 1.5, 1.5), False),
        ((3, 3, 3, 3), True),
        ((-math.inf, -math.inf, math.inf, math.inf), True),
        ((1.5, -math.inf, 1.6, math.inf), True),  # a strip crossing edges, no vertex inside
        ((-math.inf, 5, math.inf, math.inf), False),
        ((math.nan, 0, 1, 1), False),
        ((0, 0, 1, math.nan), False),
    ],
)
def test_box_form(box, meets):
    assert oc.overlay_aoi_intersects_polygon(json.dumps(SQUARE_WITH_HOLE), *box) is meets


def test_outline_forms_and_refusal_order():
    point = {"type": "Point", "coordinates": [1, 1]}
    poly = {"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2]]]}  # open, three positions
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": point}, 5, {"type": "Feature"},
        {"type": "Feature", "geometry": poly}]}
    assert oc.overlay_point_in_polygon(json.dumps(fc), 1.5, 0.5) is True
    z = {"type": "MultiPolygon", "coordinates": [[[[0, 0, 9], [2, 0, 9], [0, 2, 9]]], []]}
    with pytest.raises(ValueError, match="malformed MultiPolygon member"):
        oc.overlay_point_in_polygon(json.dumps(z), 0.5, 0.5)
    z["coordinates"].pop()
    assert oc.overlay_point_in_polygon(json.dumps(z), 0.5, 0.5) is True
    assert oc.overlay_point_in_polygon(json.dumps({"type": "Feature", "geometry": z}), 0.5, 0.5)
    empty_ring = {"type": "Polygon", "coordinates": [[]]}
    assert oc.overlay_point_in_polygon(json.dumps(empty_ring), 0, 0) is False
    assert oc.overlay_aoi_intersects_polygon(json.dumps(empty_ring), -1, -1, 1, 1) is False

    bad_second = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": point},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0], [1, 1], [0, 1]]]}},
        {"type": "Feature", "geometry": {"type": "MultiPolygon", "coordinates": 3}}]}
    cases = [
        (bad_second, "polygon GeoJSON malformed: malformed Polygon coordinates"),
        ({"type": "FeatureCollection"}, "polygon GeoJSON malformed: FeatureCollection has no features"),
        ({"type": "FeatureCollection", "features": {}},
         "polygon GeoJSON malformed: FeatureCollection has no features"),
        ({"type": "Feature"}, "polygon GeoJSON malformed: Feature has no geometry"),
        ({"type": "MultiPolygon", "coordinates": 3},
         "polygon GeoJSON malformed: MultiPolygon coordinates not an array"),
        ({"type": "Polygon"}, "polygon GeoJSON malformed: Polygon has no coordinates"),
        ({"type": "MultiPolygon"}, "polygon GeoJSON malformed: MultiPolygon has no coordinates"),
        ({"type": "Polygon", "coordinates": []},
         "polygon GeoJSON malformed: malformed Polygon coordinates"),
        ({"type": "Feature", "geometry": None},
         "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
        ({"type": "FeatureCollection", "features": []},
         "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
        (point, "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
        ({"type": "polygon", "coordinates": [[[0, 0], [1, 0], [0, 1]]]},
         "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
        ({"type": "MultiPolygon", "coordinates": []},
         "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
        ([1, 2], "polygon GeoJSON has no usable Polygon/MultiPolygon geometry"),
    ]
    for doc, message in cases:
        text = json.dumps(doc)
        with pytest.raises(ValueError) as e:
            oc.overlay_point_in_polygon(text, 0, 0)
        assert str(e.value) == message
        with pytest.raises(ValueError) as e:
            oc.overlay_aoi_intersects_polygon(text, 0, 0, 1, 1)
        assert str(e.value) == message
        # The box's order is judged between the syntax and the outline.
        with pytest.raises(ValueError) as e:
            oc.overlay_aoi_intersects_polygon(text, 1, 0, 0, 1)
        assert str(e.value) == "invalid bbox: min_lon > max_lon or min_lat > max_lat"
    with pytest.raises(ValueError) as e:
        oc.overlay_aoi_intersects_polygon("{", 1, 0, 0, 1)
    assert "invalid bbox" not in str(e.value) and " at line 1 column " in str(e.value)
    with pytest.raises(ValueError, match="invalid bbox"):
        oc.overlay_aoi_intersects_polygon(json.dumps(SQUARE_WITH_HOLE), 0, 1, 1, 0)
    for fn, args in [(oc.overlay_point_in_polygon, (0, 0)),
                     (oc.overlay_aoi_intersects_polygon, (0, 0, 1, 1))]:
        with pytest.raises(TypeError):
            fn(json.dumps(SQUARE_WITH_HOLE).encode(), *args)


def test_pentagram_centre_is_inside_by_winding():
    pts = [(math.cos(math.pi / 2 + k * 4 * math.pi / 5), math.sin(math.pi / 2 + k * 4 * math.pi / 5))
           for k in range(5)]
    star = json.dumps({"type": "Polygon", "coordinates": [pts]})
    assert oc.overlay_point_in_polygon(star, 0.0, 0.0) is True  # winding number 2
    assert oc.overlay_point_in_polygon(star, 0.0, 0.9) is True  # a tip: winding number 1
    assert oc.overlay_point_in_polygon(star, 0.9, 0.9) is False


# ---- exactness ---------------------------------------------------------------------------------

def exact_orient(a, b, c):
    a, b, c = [tuple(map(Fraction, p)) for p in (a, b, c)]
    d = (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0])
    return (d > 0) - (d < 0)


def naive_orient(a, b, c):
    d = (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0])
    return (d > 0) - (d < 0)


def exact_side(ring, p):
    """'boundary', 'inside' or 'outside' by the winding number, in rational arithmetic."""
    n = len(ring)
    w = 0
    for i in range(n):
        a, b = ring[i], ring[(i + 1) % n]
        o = exact_orient(a, b, p)
        if o == 0 and min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and \
                min(a[1], b[1]) <= p[1] <= max(a[1], b[1]):
            return "boundary"
        if a[1] <= p[1]:
            if b[1] > p[1] and o > 0:
                w += 1
        elif b[1] <= p[1] and o < 0:
            w -= 1
    return "inside" if w else "outside"


@pytest.mark.parametrize("scale", [1.0, 2.0 ** 200, 2.0 ** -200])
def test_points_within_an_ulp_of_an_edge(scale):
    a, b = (0.1, 0.1), (17.3, 12.9)  # the edge under test
    ring = [a, b, (0.1, 20.0)]
    ring = [(x * scale, y * scale) for x, y in ring]
    text = json.dumps({"type": "Polygon", "coordinates": [ring]})
    rng = random.Random(116)
    decided_by_exactness = 0
    sides = set()
    for _ in range(400):
        t = rng.random()
        x = (a[0] + t * (b[0] - a[0])) * scale
        y = (a[1] + t * (b[1] - a[1])) * scale
        for k in range(-2, 3):
            p = (x, y)
            for _ in range(abs(k)):
                p = (p[0], math.nextafter(p[1], math.copysign(math.inf, k)))
            side = exact_side(ring, p)
            sides.add(side)
            if naive_orient(ring[0], ring[1], p) == 0 and exact_orient(ring[0], ring[1], p) != 0:
                decided_by_exactness += 1
            assert oc.overlay_point_in_polygon(text, *p) is (side == "inside"), (p, side)
            meets = side != "outside"
            assert oc.overlay_aoi_intersects_polygon(text, p[0], p[1], p[0], p[1]) is meets, p
    assert decided_by_exactness > 20
    assert sides == {"inside", "outside"}
    # Points exactly on an edge, and one and two ulps off it on either side.
    ring = [(0.0, 0.0), (3.0 * scale, 1.0 * scale), (0.0, 5.0 * scale)]
    text = json.dumps({"type": "Polygon", "coordinates": [ring]})
    sides = set()
    for j in range(1, 1024, 7):
        for k in range(-2, 3):
            p = (3.0 * j / 1024 * scale, j / 1024 * scale)
            for _ in range(abs(k)):
                p = (p[0], math.nextafter(p[1], math.copysign(math.inf, k)))
            side = exact_side(ring, p)
            sides.add(side)
            assert oc.overlay_point_in_polygon(text, *p) is (side == "inside"), (p, side)
            assert oc.overlay_aoi_intersects_polygon(text, *p, *p) is (side != "outside"), p
    assert sides == {"inside", "outside", "boundary"}


# ---- real outlines against shapely ---------------------------------------------------------------

@pytest.fixture(scope="module")
def countries():
    shapely = pytest.importorskip("shapely")
    from shapely.geometry import shape
    blob = read_data("flatgeobuf", "countries.fgb")
    out = []
    for f in json.loads(oc.fgb_to_features(blob)):
        g = shape(f["geometry"])
        if g.is_valid:  # Antarctica and Canada are not valid outlines
            out.append((json.dumps(f["geometry"]), g))
    assert len(out) == 177
    return shapely, out


def test_countries_against_shapely(countries):
    shapely, items = countries
    rng = random.Random(177)
    for text, g in items:
        w, s, e, n = g.bounds
        coords = shapely.get_coordinates(g)
        picks = coords[rng.sample(range(len(coords)), min(12, len(coords)))]
        for x, y in picks:  # vertices: never inside, always met
            assert oc.overlay_point_in_polygon(text, x, y) is False
            assert oc.overlay_aoi_intersects_polygon(text, x, y, x, y) is True
        for _ in range(25):
            x, y = rng.uniform(w, e), rng.uniform(s, n)
            assert oc.overlay_point_in_polygon(text, x, y) is bool(shapely.contains_xy(g, x, y))
        for _ in range(12):
            x0, y0 = rng.uniform(w - 1, e + 1), rng.uniform(s - 1, n + 1)
            dx, dy = rng.choice([0.0, 0.01, 0.3, 2.0]), rng.choice([0.0, 0.01, 0.3, 2.0])
            box = shapely.box(x0, y0, x0 + dx, y0 + dy)
            assert oc.overlay_aoi_intersects_polygon(text, x0, y0, x0 + dx, y0 + dy) is \
                bool(shapely.intersects(g, box)), (x0, y0, dx, dy)


def test_monaco_districts_against_shapely():
    shapely = pytest.importorskip("shapely")
    from shapely.geometry import shape
    blob = read_data("osm", "multipolygons.fgb")
    districts = [f for f in json.loads(oc.fgb_to_features(blob))
                 if f["properties"].get("boundary") == "administrative"
                 and f["properties"].get("admin_level") == "10"]
    assert len(districts) == 6
    outlines = [(json.dumps(f), shape(f["geometry"])) for f in districts]  # as Features
    union = shapely.union_all([g for _, g in outlines])
    w, s, e, n = union.bounds
    rng = random.Random(6)
    points = [(rng.uniform(w, e), rng.uniform(s, n)) for _ in range(300)]
    boxes = []
    for _ in range(60):
        x0, y0 = rng.uniform(w, e), rng.uniform(s, n)
        d = rng.choice([0.0, 1e-5, 1e-3])
        boxes.append((x0, y0, x0 + d, y0 + d))
    shared = 0
    for text, g in outlines:
        for x, y in points:
            assert oc.overlay_point_in_polygon(text, x, y) is bool(shapely.contains_xy(g, x, y))
        for box in boxes:
            assert oc.overlay_aoi_intersects_polygon(text, *box) is \
                bool(shapely.intersects(g, shapely.box(*box)))
        for x, y in shapely.get_coordinates(g)[::7]:
            assert oc.overlay_point_in_polygon(text, x, y) is False
            # A border vertex meets every district that shares it, as shapely counts them.
            meets = [oc.overlay_aoi_intersects_polygon(t, x, y, x, y) for t, _ in outlines]
            assert meets == [bool(shapely.intersects(h, shapely.Point(x, y))) for _, h in outlines]
            shared += sum(meets) > 1
    assert shared > 10
