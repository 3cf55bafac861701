"""Seating solids and draping points on a terrain, through the test hooks."""

import math

import pytest

from terrain_reference import f64, u32, unpack_f64

# A flat square terrain at z = 10 over [0, 100]², and a slope z = x / 10 over the same square.
FLAT = ([0, 0, 10, 100, 0, 10, 100, 100, 10, 0, 100, 10], [0, 1, 2, 0, 2, 3])
SLOPE = ([0, 0, 0, 100, 0, 10, 100, 100, 10, 0, 100, 0], [0, 1, 2, 0, 2, 3])


def box(x0, y0, x1, y1, z0, z1):
    return [x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1]


def drape(hooks, solids, points=(), terrain=FLAT, **options):
    out = hooks.drape(
        [f64(s) for s in solids], [u32([0, 1, 2]) for _ in solids], f64([c for p in points for c in p]),
        f64(terrain[0]), u32(terrain[1]), **options)
    vertices, triangles, pts, report = out
    assert all(t == u32([0, 1, 2]) for t in triangles)
    assert sum(report[:4]) == len(solids) + len(points)
    names = ("seated", "passthrough", "skipped_off_terrain", "skipped_non_finite", "max_lift_m")
    return [unpack_f64(v) for v in vertices], unpack_f64(pts), dict(zip(names, report))


@pytest.mark.parametrize(
    "zmin,seated,lift",
    [(8.6, False, 0.0), (10.9, False, 0.0), (8.5, False, 0.0), (11.0, False, 0.0),
     (8.4, True, 1.1), (11.1, True, 1.6)],
)
def test_auto_band(hooks, zmin, seated, lift):
    solid = box(10, 10, 20, 20, zmin, zmin + 5)
    [out], _, report = drape(hooks, [solid])
    if not seated:
        assert out == solid and report["passthrough"] == 1 and report["max_lift_m"] == 0.0
        return
    assert report["seated"] == 1
    assert min(out[2::3]) == 9.5
    assert report["max_lift_m"] == pytest.approx(lift, abs=1e-12)
    assert report["max_lift_m"] == abs((10 - 0.5) - zmin)


def test_force_at_the_seat_lifts_zero(hooks):
    solid = box(10, 10, 20, 20, 9.5, 12)
    [out], _, report = drape(hooks, [solid], mode="force")
    assert out == solid and report["seated"] == 1 and report["max_lift_m"] == 0.0


@pytest.mark.parametrize(
    "rule,outcome", [("clamp", "seated"), ("skip", "skipped_off_terrain")])
def test_half_over_the_terrain(hooks, rule, outcome):
    solid = box(90, 40, 110, 60, 0, 3)  # x beyond 100 is off the slope
    [out], _, report = drape(hooks, [solid], terrain=SLOPE, mode="force", edge_rule=rule)
    assert report[outcome] == 1
    if rule == "clamp":
        assert min(out[2::3]) == 9.0 - 0.5  # the lowest height among on-terrain vertices
    else:
        assert out == solid


def test_non_finite_and_empty_solids(hooks):
    bad = box(10, 10, 20, 20, 0, 1)
    bad[5] = math.nan
    outs, _, report = drape(hooks, [bad, []], mode="force")
    assert report["skipped_non_finite"] == 1 and report["passthrough"] == 1
    assert math.isnan(outs[0][5]) and outs[1] == []


def test_base_follows_the_slope(hooks):
    solid = box(20, 20, 40, 40, 0, 10)
    [out], _, report = drape(hooks, [solid], terrain=SLOPE, mode="force", base_follows_terrain=True)
    assert report["seated"] == 1 and report["max_lift_m"] == 1.5
    # Each bottom corner at its own height minus the skirt; the top kept by the rigid seat.
    assert out[2::3] == [1.5, 3.5, 3.5, 1.5, 11.5, 11.5, 11.5, 11.5]


def test_base_step_abandoned_when_a_corner_reaches_the_top(hooks):
    # Over 60 m the slope rises 6 m, more than the box is tall: the walk gives up entirely.
    solid = box(10, 20, 70, 40, 0, 2)
    [out], _, _ = drape(hooks, [solid], terrain=SLOPE, mode="force", base_follows_terrain=True)
    assert out[2::3] == [0.5, 0.5, 0.5, 0.5, 2.5, 2.5, 2.5, 2.5]


def test_two_base_vertices_are_never_followed(hooks):
    solid = [20, 20, 0, 40, 20, 0, 30, 30, 5, 30, 35, 6]
    [out], _, _ = drape(hooks, [solid], terrain=SLOPE, mode="force", base_follows_terrain=True)
    assert out[2::3] == [1.5, 1.5, 6.5, 7.5]


def test_points(hooks):
    points = [(50, 50, 10.5), (50, 50, 13), (500, 50, 0), (50, math.inf, 0), (50, 50, 7.5)]
    _, out, report = drape(hooks, [], points)
    assert out[2::3][:3] == [10.5, 10.0, 0.0] and out[14] == 10.0
    assert report == {"seated": 2, "passthrough": 1, "skipped_off_terrain": 1,
                      "skipped_non_finite": 1, "max_lift_m": 3.0}
    _, out, report = drape(hooks, [], points[:1], mode="force")
    assert out[2] == 10.0 and report["seated"] == 1 and report["max_lift_m"] == 0.5
    _, out, report = drape(hooks, [], points[:1], mode="passthrough")
    assert out[2] == 10.5 and report["passthrough"] == 1


def test_many_solids_equal_the_serial_run(hooks):
    solids = []
    for k in range(150):
        x, y = (k * 7) % 90, (k * 13) % 90
        solids.append(box(x, y, x + 8, y + 5, (k % 11) - 3, (k % 11) + 4))
    solids.append(box(95, 95, 120, 120, 0, 1))
    results = []
    for threads in (1, 0):
        hooks.limit_threads(threads)
        try:
            results.append(drape(hooks, solids, terrain=SLOPE, base_follows_terrain=True))
        finally:
            hooks.limit_threads(0)
    serial = [drape(hooks, [s], terrain=SLOPE, base_follows_terrain=True) for s in solids]
    assert results[0] == results[1]
    assert results[0][0] == [r[0][0] for r in serial]
    for key in ("seated", "passthrough", "skipped_off_terrain", "skipped_non_finite"):
        assert results[0][2][key] == sum(r[2][key] for r in serial)
    assert results[0][2]["max_lift_m"] == max(r[2]["max_lift_m"] for r in serial)
