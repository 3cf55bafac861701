"""Area tiling as the host sees it: polygon verdicts, tile grids with name-based identifiers,
building assignment and the coordinate shift, checked against a plain Python transcription
(tiling_reference) that computes identifiers with uuid.uuid5."""

import json
import math
import random
import uuid

import numpy as np
import pytest

import ombrival_core as oc
import tiling_reference as ref


def polygon(ring, **extra):
    return json.dumps({"type": "Polygon", "coordinates": [ring], **extra})


SQUARE = [[0, 0], [0.01, 0], [0.01, 0.01], [0, 0.01], [0, 0]]


# ---------------------------------------------------------------- polygon verdicts

VERDICTS = {
    "bow-tie": (polygon([[0, 0], [1, 1], [1, 0], [0, 1], [0, 0]]),
                '{"kind":"self_intersection","i":0,"j":2,"ok":false}'),
    "repeated-vertex": (polygon([[0, 0], [1, 0], [1, 0], [1, 1], [0, 0]]),
                        '{"kind":"self_intersection","i":0,"j":2,"ok":false}'),
    "collinear": (polygon([[0, 0], [1, 0], [2, 0], [0, 0]]), '{"kind":"zero_area","ok":false}'),
    "ccw": (polygon(SQUARE), '{"ok":true,"reversed":false}'),
    "cw": (polygon(SQUARE[::-1]), '{"ok":true,"reversed":true}'),
    "triangle": (polygon([[0, 0], [1, 0], [0, 1], [0, 0]]), '{"ok":true,"reversed":false}'),
    "height-kept-out-of-range-test": (polygon([[0, 0, 9999], [1, 0, -1e9], [0, 1], [0, 0]]),
                                      '{"ok":true,"reversed":false}'),
    "bounds-inclusive": (polygon([[-180, -90], [180, -90], [180, 90], [-180, -90]]),
                         '{"ok":true,"reversed":false}'),
    "not-object": ("[]", '{"kind":"not_object","ok":false}'),
    "missing-type": ('{"coordinates":[]}', '{"kind":"missing_type","ok":false}'),
    "feature-missing-coordinates": ('{"type":"Feature","geometry":{}}',
                                    '{"kind":"missing_coordinates","ok":false}'),
    "lowercase-type": ('{"type":"polygon","coordinates":[]}', '{"kind":"wrong_type","ok":false}'),
    "multipolygon": ('{"type":"MultiPolygon","coordinates":[]}', '{"kind":"wrong_type","ok":false}'),
    "type-not-string": ('{"type":1,"coordinates":[]}', '{"kind":"wrong_type","ok":false}'),
    "coordinates-object": ('{"type":"Polygon","coordinates":{}}',
                           '{"kind":"coordinates_not_list","ok":false}'),
    "empty-coordinates": ('{"type":"Polygon","coordinates":[]}', '{"kind":"multiple_rings","ok":false}'),
    "hole": (json.dumps({"type": "Polygon", "coordinates": [SQUARE, SQUARE]}),
             '{"kind":"multiple_rings","ok":false}'),
    "ring-not-list": ('{"type":"Polygon","coordinates":[5]}', '{"kind":"ring_not_list","ok":false}'),
    "closed-three": (polygon([[0, 0], [1, 0], [0, 0]]), '{"kind":"too_few_positions","ok":false}'),
    "position-not-pair": (polygon([[0, 0], [1, 0], [1], [0, 1], [0, 0]]),
                          '{"kind":"position_not_pair","index":2,"ok":false}'),
    "pair-before-closure": (polygon([[0, 0], [1, 0], 7, [0, 5]]),
                            '{"kind":"position_not_pair","index":2,"ok":false}'),
    "open": (polygon([[0, 0], [1, 0], [1, 1], [0, 1]]), '{"kind":"not_closed","ok":false}'),
    "string-ends": (polygon([["a", 0], [1, 0], [1, 1], ["a", 0]]), '{"kind":"not_closed","ok":false}'),
    "string-middle-lat": (polygon([[0, 0], [1, "x"], [1, 1], [0, 0]]),
                          '{"kind":"lat_out_of_range","index":1,"ok":false}'),
    "lon-first": (polygon([[0, 0], [200, 100], [1, 1], [0, 0]]),
                  '{"kind":"lon_out_of_range","index":1,"ok":false}'),
    "lon-just-over": (polygon([[0, 0], [180.0000001, 0], [1, 1], [0, 0]]),
                      '{"kind":"lon_out_of_range","index":1,"ok":false}'),
    "closure-before-range": (polygon([[500, 0], [1, 0], [1, 1], [500, 1]]),
                             '{"kind":"not_closed","ok":false}'),
}


@pytest.mark.parametrize("text,expected", VERDICTS.values(), ids=VERDICTS.keys())
def test_verdict_table(text, expected):
    assert oc.validate_polygon(text) == expected
    assert ref.dumps(ref.verdict(json.loads(text))[0]) == expected
    # tile generation answers polygon faults with exactly the same verdict
    if '"ok":false' in expected:
        assert oc.generate_tiles_for_polygon(text) == expected


def random_ring(rng):
    n = rng.randint(3, 9)
    grid = rng.choice([2, 3, 5])  # small integer grids make touching, collinear and repeated cases
    pts = [[rng.randint(0, grid), rng.randint(0, grid)] for _ in range(n)]
    return pts + [pts[0]]


def test_random_small_rings_follow_the_rules():
    rng = random.Random(15)
    kinds = set()
    for _ in range(300):
        text = polygon(random_ring(rng))
        expected = ref.dumps(ref.verdict(json.loads(text))[0])
        assert oc.validate_polygon(text) == expected, text
        kinds.add(json.loads(expected).get("kind", "ok"))
    assert {"ok", "self_intersection", "zero_area"} <= kinds


def test_star_ring_sweep_agrees_with_transcription():
    # Enough edges for the sweep; one spike bent back across an earlier edge.
    n = 200
    ring = [[math.cos(2 * math.pi * k / n) * (1 if k % 2 else 0.5),
             math.sin(2 * math.pi * k / n) * (1 if k % 2 else 0.5)] for k in range(n)]
    assert oc.validate_polygon(polygon(ring + [ring[0]])) == '{"ok":true,"reversed":false}'
    ring[150] = [-ring[150][0], -ring[150][1]]
    text = polygon(ring + [ring[0]])
    assert oc.validate_polygon(text) == ref.dumps(ref.verdict(json.loads(text))[0])


@pytest.mark.parametrize("arg", [b"{}", 5, None])
def test_verdict_takes_str_only(arg):
    with pytest.raises(TypeError, match="polygon_json"):
        oc.validate_polygon(arg)


def test_verdict_text_not_json_raises_with_position():
    with pytest.raises(ValueError, match="line 1 column"):
        oc.validate_polygon('{"type":')


# ---------------------------------------------------------------- tile generation

def expected_grid(text, analysis_type=None, max_tiles=None):
    return ref.dumps(ref.generate(json.loads(text), analysis_type, max_tiles))


def test_square_first_tile_name_and_whole_text():
    namespace = uuid.uuid5(uuid.NAMESPACE_DNS, "tiles.ombrival.invalid")
    name = "0.00000,0.00000;0.00000,0.01000;0.01000,0.01000;0.01000,0.00000:0:0"
    out = oc.generate_tiles_for_polygon(polygon(SQUARE))
    assert json.loads(out)["tiles"][0][0]["tileId"] == str(uuid.uuid5(namespace, name))
    assert out == expected_grid(polygon(SQUARE))
    assert out == expected_grid(polygon(SQUARE))  # stable across calls


@pytest.mark.parametrize("analysis_type", [None, "wind-speed", "sky-view-factors"])
def test_clockwise_ring_equals_its_reversed_listing(analysis_type):
    ring = [[13.4, 52.5], [13.43, 52.5], [13.43, 52.52], [13.41, 52.53], [13.4, 52.5]]
    cw = polygon(ring[::-1])
    out = oc.generate_tiles_for_polygon(cw, analysis_type)
    assert out == oc.generate_tiles_for_polygon(polygon(ring), analysis_type)
    assert out == expected_grid(cw, analysis_type)
    step = json.loads(out)
    assert step["ok"] is True


def test_thin_polygon_met_only_by_edge_crossings():
    sliver = [[0, 0], [0.05, 0], [0.05, 0.0001], [0, 0.0001], [0, 0]]
    text = polygon(sliver)
    out = json.loads(oc.generate_tiles_for_polygon(text, max_tiles_override=1000))
    assert oc.generate_tiles_for_polygon(text, max_tiles_override=1000) == expected_grid(text, None, 1000)
    middle = out["tiles"][0][5]
    assert middle["empty"] is False
    # the centroid, the vertices and the corners all miss it: only the ring edges cross the box
    verts = [(lat, lon) for lon, lat in sliver[:-1]]
    lat_c, lon_c = middle["centroid"]["latitude"], middle["centroid"]["longitude"]
    h = 256 / (math.cos(0.0) * 6371000.0) * 57.29577951308232
    box = (lat_c - ref.HALF_LAT, lat_c + ref.HALF_LAT, lon_c - h, lon_c + h)
    assert not ref._inside(verts, lat_c, lon_c)
    assert not any(box[0] <= la <= box[1] and box[2] <= lo <= box[3] for la, lo in verts)
    assert not any(ref._inside(verts, la, lo) for la in box[:2] for lo in box[2:])


def rectangle_with_estimate(rows, cols, lat0=0.0):
    dlat = 256 / 6371000.0 * 57.29577951308232
    return polygon([[0, lat0], [(cols - 0.5) * dlat, lat0], [(cols - 0.5) * dlat, lat0 + (rows - 0.5) * dlat],
                    [0, lat0 + (rows - 0.5) * dlat], [0, lat0]])


def test_pre_cap_boundary():
    passes = rectangle_with_estimate(100, 100)
    out = oc.generate_tiles_for_polygon(passes)
    assert out == expected_grid(passes)
    assert json.loads(out)["kind"] == "too_many_non_empty"  # past the pre-cap, every tile counted
    refused = rectangle_with_estimate(73, 137)
    assert oc.generate_tiles_for_polygon(refused) == (
        '{"kind":"bbox_too_large","estimate":10001,"limit":100,"family":"wind","step_m":256.0,'
        '"min_override":101,"ok":false}')
    assert oc.generate_tiles_for_polygon(refused, "solar", max_tiles_override=101) == expected_grid(
        refused, "solar", 101)


def test_override_zero_refuses_every_polygon():
    for analysis_type, family in [(None, "wind"), ("sky-view-factors", "solar")]:
        out = json.loads(oc.generate_tiles_for_polygon(polygon(SQUARE), analysis_type, 0))
        assert (out["kind"], out["family"], out["limit"]) == ("bbox_too_large", family, 0)
        assert out["min_override"] >= 1


@pytest.mark.parametrize("override", [2**64 - 1, 2**62, 50_000])
def test_ceiling_holds_whatever_the_limit(override):
    # 2049 x 2049 estimated cells: above 2^22 however large the limit (100 x 2^62 saturates)
    text = rectangle_with_estimate(2049, 2049)
    out = oc.generate_tiles_for_polygon(text, max_tiles_override=override)
    estimate = 2049 * 2049
    assert out == ('{"kind":"bbox_too_large","estimate":%d,"limit":%d,"family":"wind","step_m":256.0,'
                   '"min_override":%d,"ok":false}' % (estimate, override, -(-estimate // 100)))


def test_whole_world_estimate_is_refused_cheaply():
    world = polygon([[-180, -89], [180, -89], [180, 89], [-180, 89], [-180, -89]])
    out = json.loads(oc.generate_tiles_for_polygon(world, "solar", 2**64 - 1))
    assert out["kind"] == "bbox_too_large" and out["limit"] == 2**64 - 1


def test_random_polygons_against_transcription():
    rng = random.Random(7)
    for _ in range(12):
        lon0, lat0 = rng.uniform(-170, 170), rng.uniform(-70, 70)
        n = rng.randint(3, 12)
        angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
        ring = [[lon0 + math.cos(a) * rng.uniform(0.002, 0.02), lat0 + math.sin(a) * rng.uniform(0.002, 0.02)]
                for a in angles]
        text = polygon(ring + [ring[0]])
        for analysis_type in (None, "solar"):
            assert oc.generate_tiles_for_polygon(text, analysis_type, 1000) == expected_grid(text, analysis_type, 1000)


def test_negative_zero_and_signs_in_identifier_names():
    ring = [[-0.000001, -0.000004], [0.01, -0.000004], [0.01, 0.01], [-0.000001, 0.01], [-0.000001, -0.000004]]
    text = polygon(ring)
    assert oc.generate_tiles_for_polygon(text) == expected_grid(text)


@pytest.mark.parametrize("kwargs,error", [
    ({"max_tiles_override": -1}, OverflowError),
    ({"max_tiles_override": 2**64}, OverflowError),
    ({"max_tiles_override": 1.5}, TypeError),
    ({"analysis_type": b"solar"}, TypeError),
])
def test_generation_argument_types(kwargs, error):
    with pytest.raises(error):
        oc.generate_tiles_for_polygon(polygon(SQUARE), **kwargs)


# ---------------------------------------------------------------- building assignment

def tiles(*cells):
    return json.dumps([{"row": r, "col": c, "tileId": t} for r, c, t in cells])


def test_assignment_shift_into_second_tile():
    buildings = json.dumps({"b": {"h": 1, "coordinates": [0, 0, 5, 600, 10, 5], "tags": {"x": 1.50}}})
    out = json.loads(oc.assign_buildings_to_tiles(buildings, tiles((0, 0, "t0"), (0, 1, "t1")), "solar"))
    assert out["t1"]["b"]["coordinates"] == [-512.0, 0.0, 5.0, 88.0, 10.0, 5.0]
    assert out["t0"]["b"]["coordinates"] == [0.0, 0.0, 5.0, 600.0, 10.0, 5.0]
    text = oc.assign_buildings_to_tiles(buildings, tiles((0, 0, "t0"), (0, 1, "t1")), "solar")
    assert '"t1":{"b":{"h":1,"coordinates":[-512.0,0.0,5.0,88.0,10.0,5.0],"tags":{"x":1.5}}}' in text


@pytest.mark.parametrize("analysis_type,present", [("solar", True), ("anything", True), (None, False), ("", False),
                                                   ("wind-speed", False)])
def test_context_box_by_preset(analysis_type, present):
    buildings = json.dumps({"b": {"coordinates": [500, 10, 0, 510, 20, 0]}})
    out = json.loads(oc.assign_buildings_to_tiles(buildings, tiles((0, 0, "t")), analysis_type))
    assert out == ({"t": {"b": {"coordinates": [500.0, 10.0, 0.0, 510.0, 20.0, 0.0]}}} if present else {"t": {}})


def test_touching_edge_is_not_assigned():
    buildings = json.dumps({"b": {"coordinates": [-200, 0, 0, -128, 10, 0]}})
    assert oc.assign_buildings_to_tiles(buildings, tiles((0, 0, "t")), "solar") == '{"t":{}}'


def test_keys_sorted_by_bytes_and_empty_cases():
    cells = tiles((0, 1, "a-second"), (0, 0, "0-first"), (1, 0, "\u00e9"), (1, 1, "Z"))
    out = oc.assign_buildings_to_tiles("{}", cells)
    assert out == '{"0-first":{},"Z":{},"a-second":{},"\u00e9":{}}'
    assert oc.assign_buildings_to_tiles('{"b":{"coordinates":[1,2,3]}}', "[]") == "{}"


def random_buildings(rng, n):
    out = {}
    for k in range(n):
        x, y = rng.uniform(-300, 2000), rng.uniform(-300, 2000)
        pts = []
        for _ in range(rng.randint(1, 5)):
            pts += [x + rng.uniform(0, 150), y + rng.uniform(0, 150), rng.choice([0, 2.5, 7])]
        out[f"b{k:03d}"] = {"id": k, "coordinates": pts, "extra": [k, "x"]}
    return out


@pytest.mark.parametrize("analysis_type", [None, "solar"])
def test_random_buildings_against_brute_force(analysis_type):
    rng = random.Random(3)
    buildings = random_buildings(rng, 300)
    cells = [(r, c, str(uuid.UUID(int=rng.getrandbits(128)))) for r in range(6) for c in range(6)
             if rng.random() < 0.8]
    tile_list = [{"row": r, "col": c, "tileId": t} for r, c, t in cells]
    rng.shuffle(tile_list)
    out = oc.assign_buildings_to_tiles(json.dumps(buildings), json.dumps(tile_list), analysis_type)
    expected = ref.assign(buildings, tile_list, analysis_type)
    assert out == ref.dumps(expected)


STRICT = {
    "missing": ('{"a":{"coordinates":[1,2,3]},"b":{"x":1},"c":5}', "Building 'b': missing or non-sequence coordinates"),
    "not-array": ('{"b":{"coordinates":"123"}}', "Building 'b': missing or non-sequence coordinates"),
    "not-object": ('{"b\\"q":7}', "Building 'b\"q': missing or non-sequence coordinates"),
    "length-4": ('{"b":{"coordinates":[1,2,3,4]}}', "Building 'b': empty or invalid coordinates"),
    "empty": ('{"b":{"coordinates":[]}}', "Building 'b': empty or invalid coordinates"),
    "string": ('{"b":{"coordinates":[1,"2",3]}}', "Building 'b': empty or invalid coordinates"),
}


@pytest.mark.parametrize("buildings,message", STRICT.values(), ids=STRICT.keys())
def test_strict_refusals_and_lenient_skips(buildings, message):
    cells = tiles((0, 0, "t"))
    for strict in (True, np.bool_(True)):
        with pytest.raises(ValueError) as e:
            oc.assign_buildings_to_tiles(buildings, cells, None, strict)
        assert e.value.args == (message,)
    lenient = json.loads(oc.assign_buildings_to_tiles(buildings, cells, None, np.bool_(False)))
    # the usable building is still placed; the refused ones are skipped
    assert list(lenient["t"]) == (["a"] if '"a"' in buildings else [])


@pytest.mark.parametrize("entry", [
    {"row": 0, "col": -1, "tileId": "t"}, {"row": 0.0, "col": 0, "tileId": "t"},
    {"row": 1e2, "col": 0, "tileId": "t"}, {"row": 0, "col": 0}, {"row": 0, "col": 0, "tileId": 5}, 7,
])
def test_tile_entries_need_row_col_tile_id(entry):
    with pytest.raises(ValueError) as e:
        oc.assign_buildings_to_tiles("{}", json.dumps([{"row": 3, "col": 3, "tileId": "ok"}, entry]))
    assert e.value.args == ("each tile needs row, col, tileId",)


def test_cell_listed_twice_is_refused():
    cells = tiles((0, 0, "a"), (2, 5, "b"), (2, 5, "c"))
    with pytest.raises(ValueError) as e:
        oc.assign_buildings_to_tiles('{"b":{"coordinates":[1,2,3]}}', cells, "solar")
    assert e.value.args == ("tile (row 2, col 5) is listed more than once",)


def test_documents_must_be_json_of_the_right_shape():
    with pytest.raises(ValueError, match="expected a map at line 1 column 2"):
        oc.assign_buildings_to_tiles("[]", "[]")
    with pytest.raises(ValueError, match="expected a sequence at line 1 column 2"):
        oc.assign_buildings_to_tiles("{}", "{}")
    with pytest.raises(ValueError, match="line 1 column"):
        oc.assign_buildings_to_tiles("{", "[]")


@pytest.mark.parametrize("kwargs", [{"buildings_json": b"{}"}, {"tiles_json": b"[]"}, {"strict": 1},
                                    {"strict": np.int64(1)}, {"analysis_type": 5}])
def test_assignment_argument_types(kwargs):
    args = {"buildings_json": "{}", "tiles_json": "[]", **kwargs}
    with pytest.raises(TypeError):
        oc.assign_buildings_to_tiles(**args)


def test_transform_building_coords():
    assert oc.transform_building_coords([1, 2, 3], 1, 2) == [0.0, 0.0, 3.0]
    assert oc.transform_building_coords((), 1, 2) == []
    values = np.random.default_rng(1).uniform(-1e4, 1e4, 300)
    out = oc.transform_building_coords(values, 12.5, -7.25)
    expected = values.reshape(-1, 3) - np.array([12.5, -7.25, 0.0])
    assert out == expected.ravel().tolist()
    with pytest.raises(ValueError) as e:
        oc.transform_building_coords([1, 2, 3, 4], 0, 0)
    assert e.value.args == ("Coordinate array length 4 is not a multiple of 3",)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        oc.transform_building_coords("123", 0, 0)
    with pytest.raises(TypeError, match="coordinates"):
        oc.transform_building_coords([1, "2", 3], 0, 0)
