"""Weather documents against their Python peers.

- `weather_parse_epw` of McGuire TMY3 (8760 rows, 1.6 MB) against pandas.read_csv (C engine) +
  numpy sentinel masks + the document as lists + orjson.dumps + the identity with hashlib over
  the framed items (target: at least 5x).
- `weather_identity` of that document against orjson.loads + hashlib over the framed items
  (target: at least 4x).
- `weather_model_inputs` (thermal comfort, July) on that document against orjson.loads + a Python
  row mask + orjson.dumps (target: at least 1.5x) and against the json module (target: 4x).
- `weather_nearest_stations` over 20,000 stations (about 3.7 MB) against orjson.loads + numpy's
  vectorised distance and a stable argsort + orjson.dumps (target: at least 2x).
"""

import hashlib
import io
import json
import os
import random
import sys

import numpy as np
import orjson
import pandas as pd

import ombrival_core as om
from harness import compare

# The field table is the tests' plain-Python reader's: one copy of the rules outside the kernel.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from real_data import data_path  # noqa: E402
from weather_reference import CALENDAR, FIELDS, IDENTITY_VALUES  # noqa: E402

EPW = data_path("epw", "USA_NJ_McGuire.AFB.724096_TMY3.epw")



def number_text(v):
    v = float(v)
    if v == 0:
        return b"0"
    t = repr(v)
    if "e" in t:
        return format(v, "f").rstrip("0").rstrip(".").encode()
    return (t[:-2] if t.endswith(".0") else t).encode()


def framed(parts):
    out = []
    for p in parts:
        out.append(b"%d:" % len(p))
        out.append(p)
    return b"".join(out)


def identity_items(loc, rows, leap, rate, values):
    items = [b"om.weather.identity/1"]
    items += [number_text(loc[k]) for k in ("latitude", "longitude", "time_zone", "elevation")]
    items += [b"epw-hour-ending-paired-by-index", b"%d" % rows, b"true" if leap else b"false",
              b"%d" % rate]
    for name in ("year", "month", "day", "hour"):
        items.append(name.encode())
        items += [b"%d" % v for v in values[name]]
    for name in IDENTITY_VALUES:
        items.append(name.encode())
        items += [b"null" if v is None else number_text(v) for v in values[name]]
    return "sha256:" + hashlib.sha256(framed(items)).hexdigest()


def pandas_document(data):
    lines = data.split(b"\n", 8)
    loc = lines[0].decode().split(",")
    location = {"city": loc[1].strip(), "state": loc[2].strip(), "country": loc[3].strip(),
                "source": loc[4].strip(), "station_id": loc[5].strip(),
                "latitude": float(loc[6]), "longitude": float(loc[7]),
                "time_zone": float(loc[8]), "elevation": float(loc[9])}
    df = pd.read_csv(io.BytesIO(lines[8]), header=None, engine="c")
    n = len(df)
    values, missing = {}, {}
    for i, name in enumerate(CALENDAR):
        values[name] = df[i].to_numpy(np.int64).tolist()
    for k, (name, rule, sentinel) in enumerate(FIELDS):
        col = df[6 + k].to_numpy(np.float64)
        gap = ~np.isfinite(col)
        if rule == "eq":
            gap |= np.abs(col - sentinel) <= 1e-6
        elif rule == "ge":
            gap |= col >= sentinel
        out = col.astype(object)
        out[gap] = None
        values[name] = out.tolist()
        if gap.any():
            missing[name] = np.flatnonzero(gap).tolist()
    month, day = np.asarray(values["month"]), np.asarray(values["day"])
    leap = bool(np.any((month == 2) & (day == 29)))
    doc = {"schema": "om.weather/1", "location": location,
           "period": {"rows": n, "records_per_hour": 1, "is_leap_year": leap,
                      "first": {c: values[c][0] for c in CALENDAR[:4]},
                      "last": {c: values[c][-1] for c in CALENDAR[:4]},
                      "full_year": n == 8760, "contiguous_hourly": True, "data_periods": 1},
           "time": {"hour_basis": "epw-hour-ending-paired-by-index", "epw_hour_range": "1-24"},
           "fields": CALENDAR + [f[0] for f in FIELDS], "values": values, "missing": missing}
    doc["identity"] = {"version": "om.weather.identity/1",
                       "value": identity_items(location, n, leap, 1, values)}
    return orjson.dumps(doc)


def orjson_identity(text):
    doc = orjson.loads(text)
    p = doc["period"]
    return identity_items(doc["location"], p["rows"], p["is_leap_year"], p["records_per_hour"],
                          doc["values"])


THERMAL = ["horizontalInfraredRadiationIntensity", "diffuseHorizontalRadiation",
           "directNormalRadiation", "globalHorizontalRadiation", "dryBulbTemperature", "windSpeed",
           "relativeHumidity"]
JULY = {"start_month": 7, "start_day": 1, "start_hour": 0, "end_month": 7, "end_day": 31,
        "end_hour": 23}


def in_window(m, d, h, w):
    sm, sd, sh, em, ed, eh = (w["start_month"], w["start_day"], w["start_hour"], w["end_month"],
                              w["end_day"], w["end_hour"])
    if sm == em:
        date = m == sm and sd <= d <= ed
    else:
        months = sm <= m <= em if sm < em else (m >= sm or m <= em)
        date = months and not (m == sm and d < sd) and not (m == em and d > ed)
    if not date:
        return False
    h -= 1
    if sh == eh:
        return h == sh
    return sh <= h <= eh if sh < eh else (h >= sh or h <= eh)


def python_model_inputs(loads, dumps, text, request):
    doc, req = loads(text), loads(request)
    vals, w = doc["values"], req["time_period"]
    keep = [i for i, (m, d, h) in enumerate(zip(vals["month"], vals["day"], vals["hour"]))
            if in_window(m, d, h, w)]
    out = {}
    for f in THERMAL:
        col = [vals[f][i] for i in keep]
        if None in col:
            raise ValueError(f)
        out["".join("_" + c.lower() if c.isupper() else c for c in f)] = col
    return dumps(out)


def catalog(n):
    rng = random.Random(60)
    stations = []
    for i in range(n):
        lat, lon = round(rng.uniform(-60, 70), 4), round(rng.uniform(-180, 180), 4)
        stations.append({"uuid": "%08x-0000-4000-8000-%012x" % (i, i * 7919), "lat": lat,
                         "lon": lon, "fileName": "STATION_%05d_TMYx.epw" % i,
                         "location_data": {"city": "City %d" % i, "country": "CTR",
                                           "elevation": round(rng.uniform(0, 3000), 1),
                                           "time_zone": rng.randint(-12, 14)},
                         "source": "TMYx", "years": "2007-2021"})
    return orjson.dumps({"stations": stations})


def numpy_nearest(text, lat0, lon0, radius, limit):
    stations = orjson.loads(text)["stations"]
    lat = np.array([s["lat"] for s in stations], dtype=np.float64)
    lon = np.array([s["lon"] for s in stations], dtype=np.float64)
    k = 0.017453292519943295
    s1 = np.sin(((lat - lat0) * k) * 0.5)
    s2 = np.sin(((lon - lon0) * k) * 0.5)
    a = s2 * s2 * (np.cos(lat * k) * np.cos(lat0 * k)) + s1 * s1
    c = np.arctan2(np.sqrt(a), np.sqrt(np.maximum(1 - a, 0)))
    d = (c + c) * 6378.1
    idx = np.flatnonzero(radius >= d)
    order = idx[np.argsort(d[idx], kind="stable")][:limit]
    return orjson.dumps([{"uuid": stations[i].get("uuid"), "fileName": stations[i].get("fileName"),
                          "location_data": stations[i].get("location_data")} for i in order])


def main():
    data = open(EPW, "rb").read()
    ours = om.weather_parse_epw(data, "null")
    peer = pandas_document(data)
    assert orjson.loads(ours)["identity"] == orjson.loads(peer)["identity"]
    assert orjson.loads(ours)["values"] == orjson.loads(peer)["values"]
    compare("weather_parse_epw, McGuire TMY3 (8760 rows, %.1f MB)" % (len(data) / 1e6),
            lambda: om.weather_parse_epw(data, "null"),
            {"pandas+orjson": lambda: pandas_document(data)},
            repeat=10, target=("pandas+orjson", 5.0))
    assert orjson_identity(ours) == om.weather_identity(ours)
    compare("weather_identity of that document (%.1f MB)" % (len(ours) / 1e6),
            lambda: om.weather_identity(ours),
            {"orjson+hashlib": lambda: orjson_identity(ours)},
            repeat=10, target=("orjson+hashlib", 4.0))

    request = json.dumps({"analysis_type": "thermal-comfort-index", "time_period": JULY})
    ours_inputs = om.weather_model_inputs(ours, request)
    assert ours_inputs == python_model_inputs(orjson.loads, orjson.dumps, ours, request)
    compare("weather_model_inputs, thermal comfort over July (%.1f MB document)" % (len(ours) / 1e6),
            lambda: om.weather_model_inputs(ours, request),
            {"orjson+mask": lambda: python_model_inputs(orjson.loads, orjson.dumps, ours, request),
             "json+mask": lambda: python_model_inputs(json.loads, json.dumps, ours, request)},
            repeat=10, target=("orjson+mask", 1.5))

    stations = catalog(20000)
    query = (52.52, 13.405, 3000.0, 50)
    assert om.weather_nearest_stations(stations, *query) == numpy_nearest(stations, *query)
    compare("weather_nearest_stations, 20,000 stations (%.1f MB)" % (len(stations) / 1e6),
            lambda: om.weather_nearest_stations(stations, *query),
            {"orjson+numpy": lambda: numpy_nearest(stations, *query)},
            repeat=10, target=("orjson+numpy", 2.0))


if __name__ == "__main__":
    main()
