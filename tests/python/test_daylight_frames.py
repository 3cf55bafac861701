"""Daylight-points frames from the host: the worker JSON read into a frame and written back byte
for byte, the frame's description, and the checks of the view through the result decoder. Frames
are compared with the pure-Python encoder of daylight_reference, faults are built with struct."""

import json
import struct

import numpy as np
import pytest

import ombrival_core as om
from daylight_reference import NAN, daylight_frame, frame_from_worker_json, group
from ombf import section
from result_frames import WIDE, bitmap

STATS8 = [1.5, 1.5, 1.5, 1.5, 0.0, 2.5, 10.0, NAN]

CANONICAL = {
    "floors": '{"floors":{"F1":{"output":[{"x":1.5,"y":2.0,"z":0.85,"df":2.345}],'
              '"min-legend":0,"max-legend":100}}}',
    "rooms": '{"floors":{"F1":{"output":[{"x":0.0,"y":0.0,"z":0.8,"df":1.5,"room":"r1"},'
             '{"x":1.0,"y":0.0,"z":0.8,"df":2.5,"room":null}],"min-legend":0,"max-legend":10,'
             '"rooms":{"r1":{"name":"Kitchen \\"A\\"","sensors":1,"mean-df":1.5,"median-df":1.5,'
             '"min-df":1.5,"max-df":1.5,"area-pct-df-ge-2":0.0,"window-area":2.5,"floor-area":10.0,'
             '"irc":null}},"mean-df":2.0,"mean-df-all":null},"F2":{"output":[],"min-legend":0,'
             '"max-legend":10}},"warnings":["w\\n1","\u00e9\\\\"]}',
    "chunk": '{"floors":{"F2":{"output":[{"x":0.0,"y":0.0,"z":0.8,"room":"m","sc":1.0,"df":0.5,'
             '"df-raw":0.25},{"x":1.0,"y":0.0,"z":0.8,"room":null,"sc":2.0,"df-base":0.125},'
             '{"x":2.0,"y":0.0,"z":0.8,"room":"m","sc":2.0,"df":0.75}],"min-legend":0.0,'
             '"max-legend":10.5,"sensor-range":{"start":3,"end":6,"total":9},"irc-floor-wide":'
             '{"window-area":1.0,"floor-area":2.0,"rho-avg":0.5,"sum-sc":3.0,"count":3,'
             '"free-count":1},"room-meta":{"m":{"name":"M","window-area":1.0,"floor-area":null,'
             '"irc":0.5}}}}}',
    "buildings": '{"buildings":{"B1":{"floors":{"0":{"output":[{"x":1.0,"y":1.0,"z":1.0,'
                 '"df":3.0}],"min-legend":0,"max-legend":100},"1":{"output":[],"min-legend":0,'
                 '"max-legend":100}}},"B2":{"floors":{}},"B3":{"floors":{"0":{"output":[],'
                 '"min-legend":0,"max-legend":100}}}},"warnings":["a","b"]}',
    "surfaces": '{"surfaces":{"s\\u0001\\t/":{"output":[{"x":1e-6,"y":-0.0,"z":1e+16,'
                '"df":100.0},{"x":123456.5,"y":0.00001,"z":2.5e-7,"df":1.235e+20}],'
                '"min-legend":0,"max-legend":100}}}',
    "single": '{"output":[{"x":1.0,"y":2.0,"z":3.0,"df":0.1234}],"min-legend":-5,'
              '"max-legend":1e+16,"warnings":["x"]}',
    "empty": '{"floors":{}}',
}


@pytest.mark.parametrize("name", sorted(CANONICAL))
def test_worker_json_round_trip_is_byte_exact(name):
    text = CANONICAL[name]
    frame = om.daylight_frame_from_json(text)
    assert frame == frame_from_worker_json(text)
    assert om.daylight_frame_from_json(text.encode()) == frame
    assert om.daylight_json_from_frame(frame) == text.encode()


@pytest.mark.parametrize("name", ["rooms", "chunk", "buildings", "surfaces"])
def test_whitespace_and_escaped_keys_read_like_the_compact_text(name):
    text = CANONICAL[name]
    pretty = json.dumps(json.loads(text), indent=2, ensure_ascii=True)
    assert om.daylight_frame_from_json(pretty) == om.daylight_frame_from_json(text)
    escaped = pretty.replace('"output"', '"\\u006futput"')
    assert om.daylight_frame_from_json(escaped) == om.daylight_frame_from_json(text)


def test_metadata_and_group_examples():
    frame = om.daylight_frame_from_json(CANONICAL["floors"])
    meta_len, = struct.unpack_from("<I", frame, 16)
    meta = frame[32 + 26 * 32:32 + 26 * 32 + meta_len]
    assert meta == (b'{"schemaVersion":1,"layout":"floors","sensorCount":1,"groupCount":1,'
                    b'"roomCount":0,"buildingCount":0,"warningCount":0,"legend":[0,100]}')
    assert om.daylight_json_from_frame(frame) == CANONICAL["floors"].encode()
    assert b'"legend":[0.0,10.5],"chunk":{"start":3,"end":6,"total":9,"count":3,"freeCount":1,' \
           b'"windowArea":1.0,"floorArea":2.0,"rhoAvg":0.5,"sumSc":3.0}}' in \
        om.daylight_frame_from_json(CANONICAL["chunk"])


def one_sensor(**sensor):
    s = {"x": 0, "y": 0, "z": 0.8, "df": 2.5}
    s.update(sensor)
    return json.dumps({"floors": {"F1": {"output": [s], "min-legend": 0, "max-legend": 10}}})


REFUSED = [
    (one_sensor(df=0.12345), "daylight table: df 1.2345e-1 has no exact f32 form"),
    (one_sensor(df=1e39), "daylight table: df 1e39 has no exact f32 form"),
    ('{"floors":{"F1":{"output":[{"x":0,"y":0,"z":0.8,"sc":1,"df-raw":0.5}],"min-legend":0,'
     '"max-legend":10,"sensor-range":{"start":0,"end":1,"total":2},"irc-floor-wide":'
     '{"window-area":1,"floor-area":2,"rho-avg":0.5,"sum-sc":1,"count":1,"free-count":0}}}}',
     "daylight table: a sensor has no df"),
    ('{"floors":{"a":{"output":[],"min-legend":0,"max-legend":10},'
     '"b":{"output":[],"min-legend":0.0,"max-legend":10}}}',
     "daylight table: JSON result: groups have different legends"),
    ('{"floors":{},"surfaces":{}}', "daylight table: JSON result: unknown root key surfaces"),
    ("{}", "daylight table: JSON result: a group has no output"),
    ('{"floors":{},"warnings":[1]}', "daylight table: JSON result: warnings: "),
    ('{"buildings":{"b":{}}}', "daylight table: JSON result: a building is not {floors}"),
    (one_sensor(df=None), "daylight table: JSON result: output: "),
    (one_sensor(q=1), "daylight table: JSON result: output: unknown sensor key q at line 1"),
    ('{"floors":{"a":{"output":[],"min-legend":0,"max-legend":1,"rooms":{}}}}',
     "daylight table: JSON result: the group keys mix final and chunk fields"),
    ('{"floors":{"a":{"output":[{"room":"r","df":1}],"min-legend":0,"max-legend":1,'
     '"rooms":{"s":{"name":"S","sensors":1}},"mean-df":null,"mean-df-all":null}}}',
     "daylight table: JSON result: a sensor's room has no row"),
    ('{"floors":{"a":{"output":[{"room":"r","x":0,"y":0,"z":0,"df":1}],"min-legend":0,'
     '"max-legend":1,"rooms":{"r":{"name":"R","sensors":null}},"mean-df":null,'
     '"mean-df-all":null}}}', "daylight table: JSON result: a room has no sensors"),
    ('{"floors":{"a":{"output":[],"min-legend":0,"max-legend":1},"a":{}}}',
     "daylight table: JSON result: not an object with unique keys: key a repeats"),
    ('{"floors":{"a":1}}', "daylight table: JSON result: not an object with unique keys: "
     "invalid type: integer `1`, expected a JSON object at line 1 column 1"),
    ('{"floors":{"a":{"output":[],"output":[],"min-legend":0,"max-legend":1}}}',
     "daylight table: JSON result: not an object with unique keys: key output repeats"),
    ('{"floors":{"F1":{"output":[],"min-legend":0,"max-legend":1}},"x":1}',
     "daylight table: JSON result: unknown root key x"),
    (b'{"floors":{"\xff":{}}}', "daylight table: JSON result: not UTF-8"),
    ('{"floors":{"a":{"output":[{"x":0,"y":0,"z":0,"df":1,"room":"r"},'
     '{"x":0,"y":0,"z":0,"df":1,"room":"r"}],"min-legend":0,"max-legend":1,'
     '"rooms":{"r":{"name":"R","sensors":3}},"mean-df":null,"mean-df-all":null}}}',
     "daylight table: group \"a\": a room's sensors differ from its sensor count"),
]


@pytest.mark.parametrize("text,message", REFUSED)
def test_refusals_name_the_first_broken_rule(text, message):
    with pytest.raises(ValueError) as e:
        om.daylight_frame_from_json(text)
    assert str(e.value).startswith("result metadata is invalid: " + message)


# Group keys show in the quoted form: combining and invisible characters as \u{x}.
@pytest.mark.parametrize("key, shown", [
    ("e\u0301", "e\\u{301}"),
    ("a\u200bb", "a\\u{200b}b"),
    ("so\u00adft", "so\\u{ad}ft"),
    ("l\u2028m", "l\\u{2028}m"),
    ("\U0001F600 \"q\"", "\U0001F600 \\\"q\\\""),
], ids=["U+0301", "U+200B", "U+00AD", "U+2028", "emoji"])
def test_group_keys_show_in_quoted_form(key, shown):
    group = {"output": [{"x": 0, "y": 0, "z": 0, "df": 1, "room": "r"}], "min-legend": 0,
             "max-legend": 1, "rooms": {"r": {"name": "R", "sensors": 3}}, "mean-df": None,
             "mean-df-all": None}
    with pytest.raises(ValueError) as e:
        om.daylight_frame_from_json(json.dumps({"floors": {key: group}}, ensure_ascii=False))
    assert str(e.value) == ("result metadata is invalid: daylight table: group "
                            f'"{shown}": a room\'s sensors differ from its sensor count')


ROOM_META = '"room-meta":{"m":{"name":"M","window-area":1.0,"floor-area":null,"irc":0.5}}'
ROOM_ROW = ('"rooms":{"r1":{"name":"Kitchen \\"A\\"","sensors":1,"mean-df":1.5,"median-df":1.5,'
            '"min-df":1.5,"max-df":1.5,"area-pct-df-ge-2":0.0,"window-area":2.5,"floor-area":10.0,'
            '"irc":null}}')
SHORT_ROW = ("result metadata is invalid: daylight table: JSON result: rooms: invalid length 1, "
             "expected struct RoomJson with 10 elements at line 1 column ")


# A room row in array form holds at least its name and sensor count; the statistics may stop short.
@pytest.mark.parametrize("name, table, short, enough, sensors", [
    ("chunk", ROOM_META, '"room-meta":{"m":["A"]}', '"room-meta":{"m":["A", 0]}', 0),
    ("rooms", ROOM_ROW, '"rooms":{"r1":["A"]}', '"rooms":{"r1":["A", 1]}', 1),
])
def test_room_rows_in_array_form_name_room_and_sensors(name, table, short, enough, sensors):
    assert table in CANONICAL[name]
    with pytest.raises(ValueError) as e:
        om.daylight_frame_from_json(CANONICAL[name].replace(table, short))
    assert str(e.value).startswith(SHORT_ROW)
    rooms = om.decode_daylight_result(om.daylight_frame_from_json(CANONICAL[name].replace(table, enough)))["rooms"]
    stats = ["mean_df", "median_df", "min_df", "max_df", "area_pct_df_ge_2", "window_area",
             "floor_area", "irc"]
    assert rooms[0] == {"id": rooms[0]["id"], "name": "A", "sensors": sensors, **dict.fromkeys(stats)}


def test_df_precision_edge():
    frame = om.daylight_frame_from_json(one_sensor(df=0.1234))
    assert b'"df":0.1234' in om.daylight_json_from_frame(frame)


def test_reader_refuses_the_65536th_room_string():
    def text(n):
        out = ",".join('{"room":"r%d"}' % i for i in range(n))
        return '{"floors":{"a":{"output":[%s],"min-legend":0,"max-legend":1}}}' % out
    # 65 535 strings pass the reader (the group has no table, so the room key is refused next).
    with pytest.raises(ValueError, match="the room key is not on every sensor"):
        om.daylight_frame_from_json(text(65535))
    with pytest.raises(ValueError, match="output: more than 65 535 rooms in one group at line 1"):
        om.daylight_frame_from_json(text(65536))


def decode(frame, **limits):
    return om.decode_binary_result(frame, **{**WIDE, "max_sections": 30, **limits})


def sensors(n, **kw):
    return group("F", x=[float(i) for i in range(n)], **kw)


def test_result_decoder_accepts_daylight_frames():
    frame = om.daylight_frame_from_json(CANONICAL["rooms"])
    d = decode(frame)
    assert d["family"] == "daylight-points"
    assert [s["role"] for s in d["sections"]] == list(range(1, 27))
    assert decode(daylight_frame([]))["family"] == "daylight-points"


def bits13(extra):
    raw = bytearray(bitmap([True] * 13))
    raw[1] |= extra
    return section(2, 1, bytes(raw))


def rooms_frame(r):
    rooms = [("r%d" % i, "", 1, [NAN] * 8) for i in range(r)]
    g = group("F", x=[0.0] * r, room=list(range(r)) if r < 65536 else [None] * r, rooms=rooms)
    return daylight_frame([g])


VIEW_FAULTS = [
    (daylight_frame([sensors(13)], sections={2: bits13(1 << 5)}), {},
     "validity bitmap length or trailing bits are invalid"),
    (daylight_frame([sensors(3, df=[1.0, None, 2.0])]), {},
     "missing result values must use canonical zero data"),
    (daylight_frame([sensors(3, df=[1.0, float("inf"), 2.0])]), {},
     "a valid numeric result value is not finite"),
    (rooms_frame(65536), {}, "result shape or length exceeds its bound"),
    (daylight_frame([sensors(1)], sections={27: section(27, 1, b"")}), {},
     "frame limit exceeded: section count"),
    (daylight_frame([sensors(1)], layout="Floors"), {},
     "result metadata is invalid: daylight frame: unknown layout"),
    (daylight_frame([sensors(4)]), {"max_cells": 3}, "result shape or length exceeds its bound"),
    (daylight_frame([sensors(1)], layout="single"), {},
     'result metadata is invalid: daylight frame: the single layout has one group with key ""'),
    (daylight_frame([sensors(1), sensors(1)]), {},
     "result metadata is invalid: daylight frame: group keys repeat within their parent"),
    (daylight_frame([group("a", x=[0.0], room=[0], rooms=[("r", "", 2, [NAN] * 8)])]), {},
     "result metadata is invalid: daylight frame: a room's sensors differ from its sensor count"),
    (daylight_frame([group("a", x=[0.0], room=[5], rooms=[("r", "", 1, [NAN] * 8)])]), {},
     "categorical dictionary or code is invalid"),
    (daylight_frame([sensors(1)], metadata={"schemaVersion": 2, "layout": "floors",
                                            "sensorCount": 1, "groupCount": 1, "roomCount": 0,
                                            "buildingCount": 0, "warningCount": 0,
                                            "legend": [0, 1]}), {},
     "result metadata is invalid: daylight frame: unsupported schemaVersion"),
    (daylight_frame([group("x\"", x=[0.0], room=[None], means=(float("inf"), NAN))]), {},
     'result metadata is invalid: daylight frame: group "x\\"": rooms block is not canonical'),
]


@pytest.mark.parametrize("frame,limits,message", VIEW_FAULTS)
def test_view_refusals_through_the_result_decoder(frame, limits, message):
    with pytest.raises(ValueError) as e:
        decode(frame, **limits)
    assert str(e.value) == message
    if "max_cells" not in limits and "section count" not in message:
        with pytest.raises(ValueError, match="^" + message.replace("(", ".").replace(")", ".")[:20]):
            om.daylight_json_from_frame(frame)


def test_65535_rooms_are_accepted():
    frame = rooms_frame(65535)
    assert decode(frame)["family"] == "daylight-points"
    assert len(om.decode_daylight_result(frame)["rooms"]) == 65535


def test_building_order_and_keys_per_building():
    gs = [group("F1", building=0), group("F2", building=0), group("F1", building=1)]
    ok = daylight_frame(gs, layout="buildings", buildings=["A", "B"])
    assert decode(ok)["family"] == "daylight-points"
    assert om.daylight_json_from_frame(ok) == (
        b'{"buildings":{"A":{"floors":{"F1":{"output":[],"min-legend":0,"max-legend":100},'
        b'"F2":{"output":[],"min-legend":0,"max-legend":100}}},"B":{"floors":{"F1":'
        b'{"output":[],"min-legend":0,"max-legend":100}}}}}')
    bad = daylight_frame([group("F1", building=1), group("F2", building=0)], layout="buildings",
                         buildings=["A", "B"])
    with pytest.raises(ValueError, match="group buildings are not in building order"):
        decode(bad)


def test_description_offsets_read_the_callers_bytes():
    frame = om.daylight_frame_from_json(CANONICAL["chunk"])
    d = om.decode_daylight_result(frame=frame)
    assert list(d) == ["schema_version", "layout", "sensor_count", "legend", "sections", "groups",
                       "rooms", "buildings", "warnings", "chunk"]
    assert d["legend"] == [0.0, 10.5] and isinstance(d["legend"][0], float)
    expected = {
        "df": np.array([0.5, 0.0, 0.75], "<f4"), "df_validity": np.array([0b101], "u1"),
        "x": np.array([0.0, 1.0, 2.0]), "y": np.zeros(3), "z": np.full(3, 0.8),
        "room": np.array([0, 0xFFFF, 0], "<u2"), "sc": np.array([1.0, 2.0, 2.0]),
        "df_base": np.array([NAN, 0.125, NAN]), "df_raw": np.array([0.25, NAN, NAN]),
    }
    np_dtype = {"f32": "<f4", "f64": "<f8", "u16": "<u2", "u8": "u1"}
    assert list(d["sections"]) == list(expected)
    for name, want in expected.items():
        s = d["sections"][name]
        got = np.frombuffer(frame, np_dtype[s["dtype"]], s["count"], s["offset"])
        np.testing.assert_array_equal(got, want.astype(np_dtype[s["dtype"]]))
    assert d["chunk"] == {"start": 3, "end": 6, "total": 9, "count": 3, "free_count": 1,
                          "window_area": 1.0, "floor_area": 2.0, "rho_avg": 0.5, "sum_sc": 3.0}
    assert d["rooms"] == [{"id": "m", "name": "M", "sensors": 0, "mean_df": None,
                           "median_df": None, "min_df": None, "max_df": None,
                           "area_pct_df_ge_2": None, "window_area": 1.0, "floor_area": None,
                           "irc": 0.5}]
    assert d["groups"] == [{"key": "F2", "building": None, "start": 0, "end": 3, "rooms": True,
                            "room_start": 0, "room_end": 1, "mean_df": None,
                            "mean_df_all": None}]


def test_description_without_chunk():
    frame = om.daylight_frame_from_json(CANONICAL["buildings"])
    d = om.decode_daylight_result(frame)
    assert d["chunk"] is None and d["legend"] == [0, 100]
    assert [d["sections"][k]["count"] for k in ("sc", "df_base", "df_raw")] == [0, 0, 0]
    assert [g["building"] for g in d["groups"]] == [0, 0, 2]
    assert d["buildings"] == ["B1", "B2", "B3"] and d["warnings"] == ["a", "b"]


@pytest.mark.parametrize("fn", [om.decode_daylight_result, om.daylight_json_from_frame])
def test_frame_argument_must_be_bytes(fn):
    with pytest.raises(TypeError):
        fn(bytearray(daylight_frame([])))
    with pytest.raises(ValueError, match="input is not an OMBF frame"):
        fn(b"x" * 40)


def test_result_argument_types():
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.daylight_frame_from_json(1)
    with pytest.raises(TypeError):
        om.daylight_frame_from_json(result="{}", extra=1)
