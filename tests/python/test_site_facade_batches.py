"""Site.facade_batches: the policy document read in step order, the saved keys of the exact
policy checked and ordered, the planner's batches keyed and written."""

import json

import pytest

import ombrival_core as om
from site_reference import pack, polygon

SIZE = 512.0
TRIANGLE = [0, 1, 2]


def site_over(buildings, tile_ids):
    """One row of tiles named `tile_ids`; `buildings` are (id, site-frame xyz)."""
    ids, xyz, off = pack(buildings)
    geo = json.dumps({i: {"indices": TRIANGLE} for i in ids})
    n = len(tile_ids)
    c_ids, c_xyz, c_off = pack([])
    return om.Site(ids, xyz, off, c_ids, c_xyz, c_off, [0] * n, list(range(n)), list(tile_ids), SIZE,
                   SIZE, SIZE, 0.0, 0.0, geo, None, None, None, None, polygon(0.0, 0.0))


def wall(x):
    """A vertical triangle of area 0.5 m^2: an estimate of 0.5 at grid size 1."""
    return [x, 10.0, 0.0, x + 1.0, 10.0, 0.0, x, 10.0, 1.0]


def refusal(site, doc, start=0, end=0):
    with pytest.raises(ValueError) as e:
        site.facade_batches(start, end, json.dumps(doc) if not isinstance(doc, str) else doc)
    return str(e.value)


V2 = {"policy_version": 2, "mode": "facades"}
SAVED = {"active_ids": ["a"], "tile_index": 0, "key": "T", "sensor_count": 3}


@pytest.mark.parametrize("doc, message", [
    ("[]", "facade batch request must be an object"),
    ({}, "facade batch policy_version must be an unsigned integer"),
    ({"policy_version": -1}, "facade batch policy_version must be an unsigned integer"),
    ({"policy_version": 2.0}, "facade batch policy_version must be an unsigned integer"),
    ({"policy_version": 3}, "unknown facade batching policy 3"),
    ({"policy_version": 3, "max_sensors_per_job": 5},
     "facade batch max_sensors_per_job applies to exact policy 2 only"),
    ({"policy_version": 3, "max_sensors_per_job": None}, "unknown facade batching policy 3"),
    ({"policy_version": 1, "grid_size": 2, "max_estimated_sensors": 5, "max_sensors_per_job": 5},
     "facade batch max_sensors_per_job applies to exact policy 2 only"),
    ({**V2, "max_sensors_per_job": "5"}, "facade batch max_sensors_per_job must be a number"),
    ({**V2, "max_sensors_per_job": 250001},
     "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 250001"),
    ({**V2, "max_sensors_per_job": 2.5},
     "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 2.5"),
    ({**V2, "max_sensors_per_job": 0},
     "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 0"),
    ({"policy_version": 1, "grid_size": 2}, "facade batch max_estimated_sensors must be a number"),
    ({"policy_version": 1, "grid_size": None, "max_estimated_sensors": 1},
     "facade batch grid_size must be a number"),
    ({"policy_version": 2}, "facade batch mode must be a string"),
    ({"policy_version": 2, "mode": "walls"}, "invalid mode 'walls' (expected one of: facades, roofs, all)"),
    ({**V2, "grid_size": None, "mesh_cleaning": None}, "facade batch grid_size must be a number"),
    ({**V2, "offset": "0.1"}, "facade batch offset must be a number"),
    ({**V2, "max_sensors": 4294967296}, "facade batch max_sensors is too large"),
    ({**V2, "max_sensors": 5.0}, "facade batch max_sensors must be an unsigned integer"),
    ({**V2, "max_sensors": -1}, "facade batch max_sensors must be an unsigned integer"),
    ({**V2, "partial_cells": None}, "facade batch partial_cells must be a boolean"),
    ({**V2, "min_coverage": True}, "facade batch min_coverage must be a number"),
    ({**V2, "emit_cell_tris": 1}, "facade batch emit_cell_tris must be a boolean"),
    ({**V2, "mesh_cleaning": 5}, "facade batch mesh_cleaning must be a string"),
    ({**V2, "mesh_cleaning": "never"}, "invalid mesh-cleaning 'never' (expected one of: auto, off)"),
    ({**V2, "auto_align": "no"}, "facade batch auto_align must be a boolean"),
    ({**V2, "work_budget": 1.5}, "facade batch work_budget must be an unsigned integer"),
    # The saved records come before every policy key, one record at a time.
    ({**V2, "saved": {}}, "saved facade batches must be an array"),
    ({**V2, "saved": [1]}, "saved facade batch must be an object"),
    ({**V2, "saved": [{"active_ids": "a"}]}, "saved facade batch active_ids must be an array"),
    ({**V2, "saved": [{"active_ids": ["a", 1]}]}, "saved facade batch active_ids must contain strings"),
    ({**V2, "saved": [{"active_ids": [], "tile_index": -1}]},
     "facade batch tile_index must be an unsigned integer"),
    ({**V2, "saved": [{"active_ids": [], "tile_index": 0, "key": None}]}, "facade batch key must be a string"),
    ({**V2, "saved": [{**SAVED, "sensor_count": None}]},
     "facade batch sensor_count must be an unsigned integer"),
    ({"policy_version": 3, "saved": [{k: v for k, v in SAVED.items() if k != "sensor_count"}]},
     "facade batch sensor_count must be an unsigned integer"),
    ({**V2, "saved": [{**SAVED, "tile_index": 1}]}, "facade tile 1 is outside the site"),
    ({**V2, "saved": [{**SAVED, "key": "T#batch01"}], "max_sensors_per_job": 0},
     "invalid saved exact batch key T#batch01"),
    ({**V2, "saved": [SAVED], "max_sensors_per_job": 0, "mode": 5},
     "max_sensors_per_job must be a whole number of retained sensors from 1 to 250000, got 0"),
    ("{\"policy_version\": 1,", "EOF while parsing a value at line 1 column 21"),
])
def test_refusals_in_step_order(doc, message):
    assert refusal(site_over([], ["T"]), doc) == message


def test_defaults_and_limits_accepted_over_an_empty_range():
    site = site_over([], ["T"])
    for doc in [V2, {**V2, "max_sensors": 4294967295, "max_sensors_per_job": 250000},
                {**V2, "mesh_cleaning": None, "saved": None, "max_sensors_per_job": None},
                {"policy_version": 1, "grid_size": 2, "max_estimated_sensors": 50000, "saved": None},
                {"policy_version": 1, "grid_size": 2.5, "max_estimated_sensors": 1,
                 "saved": [{"active_ids": ["x"], "tile_index": 9, "key": "anything"}]}]:
        assert site.facade_batches(0, 0, json.dumps(doc)) == "[]"
        assert site.facade_batches(1, 1, json.dumps(doc).encode()) == "[]"
    assert refusal(site, V2, 0, 2) == "facade tiles 0..2 are outside the 1-tile site"


@pytest.mark.parametrize("key, accepted", [
    ("T", True), ("T#batch0", True), ("T#batch12", True), ("T#batch18446744073709551615", True),
    ("T#batch", False), ("T#batch01", False), ("T#batch-1", False), ("T#batch+1", False),
    ("T#batchX", False), ("U#batch1", False), ("T#batch18446744073709551616", False), ("T#", False),
    ("t", False), ("T#batch1 ", False),
])
def test_saved_key_grammar(key, accepted):
    site = site_over([], ["T"])
    record = {**SAVED, "key": key}
    # An accepted key passes on to the next step, which refuses the per-job target.
    text = refusal(site, {**V2, "saved": [record], "max_sensors_per_job": 0})
    assert (text != f"invalid saved exact batch key {key}") == accepted
    # Under the legacy policy records pass unchecked.
    legacy = {"policy_version": 1, "grid_size": 1, "max_estimated_sensors": 1, "saved": [record]}
    assert site.facade_batches(0, 0, json.dumps(legacy)) == "[]"


def test_saved_exact_records_reach_the_planner_in_tile_and_number_order():
    # Tile 1 is "A", tile 3 is "B"; each saved batch is reused unchanged with its key.
    site = site_over([("x", wall(SIZE + 10)), ("y", wall(SIZE + 20)), ("z", wall(3 * SIZE + 10))],
                     ["T0", "A", "T2", "B"])
    saved = [{"active_ids": ["z"], "tile_index": 3, "key": "B#batch2", "sensor_count": 7},
             {"active_ids": ["y"], "tile_index": 1, "key": "A#batch1", "sensor_count": 5},
             {"active_ids": ["x"], "tile_index": 1, "key": "A", "sensor_count": 4}]
    answer = json.loads(site.facade_batches(0, 4, json.dumps({**V2, "saved": saved})))
    assert [(b["tile_index"], b["active_ids"], b["sensor_count"], b["saved_key"], b["key"])
            for b in answer] == [(1, ["x"], 4, "A", "A"), (1, ["y"], 5, "A#batch1", "A#batch1"),
                                 (3, ["z"], 7, "B#batch2", "B#batch2")]
    # The answer's keys are accepted when sent back.
    again = [{k: b[k] for k in ("active_ids", "tile_index", "key", "sensor_count")} for b in answer]
    assert json.loads(site.facade_batches(0, 4, json.dumps({**V2, "saved": again}))) == answer


def test_new_batches_keyed_by_tile_and_number():
    site = site_over([("a", wall(10)), ("b", wall(20)), ("c", wall(30)), ("d", wall(SIZE + 10))],
                     ["left", "right"])
    # Each wall estimates 0.5: a cap of 0.6 puts each alone, 2.0 puts a tile's walls together.
    alone = site.facade_batches(0, 2, json.dumps({"policy_version": 1, "grid_size": 1,
                                                  "max_estimated_sensors": 0.6}))
    assert alone == (
        '[{"tile_index":0,"active_ids":["a"],"sensor_count":null,"saved_key":null,"key":"left#batch0"},'
        '{"tile_index":0,"active_ids":["b"],"sensor_count":null,"saved_key":null,"key":"left#batch1"},'
        '{"tile_index":0,"active_ids":["c"],"sensor_count":null,"saved_key":null,"key":"left#batch2"},'
        '{"tile_index":1,"active_ids":["d"],"sensor_count":null,"saved_key":null,"key":"right"}]')
    together = json.loads(site.facade_batches(0, 2, json.dumps(
        {"policy_version": 1, "grid_size": 1, "max_estimated_sensors": 2.0})))
    assert [(b["active_ids"], b["key"]) for b in together] == [(["a", "b", "c"], "left"), (["d"], "right")]


def test_argument_types():
    site = site_over([], ["T"])
    with pytest.raises(OverflowError):
        site.facade_batches(-1, 0, "{}")
    with pytest.raises(TypeError):
        site.facade_batches(0, 1.0, "{}")
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        site.facade_batches(0, 0, {"policy_version": 1})
