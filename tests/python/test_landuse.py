"""landuse_classify: class, else subtype, else other; features without geometry dropped; the
summary. trees_reference.landuse_classify (the table typed from the rules) is the oracle."""

import json

import pytest

import ombrival_core as oc

import trees_reference as ref
from real_data import read_data

POLYGONS = ("osm", "multipolygons.fgb")

REFUSAL = "land-use input must be a FeatureCollection object with a `features` array"
SQUARE = {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}


def classify(features):
    return json.loads(oc.landuse_classify(json.dumps({"features": features})))


def feature(cls=None, subtype=None, name=None, geometry=SQUARE, **extra):
    props = {k: v for k, v in (("class", cls), ("subtype", subtype), ("name", name)) if v is not None}
    return {"type": "Feature", "id": "x", "geometry": geometry, "properties": {**props, **extra}}


@pytest.mark.parametrize("doc", ["{}", '{"features": null}', '{"features": []}'])
def test_empty_forms(doc):
    assert oc.landuse_classify(doc) == (
        b'{"features":{"type":"FeatureCollection","features":[]},"metadata":{"total_features":0,'
        b'"categorized":0,"unmapped_classes":[],"category_counts":{}}}')


@pytest.mark.parametrize("doc", ["[]", '"fc"', '{"features": {}}', '{"features": 3}', "5"])
def test_refusals(doc):
    with pytest.raises(ValueError) as e:
        oc.landuse_classify(doc)
    assert str(e.value) == REFUSAL


def test_parse_error_and_argument_type():
    with pytest.raises(ValueError, match=" at line 1 column "):
        oc.landuse_classify('{"features": [')
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.landuse_classify(5)


def test_every_entry_and_the_category_names():
    for entry, category in ref.LANDUSE_OF.items():
        assert classify([feature(entry)])["features"]["features"][0]["properties"]["category"] == category
    assert len(ref.LANDUSE_OF) == 49
    for name in ["water", "natural", "agriculture", "infrastructure", "recreational", "educational"]:
        out = classify([feature(name)])
        assert out["features"]["features"][0]["properties"]["category"] == "other"
        assert out["metadata"]["unmapped_classes"] == [name]


@pytest.mark.parametrize("geometry", [None, 0, -0.0, 0.0, "", [], {}, False])
def test_empty_geometries_are_dropped(geometry):
    out = classify([feature("park", geometry=geometry), feature("park")])
    assert out["metadata"]["total_features"] == 2 and out["metadata"]["categorized"] == 1
    missing = {"type": "Feature", "properties": {"class": "park"}}
    assert classify([missing])["metadata"]["categorized"] == 0


@pytest.mark.parametrize("geometry", ["x", 1, True, [0], {"type": "Point"}])
def test_other_geometries_pass_unchecked(geometry):
    out = classify([feature("park", geometry=geometry)])
    assert out["features"]["features"][0]["geometry"] == geometry


def test_class_then_subtype_then_other():
    cases = [
        (feature("Park", "garden"), "park", []),
        (feature("Park", "lawn"), "other", ["Park"]),
        (feature("water", "reservoir"), "water", []),
        (feature("water"), "other", ["water"]),
        (feature(5, "nope"), "other", []),
        (feature(5, "park"), "park", []),
        ({"geometry": SQUARE}, "other", []),
        ({"geometry": SQUARE, "properties": [1]}, "other", []),
    ]
    for f, category, unmapped in cases:
        out = classify([f])
        assert out["features"]["features"][0]["properties"]["category"] == category, f
        assert out["metadata"]["unmapped_classes"] == unmapped, f


def test_output_feature_shape():
    f = feature("park", "x", "Jardin", bbox=[1], other=2)
    f["foreign"] = 1
    out = oc.landuse_classify(json.dumps({"features": [f, 3, feature("park", geometry=None)]}).encode())
    doc = json.loads(out)
    assert doc["features"]["features"] == [{
        "type": "Feature", "geometry": SQUARE,
        "properties": {"name": "Jardin", "overture_class": "park", "category": "park"}}]
    assert doc["metadata"]["total_features"] == 3 and doc["metadata"]["categorized"] == 1
    numeric_name = classify([feature("park", name=7)])["features"]["features"][0]["properties"]
    assert numeric_name == {"name": "", "overture_class": "park", "category": "park"}
    assert b'"coordinates":[[[1.5,0]' in oc.landuse_classify(
        '{"features":[{"geometry":{"coordinates":[[[1.50,0]]]},"properties":{}}]}')


def test_unmapped_classes_capped_at_twenty_in_byte_order():
    names = ["c%02d" % i for i in range(25)] + ["Zed", "zed", "é", "c0", "B"]
    feats = [feature(n) for n in names] + [feature("c00")] * 5
    out = classify(feats)
    expected = sorted(set(names), key=lambda s: s.encode())[:20]
    assert out["metadata"]["unmapped_classes"] == expected
    assert out["metadata"]["unmapped_classes"][:3] == ["B", "Zed", "c0"]
    assert out["metadata"]["category_counts"] == {"other": len(feats)}


def test_category_counts_in_byte_order():
    out = classify([feature("mixed"), feature("military"), feature("park"), feature("wood")])
    assert list(out["metadata"]["category_counts"].items()) == [
        ("forest", 1), ("military", 1), ("mixed_use", 1), ("park", 1)]


def test_monaco_landuse_and_leisure_polygons():
    features = json.loads(oc.fgb_to_features(read_data(*POLYGONS)))
    picked = []
    for f in features:
        p = f["properties"]
        cls = p.get("landuse") or p.get("leisure")
        if cls is None:
            continue
        props = {"class": cls, "subtype": p.get("leisure"), "name": p.get("name"), "osm": p.get("osm_id")}
        picked.append({"type": "Feature", "geometry": f["geometry"], "properties": props})
    assert len(picked) > 50
    out = json.loads(oc.landuse_classify(json.dumps({"type": "FeatureCollection", "features": picked})))
    assert out == ref.landuse_classify({"features": picked})
    assert out["metadata"]["category_counts"].get("park", 0) > 0
