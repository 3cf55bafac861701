"""Weather windows and stations: station data cut to an hour window (against a predicate on
exact Python integers), the model weather inputs over synthetic and real weather documents, and
the nearest stations against the distance formula written with Python's math."""

import json
import math
import random

import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as om

from real_data import read_data

I64_MIN, I64_MAX = -(2 ** 63), 2 ** 63 - 1
DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
KEYS = ["start_month", "start_day", "start_hour", "end_month", "end_day", "end_hour"]


def dumps(value):
    return json.dumps(value, separators=(",", ":"))


def window(*six):
    return dict(zip(KEYS, six))


def matches(month, day, hour, w):
    """The row test on exact integers: h = hour - 1 never wraps."""
    sm, sd, sh, em, ed, eh = (w[k] for k in KEYS)
    if sm == em:
        date = month == sm and sd <= day <= ed
    else:
        in_months = sm <= month <= em if sm < em else (month >= sm or month <= em)
        date = in_months and not (month == sm and day < sd) and not (month == em and day > ed)
    if not date:
        return False
    h = hour - 1
    if sh == eh:
        return h == sh
    if sh < eh:
        return sh <= h <= eh
    return h >= sh or h <= eh


def calendar(leap=False):
    """(month, day, hour) of every hourly row of a calendar year, EPW hours 1 to 24."""
    days = list(DAYS)
    if leap:
        days[1] = 29
    return [(m + 1, d, h) for m in range(12) for d in range(1, days[m] + 1) for h in range(1, 25)]


def station(rows, extra=None):
    data = {"month": [r[0] for r in rows], "day": [r[1] for r in rows],
            "hour": [r[2] for r in rows], "row": list(range(len(rows)))}
    data.update(extra or {})
    return {"weatherData": data}


def filtered(station_obj, w):
    out = om.weather_filter_hours(dumps(station_obj), dumps(w))
    assert b" " not in out.replace(b'" "', b"")
    return json.loads(out)


def refusal(fn, *args):
    with pytest.raises(ValueError) as e:
        fn(*args)
    return str(e.value)


# Hour-window filtering.

YEAR, LEAP_YEAR = calendar(), calendar(leap=True)


@pytest.mark.parametrize("rows, w, kept", [
    (YEAR, window(1, 1, 0, 12, 31, 23), 8760),
    (YEAR, window(3, 10, 0, 3, 5, 23), 0),
    (LEAP_YEAR, window(12, 1, 0, 2, 28, 23), 2160),
    (YEAR, window(3, 15, 0, 4, 10, 23), 648),
    (YEAR, window(1, 1, 22, 12, 31, 5), 8 * 365),
    (YEAR, window(1, 1, 0, 12, 31, 0), 365),
    (YEAR, window(1, 1, 23, 12, 31, 23), 365),
    (YEAR, window(6, 1, 9, 6, 1, 16), 8),
    (YEAR, window(11, 30, 20, 1, 2, 2), None),
    ([(m, d, h) for m in (-1, 0, 1) for d in (-3, 0, 1) for h in range(-1, 27)],
     window(-1, -3, -1, 1, 0, 3), None),
    ([(m, d, h) for m in (-1, 0, 1) for d in (-3, 0, 1) for h in range(-1, 27)],
     window(1, -3, -5, -1, 0, -2), None),
    ([], window(1, 1, 0, 12, 31, 23), 0),
])
def test_rows_kept_are_the_predicate_rows(rows, w, kept):
    want = [i for i, (m, d, h) in enumerate(rows) if matches(m, d, h, w)]
    if kept is not None:
        assert len(want) == kept
    got = filtered(station(rows), w)["weatherData"]
    assert got["row"] == want
    assert got["month"] == [rows[i][0] for i in want]
    assert got["hour"] == [rows[i][2] for i in want]


def test_window_edge_facts():
    got = filtered(station(LEAP_YEAR), window(12, 1, 0, 2, 28, 23))["weatherData"]
    assert (2, 29) not in set(zip(got["month"], got["day"])) and (12, 1) in set(zip(got["month"], got["day"]))
    got = filtered(station(YEAR), window(3, 15, 0, 4, 10, 23))["weatherData"]
    dates = set(zip(got["month"], got["day"]))
    assert (3, 15) in dates and (4, 10) in dates and (3, 14) not in dates and (4, 11) not in dates
    assert sorted(set(filtered(station(YEAR), window(1, 1, 22, 12, 31, 5))["weatherData"]["hour"])) == [1, 2, 3, 4, 5, 6, 23, 24]
    negative = [(1, 1, h) for h in range(-2, 8)]
    assert filtered(station(negative), window(1, 1, -1, 1, 1, 3))["weatherData"]["hour"] == [0, 1, 2, 3, 4]


def test_nothing_selected_empties_hourly_arrays_only():
    extra = {"empty": [], "text": "kept", "object": {"a": [1, 2]}, "dryBulbTemperature": [0.5] * 8760}
    got = filtered(station(YEAR, extra), window(3, 10, 0, 3, 5, 23))["weatherData"]
    assert got == {"month": [], "day": [], "hour": [], "row": [], "empty": [], "text": "kept",
                   "object": {"a": [1, 2]}, "dryBulbTemperature": []}


def test_members_outside_weather_data_keep_place_and_text():
    text = ('{"name":"A","weatherData":{"month":[1,2],"day":[1,1],"hour":[1,1],'
            '"t":[1.50,20.0],"x":[1e16,"s"],"dup":[0,0],"dup":[5,[6]]},"lat":52.50,"tail":[1,2,3]}')
    out = om.weather_filter_hours(text, dumps(window(2, 1, 0, 2, 1, 23)))
    assert out == (b'{"name":"A","weatherData":{"month":[2],"day":[1],"hour":[1],"t":[20.0],'
                   b'"x":["s"],"dup":[[6]]},"lat":52.5,"tail":[1,2,3]}')
    assert om.weather_filter_hours(text.encode(), dumps(window(2, 1, 0, 2, 1, 23)).encode()) == out


GOOD = window(1, 1, 0, 12, 31, 23)
CAL3 = {"month": [1, 1, 1], "day": [1, 1, 1], "hour": [1, 2, 3]}


@pytest.mark.parametrize("station_obj, w, message", [
    (5, 5, 'time_period missing integer field "start_month"'),
    ({"weatherData": CAL3}, [1], 'time_period missing integer field "start_month"'),
    ({"weatherData": CAL3}, {**GOOD, "start_hour": 7.0}, 'time_period missing integer field "start_hour"'),
    ({"weatherData": CAL3}, {**GOOD, "end_day": 2 ** 63}, 'time_period missing integer field "end_day"'),
    ({"weatherData": CAL3}, {k: v for k, v in GOOD.items() if k != "start_day"} | {"start_hour": "x"},
     'time_period missing integer field "start_day"'),
    ([], GOOD, 'station missing a "weatherData" object'),
    ({"weather": {}}, GOOD, 'station missing a "weatherData" object'),
    ({"weatherData": [1]}, GOOD, 'station missing a "weatherData" object'),
    ({"weatherData": {"day": [1], "hour": [1]}}, GOOD, 'weatherData missing a "month" array'),
    ({"weatherData": {"month": [1], "day": 1, "hour": [1.0]}}, GOOD, 'weatherData missing a "day" array'),
    ({"weatherData": {**CAL3, "hour": [1, 2, 1.0]}}, GOOD, "weatherData.hour contains a non-integer value"),
    ({"weatherData": {**CAL3, "month": [1, True, 1]}}, GOOD, "weatherData.month contains a non-integer value"),
    ({"weatherData": {**CAL3, "day": [1], "hour": [1, None, 3]}}, GOOD, "weatherData.hour contains a non-integer value"),
    ({"weatherData": {**CAL3, "day": [1], "hour": [1]}}, GOOD, "weatherData.day has 1 entries, expected 3 (or 0)"),
    ({"weatherData": {**CAL3, "hour": [1, 2, 3, 4]}}, GOOD, "weatherData.hour has 4 entries, expected 3 (or 0)"),
    ({"weatherData": {"a": [1] * 4, **CAL3, "b": [1]}}, GOOD, "weatherData.a has 4 entries, expected 3 (or 0)"),
    ({"weatherData": {**CAL3, "a": [1] * 3, "b": [1], "c": [1] * 9}}, GOOD, "weatherData.b has 1 entries, expected 3 (or 0)"),
    ({"weatherData": {"month": [], "day": [], "hour": [], "e": [], "dryBulbTemperature": [1] * 5}}, GOOD,
     "weatherData.dryBulbTemperature has 5 entries, expected 0 (or 0)"),
])
def test_filter_refusals_in_check_order(station_obj, w, message):
    assert refusal(om.weather_filter_hours, dumps(station_obj), dumps(w)) == message


def test_filter_arguments():
    with pytest.raises(ValueError) as e:
        om.weather_filter_hours("{", "[")
    assert "line 1" in str(e.value) and "column" in str(e.value)
    assert refusal(om.weather_filter_hours, "{}", "[") != refusal(om.weather_filter_hours, "{", "[")
    for args in [(5, "{}"), ("{}", None)]:
        with pytest.raises(TypeError, match="expected a document as str or bytes"):
            om.weather_filter_hours(*args)
    assert json.loads(om.weather_filter_hours(time_period_json=dumps(GOOD), station_json=dumps({"weatherData": CAL3})))


def test_lowest_hour_is_below_every_window():
    # hour - 1 of -2^63 lies below the signed range; wrapped, it would be the window's top hour.
    rows = [(1, 1, I64_MIN), (1, 1, 6), (1, 1, I64_MAX)]
    for w in [window(1, 1, 5, 1, 1, I64_MAX), window(1, 1, I64_MAX, 1, 1, I64_MAX),
              window(1, 1, I64_MAX, 1, 1, 0), window(1, 1, I64_MIN, 1, 1, I64_MIN)]:
        want = [i for i, (m, d, h) in enumerate(rows) if matches(m, d, h, w)]
        assert filtered(station(rows), w)["weatherData"]["row"] == want
    assert filtered(station(rows), window(1, 1, 5, 1, 1, I64_MAX))["weatherData"]["row"] == [1, 2]


EDGE = st.sampled_from([I64_MIN, I64_MIN + 1, -1, 0, 1, 2, 12, 23, 24, 31, I64_MAX - 1, I64_MAX])
SMALL = st.integers(-2, 33)
VALUE = st.one_of(EDGE, SMALL, st.integers(I64_MIN, I64_MAX))


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(VALUE, VALUE, VALUE), max_size=40), st.lists(VALUE, min_size=6, max_size=6))
def test_differential_windows_and_calendars(rows, six):
    w = window(*six)
    want = [i for i, (m, d, h) in enumerate(rows) if matches(m, d, h, w)]
    assert filtered(station(rows), w)["weatherData"]["row"] == want


# Model weather inputs.

FIELDS = ["horizontalInfraredRadiationIntensity", "diffuseHorizontalRadiation", "directNormalRadiation",
          "globalHorizontalRadiation", "dryBulbTemperature", "windSpeed", "relativeHumidity"]
SNAKE = {f: "".join("_" + c.lower() if c.isupper() else c for c in f) for f in FIELDS}


def weather_doc(rows, leap=False, values=None, nulls=()):
    vals = {"year": [2001] * len(rows), "month": [r[0] for r in rows], "day": [r[1] for r in rows],
            "hour": [r[2] for r in rows]}
    for k, f in enumerate(FIELDS):
        vals[f] = [k + i * 0.5 for i in range(len(rows))]
    for f, i in nulls:
        vals[f][i] = None
    vals.update(values or {})
    return {"schema": "om.weather/1", "period": {"is_leap_year": leap}, "values": vals}


def inputs(doc, request):
    return json.loads(om.weather_model_inputs(dumps(doc), dumps(request)))


JAN = window(1, 1, 0, 1, 31, 23)
DAY = window(5, 2, 0, 5, 2, 23)


@pytest.mark.parametrize("request_obj, keys", [
    ({"analysis_type": "energy-balance"}, ["dry_bulb_temperature", "global_horizontal_radiation"]),
    ({"analysis_type": "energy-balance", "solar_model": None}, ["dry_bulb_temperature", "global_horizontal_radiation"]),
    ({"analysis_type": "energy-balance", "solar_model": "legacy-flat"}, ["dry_bulb_temperature", "global_horizontal_radiation"]),
    ({"analysis_type": "solar-radiation", "subtype": "x"}, ["diffuse_horizontal_radiation", "direct_normal_radiation"]),
    ({"analysis_type": "thermal-comfort-index", "solar_model": 5}, [SNAKE[f] for f in FIELDS]),
    ({"analysis_type": "thermal-comfort-statistics"}, [SNAKE[f] for f in FIELDS]),
])
def test_each_set_keys_in_order(request_obj, keys):
    doc = weather_doc(YEAR)
    out = om.weather_model_inputs(dumps(doc), dumps({**request_obj, "time_period": DAY}))
    got = json.loads(out)
    assert list(got) == keys
    day = [i for i, r in enumerate(YEAR) if r[0] == 5 and r[1] == 2]
    back = {SNAKE[f]: f for f in FIELDS}
    for k in keys:
        assert got[k] == [doc["values"][back[k]][i] for i in day]
    assert out.startswith(b'{"' + keys[0].encode() + b'":[')


def test_irradiance_full_year_rule():
    req = {"analysis_type": "energy-balance", "solar_model": "irradiance"}
    assert refusal(om.weather_model_inputs, dumps(weather_doc(YEAR)), dumps({**req, "time_period": JAN})) == \
        "this model needs a full year: the window selects 744 rows, not 8760"
    whole = window(1, 1, 0, 12, 31, 23)
    got = inputs(weather_doc(LEAP_YEAR, leap=True), {**req, "time_period": whole})
    assert list(got) == ["diffuse_horizontal_radiation", "direct_normal_radiation",
                         "dry_bulb_temperature", "global_horizontal_radiation"]
    assert all(len(v) == 8784 for v in got.values())
    assert refusal(om.weather_model_inputs, dumps(weather_doc(LEAP_YEAR)), dumps({**req, "time_period": whole})) == \
        "this model needs a full year: the window selects 8784 rows, not 8760"
    # A period that is not an object, or a leap flag that is no boolean, is a year of 8760.
    for period in [None, {"is_leap_year": "true"}, {"is_leap_year": 1}]:
        doc = weather_doc(YEAR)
        doc["period"] = period
        assert len(inputs(doc, {**req, "time_period": whole})["dry_bulb_temperature"]) == 8760


def test_gaps_count_inside_the_window_only():
    req = {"analysis_type": "energy-balance", "time_period": DAY}
    first = YEAR.index((5, 2, 1))
    outside = weather_doc(YEAR, nulls=[("dryBulbTemperature", first - 1), ("dryBulbTemperature", first + 24)])
    assert len(inputs(outside, req)["dry_bulb_temperature"]) == 24
    inside = weather_doc(YEAR, nulls=[("dryBulbTemperature", first + 2)])
    assert refusal(om.weather_model_inputs, dumps(inside), dumps(req)) == \
        'field "dryBulbTemperature" has no value at row 2 of the selected window'
    # A window that selects nothing answers empty arrays.
    none = {"analysis_type": "solar-radiation", "time_period": window(3, 10, 0, 3, 5, 23)}
    assert inputs(weather_doc(YEAR), none) == {"diffuse_horizontal_radiation": [], "direct_normal_radiation": []}


ROWS3 = [(1, 1, 1), (1, 1, 2), (1, 1, 3)]
TC = {"analysis_type": "thermal-comfort-index", "time_period": JAN}


@pytest.mark.parametrize("doc, request_obj, message", [
    (5, 5, 'time_period missing integer field "analysis_type"'),
    ({}, {"analysis_type": 3, "time_period": JAN}, 'time_period missing integer field "analysis_type"'),
    ({}, {"analysis_type": "thermal-comfort-index", "solar_model": "irradiance"},
     'parse option "solar_model" is invalid: only "energy-balance" reads a solar model; "thermal-comfort-index" does not'),
    ({}, {"analysis_type": "wind-speed", "solar_model": "x"},
     'parse option "solar_model" is invalid: only "energy-balance" reads a solar model; "wind-speed" does not'),
    ({}, {"analysis_type": "energy-balance", "solar_model": "flat"},
     'parse option "solar_model" is invalid: expected "irradiance" or "legacy-flat", got "flat"'),
    ({}, {"analysis_type": "wind-speed"}, 'no weather input set is defined for analysis type "wind-speed"'),
    ({}, {"analysis_type": "solar-radiation"}, 'time_period missing integer field "time_period"'),
    ([], {"analysis_type": "solar-radiation", "time_period": None}, 'weather document missing "values"'),
    ({"value": {}}, {"analysis_type": "solar-radiation", "time_period": None}, 'weather document missing "values"'),
    ({"values": 1}, {"analysis_type": "solar-radiation", "time_period": None}, 'time_period missing integer field "start_month"'),
    ({"values": 1}, {"analysis_type": "solar-radiation", "time_period": JAN}, 'station missing a "weatherData" object'),
    ({"values": {"month": [1]}}, TC, 'weatherData missing a "day" array'),
    ({"values": {"month": [1], "day": [1], "hour": ["1"]}}, TC, "weatherData.hour contains a non-integer value"),
    ({"values": {"month": [1], "day": [1], "hour": [1], "windSpeed": [1, 2]}}, TC,
     "weatherData.windSpeed has 2 entries, expected 1 (or 0)"),
    (weather_doc(ROWS3, values={"diffuseHorizontalRadiation": "x", "windSpeed": None}), TC,
     'weatherData missing a "diffuseHorizontalRadiation" array'),
    (weather_doc(ROWS3, values={"directNormalRadiation": [], "windSpeed": None}), TC,
     "weatherData.directNormalRadiation has 0 entries, expected 3 (or 0)"),
    (weather_doc(ROWS3, nulls=[("globalHorizontalRadiation", 1)], values={"windSpeed": None}), TC,
     'field "globalHorizontalRadiation" has no value at row 1 of the selected window'),
    (weather_doc(ROWS3, values={"windSpeed": None}), TC, 'weatherData missing a "windSpeed" array'),
    (weather_doc(ROWS3, nulls=[("dryBulbTemperature", 0)]),
     {"analysis_type": "energy-balance", "solar_model": "irradiance", "time_period": JAN},
     'field "dryBulbTemperature" has no value at row 0 of the selected window'),
    (weather_doc(ROWS3), {"analysis_type": "energy-balance", "solar_model": "irradiance", "time_period": JAN},
     "this model needs a full year: the window selects 3 rows, not 8760"),
])
def test_model_refusals_in_step_order(doc, request_obj, message):
    assert refusal(om.weather_model_inputs, dumps(doc), dumps(request_obj)) == message


def test_model_inputs_arguments_and_empty_columns():
    doc = weather_doc(ROWS3, values={"windSpeed": []})
    got = inputs(doc, {**TC, "time_period": window(3, 1, 0, 3, 1, 0)})
    assert got["wind_speed"] == [] and len(got) == 7
    assert len(inputs(weather_doc(ROWS3), {"analysis_type": "solar-radiation", "time_period": JAN})["direct_normal_radiation"]) == 3
    without_wind = weather_doc(ROWS3, values={"windSpeed": None})
    del without_wind["values"]["windSpeed"]
    assert len(inputs(without_wind, {"analysis_type": "solar-radiation", "time_period": JAN})) == 2
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.weather_model_inputs(b"{}", 3)
    first = refusal(om.weather_model_inputs, "[", "{")
    assert first == refusal(om.weather_model_inputs, "[", "{}")


@pytest.fixture(scope="module")
def real_docs():
    return {name: om.weather_parse_epw(read_data("epw", name), "null")
            for name in ["USA_NJ_McGuire.AFB.724096_TMY3.epw", "leapday-test.epw"]}


def test_real_documents(real_docs):
    mcg = real_docs["USA_NJ_McGuire.AFB.724096_TMY3.epw"]
    vals = json.loads(mcg)["values"]
    july = [i for i, m in enumerate(vals["month"]) if m == 7]
    assert len(july) == 744
    req = {"analysis_type": "thermal-comfort-statistics", "time_period": window(7, 1, 0, 7, 31, 23)}
    out = om.weather_model_inputs(mcg, dumps(req))
    got = json.loads(out)
    assert list(got) == [SNAKE[f] for f in FIELDS]
    for f in FIELDS:
        assert got[SNAKE[f]] == [vals[f][i] for i in july]
    assert out == dumps(got).encode()

    leap = real_docs["leapday-test.epw"]
    whole = window(1, 1, 0, 12, 31, 23)
    assert refusal(om.weather_model_inputs, leap, dumps({"analysis_type": "thermal-comfort-index", "time_period": whole})) == \
        'field "horizontalInfraredRadiationIntensity" has no value at row 0 of the selected window'
    got = json.loads(om.weather_model_inputs(leap, dumps(
        {"analysis_type": "energy-balance", "solar_model": "irradiance", "time_period": whole})))
    lvals = json.loads(leap)["values"]
    assert got == {SNAKE[f]: lvals[f] for f in ["diffuseHorizontalRadiation", "directNormalRadiation",
                                                  "dryBulbTemperature", "globalHorizontalRadiation"]}
    assert all(len(v) == 8784 for v in got.values())


# Nearest stations.

K = 0.017453292519943295


def distance(lat0, lon0, lat, lon):
    s1 = math.sin(((lat - lat0) * K) * 0.5)
    s2 = math.sin(((lon - lon0) * K) * 0.5)
    a = s2 * s2 * (math.cos(lat * K) * math.cos(lat0 * K)) + s1 * s1
    c = math.atan2(math.sqrt(a), math.sqrt(max(1 - a, 0)))
    return (c + c) * 6378.1


def nearest(stations, lat, lon, radius, limit):
    return json.loads(om.weather_nearest_stations(dumps({"stations": stations}), lat, lon, radius, limit))


def uuids(answer):
    return [s["uuid"] for s in answer]


def test_equal_distances_keep_catalog_order():
    stations = []
    for i in range(60):
        stations.append({"uuid": f"eq{i}", "lat": 1.0, "lon": 1.0})
        if i % 7 == 0:
            stations.append({"uuid": f"near{i}", "lat": 0.5, "lon": 0.5})
    got = uuids(nearest(stations, 0, 0, math.inf, 1000))
    near = [s["uuid"] for s in stations if s["uuid"].startswith("near")]
    assert got == near + [f"eq{i}" for i in range(60)]
    assert uuids(nearest(stations, 0, 0, math.inf, len(near) + 5)) == near + [f"eq{i}" for i in range(5)]
    # Same stations around the query point at one distance: catalog order, whatever the bearing.
    ring = [{"uuid": i, "lat": la, "lon": lo} for i, (la, lo) in enumerate([(0, 1), (0, -1)] * 30)]
    assert uuids(nearest(ring, 0, 0, 200, 60)) == list(range(60))


def test_radius_edges():
    one = [{"uuid": "a", "lat": 1, "lon": 0}]
    assert uuids(nearest(one, 0, 0, 111.32, 5)) == ["a"]
    assert nearest(one, 0, 0, 111.31, 5) == []
    d = distance(12.5, -3.25, 40.125, 7.5)
    s = [{"uuid": "b", "lat": 40.125, "lon": 7.5}]
    assert uuids(nearest(s, 12.5, -3.25, d, 1)) == ["b"]
    assert nearest(s, 12.5, -3.25, math.nextafter(d, 0), 1) == []
    assert uuids(nearest([{"uuid": 0, "lat": 3, "lon": 4}], 3, 4, 0, 1)) == [0]
    assert nearest(one, 0, 0, -1, 5) == [] and nearest(one, 0, 0, math.nan, 5) == []
    assert uuids(nearest(one + [{"uuid": "far", "lat": -80, "lon": 179}], 0, 0, math.inf, 5)) == ["a", "far"]


def test_skipped_stations_members_and_limits():
    stations = [[1, 2], 5, None, {"uuid": "s", "lat": "52.5", "lon": 1}, {"uuid": "m", "lat": 1},
                {"uuid": "n", "lat": None, "lon": 0},
                {"uuid": {"x": [1.50]}, "lat": 0, "lon": 0, "fileName": "f.epw", "location_data": 20.0, "extra": 1},
                {"lon": 1, "lat": 1}]
    out = om.weather_nearest_stations(dumps({"stations": stations}), 0, 0, math.inf, 10)
    assert out == (b'[{"uuid":{"x":[1.5]},"fileName":"f.epw","location_data":20.0},'
                   b'{"uuid":null,"fileName":null,"location_data":null}]')
    assert nearest(stations, 0, 0, math.inf, 0) == []
    assert nearest(stations[:6], 0, 0, math.inf, 3) == []


@pytest.mark.parametrize("catalog", ["[]", "{}", '{"stations":{}}', '{"stations":null}', "5"])
def test_catalog_refusal(catalog):
    assert refusal(om.weather_nearest_stations, catalog, 0, 0, 1, 1) == 'catalog missing a "stations" array'


def test_conversion_errors_in_order():
    with pytest.raises(TypeError, match="lat"):
        om.weather_nearest_stations(5, "x", "y", "z", -1)
    with pytest.raises(TypeError, match="lon"):
        om.weather_nearest_stations(5, 0, "y", "z", -1)
    with pytest.raises(TypeError, match="radius_km"):
        om.weather_nearest_stations(5, 0, 0, None, -1)
    with pytest.raises(OverflowError):
        om.weather_nearest_stations(5, 0, 0, 1, -1)
    with pytest.raises(OverflowError):
        om.weather_nearest_stations(5, 0, 0, 1, 2 ** 64)
    with pytest.raises(TypeError, match="limit"):
        om.weather_nearest_stations(5, 0, 0, 1, 1.0)
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        om.weather_nearest_stations(5, 0, 0, 1, 2 ** 64 - 1)
    with pytest.raises(ValueError, match="line 1"):
        om.weather_nearest_stations("{", 0, 0, 1, 0)
    assert om.weather_nearest_stations(limit=1, radius_km=1, lon=0, lat=0, catalog_json=b'{"stations":[]}') == b"[]"


def test_three_thousand_stations_byte_for_byte():
    rng = random.Random(60)
    stations = []
    for i in range(3000):
        lat = rng.choice([rng.uniform(-90, 90), round(rng.uniform(40, 60), 2), rng.randint(-90, 90)])
        lon = rng.choice([rng.uniform(-180, 180), round(rng.uniform(0, 20), 1), 7])
        st_ = {"lat": lat, "lon": lon, "uuid": f"u{i}", "location_data": {"city": f"c{i % 97}", "n": i}}
        if i % 5:
            st_["fileName"] = f"f{i}.epw"
        stations.append(st_)
    stations += stations[:200]  # repeated coordinates: ties
    for lat0, lon0, radius, limit in [(52.52, 13.405, 2500.0, 3000), (-33.9, 151.2, 20037.6, 4000),
                                     (0, 0, math.inf, 17), (89.5, -179.5, 5000, 10 ** 6)]:
        ranked = []
        for i, s in enumerate(stations):
            d = distance(lat0, lon0, float(s["lat"]), float(s["lon"]))
            if radius >= d:
                ranked.append((d, i))
        ranked.sort()
        want = [{"uuid": stations[i]["uuid"], "fileName": stations[i].get("fileName"),
                 "location_data": stations[i]["location_data"]} for _, i in ranked[:limit]]
        got = om.weather_nearest_stations(dumps({"stations": stations}), lat0, lon0, radius, limit)
        assert got == dumps(want).encode()
