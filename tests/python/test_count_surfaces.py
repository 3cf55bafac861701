"""count_surfaces and synthesize_surfaces_on_terrain as the host sees them: the count against the
points synthesis returns, the work budget, the cull below a terrain and its report, the terrain
term of the layout hash, the argument rules and the order of refusals."""

import inspect
import json
import math
import struct

import pytest

import ombrival_core as om
from test_content_hashes import layout_preimage, mesh_leaf, sha
from test_synthesize_surfaces import wall

QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]


def box(x0, y0, z0, x1, y1, z1):
    """An axis-aligned box, wound outward."""
    coords = []
    for i in range(8):
        coords += [x1 if i & 1 else x0, y1 if i & 2 else y0, z1 if i & 4 else z0]
    faces = []
    for a, b, c, d in QUADS:
        faces += [a, b, c, a, c, d]
    return {"coordinates": coords, "indices": faces}


def geometries(**meshes):
    return json.dumps(meshes)


SCENES = [
    geometries(w=wall(10.5, 5)),
    geometries(house=box(0, 0, 0, 10, 10, 5), canopy=box(-2, -2, 8, 12, 12, 9)),
    geometries(house=box(0, 0, 0, 10, 10, 5), over=box(5, 0, 3, 15, 10, 9)),
    geometries(upper=box(0, 0, 3, 10, 10, 6), lower=box(0, 0, 0, 10, 10, 3), far=box(30, 0, 0, 31, 1, 1)),
]
# A slope from z = -1 at x = -20 to z = 4 at x = 40, cutting through the lower walls.
SLOPE = ([-20, -20, -1, 40, -20, 4, -20, 40, -1, 40, 40, 4], [0, 1, 2, 1, 3, 2])
BIG = 2**64 - 1


@pytest.mark.parametrize("scene", range(len(SCENES)))
@pytest.mark.parametrize("mode, grid, partial", [("all", 1.0, True), ("roofs", 0.7, True), ("facades", 0.5, False)])
def test_count_equals_the_points_of_synthesis(scene, mode, grid, partial):
    g = SCENES[scene]
    count = om.count_surfaces(g, mode, grid, 0.1, BIG, partial_cells=partial)
    try:
        points = json.loads(om.synthesize_surfaces(g, mode, grid, 0.1, 2**32 - 1, partial_cells=partial))["points"]
    except ValueError as e:
        assert str(e) == "analysis-surfaces found no matching surfaces in geometries"
        points = []
    assert count == len(points)
    on_terrain = om.count_surfaces(g, mode, grid, 0.1, BIG, *SLOPE, partial_cells=partial)
    try:
        text = om.synthesize_surfaces_on_terrain(g, mode, grid, 0.1, 2**32 - 1, *SLOPE, partial_cells=partial)
        points = json.loads(text)["points"]
    except ValueError:
        points = []
    assert on_terrain == len(points) <= count


def test_work_budget():
    g = SCENES[1]
    with pytest.raises(ValueError) as info:
        om.count_surfaces(g, "all", 1.0, 0.1, 0)
    text = str(info.value)
    prefix, suffix = "surfgrid region grid cells ", " exceed work budget 0"
    assert text.startswith(prefix) and text.endswith(suffix)
    total = int(text[len(prefix):-len(suffix)])
    assert om.count_surfaces(g, "all", 1.0, 0.1, total) == om.count_surfaces(g, "all", 1.0, 0.1, BIG)
    with pytest.raises(ValueError, match=f"^surfgrid region grid cells {total} exceed work budget {total - 1}$"):
        om.count_surfaces(g, "all", 1.0, 0.1, total - 1)
    # The budget bounds cells walked, not sensors: a lone wall has no roof grid to charge.
    assert om.count_surfaces(geometries(w=wall(4, 3)), "roofs", 1.0, 0.1, 0) == 0
    assert om.count_surfaces("{}", "all", 1.0, 0.1, 0) == 0
    # A building far above any max_sensors is counted in full, never coarsened.
    assert om.count_surfaces(geometries(w=wall(100, 50)), "facades", 0.25, 0.0, BIG) == 400 * 200


def one_cell_roof():
    """A 1 m cube and the point of its single roof sensor."""
    g = geometries(cube=box(0, 0, 0, 1, 1, 1))
    point = json.loads(om.synthesize_surfaces(g, "roofs", 1.0, 0.1, 100))["points"][0]
    return g, point


def terrain_under(point, h):
    """One triangle whose first corner lies exactly under the sensor, at height h: the sampled
    height there is h without rounding."""
    x, y, _ = point
    return [x, y, h, x + 50, y, h, x, y + 50, h], [0, 1, 2]


def test_exactly_ten_centimetres_below_is_kept():
    g, point = one_cell_roof()
    z = point[2]
    h = z + 0.1
    while h + -0.1 < z:
        h = math.nextafter(h, math.inf)
    while h + -0.1 > z:
        h = math.nextafter(h, -math.inf)
    assert h + -0.1 == z
    higher = math.nextafter(h, math.inf)
    while higher + -0.1 <= z:
        higher = math.nextafter(higher, math.inf)
    assert om.count_surfaces(g, "roofs", 1.0, 0.1, BIG, *terrain_under(point, h)) == 1
    assert om.count_surfaces(g, "roofs", 1.0, 0.1, BIG, *terrain_under(point, higher)) == 0
    doc = json.loads(om.synthesize_surfaces_on_terrain(g, "roofs", 1.0, 0.1, 100, *terrain_under(point, h)))
    assert len(doc["points"]) == 1 and doc["culled_below_terrain"] == 0


def test_cull_and_its_report():
    g = geometries(cube=box(0, 0, 0, 4, 1, 1))  # a roof of four cells
    point = json.loads(om.synthesize_surfaces(g, "roofs", 1.0, 0.1, 100))["points"][0]
    z = point[2]
    # 0.05 m above the roof's sensors everywhere: kept.
    kept = om.synthesize_surfaces_on_terrain(g, "roofs", 1.0, 0.1, 100, [-10, -10, z + 0.05, 30, -10, z + 0.05,
                                                                         -10, 30, z + 0.05], [0, 1, 2])
    doc = json.loads(kept)
    assert len(doc["points"]) == 4 and doc["culled_below_terrain"] == 0 and doc["warnings"] == []
    # 0.2 m above the first cell only (a terrain that covers part of the roof): that one is culled.
    x, y, _ = point
    part = ([x - 0.4, y - 0.4, z + 0.2, x + 0.4, y - 0.4, z + 0.2, x, y + 0.4, z + 0.2], (0, 1, 2))
    doc = json.loads(om.synthesize_surfaces_on_terrain(g, "roofs", 1.0, 0.1, 100, *part))
    assert len(doc["points"]) == 3 and doc["culled_below_terrain"] == 1
    assert doc["warnings"] == ["1 surface sensors below terrain were culled"]
    assert doc["frames"][0]["cells"] == [None, 0, 1, 2]
    assert list(doc)[-3:] == ["warnings", "culled_below_terrain", "entity_hashes"]
    d = om.synthesize_surfaces_on_terrain(g, "roofs", 1.0, 0.1, 100, *part, return_buffers=True, compact_cells=True)
    assert list(d)[-1] == "culled_below_terrain" and d["culled_below_terrain"] == 1
    assert struct.unpack("<4Q", d["frames"][0]["cells_u64_le"]) == (2**64 - 1, 0, 1, 2)
    assert d["warnings"] == ["1 surface sensors below terrain were culled"]
    # A lower part of the roof outside the terrain's extent is never culled, however low.
    assert om.count_surfaces(g, "roofs", 1.0, 0.1, BIG, *part) == 3


def test_terrain_below_everything_changes_nothing_but_the_report():
    g = SCENES[1]
    plain = om.synthesize_surfaces(g, "all", 1.0, 0.1, 1000)
    low = ([-100, -100, -50, 100, -100, -50, -100, 100, -50], [0, 1, 2])
    on = om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, *low)
    a, b = json.loads(plain), json.loads(on)
    assert b.pop("culled_below_terrain") == 0
    assert a == b and '"warnings":[],"culled_below_terrain":0,"entity_hashes"' in on
    assert on.replace(',"culled_below_terrain":0', "") == plain
    d = om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, *low, return_buffers=True)
    plain_d = om.synthesize_surfaces(g, "all", 1.0, 0.1, 1000, return_buffers=True)
    assert d.pop("culled_below_terrain") == 0
    assert d.pop("sensor_layout_hash") != plain_d.pop("sensor_layout_hash")
    assert d == plain_d
    d = om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, *low, return_buffers=True)
    assert d["sensor_layout_hash"] == sha(layout_preimage(d["entity_hashes"], "all", 1.0, 0.1, 1000,
                                                          terrain=mesh_leaf(*low)))


def test_sequences_and_numpy():
    np = pytest.importorskip("numpy")
    g = SCENES[1]
    coords, indices = SLOPE
    expected = om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, coords, indices)
    assert om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, tuple(coords), tuple(indices)) == expected
    assert om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 1000, np.array(coords, dtype=np.float64),
                                             np.array(indices, dtype=np.uint32)) == expected
    assert om.count_surfaces(g, "all", 1.0, 0.1, BIG, terrain_indices=indices, terrain_coordinates=coords) == len(
        json.loads(expected)["points"])


def test_one_and_eight_threads(hooks):
    g = geometries(**{f"h{k}": box(12 * k, 0, 0, 12 * k + 9, 8, 4 + k % 3) for k in range(6)},
                   **{f"c{k}": box(12 * k - 1, -1, 7, 12 * k + 10, 9, 8) for k in range(0, 6, 2)})
    seen = []
    for n in (1, 8):
        hooks.limit_threads(n)
        try:
            seen.append((om.synthesize_surfaces_on_terrain(g, "all", 0.5, 0.1, 100000, *SLOPE, return_buffers=True),
                         om.synthesize_surfaces_on_terrain(g, "all", 0.5, 0.1, 100000, *SLOPE),
                         om.count_surfaces(g, "all", 0.5, 0.1, BIG, *SLOPE)))
        finally:
            hooks.limit_threads(0)
    assert seen[0] == seen[1]
    assert seen[0][0]["culled_below_terrain"] > 0


def test_text_signatures():
    assert inspect.signature(om.count_surfaces).parameters.keys() == {
        "geometries_json", "mode", "grid_size", "offset", "work_budget", "terrain_coordinates",
        "terrain_indices", "partial_cells", "min_coverage", "mesh_cleaning"}
    assert om.count_surfaces.__text_signature__ == (
        "(geometries_json, mode, grid_size, offset, work_budget, terrain_coordinates=None, terrain_indices=None, "
        "partial_cells=..., min_coverage=..., mesh_cleaning=None)")
    assert om.synthesize_surfaces_on_terrain.__text_signature__ == (
        "(geometries_json, mode, grid_size, offset, max_sensors, terrain_coordinates, terrain_indices, "
        "partial_cells=..., min_coverage=..., emit_cell_tris=..., return_buffers=False, compact_cells=False, "
        "mesh_cleaning=None, surfgrid_version=None)")
    g = SCENES[1]
    explicit = om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 100, *SLOPE, ..., ..., ...)
    assert explicit == om.synthesize_surfaces_on_terrain(g, "all", 1.0, 0.1, 100, *SLOPE, True, 0.05, True)
    assert om.count_surfaces(g, "all", 1.0, 0.1, BIG, None, None, ..., ...) == om.count_surfaces(
        g, "all", 1.0, 0.1, BIG, partial_cells=True, min_coverage=0.05)


MALFORMED = "malformed terrain mesh (coordinates/indices not %3 or index OOB)"
GRID = "grid_size must be finite and greater than 0"
OFFSET = "offset must be finite"
PAIR = "terrain_coordinates and terrain_indices must be provided together"
T = SLOPE


@pytest.mark.parametrize("call, exc, text", [
    # count_surfaces: conversion, parameters, terrain, grid size, meshes, budget.
    (lambda: om.count_surfaces(b"{}", "all", 1.0, 0.0, 1), TypeError, "argument 'geometries_json'"),
    (lambda: om.count_surfaces("{}", "all", 1.0, 0.0, -1), OverflowError, ""),
    (lambda: om.count_surfaces("{}", "all", 1.0, 0.0, 1, "0,0,0", [0]), TypeError, "argument 'terrain_coordinates'"),
    (lambda: om.count_surfaces("{}", "all", 1.0, 0.0, 1, [0.0], [2**32]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: om.count_surfaces("{}", "Roofs", 0.0, 0.0, 1, [], None), ValueError,
     "invalid mode 'Roofs' (expected one of: facades, roofs, all)"),
    (lambda: om.count_surfaces("{}", "all", 0.0, 0.0, 1, None, [0, 1, 2]), ValueError, PAIR),
    (lambda: om.count_surfaces("{}", "all", 0.0, 0.0, 1, [0.0, 0.0, 0.0], None), ValueError, PAIR),
    (lambda: om.count_surfaces("{}", "all", 0.0, 0.0, 1, [], [0, 1, 2]), ValueError, MALFORMED),
    (lambda: om.count_surfaces("{}", "all", 0.0, 0.0, 1, [0.0] * 9, []), ValueError, MALFORMED),
    (lambda: om.count_surfaces('{"a":{}}', "all", math.nan, 0.0, 1, *T), ValueError, GRID),
    (lambda: om.count_surfaces('{"a":{}}', "all", -1.0, 0.0, 1), ValueError, GRID),
    (lambda: om.count_surfaces('{"a":{}}', "all", 0.0, math.nan, 1), ValueError, GRID),
    (lambda: om.count_surfaces('{"a":{}}', "all", 1.0, math.nan, 1), ValueError, OFFSET),
    (lambda: om.count_surfaces("{}", "all", 1.0, math.inf, 1, *T), ValueError, OFFSET),
    (lambda: om.count_surfaces(geometries(w=wall(4, 3)), "facades", 1.0, -math.inf, 1000), ValueError, OFFSET),
    (lambda: om.count_surfaces(geometries(w=wall(4, 3)), "facades", 1.0, math.nan, 0), ValueError, OFFSET),
    (lambda: om.count_surfaces('{"a":{}}', "all", 1.0, 0.0, 0), ValueError, "mesh a: missing coordinates"),
    (lambda: om.count_surfaces(geometries(w=wall(4, 3)), "all", 1.0, 0.0, 11), ValueError,
     "surfgrid region grid cells 12 exceed work budget 11"),
    (lambda: om.count_surfaces("{}", "all", 1.0, 0.0, 0, mesh_cleaning="Off"), ValueError,
     "invalid mesh-cleaning 'Off' (expected one of: auto, off)"),
    # synthesize_surfaces_on_terrain: compact cells, parameters, terrain, grid size, meshes.
    (lambda: om.synthesize_surfaces_on_terrain("x", "all", 1.0, 0.0, 1, [], [], compact_cells=True), ValueError,
     "compact_cells requires return_buffers=true"),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, "123", [0]), TypeError,
     "argument 'terrain_coordinates'"),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0], "0"), TypeError,
     "argument 'terrain_indices'"),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0], [-1]), OverflowError, ""),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0]), TypeError, ""),
    (lambda: om.synthesize_surfaces_on_terrain("[]", "all", 1.0, 0.0, 1, [], []), ValueError,
     "invalid type: sequence, expected a map"),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [], []), ValueError, MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0] * 4, [0, 0, 0]), ValueError,
     MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0] * 9, [0, 1, 3]), ValueError,
     MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, [0.0] * 8 + [math.nan], [0, 1, 2]),
     ValueError, MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain('{"a":{}}', "all", 1.0, 0.0, 1, [0.0] * 9, [0, 1, 9]), ValueError,
     MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain('{"a":{}}', "all", math.inf, 0.0, 1, *T), ValueError, GRID),
    (lambda: om.synthesize_surfaces_on_terrain('{"a":{}}', "all", math.inf, math.inf, 1, *T), ValueError, GRID),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, math.nan, 1, [], []), ValueError, MALFORMED),
    (lambda: om.synthesize_surfaces_on_terrain('{"a":{}}', "all", 1.0, math.nan, 1, *T), ValueError, OFFSET),
    (lambda: om.synthesize_surfaces_on_terrain(geometries(w=wall(4, 3)), "all", 1.0, math.inf, 100, *T),
     ValueError, OFFSET),
    (lambda: om.synthesize_surfaces_on_terrain('{"a":{}}', "all", 1.0, 0.0, 1, *T), ValueError,
     "mesh a: missing coordinates"),
    (lambda: om.synthesize_surfaces_on_terrain("{}", "all", 1.0, 0.0, 1, *T), ValueError,
     "analysis-surfaces found no matching surfaces in geometries"),
])
def test_refusals_in_order(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(text)
