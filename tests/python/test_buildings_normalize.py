"""Building footprint normalisation: readings of height, min_height and num_floors as tables,
the source-id choice, kept and dropped geometries, exact refusal texts and their order."""

import json

import pytest

import ombrival_core as oc

from real_data import read_data

SQUARE = {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]]]}
NOT_FC = "building input must be a FeatureCollection object with a `features` array"
EMPTY_LABEL = "Unsupported building source: ; the label must not be empty"


def normalize(features, source="osm"):
    out = oc.buildings_normalize(json.dumps({"type": "FeatureCollection", "features": features}),
                                 source)
    assert isinstance(out, bytes)
    return json.loads(out)["features"]


def props_of(**properties):
    [f] = normalize([{"type": "Feature", "geometry": SQUARE, "properties": properties}])
    return f["properties"]


HEIGHTS = [  # "height" value -> normalised height (9.0 is the default)
    (12.5, 12.5), ("12.5", 12.5), ("  7 ", 7.0), ("\u00a0\u3000 7\u2028", 7.0), (".5", 0.5),
    ("3e1", 30.0), ("+4", 4.0), (0, 9.0), (-3, 9.0), ("tall", 9.0), (None, 9.0), (True, 1.0),
    (False, 9.0), ([5], 9.0), ({"v": 5}, 9.0), ("inf", 9.0), ("nan", 9.0), ("1e400", 9.0),
    ("12 m", 9.0), ("\u0663", 9.0), ("\u200b7", 9.0), (9.1e18, 9.1e18), (2 ** 63, 2.0 ** 63),
]


@pytest.mark.parametrize("given,expected", HEIGHTS)
def test_height_reading(given, expected):
    got = props_of(height=given)["height"]
    assert got == expected and isinstance(got, float)


def test_height_missing_is_the_default():
    assert props_of()["height"] == 9.0


MIN_HEIGHTS = [(None, None), ("2", 2.0), (-1, -1.0), (False, 0.0), (True, 1.0), ("x", None),
               ("-inf", None), (" -2.5e0 ", -2.5), ([], None)]


@pytest.mark.parametrize("given,expected", MIN_HEIGHTS)
def test_min_height_reading(given, expected):
    assert props_of(min_height=given)["min_height"] == expected


FLOORS = [
    (3, 3), (3.9, 3), (-2.5, -2), ("4", 4), ("  +4 ", 4), ("\u00a0-7\u3000", -7), ("4.0", None),
    ("-", None), ("+", None), ("", None), ("four", None), ("+-4", None), ("\u0663", None),
    (True, 1), (False, 0), (None, None), (1e19, None), (9.1e18, 9100000000000000000),
    (-9.1e18, -9100000000000000000), (9.2e18, None), (2 ** 63 - 1, 2 ** 63 - 1), (2 ** 63, None),
    (-(2 ** 63), -(2 ** 63)), ("9223372036854775807", 2 ** 63 - 1),
    ("9223372036854775808", None), ("-9223372036854775808", -(2 ** 63)),
    ("-9223372036854775809", None), ("0x10", None), ("1e2", None), ([3], None), ({}, None),
]


@pytest.mark.parametrize("given,expected", FLOORS)
def test_num_floors_reading(given, expected):
    got = props_of(num_floors=given)["num_floors"]
    assert got == expected and (got is None or isinstance(got, int))


def test_num_floors_big_integer_literal_and_text():
    # 2^63 as an integer literal is read as a float, which is past the range.
    fc = '{"features":[{"geometry":%s,"properties":{"num_floors":9223372036854775808}}]}'
    out = json.loads(oc.buildings_normalize(fc % json.dumps(SQUARE), "osm"))
    assert out["features"][0]["properties"]["num_floors"] is None


SOURCE_IDS = [  # (properties, feature id or missing) -> source_id
    ({"source_id": "", "id": "b7"}, 5, "b7"),
    ({"source_id": 0}, 12, 12),
    ({"source_id": 0}, "missing", None),
    ({}, "", ""),
    ({}, 0, 0),
    ({}, False, False),
    ({"source_id": False, "id": []}, "f", "f"),
    ({"source_id": {}, "id": 0.0}, None, None),
    ({"source_id": True}, 1, True),
    ({"source_id": [0]}, 1, [0]),
    ({"source_id": {"a": 1}}, 1, {"a": 1}),
    ({"source_id": -0.5}, 1, -0.5),
    ({"source_id": "way/1", "id": "x"}, 1, "way/1"),
    ({"id": 77}, 1, 77),
]


@pytest.mark.parametrize("properties,feature_id,expected", SOURCE_IDS)
def test_source_id_choice(properties, feature_id, expected):
    feature = {"type": "Feature", "geometry": SQUARE, "properties": properties}
    if feature_id != "missing":
        feature["id"] = feature_id
    [f] = normalize([feature])
    assert f["properties"]["source_id"] == expected
    assert type(f["properties"]["source_id"]) is type(expected)


@pytest.mark.parametrize("properties", ["text", [1, 2], None, 5])
def test_properties_not_an_object_are_absent(properties):
    [f] = normalize([{"geometry": SQUARE, "properties": properties, "id": "own"}])
    assert f["properties"] == {"height": 9.0, "min_height": None, "num_floors": None,
                               "source_id": "own"}


def test_kept_and_dropped_geometries_in_order():
    multi = {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [0, 1]]]], "extra": [1]}
    unreadable_member = {"type": "MultiPolygon",
                         "coordinates": [[[[0, 0], [1, 0], [0, 1]]], [[[0, 0], ["x", 0], [0, 1]]]]}
    features = [
        {"geometry": {"type": "Point", "coordinates": [0, 0]}, "id": "point"},
        {"geometry": SQUARE, "id": "a"},
        {"geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, "id": "line"},
        {"geometry": None, "id": "null"},
        {"id": "no geometry"},
        "a string",
        7,
        {"geometry": multi, "id": "b"},
        {"geometry": unreadable_member, "id": "half"},
        {"geometry": {"type": "Polygon", "coordinates": []}, "id": "empty coordinates"},
        {"geometry": {"type": "Polygon", "coordinates": [[]]}, "id": "empty outline"},
        {"geometry": {"type": "MultiPolygon", "coordinates": []}, "id": "no members"},
        {"geometry": {"type": "MultiPolygon", "coordinates": [[[]], [[[0, 0], [1, 0], [0, 1]]]]},
         "id": "c"},
        {"geometry": {"type": "polygon", "coordinates": SQUARE["coordinates"]}, "id": "case"},
        {"geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, None], [0, 1]]]},
         "id": "null coordinate"},
        {"geometry": {"type": "Polygon", "coordinates": [[[0, 0]]]}, "id": "d"},
    ]
    out = normalize(features)
    assert [f["properties"]["source_id"] for f in out] == ["a", "b", "c", "d"]
    # The geometry is the input's value, other members included.
    assert out[1]["geometry"] == multi
    assert all(list(f) == ["type", "geometry", "properties"] for f in out)
    assert all(list(f["properties"]) == ["height", "min_height", "num_floors", "source_id"]
               for f in out)


def test_exact_text_compact_and_canonical():
    fc = ('{"type":"FeatureCollection", "name":"x", "features": [ {"type":"Feature","bbox":[0,0,1,1],'
          '"id":"w","geometry":{"type":"Polygon","coordinates":[[[16.50,1E1],[2,-0.0],[1e-7,3]]]},'
          '"properties":{"height":"12","other":1,"min_height":1E0,"num_floors":"2"}}]}')
    assert oc.buildings_normalize(fc.encode(), "overture") == (
        b'{"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon",'
        b'"coordinates":[[[16.5,10.0],[2,-0.0],[1e-7,3]]]},"properties":{"height":12.0,'
        b'"min_height":1.0,"num_floors":2,"source_id":"w"}}]}')
    assert oc.buildings_normalize("{}", "a") == b'{"type":"FeatureCollection","features":[]}'
    assert oc.buildings_normalize('{"features":null}', " ") == (
        b'{"type":"FeatureCollection","features":[]}')
    out = json.loads(oc.buildings_normalize('{"type":"Feature","features":[{"geometry":%s}]}'
                                            % json.dumps(SQUARE), "x"))
    assert len(out["features"]) == 1


def test_refusals_and_their_order():
    cases = [
        ("[]", "osm", NOT_FC),
        ('{"features":{}}', "osm", NOT_FC),
        ('{"features":"x"}', "osm", NOT_FC),
        ("5", "osm", NOT_FC),
        ("{}", "", EMPTY_LABEL),
        ("[]", "", EMPTY_LABEL),  # the label before the document's shape
    ]
    for fc, source, message in cases:
        with pytest.raises(ValueError) as e:
            oc.buildings_normalize(fc, source)
        assert str(e.value) == message
    # A syntax error comes first, with its position.
    with pytest.raises(ValueError, match=r" at line 1 column \d+$") as e:
        oc.buildings_normalize("{", "")
    assert "label" not in str(e.value)
    with pytest.raises(TypeError, match="source"):
        oc.buildings_normalize("{}", b"osm")
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.buildings_normalize(5, "osm")
    # `source` is converted before `fc` is looked at.
    with pytest.raises(TypeError, match="source"):
        oc.buildings_normalize(5, 5)


def normalize_reference(doc):
    """A plain-Python model of the normalisation, for the real data sets."""
    import math
    import re

    def number(v):
        if isinstance(v, bool):
            return 1.0 if v else 0.0
        if isinstance(v, (int, float)):
            return float(v) if math.isfinite(float(v)) else None
        if isinstance(v, str):
            t = v.strip()
            try:
                f = float(t) if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[+-]?(inf|infinity|nan)", t, re.I) else None
            except ValueError:
                f = None
            return f if f is not None and math.isfinite(f) else None
        return None

    def integer(v):
        if isinstance(v, bool):
            return int(v)
        if isinstance(v, int):
            return v if -2 ** 63 <= v < 2 ** 63 else None
        if isinstance(v, float):
            return int(v) if abs(v) < 9.2e18 else None
        if isinstance(v, str):
            t = v.strip()
            if re.fullmatch(r"[+-]?[0-9]+", t):
                i = int(t)
                return i if -2 ** 63 <= i < 2 ** 63 else None
        return None

    def is_set(v):
        return v is not None and v is not False and not (
            isinstance(v, (int, float)) and not isinstance(v, bool) and v == 0) and v != "" \
            and v != [] and v != {}

    out = []
    for f in doc.get("features") or []:
        if not isinstance(f, dict) or f.get("geometry") is None:
            continue
        g = f["geometry"]
        if g.get("type") == "Polygon":
            polys = [g["coordinates"]]
        elif g.get("type") == "MultiPolygon":
            polys = g["coordinates"]
        else:
            continue
        if not any(p and p[0] for p in polys):
            continue
        p = f.get("properties") if isinstance(f.get("properties"), dict) else {}
        h = number(p.get("height")) if "height" in p else None
        sid = None
        for k in ("source_id", "id"):
            if k in p and is_set(p[k]):
                sid = p[k]
                break
        else:
            sid = f.get("id")
        out.append({"type": "Feature", "geometry": g, "properties": {
            "height": h if h is not None and h > 0 else 9.0,
            "min_height": number(p.get("min_height")) if "min_height" in p else None,
            "num_floors": integer(p.get("num_floors")) if "num_floors" in p else None,
            "source_id": sid}})
    return out


@pytest.mark.parametrize("path,count", [(("osm", "buildings.geojson"), 1207),
                                        (("mapdata", "overture_buildings.geojson"), 1501)])
def test_real_data_against_the_model(path, count):
    raw = read_data(*path)
    doc = json.loads(raw)
    assert len(doc["features"]) == count
    out = json.loads(oc.buildings_normalize(raw, path[0]))
    assert out["features"] == normalize_reference(doc)
    heights = [f["properties"]["height"] for f in out["features"]]
    assert all(h > 0 for h in heights)
    # The tag texts and float heights were read: not every height is the default.
    assert sum(h != 9.0 for h in heights) >= 30
