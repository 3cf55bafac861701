"""daylight_merge and daylight_merge_binary: a plan of a whole floor and a floor split in two
sensor ranges, joined from the worker's JSON, from frames the test writes itself, or from both;
the statistics checked against the rules computed here in plain Python."""

import json
import math

import pytest

import ombrival_core as om
from daylight_reference import frame_from_worker_json

CLOSED = ("room 'Room 1' (r1) has no closed mesh: its internal reflection uses the floor-wide "
          "estimate")
FREE = ("1 sensor(s) lie in no room of spatialVolumes: their internal reflection uses the "
        "floor-wide estimate")
ROOM_META = {"r1": {"name": "Room 1", "window-area": 2.0, "floor-area": 20.0, "irc": 0.5},
             "r2": {"name": "Empty", "window-area": 1.0, "floor-area": 5.0, "irc": 0.1}}
WHOLE = {"output": [{"x": 0.0, "y": 0.0, "z": 0.0, "df": 1.5, "room": "a"}], "min-legend": 0,
         "max-legend": 100,
         "rooms": {"a": {"name": "A", "sensors": 1, "mean-df": 1.5, "median-df": 1.5,
                         "min-df": 1.5, "max-df": 1.5, "area-pct-df-ge-2": 0.0,
                         "window-area": 1.0, "floor-area": 4.0, "irc": 0.25}},
         "mean-df": 1.5, "mean-df-all": 1.5}


def dumps(value):
    return json.dumps(value, separators=(",", ":")).encode()


def chunk(sensors, start, end, free):
    return {"output": sensors, "min-legend": 0, "max-legend": 100,
            "sensor-range": {"start": start, "end": end, "total": 4},
            "irc-floor-wide": {"window-area": 10.0, "floor-area": 40.0, "rho-avg": 0.5,
                               "sum-sc": 1.0, "count": 2, "free-count": free},
            "room-meta": ROOM_META}


def sensor(x, y, room, sc, **df):
    return {"x": x, "y": y, "z": 1.0, "room": room, "sc": sc, **df}


def part(key, floors, rng=None):
    p = {"key": key, "floors": floors, "floor_keys": floors, "sensors": 2}
    if rng is not None:
        p["range"] = list(rng)
    return p


PLAN = json.dumps({"tier": "floors", "target": 2, "total_sensors": 5,
                   "parts": [part("part0", ["0"]), part("part1", ["1"], (0, 2)),
                             part("part2", ["1"], (2, 4))],
                   "unsplit_reason": None, "notes": []})
RESULTS = [
    dumps({"floors": {"0": WHOLE}, "warnings": ["w0"]}),
    dumps({"floors": {"1": chunk([sensor(0.5, 0.5, "r1", 0.5, **{"df": 1.235, "df-raw": 1.23456}),
                                  sensor(1.5, 0.5, None, 0.5, **{"df-base": 150.0})], 0, 2, 1)},
           "warnings": [CLOSED, "w0"]}),
    dumps({"floors": {"1": chunk([sensor(0.5, 1.5, "r1", 0.5, **{"df-base": 250.5}),
                                  sensor(1.5, 1.5, "r1", 0.5, df=3.0)], 2, 4, 0)},
           "warnings": [CLOSED, "w2"]}),
]


def round4(x):
    """Four significant digits through an exact power of ten, as the worker rounds."""
    e = math.floor(math.log10(abs(x)))
    p = 10.0 ** abs(3 - e)
    return round(x * p) / p if 3 - e >= 0 else round(x / p) * p


def test_split_floor_follows_the_rules():
    got = json.loads(om.daylight_merge(PLAN, RESULTS))
    assert got["warnings"] == ["w0", "w2", CLOSED, FREE]
    assert got["floors"]["0"] == WHOLE
    irc = (0.5 * (10.0 * (2.0 / 4))) / (40.0 * (1 - 0.5))
    v2, v3 = ((150.0 + irc) / 10000) * 100, ((250.5 + irc) / 10000) * 100
    floor = got["floors"]["1"]
    assert [s["df"] for s in floor["output"]] == [1.235, round4(v2), round4(v3), 3.0]
    assert [s["room"] for s in floor["output"]] == ["r1", None, "r1", "r1"]
    values = sorted([1.23456, v3, 3.0])
    assert floor["rooms"] == {"r1": {
        "name": "Room 1", "sensors": 3,
        "mean-df": (((-0.0 + values[0]) + values[1]) + values[2]) / 3,
        "median-df": values[1], "min-df": values[0], "max-df": values[2],
        "area-pct-df-ge-2": 2 * 100.0 / 3, "window-area": 2.0, "floor-area": 20.0, "irc": 0.5}}
    assert floor["mean-df"] == ((1.23456 + v3) + 3.0) / 3
    assert floor["mean-df-all"] == (((1.23456 + v2) + v3) + 3.0) / 4


@pytest.mark.parametrize("as_frame", [(False, False, False), (True, True, True),
                                      (True, False, True), (False, True, False)])
def test_frame_join_describes_the_json_join(as_frame):
    parts = [frame_from_worker_json(r) if f else r for r, f in zip(RESULTS, as_frame)]
    merged = om.daylight_merge_binary(PLAN, parts)
    assert om.daylight_json_from_frame(merged) == om.daylight_merge(PLAN, RESULTS)


A = '{"x":0.5,"y":0.5,"z":1.0,"sc":0.5,"df":1.0}'  # bytes 11 to 53 of its chunk
B = '{"x":1.5,"y":0.5,"z":1.0,"sc":0.5,"df":2.0}'  # from byte 55


# Only the read-ahead of a chunk's first sensor takes '{"x":' as one literal; every sensor is then
# read a step at a time, and a blank is refused at its own byte with the step it breaks.
@pytest.mark.parametrize("sensors,message", [
    (A + "," + B, None),
    (A + ", " + B, 'floor 1: expected "{" (byte 55)'),
    (A + ",{ " + B[1:], 'floor 1: expected "\\"x\\":" (byte 56)'),
    (A + ',{"x": ' + B[5:], "floor 1: expected a number (byte 60)"),
    ("{ " + A[1:] + "," + B, 'floor 1: expected "{\\"x\\":" (byte 11)'),
], ids=["joined", "blank-before-second", "blank-after-second-brace", "blank-before-number",
        "blank-after-first-brace"])
def test_range_chunk_blanks_are_refused_at_their_byte(sensors, message):
    text = dumps(chunk([], 0, 2, 0)).replace(b'"output":[]', f'"output":[{sensors}]'.encode())
    results = [RESULTS[0], b'{"floors":{"1":' + text + b'},"warnings":[]}', RESULTS[2]]
    if message is None:
        assert len(json.loads(om.daylight_merge(PLAN, results))["floors"]["1"]["output"]) == 4
        return
    with pytest.raises(ValueError) as e:
        om.daylight_merge(PLAN, results)
    assert str(e.value) == message


def test_one_part_results_unchanged_unless_warnings_repeat():
    plan = json.dumps({"tier": "floors", "target": 9, "total_sensors": 1,
                       "parts": [part("part0", ["0"])], "unsplit_reason": None, "notes": []})
    spaced = b' {"floors" : {"0": {"a" : 1}}, "warnings": ["a"] }\n'
    assert om.daylight_merge(plan, [spaced]) == spaced
    repeats = b' {"floors" : {"0": {"a" : 1}}, "warnings": ["a", "a"] }\n'
    assert om.daylight_merge(plan, [repeats]) == b'{"floors":{"0": {"a" : 1}},"warnings":["a"]}'
    frame = frame_from_worker_json(dumps({"floors": {"0": WHOLE}, "warnings": ["a", "b"]}))
    assert om.daylight_merge_binary(plan, [frame]) == frame


def test_arguments_are_read_in_order_and_refusals_raised():
    with pytest.raises(TypeError, match="results"):
        om.daylight_merge(5, "text")
    with pytest.raises(TypeError, match="results"):
        om.daylight_merge(PLAN, [RESULTS[0], "text"])
    with pytest.raises(TypeError, match="parts"):
        om.daylight_merge_binary(PLAN, [bytearray(b"{}")])
    with pytest.raises(TypeError):
        om.daylight_merge(5, RESULTS)
    with pytest.raises(ValueError, match="at line 1 column"):
        om.daylight_merge(b"{}", RESULTS)
    with pytest.raises(ValueError, match="^the plan has 3 parts, 2 results were given$"):
        om.daylight_merge(PLAN, RESULTS[:2])
    with pytest.raises(ValueError, match="^the plan has 3 parts, 2 results were given$"):
        om.daylight_merge_binary(plan=PLAN, parts=RESULTS[:2])
    lone = json.dumps({"tier": "floors", "target": 2, "total_sensors": 3,
                       "parts": [part("part0", ["0"]), part("part1", ["1"], (0, 2))],
                       "unsplit_reason": None, "notes": []})
    for join in (om.daylight_merge, om.daylight_merge_binary):
        with pytest.raises(ValueError, match="^a range chunk cannot be copied as a whole floor$"):
            join(lone, RESULTS[:2])
