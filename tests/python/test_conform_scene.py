"""Scene conforming (conform_scene) and its read-only check (validate_scene_alignment)."""

import json

import pytest

import ombrival_core as om

# Flat terrain at z = 10 over [-128, 128]^2: at integer positions the barycentric weights are
# short binary fractions, so the sampled height is 10 exactly and the band edges are exact.
FLAT = [-128.0, -128.0, 10.0, 128.0, -128.0, 10.0, 128.0, 128.0, 10.0, -128.0, 128.0, 10.0]
TRIS = [0, 1, 2, 0, 2, 3]
MALFORMED = "malformed terrain mesh (coordinates/indices not %3 or index OOB)"


def box(x, y, z, dz=3.0, dx=2.0):
    """A closed box of 8 vertices whose lowest z is `z`."""
    v = [[x + a, y + b, z + c] for c in (0.0, dz) for a, b in ((0, 0), (dx, 0), (dx, dx), (0, dx))]
    return {"coordinates": [c for p in v for c in p],
            "indices": [0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                        1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7]}


def lowest(solid):
    return min(solid["coordinates"][2::3])


def conform(solids, points=(), **kw):
    return json.loads(om.conform_scene(json.dumps(solids), list(points), FLAT, TRIS, **kw))


def test_empty_scene():
    assert om.conform_scene("{}", [], FLAT, TRIS) == (
        '{"solids":{},"sensor_points":[],"report":{"seated":0,"passthrough":0,'
        '"skipped_off_terrain":0,"skipped_non_finite":0,"max_lift_m":0.0}}')
    assert om.validate_scene_alignment("{}", [], FLAT, TRIS) == "[]"
    for coords, tris in (([], TRIS), (FLAT, [])):
        with pytest.raises(ValueError, match=MALFORMED.replace("(", r"\(").replace(")", r"\)")):
            om.conform_scene("{}", [], coords, tris)


def test_auto_band():
    out = conform({"in_low": box(0, 0, 8.5), "in_high": box(5, 5, 11.0), "under": box(10, 10, 8.25),
                   "over": box(20, 20, 11.25)})
    s = out["solids"]
    assert list(s) == ["in_low", "in_high", "under", "over"]
    assert [lowest(s[k]) for k in s] == [8.5, 11.0, 9.5, 9.5]
    assert out["report"] == {"seated": 2, "passthrough": 2, "skipped_off_terrain": 0,
                             "skipped_non_finite": 0, "max_lift_m": 1.75}
    # Seating is rigid: every vertex moved by the same amount, triangles unchanged.
    before = box(10, 10, 8.25)
    assert [b + 1.25 if i % 3 == 2 else b for i, b in enumerate(before["coordinates"])] == s["under"]["coordinates"]
    assert s["under"]["indices"] == before["indices"]


def test_force_and_points():
    out = conform({"a": box(0, 0, 9.5)}, [[1, 1, 10.4], [2, 2, 10.9]], mode="force")
    assert lowest(out["solids"]["a"]) == 9.5
    assert out["sensor_points"] == [[1.0, 1.0, 10.0], [2.0, 2.0, 10.0]]
    assert out["report"]["seated"] == 3 and out["report"]["max_lift_m"] == pytest.approx(0.9)
    auto = conform({}, [[1, 1, 10.4], [1, 1, 11.5], [500, 500, 3.0]])
    assert auto["sensor_points"] == [[1.0, 1.0, 10.4], [1.0, 1.0, 10.0], [500.0, 500.0, 3.0]]
    assert auto["report"] == {"seated": 1, "passthrough": 1, "skipped_off_terrain": 1,
                              "skipped_non_finite": 0, "max_lift_m": 1.5}


def test_clamp_against_skip():
    # A sloped terrain z = 10 + 0.1 x over x in [-100, 100]; the solid's far corner lies beyond x = 100.
    slope = [-100.0, -100.0, 0.0, 100.0, -100.0, 20.0, 100.0, 100.0, 20.0, -100.0, 100.0, 0.0]
    solid = {"s": box(98.0, 0.0, 50.0, dx=4.0)}
    clamp = json.loads(om.conform_scene(json.dumps(solid), [], slope, TRIS))
    assert lowest(clamp["solids"]["s"]) == pytest.approx(10 + 0.1 * 98 - 0.5)
    assert clamp["report"]["seated"] == 1
    skip = json.loads(om.conform_scene(json.dumps(solid), [], slope, TRIS, edge_rule="skip"))
    assert skip["solids"]["s"] == {"coordinates": [float(c) for c in solid["s"]["coordinates"]],
                                   "indices": solid["s"]["indices"]}
    assert skip["report"]["skipped_off_terrain"] == 1


def test_values_as_read_and_non_finite():
    out = om.conform_scene(json.dumps({"a": {"coordinates": [0, 0, 0.1, 1, 0, 0.1, 0, 1, 0.1], "indices": [0, 1, 2]}}),
                           [[0.0, 0.0, float("nan")]], FLAT, TRIS, mode="passthrough")
    doc = json.loads(out)
    assert doc["solids"]["a"]["coordinates"][2] == 0.10000000149011612
    assert "0.10000000149011612" in out and "[0.0,0.0,null]" in out
    assert doc["report"] == {"seated": 0, "passthrough": 1, "skipped_off_terrain": 0,
                             "skipped_non_finite": 1, "max_lift_m": 0.0}
    # A NaN skirt or epsilon is not refused.
    om.conform_scene("{}", [], FLAT, TRIS, skirt_depth_m=float("nan"), epsilon_m=float("nan"))


@pytest.mark.parametrize("call, error, message", [
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, skirt_depth_m=-1), ValueError, "skirt_depth_m must be >= 0 (got -1)"),
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, epsilon_m=-0.25), ValueError, "epsilon_m must be > 0 (got -0.25)"),
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, epsilon_m=0.0), ValueError, "epsilon_m must be > 0 (got 0)"),
    (lambda: om.validate_scene_alignment("{}", [], FLAT, TRIS, skirt_depth_m=-1, epsilon_m=0), ValueError,
     "skirt_depth_m must be >= 0 (got -1)"),
    (lambda: om.conform_scene("[]", [], FLAT, TRIS), ValueError,
     "invalid type: sequence, expected a solids object {uuid: {...}} at line 1 column 0"),
    (lambda: om.conform_scene("", [], FLAT, TRIS), ValueError, "EOF while parsing a value at line 1 column 0"),
    (lambda: om.conform_scene('{"a": {"coordinates": [], "indices": []}, "a": 1}', [], FLAT, TRIS, mode="bad"),
     ValueError, "duplicate solid id 'a' at line 1 column 45"),
    (lambda: om.conform_scene('{"a": {"coordinates": [0, 0, 0], "indices": [0, 0, 3]}}', [], [], [], mode="bad"),
     ValueError, "solid a: index 3 out of range: the mesh has 1 vertices"),
    (lambda: om.conform_scene("{}", [], [0.0, 0.0, 0.0, 1.0], [0, 0, 0], mode="bad"), ValueError, MALFORMED),
    (lambda: om.validate_scene_alignment("{}", [], FLAT, [0, 1, 4]), ValueError, MALFORMED),
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, mode="Auto", edge_rule="bad"), ValueError,
     "invalid mode 'Auto' (expected auto|force|passthrough)"),
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, edge_rule="CLAMP"), ValueError,
     "invalid edge_rule 'CLAMP' (expected clamp|skip)"),
    (lambda: om.conform_scene(b"{}", [], FLAT, TRIS), TypeError,
     "argument 'solids_json': 'bytes' object cannot be converted to 'str'"),
    (lambda: om.conform_scene("{}", "abc", FLAT, TRIS), TypeError, "argument 'sensor_points': Can't extract `str` to `Vec`"),
    (lambda: om.conform_scene("{}", [[1, 2]], FLAT, TRIS), ValueError, "expected a sequence of length 3 (got 2)"),
    (lambda: om.conform_scene("{}", [], FLAT, TRIS, mode=1), TypeError, "argument 'mode'"),
])
def test_refusals_in_order(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value).startswith(message), str(e.value)


def test_alignment_band_edges():
    s, e = 0.5, 1.0
    below = 10 - s - e - 2.0 ** -20  # one binary32 step lower: solids are read at that precision
    solids = {"edge_low": box(0, 0, 10 - s - e), "below": box(5, 5, below),
              "edge_high": box(10, 10, 11.0), "above": box(15, 15, 11.5), "off": box(500, 500, 0.0)}
    got = json.loads(om.validate_scene_alignment(json.dumps(solids), [[0, 0, 11.0], [1, 1, 11.25], [900, 0, 1.0]],
                                                 FLAT, TRIS))
    assert got == [
        {"index": 1, "kind": "building", "base_z": below, "terrain_z": 10.0, "residual_m": below - 9.5},
        {"index": 3, "kind": "building", "base_z": 11.5, "terrain_z": 10.0, "residual_m": 2.0},
        {"index": 4, "kind": "building", "base_z": 0.0, "terrain_z": None, "residual_m": None},
        {"index": 1, "kind": "sensor_point", "base_z": 11.25, "terrain_z": 10.0, "residual_m": 1.25},
        {"index": 2, "kind": "sensor_point", "base_z": 1.0, "terrain_z": None, "residual_m": None},
    ]
    assert got[0]["residual_m"] < -e
    # What force seats, the check accepts; conforming counts the point off the terrain.
    seated = om.conform_scene(json.dumps(solids), [[900, 0, 1.0]], FLAT, TRIS, mode="force")
    doc = json.loads(seated)
    assert doc["report"]["skipped_off_terrain"] == 2
    on = {k: v for k, v in doc["solids"].items() if k != "off"}
    assert om.validate_scene_alignment(json.dumps(on), [], FLAT, TRIS) == "[]"


def test_pool_and_serial_agree(threads):
    # From 64 solids the drape runs on the pool; every solid's answer stays its own.
    solids = {f"s{i:02d}": box(-90 + 2.5 * i, -50 + (i % 7), 5.0 + (i % 11)) for i in range(64)}
    both = json.loads(om.conform_scene(json.dumps(solids), [], FLAT, TRIS))
    first = json.loads(om.conform_scene(json.dumps(dict(list(solids.items())[:63])), [], FLAT, TRIS))
    assert list(both["solids"])[:63] == list(first["solids"])
    assert all(both["solids"][k] == first["solids"][k] for k in first["solids"])
    last = json.loads(om.conform_scene(json.dumps({"s63": solids["s63"]}), [], FLAT, TRIS))
    assert both["solids"]["s63"] == last["solids"]["s63"]
    counts = [first["report"][k] + last["report"][k] for k in ("seated", "passthrough")]
    assert counts == [both["report"]["seated"], both["report"]["passthrough"]]
