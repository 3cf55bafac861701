"""trees_normalize: OpenStreetMap trees (HSTORE tags, height and crown estimates) and city
overlay trees; the plain-Python model in trees_reference.py and GDAL are the oracles."""

import json

import pytest

import ombrival_core as oc

import trees_reference as ref
from real_data import data_path

POINTS = data_path("osm", "points.fgb")


def osm(*features):
    return json.loads(oc.trees_normalize(json.dumps({"features": list(features)}), "osm"))["features"]


def one(props=None, geometry=None, **kw):
    f = {"type": "Feature", "properties": props if props is not None else {}}
    if geometry is not None:
        f["geometry"] = geometry
    return osm(f)[0]


def tags(**pairs):
    return ", ".join('"%s"=>"%s"' % kv for kv in pairs.items())


def test_feature_that_is_no_object_gets_every_default():
    for f in osm(None, 5, [1, 2]):
        assert f == {
            "type": "Feature", "id": "node/0", "geometry": {},
            "properties": {
                "natural": "tree", "height_m": 6.0, "diameter_m": 4.2, "height_source": "default",
                "height_confidence": "low", "height": None, "circumference": None,
                "diameter_crown": None, "leaf_type": None, "leaf_cycle": None, "species": None,
                "genus": None, "source": None}}


@pytest.mark.parametrize("props, height, crown, source, confidence, genus", [
    ({"other_tags": tags(height="12 m", genus="Quercus")}, 12.0, 11.4, "osm:height", "high", "quercus"),
    ({"species": "Tilia cordata"}, 14.0, 9.1, "genus:tilia", "medium", "tilia"),
    ({"genus": "Sophora japonica"}, 12.0, 10.2, "genus:styphnolobium", "medium", "styphnolobium"),
    ({"genus": "styphlonobium"}, 12.0, 10.2, "genus:styphnolobium", "medium", "styphnolobium"),
    ({"genus": "sequoia"}, 6.0, 4.2, "default", "low", "sequoia"),
    ({"taxon": "  Acer campestre"}, 12.0, 7.8, "genus:acer", "medium", "acer"),
    ({"taxon": "Acer_Campestre x"}, 9.0, 6.3, "genus:acer_campestre", "medium", "acer_campestre"),
    ({"genus": " \u3000 ", "species": "Fagus"}, 15.0, 11.2, "genus:fagus", "medium", "fagus"),
    ({"other_tags": tags(diameter_crown="6 m")}, 5.4, 6.0, "osm:diameter_crown", "medium", None),
    ({"other_tags": tags(circumference="1.0")}, 3.0, 2.1, "osm:circumference", "medium", None),
    ({"other_tags": tags(circumference="30")}, 35.0, 15.0, "osm:circumference", "medium", None),
    ({"other_tags": tags(height="12"), "height": "9"}, 9.0, 6.3, "osm:height", "high", None),
    ({"other_tags": tags(height="12"), "height": 15}, 6.0, 4.2, "default", "low", None),
    ({"height": "0"}, 6.0, 4.2, "default", "low", None),
    ({"height": "-3"}, 6.0, 4.2, "default", "low", None),
    ({"height": "inf"}, None, 15.0, "osm:height", "high", None),
    ({"height": "NaN", "diameter_crown": "Infinity"}, None, None, "osm:diameter_crown", "medium", None),
    ({"height": "12.25"}, 12.2, 8.6, "osm:height", "high", None),
    ({"height": "12.35"}, 12.3, 8.6, "osm:height", "high", None),
    ({"height": "12M"}, 12.0, 8.4, "osm:height", "high", None),
    ({"height": "12meter"}, 12.0, 8.4, "osm:height", "high", None),
    ({"height": "12 meters"}, 6.0, 4.2, "default", "low", None),
    ({"height": "12,5"}, 6.0, 4.2, "default", "low", None),
    ({"height": "8 ft"}, 6.0, 4.2, "default", "low", None),
])
def test_height_and_crown_rules(props, height, crown, source, confidence, genus):
    p = one(props)["properties"]
    assert (p["height_m"], p["diameter_m"], p["height_source"], p["height_confidence"], p["genus"]) == (
        height, crown, source, confidence, genus)


def test_top_level_height_is_copied_unread():
    p = one({"other_tags": tags(height="12"), "height": 15})["properties"]
    assert p["height"] == 15 and isinstance(p["height"], int)


@pytest.mark.parametrize("genus", sorted(ref.GENUS_TABLE))
def test_every_genus_row(genus):
    height, factor = ref.GENUS_TABLE[genus]
    p = one({"genus": genus.upper() + " sp."})["properties"]
    assert (p["height_m"], p["diameter_m"], p["height_source"]) == (
        height, float("%.1f" % min(height * factor, 15.0)), "genus:" + genus)


def test_genus_table_has_fifty_five_rows():
    assert len(ref.GENUS_TABLE) == 55


@pytest.mark.parametrize("word", ["\u0130LEX", "ΟΔΟΣ", "ΟΔΟΣ\u00a0x", "Straße", "ǅemal",
                                  "\u1E9E", "ΣΑΣ", "ᾼ"])
def test_genus_is_lowered_as_the_host_lowers(word):
    first = word.split("\u00a0")[0]
    assert one({"genus": word})["properties"]["genus"] == first.lower()


def test_final_sigma_and_dotted_capital_i():
    assert one({"genus": "ΟΔΟΣ"})["properties"]["genus"] == "οδος"[:-1] + "ς"
    assert one({"genus": "\u0130lex"})["properties"]["genus"] == "i\u0307lex"


@pytest.mark.parametrize("text", ["0.05", "0.15", "0.25", "0.35", "2.675", "1e15", "123456.45",
                                  "0.95", "9.95", "99.95", "1e300", "5e-324", "7.45"])
def test_rounding_is_exact_on_the_binary_value(text):
    assert one({"height": text})["properties"]["height_m"] == float("%.1f" % float(text))


@pytest.mark.parametrize("props, ident", [
    ({"osm_id": 123}, "node/123"), ({"osm_id": 123.0}, "node/123.0"), ({"osm_id": True}, "node/True"),
    ({"osm_id": 0, "@id": "abc"}, "node/abc"), ({}, "node/0"), ({"@id": "node/12"}, "node/node/12"),
    ({"osm_id": False, "@id": 0.0}, "node/0"), ({"osm_id": "", "@id": [1]}, "node/0"),
    ({"osm_id": 1e20}, "node/100000000000000000000.0"), ({"osm_id": -0.0, "@id": -5}, "node/-5"),
    ({"osm_id": 1e-7}, "node/0.0000001"), ({"other_tags": tags(osm_id="9")}, "node/0"),
])
def test_identifiers(props, ident):
    assert one(props)["id"] == ident


def test_geometry_forms():
    assert one({}, geometry=None)["geometry"] == {}
    assert osm({"geometry": None})[0]["geometry"] == {}
    assert osm({"geometry": "x"})[0]["geometry"] == "x"
    assert oc.trees_normalize(b'{"features":[{"geometry":{"coordinates":[1.50,2E0]}}]}', "osm").startswith(
        b'{"type":"FeatureCollection","features":[{"type":"Feature","id":"node/0","geometry":{"coordinates":[1.5,2.0]}')


def test_hstore_tags_are_kept_and_properties_override():
    p = one({"other_tags": tags(natural="tree", leaf_type="broadleaved", source="survey")
             + ', "species"=>"Platanus \\"x\\" acerifolia"', "leaf_cycle": None, "natural": 7})["properties"]
    assert p["natural"] == 7 and p["leaf_type"] == "broadleaved" and p["leaf_cycle"] is None
    assert p["species"] == 'Platanus "x" acerifolia' and p["genus"] == "platanus"
    assert p["source"] == "survey"


def test_hstore_reading_as_the_model_reads():
    hooks = pytest.importorskip("_ombrival_test_hooks")
    texts = ['"a"=>NULL, "b"=>"2"', '"a"=>x, "b"=>"2"', '"a"=>"1", "b"=>"open',
             '"a"=>"1", = "b"=>"2"', '"k\\"q"=>"v\\\\w", "n"=>"a\\nb"', '"a"\u00a0=>\u3000"1"',
             '"a"=>"b\\', '"a"=>"1","a"=>"3","b"=>"2"', '"a"\u200b=>"1"']
    for t in texts:
        assert hooks.hstore_pairs(t) == list(ref.hstore_tags(t).items()), t


# ---- city overlay trees -------------------------------------------------------------------

def city(features, source="city", prefix=None):
    return json.loads(oc.trees_normalize(json.dumps({"features": features}), source, prefix))["features"]


def test_overlay_ids():
    assert city([{"properties": {"source_id": 17}}], prefix="parks")[0]["id"] == "parks/17"
    assert city([{"properties": {"source_id": 17}}], prefix="")[0]["id"] == "city/17"
    assert city([{"properties": {"source_id": 17}}])[0]["id"] == "city/17"
    assert city([{}])[0]["id"] == "city/unknown-282158603"
    point = {"geometry": {"type": "Point", "coordinates": [16.37, 48.21]}}
    assert city([point])[0]["id"] == "city/unknown-1922476611"
    assert city([{"properties": {"source_id": ""}}])[0]["id"] == "city/unknown-282158603"
    assert city([{"properties": {"source_id": 0}}])[0]["id"] == "city/0"
    assert city([{"properties": {"source_id": 42.0}}])[0]["id"] == "city/42.0"
    assert city([{"properties": {"source_id": False}}])[0]["id"] == "city/False"
    assert city([{"properties": {"source_id": None}}])[0]["id"] == "city/unknown-282158603"
    assert city([{"geometry": "abc"}])[0]["id"] == "city/unknown-%d" % ref.overlay_id_hash('"abc"')


@pytest.mark.parametrize("value, text", [
    (0, None), (-1, None), ("0", None), (False, None), (None, None), ("abc", "abc"), (True, "True"),
    (" 7 ", " 7 "), (12, "12"), (12.5, "12.5"), ("12 m", "12 m"), ("nan", None), ("-2", None),
    ("inf", "inf"), ([1, 2], "[1,2]"), ({"a": 1}, '{"a":1}'), (1e20, "100000000000000000000.0"),
])
def test_overlay_dimension_texts(value, text):
    p = city([{"properties": {"height": value, "diameter_crown": value}}])[0]["properties"]
    assert p["height"] == text and p["diameter_crown"] == text


def test_overlay_shape_and_labels():
    f = city([{"properties": {"species": ["x"], "leaf_type": "needle"}}], source="OSM")[0]
    assert f == {"type": "Feature", "id": "city/unknown-282158603", "geometry": {},
                 "properties": {"natural": "tree", "leaf_type": None, "leaf_cycle": None,
                                "height": None, "circumference": None, "diameter_crown": None,
                                "species": ["x"], "source": "OSM"}}
    assert city([{}], source="osm ")[0]["properties"]["source"] == "osm "
    assert osm({"properties": {"osm_id": 5}})[0]["id"] == "node/5"
    out = json.loads(oc.trees_normalize('{"features":[{"properties":{"osm_id":5}}]}', "osm", "parks"))
    assert out["features"][0]["id"] == "node/5"


# ---- refusals -----------------------------------------------------------------------------

EMPTY_SOURCE = 'tree `source` must not be empty; pass "osm" for the world FlatGeobuf'
NOT_COLLECTION = "tree input must be a FeatureCollection object with a `features` array"


def test_refusals_and_their_order():
    with pytest.raises(ValueError) as e:
        oc.trees_normalize("[]", "")
    assert str(e.value) == EMPTY_SOURCE
    for doc in ["[]", '"x"', '{"features": {}}', '{"features": "a"}']:
        with pytest.raises(ValueError) as e:
            oc.trees_normalize(doc, "osm")
        assert str(e.value) == NOT_COLLECTION
    for doc in ["{}", '{"features": null}', '{"type": "x", "features": []}']:
        assert oc.trees_normalize(doc, "city") == b'{"type":"FeatureCollection","features":[]}'
    with pytest.raises(ValueError, match=" at line 1 column "):
        oc.trees_normalize('{"features": [}', "osm")
    # The document is read before the label is looked at: a text that is no JSON is refused as
    # such even with an empty label.
    with pytest.raises(ValueError, match=" at line 1 column ") as e:
        oc.trees_normalize('{"features": [}', "")
    assert EMPTY_SOURCE not in str(e.value)
    # Plain arguments are converted before the document is read.
    with pytest.raises(TypeError, match="source"):
        oc.trees_normalize(5, 7)
    with pytest.raises(TypeError, match="id_prefix"):
        oc.trees_normalize(5, "city", 3)
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.trees_normalize(5, "city")


def test_str_and_bytes_agree():
    doc = json.dumps({"features": [{"properties": {"genus": "Acer", "osm_id": 3}}]})
    assert oc.trees_normalize(doc, "osm") == oc.trees_normalize(doc.encode(), "osm")


# ---- real data ----------------------------------------------------------------------------

def monaco_points():
    with open(POINTS, "rb") as f:
        return json.loads(oc.fgb_to_features(f.read()))


def test_every_point_keeps_the_tags_gdal_reads():
    pyogrio = pytest.importorskip("pyogrio")
    hooks = pytest.importorskip("_ombrival_test_hooks")
    _, _, _, fields = pyogrio.raw.read(POINTS, columns=["other_tags"])
    texts = list(fields[0])
    assert len(texts) == 2377
    pairs = [hooks.hstore_pairs(t) if t else [] for t in texts]
    keys = sorted({k for p in pairs for k, _ in p})
    sql = "SELECT " + ", ".join(
        "hstore_get_value(other_tags, '%s') AS c%d" % (k.replace("'", "''"), i) for i, k in enumerate(keys)
    ) + " FROM points"
    _, _, _, gdal = pyogrio.raw.read(POINTS, sql=sql, sql_dialect="SQLITE")
    for row, (t, p) in enumerate(zip(texts, pairs)):
        mine = dict(p)
        assert mine == (ref.hstore_tags(t) if t else {})
        for i, k in enumerate(keys):
            assert gdal[i][row] == mine.get(k), (row, k)


def test_monaco_trees_as_the_model_normalises_them():
    points = monaco_points()
    trees = [f for f in points if ref.hstore_tags(f["properties"].get("other_tags") or "").get("natural") == "tree"]
    assert len(trees) == 415
    got = json.loads(oc.trees_normalize(json.dumps({"features": trees}), "osm"))
    assert got == ref.normalize_trees({"features": trees}, "osm")
    everything = json.loads(oc.trees_normalize(json.dumps({"features": points}), "osm"))
    assert everything == ref.normalize_trees({"features": points}, "osm")
