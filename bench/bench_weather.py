"""Weather documents against their Python peers.

- `weather_parse_epw` of McGuire TMY3 (8760 rows, 1.6 MB) against pandas.read_csv (C engine) +
  numpy sentinel masks + the document as lists + orjson.dumps + the identity with hashlib over
  the framed items (target: at least 5x).
- `weather_identity` of that document against orjson.loads + hashlib over the framed items
  (target: at least 4x).
"""

import hashlib
import io
import os

import numpy as np
import orjson
import pandas as pd

import ombrival_core as om
from harness import compare

EPW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "epw",
                   "USA_NJ_McGuire.AFB.724096_TMY3.epw")
if not os.path.exists(EPW):
    EPW = "/work/shared/data/epw/USA_NJ_McGuire.AFB.724096_TMY3.epw"

CALENDAR = ["year", "month", "day", "hour", "minute"]
FIELDS = [  # name, rule ("eq", "ge" or None), sentinel
    ("dryBulbTemperature", "eq", 99.9), ("dewPointTemperature", "eq", 99.9),
    ("relativeHumidity", "eq", 999), ("atmosphericStationPressure", "eq", 999999),
    ("extraterrestrialHorizontalRadiation", "eq", 9999),
    ("extraterrestrialDirectNormalRadiation", "eq", 9999),
    ("horizontalInfraredRadiationIntensity", "eq", 9999),
    ("globalHorizontalRadiation", "eq", 9999), ("directNormalRadiation", "eq", 9999),
    ("diffuseHorizontalRadiation", "eq", 9999), ("globalHorizontalIlluminance", "ge", 999900),
    ("directNormalIlluminance", "ge", 999900), ("diffuseHorizontalIlluminance", "ge", 999900),
    ("zenithLuminance", "ge", 9999), ("windDirection", "eq", 999), ("windSpeed", "eq", 999),
    ("totalSkyCover", "eq", 99), ("opaqueSkyCover", "eq", 99), ("visibility", "eq", 9999),
    ("ceilingHeight", "eq", 99999), ("presentWeatherObservation", None, 0),
    ("presentWeatherCodes", None, 0), ("precipitableWater", "eq", 999),
    ("aerosolOpticalDepth", "eq", 0.999), ("snowDepth", "eq", 999),
    ("daysSinceLastSnowfall", "eq", 99), ("albedo", "eq", 999),
    ("liquidPrecipitationDepth", "eq", 999), ("liquidPrecipitationQuantity", "eq", 99)]
IDENTITY_VALUES = ["dryBulbTemperature", "relativeHumidity", "horizontalInfraredRadiationIntensity",
                   "globalHorizontalRadiation", "directNormalRadiation",
                   "diffuseHorizontalRadiation", "windSpeed"]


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


if __name__ == "__main__":
    main()
