"""The ground calls whose polygons are cut, with each allocation of a call failing in turn, the C
allocator failing as it does when memory runs out (failing_malloc.py): every call ends in
MemoryError or in the answer of the call that never failed. A polygon whose cut ran short of
memory is no fault of the input, so it is never dropped from an answer given as a success, and
the process never ends (a failure inside the polygon library's intersection step once freed its
nodes twice)."""

from failing_malloc import run_child

SWEEP = """
    import ombrival_core as om
    import test_ground_compose as tc
    from test_ground_clean import DIST, LAT, LON, N, S, W, E, fc, poly

    # ground_clean_v3: a U whose arms cross the square's south edge, two overlapping members of one
    # shape, and water crossing the west edge, each cut to the square.
    mid_x = (W + E) / 2
    u = [[mid_x - 0.003, S - 0.003], [mid_x + 0.003, S - 0.003], [mid_x + 0.003, S + 0.002],
         [mid_x + 0.002, S + 0.002], [mid_x + 0.002, S - 0.002], [mid_x - 0.002, S - 0.002],
         [mid_x - 0.002, S + 0.002], [mid_x - 0.003, S + 0.002], [mid_x - 0.003, S - 0.003]]
    overlapping = {"type": "MultiPolygon", "coordinates": [
        [[[E - 0.003, N - 0.003], [E + 0.002, N - 0.003], [E + 0.002, N - 0.001], [E - 0.003, N - 0.003]]],
        [[[E - 0.001, N - 0.004], [E + 0.001, N + 0.001], [E - 0.002, N], [E - 0.001, N - 0.004]]]]}
    water = [[W - 0.001, S + 0.001], [W + 0.003, S + 0.001], [W + 0.003, S + 0.003], [W - 0.001, S + 0.001]]
    clean_doc = json.dumps({"concrete": fc(poly(u), {"properties": {}, "geometry": overlapping}),
                            "water": fc(poly(water))})

    # ground_materials_compose: a road across grass, a lake over farmland and grass.
    frame = tc.ref.Frame(0.0, 0.0)
    grass = tc.md({"type": "Polygon", "coordinates": [tc.metres_line(
        [(0, 0), (100, 0), (100, 50), (0, 50), (0, 0)], frame)]}, **tc.GRASS)
    roads = json.dumps(tc.fc(tc.road(tc.metres_line([(50, -10), (50, 60)], frame), highway="primary")))
    overture = json.dumps(tc.fc(grass, tc.md(tc.square(0.0002, 0.0001, 0.0006, 0.0006), overture_type="water"),
                                tc.md(tc.square(0.0003, 0.0003, 0.0008, 0.0004), **tc.FARM)))

    calls = {
        "ground_clean_v3": lambda: om.ground_clean_v3(clean_doc, LAT, LON, DIST),
        "ground_materials_compose": lambda: om.ground_materials_compose(roads, overture, 0.0, 0.0,
                                                                        [-1, -1, 1, 1]),
    }
    report = {}
    for name, call in calls.items():
        answer = call()
        then = lambda _, o: o if o == "MemoryError" else ("answer" if o == answer else o)
        report[name] = {"one": sweep(lambda: call, then), "every": sweep(lambda: call, then, True)}
    print(json.dumps(report))
"""


def test_a_cut_that_runs_short_of_memory_ends_in_memory_error_or_the_answer():
    report = run_child(SWEEP, timeout=600)
    for name, modes in report.items():
        for mode, outcomes in modes.items():
            assert len(outcomes) > 100, (name, mode)  # the sweep reached the cuts' allocations
            assert outcomes[-1] == "answer", (name, mode)
            assert "MemoryError" in outcomes, (name, mode)
            wrong = [(n, o[:300]) for n, o in enumerate(outcomes, 1) if o not in ("MemoryError", "answer")]
            assert not wrong, (name, mode, len(outcomes), wrong[:3])
