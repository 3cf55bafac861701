"""Polygon layers to flat meshes and the dotbim document, as the host sees them: coordinates bit
for bit against the projection evaluated in Python, messages with their layer prefix, str-only
arguments."""

import json
import math
import random

import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0


def project(lon, lat, lon0, lat0):
    return ((lon * K) - lon0 * K) * R * math.cos(lat0 * K), ((lat * K) - lat0 * K) * R


def layer(*geometries):
    return {"type": "FeatureCollection",
            "features": [{"type": "Feature", "geometry": g} for g in geometries]}


def test_coordinates_match_the_projection_bit_for_bit():
    rng = random.Random(3)
    rings = []
    for _ in range(20):
        lon, lat = rng.uniform(-170, 170), rng.uniform(-60, 60)
        rings.append([[lon, lat], [lon + 0.01, lat], [lon + 0.01, lat + 0.01], [lon, lat + 0.01]])
    doc = {"a": layer(*({"type": "Polygon", "coordinates": [r]} for r in rings))}
    out = json.loads(oc.geojson_layers_to_dotbim(json.dumps(doc)))
    lon0 = min(p[0] for r in rings for p in r)
    lat0 = min(p[1] for r in rings for p in r)
    for ring, mesh in zip(rings, out["a"]):
        expected = [c for lon, lat in ring for c in (*project(lon, lat, lon0, lat0), 0.0)]
        assert mesh["coordinates"] == expected
        assert mesh["mesh_id"] == 0 and len(mesh["indices"]) == 6


def test_two_layers_share_one_origin():
    square = lambda x: {"type": "Polygon", "coordinates": [[[x, 0], [x + 1, 0], [x + 1, 1], [x, 1], [x, 0]]]}
    out = json.loads(oc.geojson_layers_to_dotbim(json.dumps({"a": layer(square(10)), "b": layer(square(11))})))
    assert out["a"][0]["coordinates"][0] == 0.0
    assert out["b"][0]["coordinates"][0] == 111194.92664455871
    assert len(out["a"][0]["coordinates"]) == 15 and len(out["a"][0]["indices"]) == 6


def test_points_move_the_origin_and_holes_stay_open():
    outer = [[0, 0], [3, 0], [3, 3], [0, 3], [0, 0]]
    hole = [[1, 1], [1, 2], [2, 2], [2, 1], [1, 1]]
    doc = {"p": layer({"type": "Point", "coordinates": [-1, -1]},
                      {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}),
           "h": layer({"type": "Polygon", "coordinates": [outer, hole]})}
    out = json.loads(oc.geojson_layers_to_dotbim(json.dumps(doc)))
    assert list(out) == ["p", "h"] and out["p"] == []
    mesh = out["h"][0]
    assert mesh["coordinates"][:2] == list(project(0, 0, -1, -1))
    # Outer square less the hole: 8 triangles over the 8 distinct corners.
    assert len(mesh["indices"]) == 24 and max(mesh["indices"]) <= 8


def test_documents_and_repeated_keys():
    assert oc.geojson_layers_to_dotbim("{}") == "{}"
    text = '{"a":1,"b":' + json.dumps(layer({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 1]]]})) + ',"a":{"features":[]}}'
    assert json.loads(oc.geojson_layers_to_dotbim(text)) == {"a": [], "b": json.loads(oc.geojson_layers_to_dotbim(text))["b"]}
    assert oc.geojson_layers_to_dotbim(text).startswith('{"a":[],"b":')


@pytest.mark.parametrize("geometry,message", [
    ({"type": "Polygon", "coordinates": [5]}, "layer water: ring is not an array"),
    ({"type": "Polygon", "coordinates": None}, "layer water: Polygon coordinates not an array"),
    ({"type": "MultiPolygon", "coordinates": None}, "layer water: MultiPolygon coordinates not an array"),
    ({"type": "MultiPolygon", "coordinates": [7]}, "layer water: Polygon coordinates not an array"),
    ({"type": "Polygon", "coordinates": [[[1]]]}, "layer water: non-numeric position"),
    ({"type": "Polygon", "coordinates": [[[1, "2"]]]}, "layer water: non-numeric position"),
    ({"type": "Polygon", "coordinates": [[7]]}, "layer water: position is not an array"),
    ({"type": "Polygon", "coordinates": []}, "layer water: no finite coordinates in layer"),
])
def test_layer_messages(geometry, message):
    with pytest.raises(ValueError) as e:
        oc.geojson_layers_to_dotbim(json.dumps({"water": layer(geometry)}))
    assert str(e.value) == message


def test_empty_polygon_ring_when_other_positions_exist():
    doc = {"x": layer({"type": "Polygon", "coordinates": [[]]}, {"type": "Point", "coordinates": [1, 2]})}
    with pytest.raises(ValueError, match="^layer x: empty polygon ring$"):
        oc.geojson_layers_to_dotbim(json.dumps(doc))


def test_text_refusals():
    with pytest.raises(TypeError, match="layers_json"):
        oc.geojson_layers_to_dotbim(b"{}")
    with pytest.raises(ValueError, match=r"at line 1 column \d+$"):
        oc.geojson_layers_to_dotbim("{")
    with pytest.raises(ValueError, match=r"at line 1 column \d+$"):
        oc.geojson_layers_to_dotbim("[]")


def test_bim_document():
    doc = oc.wrap_mesh_to_bim_file("{}", "g")
    assert doc == ('{"schema_version":"1.0.0","meshes":[{"mesh_id":0,"coordinates":[],"indices":[]}],'
                   '"elements":[{"mesh_id":0,"vector":{"x":0.0,"y":0.0,"z":0.0},'
                   '"rotation":{"qx":0.0,"qy":0.0,"qz":0.0,"qw":1.0},"guid":"g","info":{},'
                   '"color":{"r":76,"g":140,"b":43,"a":255}}]}')
    assert oc.wrap_mesh_to_bim_file("[1]", "g") == doc == oc.wrap_mesh_to_bim_file(mesh_json="3", guid="g")
    out = json.loads(oc.wrap_mesh_to_bim_file('{"mesh_id":null,"coordinates":[1.50,1e2],"indices":"x","name":1}', 'a"b'))
    assert out["meshes"] == [{"mesh_id": None, "coordinates": [1.5, 100.0], "indices": "x"}]
    assert out["elements"][0]["mesh_id"] is None and out["elements"][0]["guid"] == 'a"b'
    assert '"coordinates":[1.5,100.0]' in oc.wrap_mesh_to_bim_file('{"coordinates":[1.50,1e2]}', "")


def test_bim_refusals():
    with pytest.raises(TypeError, match="mesh_json"):
        oc.wrap_mesh_to_bim_file(b"{}", b"g")
    with pytest.raises(TypeError, match="guid"):
        oc.wrap_mesh_to_bim_file("{}", b"g")
    with pytest.raises(ValueError, match="at line 1"):
        oc.wrap_mesh_to_bim_file("{} {}", "g")
