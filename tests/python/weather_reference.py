"""A plain-Python reader of the weather rules, sharing no code with the kernel: EPW text into the
weather document (lines cut at CR and LF, pieces split at commas without quoting, regex
grammars, Python's float), the identity over framed items with hashlib, and the run identity.
Refusals raise Refusal with the message the kernel gives."""

import hashlib
import json
import math
import re
from decimal import Decimal

from float_layouts import float_layout

# Unicode White_Space (not the information separators U+001C-U+001F that str.strip() removes).
WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")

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
IDENTITY_VALUES = ["dryBulbTemperature", "relativeHumidity",
                   "horizontalInfraredRadiationIntensity", "globalHorizontalRadiation",
                   "directNormalRadiation", "diffuseHorizontalRadiation", "windSpeed"]
LOCATION = [("latitude", -90, 90), ("longitude", -180, 180), ("time_zone", -12, 14),
            ("elevation", -1000, 9999.9)]
MONTH_DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
I64 = (-2 ** 63, 2 ** 63 - 1)

INTEGER = re.compile(r"[+-]?[0-9]+\Z")
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")
WORD = re.compile(r"[+-]?(inf|infinity|nan)\Z", re.IGNORECASE)
NO_IDENTITY = "this document has no provable weather identity: "


class Refusal(ValueError):
    pass


def trim(s):
    return s.strip(WHITE_SPACE)


def epw_integer(s):
    if not INTEGER.match(s):
        return None
    v = int(s)
    return v if I64[0] <= v <= I64[1] else None


def epw_number(s):
    if NUMBER.match(s) or WORD.match(s):
        return float(s)
    return None


def ascii_upper(s):
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in s)


def keyword_line(line, keyword):
    return ascii_upper(line.lstrip(WHITE_SPACE)[:len(keyword)]) == keyword


def piece(pieces, i):
    return trim(pieces[i]) if i < len(pieces) else ""


def parse_row(line, index):
    pieces = line.split(",")
    if len(pieces) < 22:
        raise Refusal(f"EPW data row {index} has {len(pieces)} columns, fewer than the required 22")
    cal = []
    for c, name in enumerate(CALENDAR):
        p = trim(pieces[c])
        v = epw_integer(p)
        if v is None:
            raise Refusal(f'EPW row {index}: calendar field "{name}" is not an integer: {p}')
        cal.append(v)
    _, month, day, hour, _ = cal
    if not 1 <= hour <= 24:
        raise Refusal(f"EPW row {index}: hour {hour} is outside the EPW range 1..24")
    if not 1 <= month <= 12 or not 1 <= day <= MONTH_DAYS[month - 1]:
        raise Refusal(f"EPW row {index}: {month}/{day} is not a calendar date")
    values = []
    for k, (_, rule, sentinel) in enumerate(FIELDS):
        v = epw_number(piece(pieces, 6 + k))
        if v is None or not math.isfinite(v):
            v = None
        elif rule == "eq" and abs(v - sentinel) <= 0.000001:
            v = None
        elif rule == "ge" and v >= sentinel:
            v = None
        values.append(v)
    return cal, values


def hour_of_year(month, day, hour, leap):
    doy = day + sum(MONTH_DAYS[:month - 1])
    if not leap and month >= 3:
        doy -= 1
    return hour + 24 * (doy - 1)


def read_options(options):
    limits = {"max_bytes": 16777216, "max_rows": 8784}
    value = json.loads(options)
    if value is None:
        return limits
    if not isinstance(value, dict):
        raise Refusal('parse option "options" is invalid: expected a JSON object or null')
    # json.loads keeps the last value of a repeated key, in its first place: as the kernel.
    for name, v in value.items():
        if name not in limits:
            raise Refusal(f'parse option "{name}" is invalid: unknown option')
        if type(v) is not int or v < 1:
            raise Refusal(f'parse option "{name}" is invalid: expected a positive integer')
        bound = 16777216 if name == "max_bytes" else 8784
        if v > bound:
            raise Refusal(f'parse option "{name}" is invalid: {v} is above the kernel bound {bound}')
        limits[name] = v
    return limits


def parse_epw(data: bytes, options="null") -> bytes:
    limits = read_options(options)
    if len(data) > limits["max_bytes"]:
        raise Refusal(f"EPW input is larger than {limits['max_bytes']} bytes")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    lines = [ln for ln in re.split("[\r\n]", text) if ln]
    location = data_periods = None
    rows = []
    for ln in lines:
        if epw_integer(trim(ln.split(",", 1)[0])) is not None:
            rows.append(ln)
        elif location is None and keyword_line(ln, "LOCATION,"):
            location = ln
        elif data_periods is None and keyword_line(ln, "DATA PERIODS,"):
            data_periods = ln
    if location is None:
        raise Refusal("EPW file has no LOCATION header line")
    lp = location.split(",")
    loc = {name: piece(lp, 1 + i) for i, name in
           enumerate(["city", "state", "country", "source", "station_id"])}
    for i, (name, low, high) in enumerate(LOCATION):
        p = piece(lp, 6 + i)
        v = epw_number(p)
        if v is None or not math.isfinite(v) or not low <= v <= high:
            raise Refusal(f'LOCATION field "{name}" is malformed or out of range: {p}')
        loc[name] = v
    periods = rate = None
    if data_periods is not None:
        dp = data_periods.split(",")
        periods = epw_integer(piece(dp, 1))
        rate = epw_integer(piece(dp, 2))
    if not rows:
        raise Refusal("EPW file has no data rows")
    if len(rows) > limits["max_rows"]:
        raise Refusal(f"EPW file has more than {limits['max_rows']} data rows")
    parsed = [parse_row(r, i) for i, r in enumerate(rows)]
    if rate is not None and rate != 1:
        raise Refusal(f"sub-hourly EPW data is not supported: DATA PERIODS declares {rate} "
                      "records per hour")
    for k in range(1, len(parsed)):
        if parsed[k][0][1:4] == parsed[k - 1][0][1:4]:
            raise Refusal(f"sub-hourly EPW data is not supported: row {k} repeats the hour of "
                          f"row {k - 1}")
    n = len(parsed)
    leap = any(c[1] == 2 and c[2] == 29 for c, _ in parsed)
    year_hours = 8784 if leap else 8760
    hours = [hour_of_year(c[1], c[2], c[3], leap) for c, _ in parsed]
    contiguous = all(b == a + 1 or (a == year_hours and b == 1) for a, b in zip(hours, hours[1:]))
    first, last = parsed[0][0], parsed[-1][0]
    full = (contiguous and n == year_hours and first[1:4] == [1, 1, 1]
            and last[1:4] == [12, 31, 24])
    values = {name: [c[i] for c, _ in parsed] for i, name in enumerate(CALENDAR)}
    missing = {}
    for k, (name, _, _) in enumerate(FIELDS):
        values[name] = [v[k] for _, v in parsed]
        gaps = [i for i, x in enumerate(values[name]) if x is None]
        if gaps:
            missing[name] = gaps
    doc = {
        "schema": "om.weather/1", "location": loc,
        "period": {"rows": n, "records_per_hour": 1, "is_leap_year": leap,
                   "first": dict(zip(CALENDAR[:4], first[:4])),
                   "last": dict(zip(CALENDAR[:4], last[:4])),
                   "full_year": full, "contiguous_hourly": contiguous, "data_periods": periods},
        "time": {"hour_basis": "epw-hour-ending-paired-by-index", "epw_hour_range": "1-24"},
        "fields": CALENDAR + [f[0] for f in FIELDS], "values": values, "missing": missing}
    doc["identity"] = {"version": "om.weather.identity/1", "value": document_identity(doc)}
    return write(doc).encode()


def write(value, as_float=False, in_missing=False):
    """Compact JSON with the weather document's number rule: the location numbers and the entries
    of the 29 value columns as floats in the canonical layout, every other number as an integer."""
    if value is None:
        return "null"
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return float_layout(float(value), True) if as_float else str(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ",".join(write(v, as_float) for v in value) + "]"
    return "{" + ",".join(
        json.dumps(k, ensure_ascii=False) + ":"
        + write(v, k in FLOAT_MEMBERS and not in_missing, in_missing or k == "missing")
        for k, v in value.items()) + "}"


# Member names whose numbers are floats (the gap lists under "missing" share the field names
# and hold integers).
FLOAT_MEMBERS = {"latitude", "longitude", "time_zone", "elevation"} | {f[0] for f in FIELDS}


# Identities.

def number_text(x):
    """Shortest digits in plain positional notation, -0 folded, no ".0"."""
    x = float(x)
    if x == 0:
        return "0"
    _, ds, exp = Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, ds))
    point = len(digits) + exp
    if point >= len(digits):
        body = digits + "0" * (point - len(digits))
    elif point > 0:
        body = digits[:point] + "." + digits[point:]
    else:
        body = "0." + "0" * -point + digits
    return ("-" if x < 0 else "") + body


def framed(items):
    return b"".join(b"%d:" % len(i) + i for i in items)


def digest(items):
    return "sha256:" + hashlib.sha256(framed(items)).hexdigest()


def document_identity(doc):
    """The identity items of a well-formed document (no refusals: the kernel's are tested on
    their own)."""
    loc, period, values = doc["location"], doc["period"], doc["values"]
    items = [b"om.weather.identity/1"]
    items += [number_text(loc[k]).encode() for k, _, _ in LOCATION]
    items += [doc["time"]["hour_basis"].encode(), b"%d" % period["rows"],
              b"true" if period["is_leap_year"] else b"false",
              b"%d" % period["records_per_hour"]]
    for name in CALENDAR[:4]:
        items.append(name.encode())
        items += [b"%d" % v for v in values[name]]
    for name in IDENTITY_VALUES:
        items.append(name.encode())
        items += [b"null" if v is None else number_text(v).encode() for v in values[name]]
    return digest(items)


WINDOW = ["start_month", "start_day", "start_hour", "end_month", "end_day", "end_hour"]


def run_identity(inputs):
    items = [b"om.weather.run-identity/1", number_text(inputs["latitude"]).encode(),
             number_text(inputs["longitude"]).encode()]
    items += [b"%d" % inputs["window"][k] for k in WINDOW]
    columns = inputs["columns"]
    items.append(b"%d" % len(columns))
    for name in sorted(columns, key=lambda s: s.encode()):
        items += [name.encode(), b"%d" % len(columns[name])]
        items += [number_text(v).encode() for v in columns[name]]
    return digest(items)
