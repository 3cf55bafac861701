"""Ground cleaning: ground_clean_v3, ground_clean_v3_on_terrain and merge_and_clean_tile_layers."""

import json
import math

import pytest

import ombrival_core as om
from ground_clean_reference import clean, dump, square
from real_data import read_data

LAT, LON, DIST = 52.0, 13.0, 500.0
BOX = square(LAT, LON, DIST)
W, S, E, N = BOX
LAND_COVER = ("ground_materials layer `building` is a land-cover class, not a ground material the "
              "simulation can resolve. Remove the layer: the model fills ground it cannot classify "
              "with the default material. Accepted names are: asphalt, concrete, soil, vegetation, water.")


def fc(*features):
    return {"type": "FeatureCollection", "features": list(features)}


def poly(ring, **props):
    return {"type": "Feature", "properties": props, "geometry": {"type": "Polygon", "coordinates": [ring]}}


def inner_square(fx0, fy0, fx1, fy1):
    """A ring over the given fractions of the area square."""
    x0, x1 = W + fx0 * (E - W), W + fx1 * (E - W)
    y0, y1 = S + fy0 * (N - S), S + fy1 * (N - S)
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]


def heights(doc):
    """Each layer's distinct third coordinates, the backdrop apart."""
    out = {}
    for name, layer in json.loads(doc).items():
        zs = set()
        for f in layer["features"]:
            if f["id"] == "default_bbox":
                continue
            stack = [f["geometry"]["coordinates"]]
            while stack:
                c = stack.pop()
                if c and isinstance(c[0], (int, float)):
                    zs.add(c[2])
                else:
                    stack.extend(c)
        out[name] = zs
    return out


def test_empty_document_is_the_backdrop_alone():
    w, s, e, n = square(52.0, 13.0, 500.0)
    ring = ",".join(f"[{dump(x)},{dump(y)},0.0]" for x, y in ((w, s), (e, s), (e, n), (w, n), (w, s)))
    want = ('{"asphalt":{"type":"FeatureCollection","features":[{"type":"Feature","id":"default_bbox",'
            '"properties":{},"geometry":{"type":"Polygon","coordinates":[[' + ring + ']]}}]}}')
    assert om.ground_clean_v3("{}", 52.0, 13.0, 500.0) == want
    assert om.ground_clean_v3(b"{}", 52, 13, 500) == want
    assert 12.9926 < w < 12.9927 and 13.0073 < e < 13.0074 and 51.9955 < s < 51.9956 and 52.0044 < n < 52.0045
    # Defaults spelled out give the same text.
    assert om.ground_clean_v3("{}", 52.0, 13.0, 500.0, default_layer="asphalt", z_step=0.05) == want
    # Latitude beyond the clamp builds the square of 89.9.
    assert om.ground_clean_v3("{}", 95.0, 13.0, 500.0) == om.ground_clean_v3("{}", 89.9, 13.0, 500.0)


def test_precedence_order_and_heights():
    ring = inner_square(0.1, 0.1, 0.2, 0.2)
    names = ["asphalt", "concrete", "water", "soil", "vegetation"]
    doc = json.dumps({n: fc(poly(ring)) for n in names})
    out = om.ground_clean_v3(doc, LAT, LON, DIST)
    assert list(json.loads(out)) == ["water", "concrete", "vegetation", "soil", "asphalt"]
    assert heights(out) == {"water": {0.05}, "concrete": {0.1}, "vegetation": {0.15000000000000002},
                            "soil": {0.2}, "asphalt": {0.25}}
    assert '"coordinates":[[[' in out and ",0.15000000000000002]" in out

    other = json.dumps({"grass": fc(), "concrete": fc(), "Grass": fc(), "water": fc(), "Building": fc()})
    assert list(json.loads(om.ground_clean_v3(other, LAT, LON, DIST))) == [
        "water", "Building", "Grass", "grass", "concrete", "asphalt"]

    by_water = json.loads(om.ground_clean_v3(json.dumps({"soil": fc()}), LAT, LON, DIST, default_layer="water"))
    assert list(by_water) == ["water", "soil"]
    assert by_water["water"]["features"][0]["id"] == "default_bbox"


@pytest.mark.parametrize("doc, kwargs, message", [
    ({"building": fc()}, {}, LAND_COVER),
    ({}, {"default_layer": "building"}, LAND_COVER),
    # "building" is judged before any layer is clipped.
    ({"water": fc({"properties": {}}), "building": fc()}, {}, LAND_COVER),
    ({"soil": fc({"properties": {}})}, {}, "layer soil: feature 0 has no geometry"),
    ({"water": fc(7)}, {}, "layer water: feature 0 has no geometry"),
    # The first refused layer in precedence order decides.
    ({"soil": fc({}), "water": fc(poly(inner_square(0, 0, 1, 1)), {})}, {}, "layer water: feature 1 has no geometry"),
])
def test_refusals(doc, kwargs, message):
    with pytest.raises(ValueError) as e:
        om.ground_clean_v3(json.dumps(doc), LAT, LON, DIST, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("lat, lon, distance, shown", [
    (52.0, 13.0, float("nan"), "(52, 13, NaN)"),
    (52.0, 13.0, -1.0, "(52, 13, -1)"),
    (52.0, float("inf"), 1.0, "(52, inf, 1)"),
    (float("nan"), 13.0, 0.5, "(NaN, 13, 0.5)"),
])
def test_square_refused_before_anything_else(lat, lon, distance, shown):
    with pytest.raises(ValueError) as e:
        om.ground_clean_v3('{"building": {}}', lat, lon, distance)
    assert str(e.value) == ("ground square needs finite coordinates and a finite, non-negative "
                            "distance, got " + shown)


def test_distance_zero_is_one_point():
    out = json.loads(om.ground_clean_v3(json.dumps({"asphalt": fc(poly([[LON, LAT]] * 4))}), LAT, LON, 0.0))
    backdrop, feature = out["asphalt"]["features"]
    assert {tuple(p) for p in backdrop["geometry"]["coordinates"][0]} == {(LON, LAT, 0.0)}
    assert feature["geometry"]["coordinates"][0][0] == [LON, LAT, 0.05]  # not lowered: the square has no area


def test_document_errors():
    with pytest.raises(ValueError, match=r"invalid type: sequence, expected a map at line 1 column 2"):
        om.ground_clean_v3("[]", LAT, LON, DIST)
    with pytest.raises(ValueError, match=r"at line 1 column"):
        om.ground_clean_v3("{", LAT, LON, DIST)
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.ground_clean_v3(7, LAT, LON, DIST)
    with pytest.raises(TypeError, match="argument 'latitude'"):
        om.ground_clean_v3("{}", "52", LON, DIST)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        om.ground_clean_v3_on_terrain("{}", LAT, LON, DIST, [], [2 ** 32], LON, LAT)
    with pytest.raises(TypeError, match="argument 'terrain_coordinates': Can't extract `str` to `Vec`"):
        om.ground_clean_v3_on_terrain("{}", LAT, LON, DIST, "1,2,3", [], LON, LAT)


def test_whole_document_equals_the_model():
    # Everything inside the square: ids with gaps, properties over the layer's keys, integers kept,
    # third coordinates replaced, Points dropped, other members left out, the cover rule.
    full = inner_square(0.0, 0.0, 1.0, 1.0)
    doc = {
        "asphalt": fc(
            poly(inner_square(0.0, 0.0, 1.0, 0.99), a=1),       # 99% of the square: height 0
            poly(inner_square(0.0, 0.0, 1.0, 0.97), b=2),       # 97%: the layer's height
            {"type": "Feature", "properties": {"c": [1, {"d": None}]}, "id": 99, "bbox": [0, 0, 1, 1],
             "geometry": {"type": "MultiPolygon", "coordinates": [[full], [inner_square(0.5, 0.5, 0.6, 0.6)]]}},
            {"type": "Feature", "geometry": {"type": "MultiPolygon",
                                             "coordinates": [[inner_square(0, 0, 0.6, 1)], [inner_square(0.4, 0, 1, 1)]]}},
        ),
        "water": fc(
            {"type": "Feature", "properties": {"a": 1}, "geometry": {"type": "Point", "coordinates": [LON, LAT]}},
            {"type": "Feature", "geometry": None},
            {"type": "Feature", "properties": {"b": 2.5},
             "geometry": {"type": "Polygon", "coordinates": [[[13, 52, 7], [13.001, 52, 7.5], [13, 52.001, 8], [13, 52, 7]]],
                          "crs": "x"}},
            {"type": "Feature", "properties": "not an object", "geometry": {"type": "LineString", "coordinates": [[13, 52], [13.001, 52]]}},
        ),
        "vegetation": {"type": "FeatureCollection", "features": {"not": "an array"}},
        "soil": None,
    }
    text = json.dumps(doc)
    assert om.ground_clean_v3(text, LAT, LON, DIST) == clean(doc, LAT, LON, DIST)
    out = json.loads(om.ground_clean_v3(text, LAT, LON, DIST))
    assert [f["id"] for f in out["water"]["features"]] == ["2"]
    assert out["water"]["features"][0]["properties"] == {"a": None, "b": 2.5}
    assert [f["properties"] for f in out["asphalt"]["features"][1:3]] == [{"a": 1, "b": None, "c": None},
                                                                       {"a": None, "b": 2, "c": None}]
    assert heights(om.ground_clean_v3(text, LAT, LON, DIST))["asphalt"] == {0.0, 0.2}
    # A NaN step: null heights but for the backdrop and the features that cover the square.
    nan_out = om.ground_clean_v3(text, LAT, LON, DIST, z_step=float("nan"))
    assert nan_out == clean(doc, LAT, LON, DIST, z_step=float("nan"))
    assert heights(nan_out) == {"water": {None}, "asphalt": {0.0, None}, "vegetation": set(), "soil": set()}


def _area(geometry):
    from shapely.geometry import shape
    return shape({"type": geometry["type"],
                  "coordinates": json.loads(json.dumps(geometry["coordinates"]))}).area


def test_cuts_against_shapely():
    import shapely
    from shapely.geometry import shape
    # A U whose bar lies south of the square and whose arms reach into it: two pieces.
    mid_x, b = (W + E) / 2, S
    u = [[mid_x - 0.003, b - 0.003], [mid_x + 0.003, b - 0.003], [mid_x + 0.003, b + 0.002],
         [mid_x + 0.002, b + 0.002], [mid_x + 0.002, b - 0.002], [mid_x - 0.002, b - 0.002],
         [mid_x - 0.002, b + 0.002], [mid_x - 0.003, b + 0.002], [mid_x - 0.003, b - 0.003]]
    outside = [[mid_x - 0.003, N + 0.001], [mid_x + 0.003, N + 0.001], [mid_x + 0.003, N + 0.003],
               [mid_x - 0.003, N + 0.003], [mid_x - 0.003, N + 0.001]]
    framed = {"type": "Polygon", "coordinates": [
        [[E - 0.002, S + 0.001], [E + 0.002, S + 0.001], [E + 0.002, S + 0.004], [E - 0.002, S + 0.004], [E - 0.002, S + 0.001]],
        [[E - 0.0015, S + 0.002], [E - 0.0005, S + 0.002], [E - 0.0005, S + 0.003], [E - 0.0015, S + 0.002]]]}
    overlapping = {"type": "MultiPolygon", "coordinates": [
        [[[W - 0.001, S + 0.001], [W + 0.002, S + 0.001], [W + 0.002, S + 0.003], [W - 0.001, S + 0.003], [W - 0.001, S + 0.001]]],
        [[[W + 0.001, S + 0.001], [W + 0.003, S + 0.001], [W + 0.003, S + 0.003], [W + 0.001, S + 0.003], [W + 0.001, S + 0.001]]]]}
    huge = [[-1.7e308, LAT], [1.7e308, LAT], [LON, LAT + 0.001], [-1.7e308, LAT]]
    doc = {"concrete": fc(poly(u, k="u"), {"properties": {}, "geometry": framed},
                          {"properties": {}, "geometry": overlapping}, poly(huge), poly(outside))}
    out = json.loads(om.ground_clean_v3(json.dumps(doc), LAT, LON, DIST))["concrete"]["features"]
    by_id = {f["id"]: f["geometry"] for f in out}
    assert set(by_id) == {"0", "1", "2"}  # the operands no grid holds, and what lies outside, are dropped

    box = shapely.box(W, S, E, N)
    for fid, source in (("0", {"type": "Polygon", "coordinates": [u]}), ("1", framed)):
        g = by_id[fid]
        want = shapely.clip_by_rect(shape(source), W, S, E, N)
        assert _area(g) == pytest.approx(want.area, rel=1e-9)
        for ring_set in ([g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]):
            for ring in ring_set:
                assert ring[0] == ring[-1] and len(ring[0]) == 3 and ring[0][2] == 0.05
                assert all(W <= p[0] <= E and S <= p[1] <= N for p in ring)
    assert by_id["0"]["type"] == "MultiPolygon" and len(by_id["0"]["coordinates"]) == 2
    assert by_id["1"]["type"] == "Polygon" and len(by_id["1"]["coordinates"]) == 2  # the hole survives
    # Even-odd: the overlap of the two members is not part of the shape.
    members = [shapely.Polygon(p[0]) for p in overlapping["coordinates"]]
    even_odd = shapely.symmetric_difference(members[0], members[1]).intersection(box)
    assert _area(by_id["2"]) == pytest.approx(even_odd.area, rel=1e-9)
    assert len(box.exterior.coords) == 5


def test_monaco_buildings_as_a_layer():
    """Real footprints around Monaco: those inside equal the model; those cut match shapely."""
    import shapely
    from shapely.geometry import shape
    raw = read_data("osm", "buildings.geojson")
    buildings = json.loads(raw)
    lat, lon, dist = 43.7384, 7.4246, 300.0
    w, s, e, n = square(lat, lon, dist)
    feats = buildings["features"]
    text = b'{"concrete":' + raw + b"}"
    out = json.loads(om.ground_clean_v3(text, lat, lon, dist))["concrete"]["features"]
    got = {f["id"]: f for f in out}
    inside = {str(i): f for i, f in enumerate(feats) if shapely.box(w, s, e, n).contains(shape(f["geometry"]))}
    assert inside and set(inside) <= set(got)
    model = json.loads(clean({"concrete": fc(*[f for f in inside.values()])}, lat, lon, dist))
    model_features = model["concrete"]["features"]
    for (fid, f), m in zip(inside.items(), model_features):
        assert got[fid]["geometry"] == m["geometry"] and got[fid]["properties"] == m["properties"]
    cut = [fid for fid in got if fid not in inside]
    assert cut
    for fid in cut:
        want = shapely.clip_by_rect(shape(feats[int(fid)]["geometry"]), w, s, e, n)
        assert _area(got[fid]["geometry"]) == pytest.approx(want.area, rel=1e-7, abs=1e-16)


def test_pool_and_serial_give_the_model(threads):
    # 512 features in all: one task per layer on the pool; 511 stay on the calling thread.
    for n in (511, 512):
        doc = {name: fc(*[poly(inner_square(0.001 * (i % 500), 0.3, 0.001 * (i % 500) + 0.01, 0.4), i=i)
                          for i in range(k, n, 3)])
               for k, name in enumerate(("water", "asphalt", "grass"))}
        assert om.ground_clean_v3(json.dumps(doc), LAT, LON, DIST) == clean(doc, LAT, LON, DIST)


# A plane z = 2 + 0.01 x + 0.02 y over 2 km around the frame origin, in local metres.
PLANE = [-1000.0, -1000.0, 2.0 - 10.0 - 20.0, 1000.0, -1000.0, 2.0 + 10.0 - 20.0,
         1000.0, 1000.0, 2.0 + 10.0 + 20.0, -1000.0, 1000.0, 2.0 - 10.0 + 20.0]
PLANE_TRIANGLES = [0, 1, 2, 0, 2, 3]


def plane_height(lon, lat):
    k, r = 0.017453292519943295, 6371000.0
    x = ((lon * k - LON * k) * r) * math.cos(LAT * k)
    y = (lat * k - LAT * k) * r
    return 2.0 + 0.01 * x + 0.02 * y if abs(x) <= 1000 and abs(y) <= 1000 else 0.0


def test_on_terrain_heights():
    doc = {"water": fc(poly(inner_square(0.2, 0.2, 0.4, 0.3), a=1))}
    out = om.ground_clean_v3_on_terrain(json.dumps(doc), LAT, LON, DIST, PLANE, PLANE_TRIANGLES, LON, LAT)
    got = json.loads(out)
    want = json.loads(clean(doc, LAT, LON, DIST, height=plane_height))
    for name in ("water", "asphalt"):
        for g, m in zip(got[name]["features"], want[name]["features"]):
            for gr, mr in zip(g["geometry"]["coordinates"][0], m["geometry"]["coordinates"][0]):
                assert gr[:2] == mr[:2] and gr[2] == pytest.approx(mr[2], abs=1e-9)
    assert got["water"]["features"][0]["geometry"]["coordinates"][0][0][2] != 0.05
    # Off the mesh: the layer's height alone (a frame origin 0.1 degree away puts the mesh elsewhere).
    away = om.ground_clean_v3_on_terrain(json.dumps(doc), LAT, LON, DIST, PLANE, PLANE_TRIANGLES, LON + 0.1, LAT)
    assert away == om.ground_clean_v3(json.dumps(doc), LAT, LON, DIST)


@pytest.mark.parametrize("coordinates, indices", [
    ([], []),
    ([0.0, 0.0, 0.0, 1.0], [0, 0, 0]),                       # four numbers
    (PLANE, [0, 1, 4]),                                       # an index out of range
    (PLANE[:2] + [float("nan")] + PLANE[3:], PLANE_TRIANGLES),  # a NaN
])
def test_terrain_that_does_not_build_cleans_flat(coordinates, indices):
    doc = json.dumps({"soil": fc(poly(inner_square(0.2, 0.2, 0.4, 0.3)))})
    assert (om.ground_clean_v3_on_terrain(doc, LAT, LON, DIST, coordinates, indices, LON, LAT)
            == om.ground_clean_v3(doc, LAT, LON, DIST))


def test_merge_and_clean():
    assert om.merge_and_clean_tile_layers("[]", LAT, LON, DIST) == b"{}"
    assert om.merge_and_clean_tile_layers(b"[null, null]", LAT, LON, DIST) == b"{}"
    tiles = [
        {"water": fc(poly(inner_square(0.1, 0.1, 0.2, 0.2), t=1)), "error": "ignored"},
        None,
        {"water": fc(poly(inner_square(0.1, 0.1, 0.2, 0.2), t=2), poly(inner_square(0.5, 0.5, 1.2, 0.6), t=3)),
         "soil": [poly(inner_square(0.3, 0.3, 0.4, 0.4))]},
    ]
    text = json.dumps(tiles)
    merged = om.merge_tile_layers(text)
    for kwargs in ({}, {"default_layer": "soil", "z_step": 0.5}):
        got = om.merge_and_clean_tile_layers(text, LAT, LON, DIST, **kwargs)
        assert isinstance(got, bytes)
        assert got == om.ground_clean_v3(merged, LAT, LON, DIST, **kwargs).encode()
    with pytest.raises(ValueError, match="expected a sequence"):
        om.merge_and_clean_tile_layers("{}", LAT, LON, DIST)
    with pytest.raises(ValueError, match="layer water: feature 0 has no geometry"):
        om.merge_and_clean_tile_layers('[{"water": [7]}]', LAT, LON, DIST)
