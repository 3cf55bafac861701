"""Ground-material layer hashes against a preimage walk written here with json, struct, hashlib."""

import hashlib
import json
import struct

import pytest

import ombrival_core as om

NOT_HASHABLE = ("not hashable: {}. A content hash that silently accepted a malformed input would "
                "partition the cache instead of failing (geo_hash)")


def u64(n):
    return struct.pack("<Q", n)


def ground_leaf(material, collection):
    name = material.encode()
    polygonal = [f for f in collection["features"]
                 if isinstance(f, dict) and isinstance(f.get("geometry"), dict)
                 and f["geometry"].get("type") in ("Polygon", "MultiPolygon")]
    out = [b"om-geo/entity/ground-layer/v1", u64(len(name)), name, u64(len(polygonal))]
    for f in polygonal:
        coords = f["geometry"]["coordinates"]
        polygons = coords if f["geometry"]["type"] == "MultiPolygon" else [coords]
        out.append(u64(len(polygons)))
        for polygon in polygons:
            out.append(u64(len(polygon)))
            for ring in polygon:
                out.append(u64(len(ring)))
                for position in ring:
                    out.append(u64(len(position)))
                    out.extend(struct.pack("<d", float(c) + 0.0) for c in position)
    return hashlib.sha256(b"".join(out)).hexdigest()


SQUARE = [[[16.0, 48.0], [16.001, 48.0], [16.001, 48.001], [16.0, 48.0]]]


def feature(geometry, **extra):
    return {"type": "Feature", "geometry": geometry, "properties": {}, **extra}


LAYER = {"type": "FeatureCollection", "features": [
    feature({"type": "Point", "coordinates": [1, 2]}),
    feature({"type": "Polygon", "coordinates": SQUARE}, id="a"),
    feature(None),
    [1, 2],
    feature({"type": "MultiPolygon", "coordinates": [SQUARE, [[[0, -0.0, 3], [1, 2]]]]}),
]}


def test_ground_leaf_matches_the_preimage():
    assert om.entity_hash_ground_layer("asphalt", json.dumps(LAYER)) == ground_leaf("asphalt", LAYER)
    empty = {"features": []}
    assert om.entity_hash_ground_layer("water", json.dumps(empty)) == ground_leaf("water", empty)
    assert om.entity_hash_ground_layer("asphalt", json.dumps(empty)) != ground_leaf("water", empty)


def test_ground_leaf_invariants():
    h = lambda layer: om.entity_hash_ground_layer("soil", json.dumps(layer))
    base = {"features": [feature({"type": "Polygon", "coordinates": SQUARE})]}
    other_props = {"features": [feature({"type": "Polygon", "coordinates": SQUARE}, id=9,
                                        properties={"x": 1})]}
    as_multi = {"features": [feature({"type": "MultiPolygon", "coordinates": [SQUARE]})]}
    as_int = {"features": [feature({"type": "Polygon", "coordinates": [[[16, 48]]]})]}
    as_float = {"features": [feature({"type": "Polygon", "coordinates": [[[16.0, 48.0]]]})]}
    zero = {"features": [feature({"type": "Polygon", "coordinates": [[[0]]]})]}
    neg_zero = {"features": [feature({"type": "Polygon", "coordinates": [[[-0.0]]]})]}
    points = {"features": [feature({"type": "Point", "coordinates": [1, 2]})]}
    assert h(base) == h(other_props) == h(as_multi)
    assert h(as_int) == h(as_float) and h(zero) == h(neg_zero)
    assert h(points) == h({"features": []})
    nudged = json.loads(json.dumps(base))
    nudged["features"][0]["geometry"]["coordinates"][0][0][0] = 16.000000000000004
    assert h(nudged) != h(base)


def test_material_leaves_and_layer_hash():
    layers = {"water": {"features": []}, "asphalt": LAYER, "as": {"features": []}}
    leaves = [ground_leaf(k, layers[k]) for k in sorted(layers)]
    assert om.ground_material_leaves(json.dumps(layers)) == leaves
    reordered = json.dumps(dict(reversed(list(layers.items()))))
    assert om.ground_material_leaves(reordered) == leaves
    assert om.ground_materials_layer_hash(reordered) == om.compose_hash(leaves)
    assert om.ground_material_leaves("{}") == []
    assert om.ground_materials_layer_hash("{}") == om.compose_hash([])
    # A repeated material keeps its last layer.
    twice = '{"water": {"features": [1]}, "water": {"features": []}}'
    assert om.ground_material_leaves(twice) == [ground_leaf("water", {"features": []})]


def polygon_layer(coords, kind="Polygon"):
    return json.dumps({"features": [feature({"type": "Point", "coordinates": []}),
                                    feature({"type": kind, "coordinates": coords})]})


@pytest.mark.parametrize("material, text, inner", [
    ("m", "[]", 'ground layer "m": no `features` array — the wire form is a GeoJSON FeatureCollection'),
    ("m", '{"features": {}}', 'ground layer "m": no `features` array — the wire form is a GeoJSON FeatureCollection'),
    ("m\"q", json.dumps({"features": [feature({"type": "Polygon"})]}),
     'ground layer "m\\"q": a polygonal feature has no `geometry.coordinates`'),
    ("m", polygon_layer(None), 'ground layer "m" feature 0: a polygon part is not a ring array'),
    ("m", polygon_layer(None, "MultiPolygon"), 'ground layer "m" feature 0: MultiPolygon coordinates are not an array'),
    ("m", polygon_layer([5]), 'ground layer "m" feature 0: a ring is not a position array'),
    ("m", polygon_layer([[5]]), 'ground layer "m" feature 0: a position is not an array'),
    ("m", polygon_layer([[["12", 1]]]), 'ground layer "m" feature 0: position component "12" is not a number'),
    ("m", polygon_layer([[[[1, {"a": [True, None, 2.5]}]]]]),
     'ground layer "m" feature 0: position component [1,{"a":[true,null,2.5]}] is not a number'),
    ("m", polygon_layer([[[1, 2]]]).replace("[1, 2]", "[1, 1e400]"), None),
])
def test_ground_leaf_refusals(material, text, inner):
    with pytest.raises(ValueError) as e:
        om.entity_hash_ground_layer(material, text)
    if inner is None:  # an out-of-range number is refused by the JSON reader
        assert str(e.value).startswith("collection_json is not valid JSON: number out of range at line")
    else:
        assert str(e.value) == NOT_HASHABLE.format(inner)


def test_missing_coordinates_wins_over_an_earlier_malformed_polygon():
    text = json.dumps({"features": [feature({"type": "Polygon", "coordinates": 5}),
                                    feature({"type": "Polygon"})]})
    with pytest.raises(ValueError, match="a polygonal feature has no `geometry.coordinates`"):
        om.entity_hash_ground_layer("m", text)


@pytest.mark.parametrize("fn", [om.ground_material_leaves, om.ground_materials_layer_hash])
def test_layers_document_refusals(fn):
    for text in ("[]", "3"):
        with pytest.raises(ValueError) as e:
            fn(text)
        assert str(e.value) == NOT_HASHABLE.format(
            "ground-materials is not a JSON object keyed by material name")
    with pytest.raises(ValueError) as e:
        fn("{")
    assert str(e.value) == "layers_json is not valid JSON: EOF while parsing an object at line 1 column 1"
    with pytest.raises(TypeError, match="^argument 'layers_json': "):
        fn(b"{}")
