"""Tiled building assignment and extrusion: every rectangle's member is the text that
extrude_footprints_to_dotbim (or its attributes twin) gives for the normalised footprints meeting
that rectangle, with its south-west corner as origin; seams, touching edges, per-rectangle
fallback ids, empty members, chunks, the default height, and the refusals in their order."""

import json
import math

import pytest

import ombrival_core as oc

from real_data import read_data

PLAIN = oc.buildings_assign_and_extrude
WITH_ATTRIBUTES = oc.buildings_assign_and_extrude_with_attributes


def square(x, y, side=1e-4, **properties):
    ring = [[x, y], [x + side, y], [x + side, y + side], [x, y + side], [x, y]]
    return {"type": "Feature", "properties": properties,
            "geometry": {"type": "Polygon", "coordinates": [ring]}}


def fc(*features):
    return json.dumps({"type": "FeatureCollection", "features": list(features)})


def tiles(*rects):
    return json.dumps([{"id": i, "bbox": list(b), **extra} for i, b, *rest in rects
                       for extra in [rest[0] if rest else {}]])


def positions(value):
    if isinstance(value, list) and value and isinstance(value[0], (int, float)) and \
            not isinstance(value[0], bool):
        if len(value) >= 2 and isinstance(value[1], (int, float)) and \
                all(math.isfinite(v) for v in value[:2]):
            yield value[0], value[1]
        return
    if isinstance(value, list):
        for v in value:
            yield from positions(v)


def envelope(feature):
    ps = list(positions(feature["geometry"].get("coordinates")))
    if not ps:
        return None
    xs, ys = [p[0] for p in ps], [p[1] for p in ps]
    return min(xs), min(ys), max(xs), max(ys)


def meets(e, b):
    return e is not None and e[0] <= b[2] and e[2] >= b[0] and e[1] <= b[3] and e[3] >= b[1]


def expected_text(fc_text, source, rect_list, default, fn):
    """The tiled output built from the single-frame entry, rectangle by rectangle."""
    normalised = json.loads(oc.buildings_normalize(fc_text, source))["features"]
    members = []
    for rect in rect_list:
        chosen = [f for f in normalised if meets(envelope(f), rect["bbox"])]
        text = fn(json.dumps({"type": "FeatureCollection", "features": chosen}),
                  rect["bbox"][0], rect["bbox"][1], default)
        members.append(json.dumps(rect["id"]).encode() + b":" + text)
    return b"{" + b",".join(members) + b"}"


def check_members(fc_text, source, tiles_text, default=9.0):
    rect_list = json.loads(tiles_text)
    got = PLAIN(fc_text, source, tiles_text, default)
    assert got == expected_text(fc_text, source, rect_list, default,
                                oc.extrude_footprints_to_dotbim)
    got_attributes = WITH_ATTRIBUTES(fc_text, source, tiles_text, default)
    assert got_attributes == expected_text(fc_text, source, rect_list, default,
                                           oc.extrude_footprints_with_attributes)
    return json.loads(got), json.loads(got_attributes)


def test_seams_touching_edges_and_empty_members():
    features = fc(
        square(0.5 - 1e-4, 0.2, source_id="west-touch"),     # east edge on t2's west edge
        square(0.5 - 2e-4, 0.3, source_id="west-short"),     # ends just west of t2
        square(0.49995, 0.5, source_id="seam"),              # crosses the seam x = 0.5
        square(1.0, 1.0, source_id="corner"),                # touches t2's north-east corner
        square(5.0, 5.0, source_id="nowhere"),
    )
    rects = tiles(("t1", (0, 0, 0.5, 1)), ("t2", (0.5, 0, 1, 1)), ("empty", (2, 2, 3, 3)))
    plain, attributes = check_members(features, "osm", rects)
    assert list(plain) == ["t1", "t2", "empty"]
    assert list(plain["t1"]) == ["west-touch", "west-short", "seam"]
    assert list(plain["t2"]) == ["west-touch", "seam", "corner"]
    assert plain["empty"] == {} and attributes["empty"] == {"meshes": {}, "attributes": {}}
    assert plain["t1"]["seam"]["mesh_id"] == 2 and plain["t2"]["seam"]["mesh_id"] == 1
    # Each rectangle's own frame: the seam footprint's x differs by the corner's offset.
    assert plain["t1"]["seam"]["coordinates"][1::3] == plain["t2"]["seam"]["coordinates"][1::3]
    assert plain["t1"]["seam"]["coordinates"][0] > 0 > plain["t2"]["seam"]["coordinates"][0]
    assert attributes["t2"]["attributes"]["corner"] == {
        "height": 9.0, "min_height": None, "num_floors": None, "source_id": "corner"}


def test_fallback_ids_count_per_rectangle():
    features = fc(square(0.1, 0.1, source_id="a"), square(0.2, 0.1, source_id=""),
                  square(0.6, 0.1), square(0.1, 0.2, source_id=0),
                  square(0.7, 0.1, source_id=7.0))
    plain, _ = check_members(features, "osm", tiles(("t1", (0, 0, 1, 1)), ("t2", (0.5, 0, 1, 1))))
    assert list(plain["t1"]) == ["a", "unknown-1", "unknown-2", "unknown-3", "7.0"]
    assert list(plain["t2"]) == ["unknown-0", "7.0"]


def test_chunks_default_height_and_bbox_members_do_not_steer():
    features = fc(square(0.1, 0.1, source_id="a", height="12"), square(0.6, 0.1),
                  {**square(0.2, 0.2, source_id="far bbox"), "bbox": [5, 5, 6, 6]})
    rects = [("t1", (0, 0, 0.5, 1)), ("t2", (0.5, 0, 1, 1))]
    base = PLAIN(features, "osm", tiles(*rects), 9.0)
    chunked = tiles(*[(i, b, {"chunk": "c0"}) for i, b in rects])
    assert PLAIN(features, "osm", chunked, 9.0) == base
    for default in (0.0, math.nan, -math.inf, 9.0, 100.0):
        assert PLAIN(features, "osm", tiles(*rects), default) == base
    assert "far bbox" in json.loads(base)["t1"]
    check_members(features, "x", tiles(*rects), math.nan)


def test_refusals_in_their_order():
    good_fc, bad_fc = fc(square(0.1, 0.1)), "[]"
    good_tiles = tiles(("t1", (0, 0, 1, 1)))
    for fn, name in ((PLAIN, "buildings_assign_and_extrude"),
                     (WITH_ATTRIBUTES, "buildings_assign_and_extrude_with_attributes")):
        cases = [
            ("{", "", "[", r"^fc: .* at line 1 column \d+$"),
            (bad_fc, "", "[", r"^tiles: .* at line 1 column \d+$"),
            (bad_fc, "", "[]", rf"^`tiles` is empty: {name} needs at least one rectangle$"),
            (bad_fc, "", '[{"id":"a"}]', r"^tile a: `bbox` must be four finite numbers"),
            (bad_fc, "", "{}", r"^`tiles` must be a JSON array"),
            (bad_fc, "", good_tiles,
             r"^Unsupported building source: ; the label must not be empty$"),
            (bad_fc, "osm", good_tiles,
             "^building input must be a FeatureCollection object with a `features` array$"),
            ('{"features":5}', "osm", good_tiles, "^building input must be a FeatureCollection"),
        ]
        for f, source, t, pattern in cases:
            with pytest.raises(ValueError, match=pattern):
                fn(f, source, t, 9.0)
        with pytest.raises(TypeError, match="source"):
            fn(5, None, 5, 9.0)
        with pytest.raises(TypeError, match="default_height"):
            fn(5, "osm", 5, "high")
        with pytest.raises(TypeError, match="expected a document as str or bytes"):
            fn(good_fc, "osm", 5, 9.0)


def test_a_failing_prism_ends_the_call_naming_its_rectangle():
    # Positions this far east project past the largest double: the triangulator refuses them.
    huge = {"type": "Feature", "properties": {"source_id": "b7"}, "geometry": {
        "type": "Polygon", "coordinates": [[[1e308, 0], [1e308, 1], [-1e308, 0.5]]]}}
    features = fc(square(0.1, 2.1, source_id="ok"), huge)
    rects = tiles(("t1", (0, 2, 0.5, 2.5)), ("t2", (-1e308, -1, 1e308, 1)))
    assert list(json.loads(PLAIN(features, "osm", tiles(("t1", (0, 2, 0.5, 2.5))), 9.0))["t1"]) \
        == ["ok"]
    for fn in (PLAIN, WITH_ATTRIBUTES):
        with pytest.raises(ValueError) as e:
            fn(features, "osm", rects, 9.0)
        assert str(e.value) == "tile t2: footprint b7: Unknown error"


def test_one_rectangle_over_everything_and_keywords():
    features = fc(square(0.1, 0.1, source_id="a"), square(0.3, 0.2, source_id="b"))
    out = PLAIN(fc=features.encode(), source="overture",
                tiles=tiles(("all", (0.1, 0.1, 0.4, 0.4))).encode(), default_height=9)
    assert isinstance(out, bytes)
    single = oc.extrude_footprints_to_dotbim(oc.buildings_normalize(features, "overture"),
                                             0.1, 0.1, 9)
    assert out == b'{"all":' + single + b"}"
    # An origin latitude beyond 90 is accepted.
    assert PLAIN(features, "x", tiles(("n", (0, 91, 1, 92))), 9) == b'{"n":{}}'


@pytest.mark.parametrize("path,source", [(("osm", "buildings.geojson"), "osm"),
                                         (("mapdata", "overture_buildings.geojson"), "overture")])
def test_real_data_in_a_two_by_three_grid(path, source):
    raw = read_data(*path)
    normalised = json.loads(oc.buildings_normalize(raw, source))["features"]
    es = [envelope(f) for f in normalised]
    west, south = min(e[0] for e in es), min(e[1] for e in es)
    east, north = max(e[2] for e in es), max(e[3] for e in es)
    rects = []
    for r in range(3):
        for c in range(2):
            rects.append((f"r{r}c{c}", (west + (east - west) * c / 2, south + (north - south) * r / 3,
                                        west + (east - west) * (c + 1) / 2,
                                        south + (north - south) * (r + 1) / 3)))
    plain, _ = check_members(raw, source, tiles(*rects))
    counts = [sum(meets(e, b) for _, b in rects) for e in es]
    assert min(counts) >= 1 and max(counts) >= 2  # everything placed, seams repeated
    assert sum(len(m) for m in plain.values()) >= len(normalised)
