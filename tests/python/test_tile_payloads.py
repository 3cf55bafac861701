"""Whole tile payloads composed from categories: presets, the five kinds, their order, the
derived solids boxes that widen terrain windows, and the refusal order."""

import json
import re

import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0
SOLAR = {"inference_size_m": 512.0, "inference_size_cells": 512, "context_size_m": 768.0,
         "step_m": 512.0, "step_cells": 512, "cell_size_m": 1.0}
AREA = {"type": "Polygon", "coordinates": [[[0, 0], [0.05, 0], [0.05, 0.05], [0, 0.05], [0, 0]]]}
GRID = [{"row": r, "col": c, "tileId": f"t{r}{c}"} for r in range(2) for c in range(3)]
UUID = "123e4567-E89B-12d3-a456-426614174000"


def compose(categories, tiles=GRID, polygon=AREA, analysis="irradiance"):
    return json.loads(oc.compose_tile_payloads(json.dumps(categories), json.dumps(tiles),
                                               json.dumps(polygon), analysis))


def sw(row, col, step=512.0, size=512.0):
    return ((col + 0.5) * step - size / 2, (row + 0.5) * step - size / 2)


def one_point_context(analysis):
    """The tile frame offset of tile (0, 0), read back from a context member at the origin."""
    got = compose([{"key": "c", "kind": "context", "data": {"p": {"coordinates": [0, 0, 0]}}}],
                  [{"row": 0, "col": 0, "tileId": "a"}, {"row": 1, "col": 2, "tileId": "b"}],
                  analysis=analysis)
    return [tuple(-v for v in got[t]["c"]["p"]["coordinates"][:2]) for t in ("a", "b")]


@pytest.mark.parametrize("analysis, corners", [
    (None, [(-128.0, -128.0), (384.0, 128.0)]),
    ("", [(-128.0, -128.0), (384.0, 128.0)]),
    ("wind-speed", [(-128.0, -128.0), (384.0, 128.0)]),
    ("pedestrian-wind-comfort", [(-128.0, -128.0), (384.0, 128.0)]),
    ("Wind-Speed", [(0.0, 0.0), (1024.0, 512.0)]),
    ("energy-balance", [(0.0, 0.0), (1024.0, 512.0)]),
    ("irradiance", [(0.0, 0.0), (1024.0, 512.0)]),
])
def test_presets(analysis, corners):
    assert one_point_context(analysis) == corners


def test_context_members_in_every_tile_frame():
    data = {"m": {"coordinates": [1100, 530, 4], "name": "x"},
            "empty": {"coordinates": [], "k": [1, 2.5]},
            "text": {"coordinates": [1, "2", 3]}, "one": {"coordinates": [1]},
            "two": {"coordinates": [1, 2]}, "four": {"coordinates": [1, 2, 3, 4]},
            "none": {"name": "y"}, "scalar": 3, "list": [1, 2, 3]}
    got = compose([{"key": "ctx", "kind": "context", "data": data}])
    text = oc.compose_tile_payloads(json.dumps([{"key": "ctx", "kind": "context", "data": data}]),
                                    json.dumps(GRID), json.dumps(AREA), "irradiance")
    assert '"t12":{"ctx":{"m":{"coordinates":[76.0,18.0,4.0],"name":"x"},' \
           '"empty":{"coordinates":[],"k":[1,2.5]}}}' in text
    for tile in GRID:
        x0, y0 = sw(tile["row"], tile["col"])
        share = got[tile["tileId"]]["ctx"]
        assert list(share) == ["m", "empty"]
        assert share["m"]["coordinates"] == [1100 - x0, 530 - y0, 4.0]


def test_result_order_and_empty_shares():
    tiles = [{"row": 0, "col": 1, "tileId": "b"}, {"row": 0, "col": 0, "tileId": "ab"},
             {"row": 1, "col": 0, "tileId": "a"}]
    text = oc.compose_tile_payloads(json.dumps([{"key": "t", "kind": "terrain"},
                                                {"key": "b", "kind": "buildings", "data": []},
                                                {"key": "", "kind": "context", "data": None}]),
                                    json.dumps(tiles), "null", None)
    assert text == ('{"a":{"b":{},"":{},"t":{}},"ab":{"b":{},"":{},"t":{}},'
                    '"b":{"b":{},"":{},"t":{}}}')
    assert oc.compose_tile_payloads("[]", json.dumps(tiles), "0") == '{"a":{},"ab":{},"b":{}}'
    assert oc.compose_tile_payloads(json.dumps([{"key": "x", "kind": "buildings"}]), "[]", "0") == "{}"


def test_buildings_match_assignment_and_strict():
    buildings = {"h1": {"coordinates": [10, 20, 0, 30, 40, 5], "height": 12},
                 "far": {"coordinates": [900, 700, 0, 950, 720, 0]},
                 "bad": {"name": "no coordinates"}}
    got = compose([{"key": "b", "kind": "buildings", "data": buildings, "strict": "true"}])
    alone = json.loads(oc.assign_buildings_to_tiles(json.dumps(buildings), json.dumps(GRID),
                                                    "irradiance"))
    assert {t: got[t]["b"] for t in got} == alone
    with pytest.raises(ValueError, match="^Building 'bad': missing or non-sequence coordinates$"):
        compose([{"key": "b", "kind": "buildings", "data": buildings, "strict": True}])


def test_vegetation_and_ground_match_their_functions():
    lon, lat = 100 / (K * R), 100 / (K * R)
    trees = {"t1": {"geometry": {"type": "Point", "coordinates": [lon, lat]}}}
    feature = {"type": "Feature", "properties": {},
               "geometry": {"type": "Point", "coordinates": [lon, lat]}}
    layers = {"grass": {"type": "FeatureCollection", "features": [feature]}}
    got = compose([{"key": "v", "kind": "vegetation", "data": trees},
                   {"key": "g", "kind": "ground-materials", "data": layers}])
    config = json.dumps(SOLAR)
    veg = json.loads(oc.assign_vegetation_to_tiles(json.dumps(trees), json.dumps(GRID),
                                                   json.dumps(AREA), config))
    ground = json.loads(oc.assign_ground_materials_to_tiles(json.dumps(layers), json.dumps(GRID),
                                                            json.dumps(AREA), config))
    assert {t: got[t]["v"] for t in got} == veg
    assert {t: got[t]["g"] for t in got} == ground
    assert got["t00"]["g"]["grass"]["features"][0]["properties"] == {"material": "grass"}


def test_repeated_keys_and_category_order():
    cats = [{"key": "t", "kind": "terrain"},
            {"key": "b", "kind": "buildings", "data": {"h": {"coordinates": [1, 1, 0]}}},
            {"key": "x", "kind": "context", "data": {}},
            {"key": "b", "kind": "context", "data": {"c": {"coordinates": [2, 2, 0]}}}]
    got = compose(cats, [{"row": 0, "col": 0, "tileId": "a"}])
    assert list(got["a"]) == ["b", "x", "t"]
    assert got["a"]["b"] == {"c": {"coordinates": [2.0, 2.0, 0.0]}}


# Two triangles: one at the tile, one beyond the plain window of tile (0, 0) (which reaches
# 148 m past the tile's 512 m square) but inside it once solids reach x = 680.
TERRAIN = {"ground": {"coordinates": [0, 0, 1, 10, 0, 1, 0, 10, 1,
                                      690, 0, 2, 700, 0, 2, 690, 10, 2],
                      "indices": [0, 1, 2, 3, 4, 5], "tag": "dem"}}
ONE = [{"row": 0, "col": 0, "tileId": "a"}]


def terrain_of(cats):
    return compose(cats, ONE)["a"]["t"]["ground"]


def test_derived_solids_widen_the_terrain_window():
    terrain = {"key": "t", "kind": "terrain", "data": TERRAIN}
    plain = terrain_of([terrain])
    assert plain == {"tag": "dem", "coordinates": [0.0, 0.0, 1.0, 10.0, 0.0, 1.0, 0.0, 10.0, 1.0],
                     "indices": [0, 1, 2]}
    near = {"key": "b", "kind": "buildings", "data": {"h": {"coordinates": [10, 20, 0, 30, 40, 9]}}}
    assert terrain_of([terrain, near]) == plain
    wide = {"h": {"coordinates": [10, 20, 0, 680, 40, 9]}}
    for kind in ("buildings", "context"):
        got = terrain_of([terrain, {"key": "b", "kind": kind, "data": wide}])
        assert got["indices"] == [0, 1, 2, 3, 4, 5]
    # The category's own solids take the place of the derived ones.
    own = dict(terrain, ctx={"solids": [None]})
    assert terrain_of([own, {"key": "b", "kind": "buildings", "data": wide}]) == plain
    own = dict(terrain, ctx={"solids": [[0, 0, 680, 10]], "margin_m": "5", "mode": 3})
    assert terrain_of([own])["indices"] == [0, 1, 2, 3, 4, 5]
    # A margin widens the window on every side.
    assert terrain_of([dict(terrain, ctx={"margin_m": 560})])["indices"] == [0, 1, 2, 3, 4, 5]


def test_terrain_frame_and_solids_per_entry():
    two = [{"row": 0, "col": 0, "tileId": "a"}, {"row": 0, "col": 1, "tileId": "b"}]
    got = compose([{"key": "t", "kind": "terrain", "data": TERRAIN,
                    "ctx": {"solids": [[0, 0, 10, 10], None]}}], two)
    # Tile b's window starts 148 m west of x = 512: only the far triangle, renumbered, moved.
    assert got["b"]["t"]["ground"] == {"tag": "dem", "indices": [0, 1, 2], "coordinates": [
        178.0, 0.0, 2.0, 188.0, 0.0, 2.0, 178.0, 10.0, 2.0]}
    assert got["a"]["t"]["ground"]["indices"] == [0, 1, 2]


SOLIDS_MESSAGE = "terrain solids must be one [min_x, min_y, max_x, max_y] or null per tile"
TWO = [{"row": 0, "col": 0, "tileId": "a"}, {"row": 0, "col": 1, "tileId": "b"}]
THREE = TWO + [{"row": 1, "col": 0, "tileId": "c"}]
BAD_STRICT = {"key": "b", "kind": "buildings", "strict": True, "data": {"x": {}}}
STRICT_MESSAGE = "Building 'x': missing or non-sequence coordinates"


def terrain_ctx(ctx, data=None):
    return {"key": "t", "kind": "terrain", "ctx": ctx, "data": data or {}}


def re_escape(text):
    return "^" + re.escape(text) + "$"


REFUSALS = [
    # categories are read, in list order, before anything else
    ("{}", "bad", "bad", r"^invalid type: map, expected a sequence at line 1 column \d+$"),
    ("[1,", "bad", "bad", r" at line 1 column \d+$"),
    ([5, {"kind": "X"}], "bad", "bad", re_escape("each category must be an object")),
    ([{"kind": "buildings"}], "bad", "bad", re_escape("category needs 'key'")),
    ([{"key": 1, "kind": "buildings"}], "bad", "bad", re_escape("category needs 'key'")),
    ([{"key": "a", "kind": None}], "bad", "bad", re_escape("category needs 'kind'")),
    ([{"key": "a", "kind": "Buildings"}], "bad", "bad", re_escape("unknown category kind 'Buildings'")),
    ([terrain_ctx({"mode": "slice"})], "bad", "bad", re_escape("unknown terrain mode 'slice'")),
    ([terrain_ctx({"solids": None})], "bad", "bad", re_escape(SOLIDS_MESSAGE)),
    ([terrain_ctx({"solids": {}})], "bad", "bad", re_escape(SOLIDS_MESSAGE)),
    ([terrain_ctx({"solids": [[0, 0, 10]]})], "bad", "bad", re_escape(SOLIDS_MESSAGE)),
    ([terrain_ctx({"solids": [[0, 0, 10, "a"]]})], "bad", "bad", re_escape(SOLIDS_MESSAGE)),
    ([terrain_ctx({"solids": [5]})], "bad", "bad", re_escape(SOLIDS_MESSAGE)),
    # then the tile list, then the polygon (read even when no category needs it)
    ([], "bad", "bad", r" at line 1 column \d+$"),
    ([], [{"row": 0, "col": 0}], "bad", re_escape("each tile needs row, col, tileId")),
    ([], TWO, "none", r" at line 1 column \d+$"),
    # then the non-terrain categories in order, then the terrain ones
    ([terrain_ctx({"solids": [None]}), BAD_STRICT], THREE, AREA, re_escape(STRICT_MESSAGE)),
    ([terrain_ctx({"solids": [None]})], THREE, AREA, re_escape(SOLIDS_MESSAGE)),
    ([terrain_ctx({"solids": [[0, 0, 10, 10], None]})], THREE, AREA, re_escape(SOLIDS_MESSAGE)),
    ([{"key": "g", "kind": "ground-materials", "data": {"asphalt": {}, UUID: {}, "grass": {},
                                                        UUID.lower(): {}}}],
     TWO, AREA,
     re_escape("ground_materials keys must be material names (e.g. 'asphalt', 'vegetation', "
               f"'water', 'concrete', 'soil'), not UUIDs. UUID keys found: [\"{UUID}\", "
               f"\"{UUID.lower()}\"]")),
    ([terrain_ctx({"margin_m": -1})], TWO, AREA,
     re_escape("Terrain 'terrain_context_margin_m': must be a finite, non-negative number of "
               "metres, got -1. Use 0 (or omit it) for the default seating-only reach; `inf` is "
               "not a way to disable slicing.")),
    ([terrain_ctx({}, {"m": {"coordinates": [0, 0, 0], "indices": [0, 0]}})], TWO, AREA,
     r"^Terrain 'm': "),
    # a tile id listed twice would leave its second entry hollow
    ([], [{"row": 0, "col": 0, "tileId": "a"}, {"row": 0, "col": 1, "tileId": "a"}], AREA,
     re_escape('tileId "a" is listed more than once: every tile needs its own id')),
    ([], [{"row": 0, "col": 0, "tileId": "a"}, {"row": 0, "col": 0, "tileId": "b"}], AREA,
     re_escape("tile (row 0, col 0) is listed more than once")),
]


def as_text(v):
    return v if isinstance(v, str) else json.dumps(v)


@pytest.mark.parametrize("categories, tiles, polygon, pattern", REFUSALS)
def test_refusal_order(categories, tiles, polygon, pattern):
    with pytest.raises(ValueError, match=pattern):
        oc.compose_tile_payloads(as_text(categories), as_text(tiles), as_text(polygon))


def test_accepted_forms():
    # A numeric mode is ignored, a ctx that is not an object too, and so is a margin string;
    # an empty tile list needs an empty solids list.
    for ctx in ({"mode": 1}, "slice", [1], {"margin_m": "5"}, {"solids": [[0, 0, 10, 10], None]}):
        assert "t" in compose([terrain_ctx(ctx, TERRAIN)], TWO)["a"]
    assert compose([terrain_ctx({"solids": []})], []) == {}
    with pytest.raises(ValueError, match=re_escape(SOLIDS_MESSAGE)):
        compose([terrain_ctx({"solids": [None]})], [])
    # Keys that are neither UUIDs nor materials are assigned like any layer.
    assert compose([{"key": "g", "kind": "ground-materials", "data": {"grass": {}}}], TWO)["a"] == \
        {"g": {}}


@pytest.mark.parametrize("name, value", [("categories_json", b"[]"), ("tiles_json", None),
                                         ("polygon_json", 3), ("analysis_type", b"x")])
def test_argument_types(name, value):
    args = {"categories_json": "[]", "tiles_json": "[]", "polygon_json": "{}",
            "analysis_type": None, name: value}
    with pytest.raises(TypeError, match=name):
        oc.compose_tile_payloads(**args)

