"""Surface batching as the host sees it: sensor estimates and estimate batches, exact retained-
sensor plans against a Python evaluation of the rule over count_surfaces, the cap rule, and the
building batches of ray tracing against a Python evaluation of the halo rule."""

import inspect
import json
import math
import random

import pytest

import ombrival_core as om
from surface_batch_reference import (batch_by_estimate, counter_over, estimate, exact_plan,
                                     f32, ray_batches)

TRI = {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}
BIG = 2**64 - 1


def est(doc, grid=1.0):
    return om.estimate_synthesized_sensor_count(json.dumps(doc) if not isinstance(doc, str) else doc, grid)


def area_mesh(area):
    """A right triangle of the given area (legs area and 2)."""
    return {"coordinates": [0, 0, 0, area, 0, 0, 0, 2, 0], "indices": [0, 1, 2]}


# ---- estimates --------------------------------------------------------------------------------


def test_unit_triangle_in_both_planes():
    assert est(TRI, 0.5) == 2.0
    upright = {"coordinates": [0, 0, 0, 1, 0, 0, 0, 0, 1], "indices": [0, 1, 2]}
    assert est(upright, 0.5) == 2.0


@pytest.mark.parametrize("grid", [0.0, -0.0, -1.0, math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("doc", [TRI, {}, {"coordinates": [], "indices": []}, []])
def test_a_bad_grid_is_infinite_even_without_geometry(grid, doc):
    assert est(doc, grid) == math.inf


@pytest.mark.parametrize("doc, expected", [
    ({"coordinates": [], "indices": [0, 1, 2]}, 0.0),
    ({"coordinates": TRI["coordinates"], "indices": []}, 0.0),
    ({"coordinates": TRI["coordinates"], "indices": [0, 1, 2, 0]}, 0.0),   # a stray index
    ({"coordinates": TRI["coordinates"], "indices": [0, 1, 2, 0, 1, 3]}, 0.0),  # == point count
    ({"coordinates": TRI["coordinates"], "indices": [0, 1, 2, -1, 0, 1]}, 0.0),
    ({"coordinates": TRI["coordinates"][:7], "indices": [0, 1, 2]}, 0.0),  # two whole points
    ({"coordinates": TRI["coordinates"] + [5, 5], "indices": [0, 1, 2]}, 0.5),
    ({"coordinates": [0, 0, None, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}, math.inf),
    ({"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0, None, None, None], "indices": [0, 1, 2]}, 0.5),
    ({"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, "0"], "indices": [0, 1, 2]}, 0.0),
    ({"coordinates": TRI["coordinates"], "indices": [0, 1, 2.0]}, 0.0),
    ({"coordinates": TRI["coordinates"], "indices": [0, 1, 2**63]}, 0.0),
    ({"coordinates": [0, 0, 0, 1e200, 0, 0, 0, 1e200, 0], "indices": [0, 1, 2]}, math.inf),
])
def test_degenerate_geometry(doc, expected):
    assert est(doc) == expected


def test_estimate_json_refusals_and_types():
    assert est("[1, 2]") == 0.0
    with pytest.raises(ValueError, match=r"^EOF while parsing an object at line 1 column 1$"):
        est("{")
    with pytest.raises(TypeError, match="building_json"):
        om.estimate_synthesized_sensor_count(b"{}", 1.0)
    with pytest.raises(TypeError, match="grid_size"):
        om.estimate_synthesized_sensor_count("{}", "1")
    assert inspect.signature(om.estimate_synthesized_sensor_count).parameters.keys() == {"building_json", "grid_size"}


def test_random_meshes_against_python():
    rng = random.Random(44)
    for _ in range(200):
        n = rng.randrange(1, 8)
        coords = [rng.uniform(-50, 50) for _ in range(3 * n)]
        indices = [rng.randrange(0, n) for _ in range(3 * rng.randrange(1, 6))]
        grid = rng.choice([0.25, 0.5, 1.0, 2.0, 3.3])
        assert est({"coordinates": coords, "indices": indices}, grid) == estimate(coords, indices, grid)


def plan(buildings, cap, grid=1.0):
    return json.loads(om.batch_buildings_by_sensor_estimate(json.dumps(buildings), grid, cap))


@pytest.mark.parametrize("cap, expected", [(7, [["a", "b"], ["c"]]), (12, [["a", "b", "c"]])])
def test_estimate_batches_follow_id_order(cap, expected):
    buildings = {"b": area_mesh(3), "a": area_mesh(4), "c": area_mesh(5)}
    assert plan(buildings, cap) == expected


def test_a_building_above_the_cap_stands_alone():
    assert plan({"a": area_mesh(1), "b": area_mesh(9), "c": area_mesh(1)}, 4) == [["a"], ["b"], ["c"]]


def test_cap_zero_and_nan():
    flat = {"coordinates": [0, 0, 0, 1, 0, 0, 2, 0, 0], "indices": [0, 1, 2]}  # estimate 0
    buildings = {"a": flat, "b": flat, "c": area_mesh(1), "d": flat, "e": flat}
    assert plan(buildings, 0) == [["a", "b"], ["c"], ["d", "e"]]
    assert plan(buildings, math.nan) == [["a", "b", "c", "d", "e"]]
    assert plan({"a": area_mesh(1), "b": area_mesh(2)}, math.inf) == [["a", "b"]]
    assert plan({"a": area_mesh(1), "b": area_mesh(2)}, 100, grid=0) == [["a"], ["b"]]


def test_estimate_batches_text_and_refusals():
    assert om.batch_buildings_by_sensor_estimate("{}", 1.0, 10) == "[]"
    text = om.batch_buildings_by_sensor_estimate('{"q\\"é\\n":{}, "a":{}, "a":{}}', 1.0, 10)
    assert text == '[["a","q\\"é\\n"]]'
    with pytest.raises(ValueError, match=r"^invalid type: sequence, expected a map at line 1 column 0$"):
        om.batch_buildings_by_sensor_estimate("[]", 1.0, 10)
    with pytest.raises(TypeError, match="buildings_json"):
        om.batch_buildings_by_sensor_estimate(b"{}", 1.0, 10)


def test_random_estimate_batches_against_python():
    rng = random.Random(7)
    for _ in range(50):
        ids = ["".join(rng.choice("ab\u00e9\U0001F600") for _ in range(rng.randrange(1, 4))) for _ in range(30)]
        buildings = {i: area_mesh(rng.choice([0, 0.5, 1, 2.5, 7, 40])) for i in ids}
        cap = rng.choice([0, 3, 10, 25])
        grid = rng.choice([0.5, 1.0])
        assert plan(buildings, cap, grid) == batch_by_estimate(buildings, grid, cap)


# ---- exact plans ------------------------------------------------------------------------------


def strip(y):
    """A wall 100 m long and 0.2 m tall: estimate 20, but 100 partial cells at grid 1."""
    return {"coordinates": [0, y, 0, 100, y, 0, 100, y, 0.2, 0, y, 0.2], "indices": [0, 1, 2, 0, 2, 3]}


FLOOR = {"coordinates": [0, 0, -1, 100, 0, -1, 0, 100, -1], "indices": [0, 2, 1]}  # no facade; estimate 5000


def seeds_of(geometries, grid):
    return [(k, estimate([f32(c) for c in v["coordinates"]], v["indices"], grid)) for k, v in geometries.items()]


def exact(geometries, cap=None, budget=BIG, mode="facades", grid=1.0, **kw):
    doc = json.dumps(geometries)
    return json.loads(om.plan_exact_surface_batches_capped(doc, mode, grid, 0.1, budget, max_sensors_per_job=cap, **kw))


@pytest.mark.parametrize("cap", [250, 1000, None])
def test_exact_plan_equals_the_python_rule(cap):
    geometries = {f"s{i}": strip(10 * i) for i in range(5)}
    geometries["f"] = FLOOR
    count = counter_over(om, geometries, "facades", 1.0, 0.1, BIG)
    expected = exact_plan(seeds_of(geometries, 1.0), count, cap)
    got = exact(geometries, cap)
    assert [(b["building_ids"], b["sensor_count"]) for b in got] == expected
    if cap == 250:
        # The seed batch of five halved into 2 + 3, the 3 into 1 + 2; the floor, empty alone, went
        # to the nearest batch.
        assert expected == [(["f", "s0", "s1"], 200), (["s2"], 100), (["s3", "s4"], 200)]


def test_no_cap_and_the_largest_cap_plan_alike():
    geometries = json.dumps({f"s{i}": strip(10 * i) for i in range(4)})
    plain = om.plan_exact_surface_batches(geometries, "facades", 1.0, 0.1, BIG)
    assert om.plan_exact_surface_batches_capped(geometries, "facades", 1.0, 0.1, BIG) == plain
    assert om.plan_exact_surface_batches_capped(geometries, "facades", 1.0, 0.1, BIG, max_sensors_per_job=None) == plain
    assert om.plan_exact_surface_batches_capped(geometries, "facades", 1.0, 0.1, BIG, None, False, True, 0.05,
                                                250000) == plain
    assert json.loads(plain) == [{"building_ids": ["s0", "s1", "s2", "s3"], "sensor_count": 400}]


def test_exact_building_refusals_quote_the_id():
    with pytest.raises(ValueError, match=r'^building "b12" retains 100 surface sensors, above the exact per-job '
                                         r"target of 99$"):
        exact({"b12": strip(0)}, 99)
    with pytest.raises(ValueError, match=r'^building "b\\"1" has \d+ surfgrid region grid cells, above the '
                                         r"exact-count work budget of 0$"):
        exact({'b"1': strip(0)}, budget=0)
    with pytest.raises(ValueError, match=r'^building "f" has no retained surface sensors at the requested mode '
                                         r"and grid size$"):
        exact({"f": FLOOR})


def test_two_buildings_over_the_budget_only_together_split():
    one = om.count_surfaces(json.dumps({"s0": strip(0)}), "facades", 1.0, 0.1, BIG)
    cells = None
    try:
        om.count_surfaces(json.dumps({"s0": strip(0)}), "facades", 1.0, 0.1, 0)
    except ValueError as e:
        cells = int(str(e).split()[4])
    got = exact({"s0": strip(0), "s1": strip(10)}, budget=cells)
    assert got == [{"building_ids": ["s0"], "sensor_count": one}, {"building_ids": ["s1"], "sensor_count": one}]


@pytest.mark.parametrize("fn", ["plan_exact_surface_batches", "plan_exact_surface_batches_capped"])
@pytest.mark.parametrize("mode, grid", [("facades", 1.0), ("roofs", 0.0), ("all", math.nan)])
def test_empty_geometries_plan_nothing(fn, mode, grid):
    assert getattr(om, fn)("{}", mode, grid, 0.1, 0) == "[]"


@pytest.mark.parametrize("call, text", [
    (lambda: om.plan_exact_surface_batches_capped("{}", "facades", 1.0, 0.1, 0, max_sensors_per_job=0),
     "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 0"),
    (lambda: om.plan_exact_surface_batches("{}", "walls", 1.0, 0.1, 0),
     "invalid mode 'walls' (expected one of: facades, roofs, all)"),
    (lambda: om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, 0, mesh_cleaning="on"),
     "invalid mesh-cleaning 'on' (expected one of: auto, off)"),
    (lambda: om.plan_exact_surface_batches("{", "facades", 1.0, 0.1, 0),
     "EOF while parsing an object at line 1 column 1"),
    (lambda: om.plan_exact_surface_batches("[]", "facades", 1.0, 0.1, 0),
     "invalid type: sequence, expected a map at line 1 column 0"),
    (lambda: om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, 0, "{"),
     "EOF while parsing an object at line 1 column 1"),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 0.0, 0.1, BIG),
     "grid_size must be finite and greater than 0"),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 0.0, math.nan, BIG),
     "grid_size must be finite and greater than 0"),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 1.0, math.nan, BIG),
     "offset must be finite"),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 1.0, math.inf, 0),
     "offset must be finite"),
    (lambda: om.plan_exact_surface_batches_capped(json.dumps({"a": strip(0)}), "all", 1.0, -math.inf, BIG,
                                                  max_sensors_per_job=10),
     "offset must be finite"),
    (lambda: om.plan_exact_surface_batches('{"b1": {}}', "facades", 1.0, 0.1, BIG),
     "geometry b1: missing coordinates / coordinates_bin"),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 1.0, 0.1, BIG,
                                           json.dumps({"g": {"coordinates": [0, 0, 0], "indices": [0, 0, 1]}})),
     'ground geometry "g": index 1 out of range: the mesh has 1 vertices'),
    (lambda: om.plan_exact_surface_batches(json.dumps({"a": strip(0)}), "facades", 1.0, 0.1, BIG,
                                           json.dumps({"g": {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0],
                                                             "indices": [0, 0, 0]}})),
     None),
])
def test_exact_refusals(call, text):
    if text is None:
        call()  # a degenerate terrain still samples
        return
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_a_building_off_the_tile_names_itself():
    far = strip(0)
    far["coordinates"][0] = 150000
    with pytest.raises(ValueError, match=r"^mesh far: coordinate 150000 is not a finite tile-local value"):
        exact({"far": far, "near": strip(10)})


def test_terrain_and_alignment():
    geometries = {f"s{i}": strip(10 * i) for i in range(3)}
    doc = json.dumps(geometries)
    plain = om.plan_exact_surface_batches(doc, "facades", 1.0, 0.1, BIG)
    assert om.plan_exact_surface_batches(doc, "facades", 1.0, 0.1, BIG, None, True) == plain
    # A ground plane below the strips culls nothing; one above culls every sensor of the strips
    # unless they are seated on it first.
    def plane(z):
        return json.dumps({"g": {"coordinates": [-50, -50, z, 200, -50, z, -50, 200, z, 200, 200, z],
                                 "indices": [0, 1, 2, 1, 3, 2]}})
    assert om.plan_exact_surface_batches(doc, "facades", 1.0, 0.1, BIG, plane(-5)) == plain
    with pytest.raises(ValueError, match="has no retained surface sensors"):
        om.plan_exact_surface_batches(doc, "facades", 1.0, 0.1, BIG, plane(5), False)
    tall = json.dumps({f"t{i}": {"coordinates": [0, 10 * i, 0, 100, 10 * i, 0, 100, 10 * i, 4, 0, 10 * i, 4],
                                 "indices": [0, 1, 2, 0, 2, 3]} for i in range(2)})
    seated = json.loads(om.plan_exact_surface_batches(tall, "facades", 1.0, 0.1, BIG, plane(5), True))
    assert [b["building_ids"] for b in seated] == [["t0", "t1"]] and seated[0]["sensor_count"] > 0
    # A ground without triangles is no terrain.
    flat = json.dumps({"g": {"coordinates": [0, 0, 0], "indices": []}})
    assert om.plan_exact_surface_batches(doc, "facades", 1.0, 0.1, BIG, flat) == plain


def test_check_max_sensors_per_job():
    for ok in (1, 250000, True, 7.0):
        assert om.check_max_sensors_per_job(ok) is None
    for bad, shown in ((0, "0"), (250001, "250001"), (1.5, "1.5"), (math.nan, "NaN"), (-3, "-3"),
                       (math.inf, "inf"), (-math.inf, "-inf"), (1e21, "1" + "0" * 21), (0.5, "0.5")):
        with pytest.raises(ValueError) as e:
            om.check_max_sensors_per_job(bad)
        assert str(e.value) == f"max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got {shown}"
    with pytest.raises(TypeError, match="max_sensors_per_job"):
        om.check_max_sensors_per_job(None)


def test_exact_argument_rules():
    sig = inspect.signature(om.plan_exact_surface_batches_capped)
    assert list(sig.parameters) == ["geometries_json", "mode", "grid_size", "offset", "work_budget",
                                    "ground_geometry_json", "auto_align", "partial_cells", "min_coverage",
                                    "max_sensors_per_job", "mesh_cleaning"]
    assert "max_sensors_per_job" not in inspect.signature(om.plan_exact_surface_batches).parameters
    with pytest.raises(TypeError, match="geometries_json"):
        om.plan_exact_surface_batches(b"{}", "facades", 1.0, 0.1, 0)
    with pytest.raises(TypeError, match="auto_align"):
        om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, 0, None, 1)
    with pytest.raises(TypeError, match="work_budget"):
        om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, 1.5)
    with pytest.raises(OverflowError):
        om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, -1)
    with pytest.raises(OverflowError):
        om.plan_exact_surface_batches("{}", "facades", 1.0, 0.1, 2**64)


# ---- ray-tracing batches ----------------------------------------------------------------------


def manifest(buildings, size, halo=None):
    text = om.batch_buildings(json.dumps(buildings) if not isinstance(buildings, str) else buildings, size, halo)
    assert " " not in text
    return json.loads(text)


def square(x0, y0, x1, y1):
    return {"coordinates": [x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 3]}


FIVE = {k: square(i, 0, i + 0.5, 1) for i, k in enumerate("abcde")}


def test_empty_manifests():
    assert om.batch_buildings("{}", 3) == '{"batches":[],"occluder_sets":null}'
    assert om.batch_buildings("{}", 3, halo_radius_m=10) == '{"batches":[],"occluder_sets":[]}'


@pytest.mark.parametrize("size, batches", [
    (2, [["a", "b"], ["c", "d"], ["e"]]), (0, [["a"], ["b"], ["c"], ["d"], ["e"]]),
    (100, [["a", "b", "c", "d", "e"]]), (2**64 - 1, [["a", "b", "c", "d", "e"]]),
])
def test_batch_sizes(size, batches):
    assert manifest(FIVE, size) == {"batches": batches, "occluder_sets": None}


@pytest.mark.parametrize("doc, text", [
    ('{"k": {"coordinates": []}}', "Building 'k': empty or invalid coordinates"),
    ('{"k": {"coordinates": [0, 0]}}', "Building 'k': empty or invalid coordinates"),
    ('{"k": {"coordinates": [0, 0, "x"]}}', "Building 'k': empty or invalid coordinates"),
    ('{"k": {"coordinates": [0, 0, null]}}', "Building 'k': empty or invalid coordinates"),
    ('{"k": {"coordinates": {}}}', "Building 'k': missing or non-sequence coordinates"),
    ('{"k": {"indices": []}}', "Building 'k': missing or non-sequence coordinates"),
    ('{"k": 5}', "Building 'k': missing or non-sequence coordinates"),
    ('{"k": {"coordinates": [], "indices": [0, 1]}}',
     "Building 'k': 'indices' has 2 values, which is not a whole number of triangles: the list is flat and "
     "re-tripled downstream, so a trailing remainder would be silently discarded"),
    ('{"k": {"coordinates": [0, 0, 0], "indices": {}}}', "Building 'k': 'indices' is present but is not an array"),
    ('{"ok": {"coordinates": [0, 0, 0]}, "k": {"coordinates": [0, 0, 0], "indices": [-1, 0, 1]}}',
     "Building 'k': a negative integer (-1) is not a wire index"),
    ('[]', "invalid type: sequence, expected a map at line 1 column 0"),
    ('{"a": ', "EOF while parsing a value at line 1 column 6"),
])
def test_building_refusals(doc, text):
    with pytest.raises(ValueError) as e:
        om.batch_buildings(doc, 1)
    assert str(e.value).startswith(text)


def test_null_indices_are_none_and_indices_are_not_compared():
    assert manifest('{"k": {"coordinates": [0, 0, 0], "indices": null}}', 1)["batches"] == [["k"]]
    assert manifest('{"k": {"coordinates": [0, 0, 0], "indices": [7, 8, 9]}}', 1)["batches"] == [["k"]]


def test_halo_edges():
    touching = {"a": square(0, 0, 1, 1), "b": square(1, 0, 2, 1), "c": square(3, 0, 4, 1)}
    assert manifest(touching, 1, 0)["occluder_sets"] == [["a", "b"], ["a", "b"], ["c"]]
    assert manifest(touching, 1, 1)["occluder_sets"] == [["a", "b"], ["a", "b", "c"], ["b", "c"]]
    assert manifest(touching, 1, -0.25)["occluder_sets"] == [["a"], ["b"], ["c"]]
    assert manifest(touching, 1, -1)["occluder_sets"] == [["a"], ["b"], ["c"]]
    assert manifest(touching, 1, -1.5)["occluder_sets"] == [[], [], []]
    assert manifest(touching, 2, math.nan)["occluder_sets"] == [[], []]


def test_nan_coordinates_are_ignored_by_the_box():
    doc = '{"a": {"coordinates": [0, 0, 0, 1, 1, 0]}, "n": {"coordinates": [%s, %s, 0]}}'
    # JSON has no NaN: a building whose plane coordinates are all huge stays far away instead.
    far = json.loads(doc % (1e6, 1e6))
    assert manifest(far, 1, 5)["occluder_sets"] == [["a"], ["n"]]


def test_random_boxes_against_python():
    rng = random.Random(150)
    for _ in range(30):
        buildings = {}
        for i in range(rng.randrange(0, 40)):
            x, y = rng.uniform(0, 200), rng.uniform(0, 200)
            w, h = rng.uniform(0, 20), rng.uniform(0, 20)
            buildings[f"b{i}"] = square(x, y, x + w, y + h)
        size = rng.randrange(0, 7)
        halo = rng.choice([None, 0.0, 5.0, 30.0, -2.0])
        expected = ray_batches([(k, v["coordinates"]) for k, v in buildings.items()], size, halo)
        assert manifest(buildings, size, halo) == expected


def test_batch_buildings_arguments_and_doc():
    assert om.batch_buildings.__doc__ == (
        "Building-batching for parallel raytracing. Buildings (`{key:{coordinates,\nindices?}}`, tile-local "
        "meters) \u2192 a compact manifest `{batches:[[key...]],\noccluder_sets: null|[[key...]]}`. Geometry "
        "is NOT echoed (the caller fans the\nsame blob per batch with its active set). `halo_radius_m` None "
        "\u2192 Full.")
    assert str(inspect.signature(om.batch_buildings)) == "(buildings_json, batch_size, halo_radius_m=None)"
    with pytest.raises(OverflowError):
        om.batch_buildings("{}", -1)
    with pytest.raises(TypeError, match="batch_size"):
        om.batch_buildings("{}", 1.0)
    with pytest.raises(TypeError, match="buildings_json"):
        om.batch_buildings(b"{}", 1)
    with pytest.raises(TypeError, match="halo_radius_m"):
        om.batch_buildings("{}", 1, "1")
    assert manifest(FIVE, 5, halo=2) == manifest(FIVE, 5, halo=2.0)


def test_repeated_keys_keep_the_first_place_and_the_last_value():
    doc = '{"a": {"coordinates": [0, 0, 0]}, "b": {"coordinates": [50, 50, 0]}, "a": {"coordinates": [100, 100, 0]}}'
    assert manifest(doc, 1, 1) == {"batches": [["a"], ["b"]], "occluder_sets": [["a"], ["b"]]}
