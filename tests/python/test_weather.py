"""Weather documents: EPW text into the weather document, its identity and the run identity,
against the plain-Python reader of weather_reference.py and hashlib."""

import glob
import json
import os

import pytest
from hypothesis import given, settings, strategies as st

import ombrival_core as om
import weather_reference as ref
from real_data import data_path, read_data

EPW_FILES = sorted(glob.glob(data_path("epw", "*.epw")))
assert len(EPW_FILES) == 3, EPW_FILES

LOCATION = "LOCATION,Town,ST,CTR,SRC,123456,52.5,13.4,1.0,34.0"
DATA_PERIODS = "DATA PERIODS,1,1,Data,Sunday, 1/ 1,12/31"


def row(month=1, day=1, hour=1, year=2001, minute=0, values=None, pieces=35):
    vals = values if values is not None else [str(10 + k) for k in range(29)]
    cells = [str(year), str(month), str(day), str(hour), str(minute), "?9?9?9"] + list(vals)
    return ",".join(cells[:pieces])


def hours(n, start=(1, 1, 1)):
    """n consecutive hourly rows from (month, day, hour) in a year without 29 February."""
    days = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    m, d, h = start
    out = []
    for _ in range(n):
        out.append(row(m, d, h))
        h += 1
        if h > 24:
            h, d = 1, d + 1
            if d > days[m - 1]:
                d, m = 1, m % 12 + 1
    return out


def epw(rows, header=(LOCATION, DATA_PERIODS), end="\n"):
    return end.join(list(header) + list(rows)) + end


def parse(text, options="null"):
    return json.loads(om.weather_parse_epw(text, options))


def refused(text, options="null"):
    with pytest.raises(ValueError) as e:
        om.weather_parse_epw(text, options)
    return str(e.value)


# The real files and the reader of the rules.

@pytest.mark.parametrize("path", EPW_FILES, ids=os.path.basename)
def test_real_files_match_the_reader_byte_for_byte(path):
    data = read_data("epw", os.path.basename(path))
    ours = om.weather_parse_epw(data, "null")
    assert ours == ref.parse_epw(data)
    assert om.weather_parse_epw(data.decode("utf-8"), "{}") == ours
    doc = json.loads(ours)
    assert om.weather_identity(ours) == doc["identity"]["value"]
    assert doc["period"]["records_per_hour"] == 1


def test_real_file_facts():
    by_name = {os.path.basename(p): json.loads(om.weather_parse_epw(read_data("epw", os.path.basename(p)), "null"))
               for p in EPW_FILES}
    leap = by_name["leapday-test.epw"]
    assert leap["period"]["rows"] == 8784 and leap["period"]["is_leap_year"]
    assert leap["period"]["full_year"] and leap["period"]["contiguous_hourly"]
    assert len(leap["missing"]) == 15
    assert all(v == list(range(8784)) for v in leap["missing"].values())
    clon = by_name["AUS_QLD_Cloncurry.AP.943350_TMYx.epw"]
    assert clon["location"]["time_zone"] == 10.0 and clon["location"]["latitude"] == -20.6664
    assert list(clon["missing"]) == ["zenithLuminance"] and len(clon["missing"]["zenithLuminance"]) == 4
    mcg = by_name["USA_NJ_McGuire.AFB.724096_TMY3.epw"]
    assert {k: len(v) for k, v in mcg["missing"].items()} == {
        "zenithLuminance": 710, "liquidPrecipitationDepth": 7437,
        "liquidPrecipitationQuantity": 7661}
    assert mcg["period"]["full_year"] and not mcg["period"]["is_leap_year"]


def test_document_layout():
    doc = parse(epw(hours(2)))
    assert list(doc) == ["schema", "location", "period", "time", "fields", "values", "missing",
                         "identity"]
    assert list(doc["location"]) == ["city", "state", "country", "source", "station_id",
                                     "latitude", "longitude", "time_zone", "elevation"]
    assert list(doc["period"]) == ["rows", "records_per_hour", "is_leap_year", "first", "last",
                                   "full_year", "contiguous_hourly", "data_periods"]
    assert doc["fields"] == ref.CALENDAR + [f[0] for f in ref.FIELDS] == list(doc["values"])
    assert doc["period"]["first"] == {"year": 2001, "month": 1, "day": 1, "hour": 1}
    assert doc["period"]["last"] == {"year": 2001, "month": 1, "day": 1, "hour": 2}
    assert doc["time"] == {"hour_basis": "epw-hour-ending-paired-by-index", "epw_hour_range": "1-24"}
    assert doc["missing"] == {} and doc["period"]["data_periods"] == 1
    raw = om.weather_parse_epw(epw(hours(2)), "null")
    assert b'"latitude":52.5,' in raw and b'"time_zone":1.0,' in raw and b" " not in raw


# Options, in member order.

@pytest.mark.parametrize("options, message", [
    ('{"rows": 5}', 'parse option "rows" is invalid: unknown option'),
    ('{"max_rows": 0}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": 24.0}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": 1e2}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": -0}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": -3}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": "5"}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": null}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"max_rows": 8785}', 'parse option "max_rows" is invalid: 8785 is above the kernel bound 8784'),
    ('{"max_bytes": 16777217}',
     'parse option "max_bytes" is invalid: 16777217 is above the kernel bound 16777216'),
    ('{"max_rows": 123456789012345678901234}',
     'parse option "max_rows" is invalid: 123456789012345678901234 is above the kernel bound 8784'),
    ('{"max_rows": 0, "rows": 1}', 'parse option "max_rows" is invalid: expected a positive integer'),
    ('{"rows": 1, "max_rows": 0}', 'parse option "rows" is invalid: unknown option'),
    ('{"a\\"b": 1}', 'parse option "a"b" is invalid: unknown option'),
    ('[]', 'parse option "options" is invalid: expected a JSON object or null'),
    ('5', 'parse option "options" is invalid: expected a JSON object or null'),
    ('"x"', 'parse option "options" is invalid: expected a JSON object or null'),
])
def test_option_refusals_in_member_order(options, message):
    # Options are judged before the text, which here is no EPW file at all.
    assert refused("not an epw file", options) == message


def test_options_that_pass():
    text = epw(hours(3))
    same = om.weather_parse_epw(text, "null")
    assert om.weather_parse_epw(text, "{}") == same
    assert om.weather_parse_epw(text, b'{"max_rows": 8784, "max_bytes": 16777216}') == same
    assert refused(text, '{"max_rows": 2}') == "EPW file has more than 2 data rows"
    with pytest.raises(ValueError, match=r"line 1 column"):
        om.weather_parse_epw(text, "{")


def test_argument_types():
    for args in [(b"x".decode(), 5), (bytearray(b"x"), "null"), (memoryview(b"x"), "null")]:
        with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
            om.weather_parse_epw(*args)
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        om.weather_identity(None)
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        om.weather_run_identity(1)
    assert json.loads(om.weather_parse_epw(options_json="null", text=epw(hours(1))))["period"]["rows"] == 1


# The file refusals, in the order of the reading steps.

def test_size_limit_counts_the_byte_order_mark():
    text = ("\ufeff" + epw(hours(2))).encode()
    n = len(text)
    assert parse(text, '{"max_bytes": %d}' % n)["period"]["rows"] == 2
    assert refused(text, '{"max_bytes": %d}' % (n - 1)) == f"EPW input is larger than {n - 1} bytes"


@pytest.mark.parametrize("text, message", [
    ("", "EPW file has no LOCATION header line"),
    (epw(hours(2), header=[DATA_PERIODS]), "EPW file has no LOCATION header line"),
    (epw(hours(2), header=["LOCATION"]), "EPW file has no LOCATION header line"),
    (epw([], header=[LOCATION]), "EPW file has no data rows"),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,90.0001,0,0,0"]),
     'LOCATION field "latitude" is malformed or out of range: 90.0001'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,nan,0,0,0"]),
     'LOCATION field "latitude" is malformed or out of range: nan'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,-180.5,0,0"]),
     'LOCATION field "longitude" is malformed or out of range: -180.5'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,0"]),
     'LOCATION field "time_zone" is malformed or out of range: '),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,0,-12.5,0"]),
     'LOCATION field "time_zone" is malformed or out of range: -12.5'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,0,14.5,0"]),
     'LOCATION field "time_zone" is malformed or out of range: 14.5'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,0,0,10000"]),
     'LOCATION field "elevation" is malformed or out of range: 10000'),
    (epw(hours(2), header=["LOCATION,a,b,c,d,e,0,0,0, 1e999 "]),
     'LOCATION field "elevation" is malformed or out of range: 1e999'),
    (epw(hours(2), header=[LOCATION, "DATA PERIODS,1,4,Data"]),
     "sub-hourly EPW data is not supported: DATA PERIODS declares 4 records per hour"),
    (epw(hours(2), header=[LOCATION, "DATA PERIODS,1,-2,Data"]),
     "sub-hourly EPW data is not supported: DATA PERIODS declares -2 records per hour"),
    (epw([row(1, 1, 1, 2001), row(1, 1, 1, 2002)]),
     "sub-hourly EPW data is not supported: row 1 repeats the hour of row 0"),
    (epw([row(pieces=21)]), "EPW data row 0 has 21 columns, fewer than the required 22"),
    (epw(hours(3) + [row(month="7.0")]),
     'EPW row 3: calendar field "month" is not an integer: 7.0'),
    (epw([row(minute="")]), 'EPW row 0: calendar field "minute" is not an integer: '),
    (epw([row(hour=0)]), "EPW row 0: hour 0 is outside the EPW range 1..24"),
    (epw([row(hour=25)]), "EPW row 0: hour 25 is outside the EPW range 1..24"),
    (epw(hours(5) + [row(2, 30)]), "EPW row 5: 2/30 is not a calendar date"),
    (epw([row(13, 1)]), "EPW row 0: 13/1 is not a calendar date"),
    (epw([row(1, 0)]), "EPW row 0: 1/0 is not a calendar date"),
])
def test_file_refusals(text, message):
    assert refused(text) == message
    with pytest.raises(ref.Refusal) as e:
        ref.parse_epw(text.encode())
    assert str(e.value) == message


def test_refusal_order():
    # More rows than the limit is refused before the malformed first row is read.
    text = epw([row(hour=99)] + hours(24)[1:] + [row(2, 1)])
    assert refused(text, '{"max_rows": 24}') == "EPW file has more than 24 data rows"
    assert refused(text).startswith("EPW row 0: hour 99")
    # A row refusal comes before a declared sub-hourly rate, which comes before repeats.
    assert refused(epw([row(hour=0)], header=[LOCATION, "DATA PERIODS,1,4"])).startswith("EPW row 0")
    assert refused(epw([row(), row()], header=[LOCATION, "DATA PERIODS,1,4"])).endswith(
        "declares 4 records per hour")
    # A bad LOCATION comes before the missing rows.
    assert refused(epw([], header=["LOCATION,a,b,c,d,e,x"])).startswith('LOCATION field "latitude"')


@pytest.mark.parametrize("tz", ["-12", "13", "14", "+13.75", "12"])
def test_time_zones_east_of_twelve_read(tz):
    header = f"LOCATION,Nuku'alofa,,TON,src,9999,-21.13,-175.2,{tz},2"
    assert parse(epw(hours(2), header=[header]))["location"]["time_zone"] == float(tz)


# The number grammar of value pieces: gaps, never refusals.

@pytest.mark.parametrize("piece, value", [
    ("+5", 5.0), ("5.", 5.0), (".5", 0.5), ("-0", -0.0), ("1e-999", 0.0), (" 7 ", 7.0),
    ("99.8", 99.8), ("007", 7.0), ("1E2", 100.0),
    ("99.9", None), ("99.9000005", None), ("0x10", None), ("1_0", None), ("12 5", None),
    ("nan", None), ("-INF", None), ("Infinity", None), ("1e999", None), ("abc", None), ("", None),
    ("--1", None), ("\u0661\u0662", None), ("\xa05\xa0", 5.0),
])
def test_value_grammar(piece, value):
    vals = [piece] + ["1"] * 28
    doc = parse(epw([row(values=vals)]))
    got = doc["values"]["dryBulbTemperature"][0]
    assert got == value and (value is None or str(got) == str(value))
    assert (doc["missing"] == {"dryBulbTemperature": [0]}) == (value is None)


def test_sentinel_rules():
    vals = ["1"] * 29
    vals[10], vals[11] = "999900", "999899"   # illuminances: at or above
    vals[13] = "9998.9"                       # zenith luminance below its sentinel
    vals[21] = "999999999"                    # present weather codes never missing
    vals[23] = "0.999"                        # aerosol optical depth
    doc = parse(epw([row(values=vals)]))
    v = doc["values"]
    assert v["globalHorizontalIlluminance"] == [None] and v["directNormalIlluminance"] == [999899.0]
    assert v["zenithLuminance"] == [9998.9] and v["presentWeatherCodes"] == [999999999.0]
    assert v["aerosolOpticalDepth"] == [None]
    assert doc["missing"] == {"globalHorizontalIlluminance": [0], "aerosolOpticalDepth": [0]}


def test_twenty_two_pieces_and_long_rows():
    doc = parse(epw([row(pieces=22)]))
    names = [f[0] for f in ref.FIELDS]
    assert doc["values"]["windSpeed"] == [25.0]
    assert all(doc["values"][n] == [None] for n in names[16:])
    assert list(doc["missing"]) == names[16:]
    # Pieces past 34 are never read, however many commas follow.
    doc = parse(epw([row() + "," * 100000 + "junk"]))
    assert doc["values"]["liquidPrecipitationQuantity"] == [38.0]


def test_calendar_flags():
    def period(rows):
        return parse(epw(rows))["period"]
    assert period([row(12, 31, 24, 1999), row(1, 1, 1, 2005)])["contiguous_hourly"]
    assert not period([row(1, 1, 1), row(1, 1, 3)])["contiguous_hourly"]
    assert period([row(2, 28, 24), row(3, 1, 1)])["contiguous_hourly"]
    p = period([row(2, 28, 24), row(3, 1, 1), row(2, 29, 5)])
    assert p["is_leap_year"] and not p["contiguous_hourly"]
    assert period([row(2, 28, 24), row(2, 29, 1)])["contiguous_hourly"]
    one = period([row(6, 1, 1)])
    assert one["contiguous_hourly"] and not one["full_year"]
    assert period(hours(8760))["full_year"]
    assert not period(hours(8760, start=(1, 2, 1)))["full_year"]


def test_line_ends_bom_blank_lines_and_encodings():
    rows = hours(3)
    base = om.weather_parse_epw(epw(rows), "null")
    for text in [epw(rows, end="\r\n"), epw(rows, end="\r"), "\ufeff" + epw(rows),
                 "\n\n" + epw(rows).replace("\n", "\n\r\n  \n") + "\n\n"]:
        assert om.weather_parse_epw(text, "null") == base
        assert om.weather_parse_epw(text.encode(), "null") == base
    # A data row before LOCATION is data row 0; keywords in any case, with spaces around.
    moved = "\n".join([rows[0], " \t lOcAtIoN, Town , ST,CTR,SRC,123456, 52.5,13.4,1,34 ",
                       "data periods,1,1"] + rows[1:])
    assert om.weather_parse_epw(moved, "null") == base
    # One byte that is not UTF-8 reads the whole file as ISO-8859-1; NBSP and NEL trim.
    latin = epw(rows, header=["LOCATION,Z\xfcrich\xa0,\x85ZH,CHE,src,066600,47.38,8.57,1,556"])
    doc = parse(latin.encode("latin-1"))
    assert doc["location"]["city"] == "Z\u00fcrich" and doc["location"]["state"] == "ZH"
    assert om.weather_parse_epw(latin.encode("latin-1"), "null") == ref.parse_epw(latin.encode("latin-1"))
    # The information separators are no white space.
    doc = parse(epw(rows, header=["LOCATION,\x1fTown,ST,CTR,SRC,1,0,0,0,0"]))
    assert doc["location"]["city"] == "\x1fTown"


def test_location_texts_stand_as_written():
    header = 'LOCATION,"Nowhere ""Town""",,,src,"0042",1,2,3,4'
    doc = parse(epw(hours(1), header=[header]))
    assert doc["location"]["city"] == '"Nowhere ""Town"""'
    assert doc["location"]["station_id"] == '"0042"' and doc["location"]["state"] == ""


def test_parse_is_deterministic():
    text = epw(hours(50))
    assert om.weather_parse_epw(text, "null") == om.weather_parse_epw(text, "null")


# Synthetic years against the reader.

ODD_PIECES = st.sampled_from(["", " ", "nan", "1e999", "-0", ".5", "5.", "99.9", "999900", "x",
                              "0.999", "+3", "1e-7", "123456789012", "9999", "\xa01\xa0"])


@st.composite
def epw_texts(draw):
    n = draw(st.integers(1, 40))
    start = (draw(st.integers(1, 12)), draw(st.integers(1, 28)), draw(st.integers(1, 24)))
    rows = []
    for r in hours(n, start=start):
        cells = r.split(",")
        for _ in range(draw(st.integers(0, 3))):
            k = draw(st.integers(6, 34))
            cells[k] = draw(ODD_PIECES | st.floats(allow_nan=False, width=64).map(repr))
        rows.append(",".join(cells[:draw(st.sampled_from([22, 30, 35, 36]))]))
    if draw(st.booleans()):
        i = draw(st.integers(0, n - 1))
        rows[i] = row(2, 29, draw(st.integers(1, 24)))
    end = draw(st.sampled_from(["\n", "\r\n", "\r"]))
    return epw(rows, end=end)


@settings(max_examples=150, deadline=None)
@given(epw_texts())
def test_differential_against_the_reader(text):
    data = text.encode()
    try:
        want = ref.parse_epw(data)
    except ref.Refusal as e:
        with pytest.raises(ValueError) as got:
            om.weather_parse_epw(data, "null")
        assert str(got.value) == str(e)
        return
    ours = om.weather_parse_epw(data, "null")
    assert ours == want
    assert om.weather_identity(ours) == json.loads(ours)["identity"]["value"]


# The document identity.

BASE = json.loads(om.weather_parse_epw(epw(hours(3)), "null"))


def identity(doc):
    return om.weather_identity(json.dumps(doc))


def edited(path, value, doc=None):
    d = json.loads(json.dumps(doc or BASE))
    *parents, last = path.split(".")
    target = d
    for p in parents:
        target = target[p]
    if value is KeyError:
        del target[last]
    else:
        target[last] = value
    return d


def test_identity_is_hashlib_over_framed_items():
    assert BASE["identity"]["value"] == ref.document_identity(BASE) == identity(BASE)
    assert ref.framed([b"om.weather.identity/1", b"true", b""]) == b"21:om.weather.identity/14:true0:"


@pytest.mark.parametrize("path, value", [
    ("location.city", "Elsewhere"), ("location.station_id", "000000"), ("schema", "x"),
    ("fields", []), ("missing", {"a": 1}), ("period.first", None), ("period.full_year", True),
    ("values.minute", [9, 9, 9]), ("values.dewPointTemperature", [None]), ("identity", "x"),
    ("time.epw_hour_range", 5), ("extra", [1]),
])
def test_members_that_do_not_count(path, value):
    assert identity(edited(path, value)) == BASE["identity"]["value"]


@pytest.mark.parametrize("path, value", [
    ("location.latitude", 52.6), ("time.hour_basis", "other"), ("period.rows", 4),
    ("period.is_leap_year", True), ("period.records_per_hour", -1),
    ("values.dryBulbTemperature", [16.5, 16.0, 16.0]), ("values.windSpeed", [None, 25.0, 25.0]),
])
def test_members_that_count(path, value):
    d = edited(path, value)
    assert identity(d) != BASE["identity"]["value"]
    assert identity(d) == ref.document_identity(d)


def test_number_notation_does_not_count():
    text = om.weather_parse_epw(epw(hours(3)), "null").decode()
    for a, b in [('"latitude":52.5', '"latitude":52.50'), ('"elevation":34.0', '"elevation":34'),
                 ('"time_zone":1.0', '"time_zone":1.0e0'), ('"relativeHumidity":[12.0', '"relativeHumidity":[12'),
                 ('"dryBulbTemperature":[10.0', '"dryBulbTemperature":[1e1')]:
        assert a in text
        assert om.weather_identity(text.replace(a, b)) == BASE["identity"]["value"]
    zero = json.dumps(edited("location.time_zone", 0))
    assert om.weather_identity(zero) == om.weather_identity(zero.replace('"time_zone": 0', '"time_zone": -0.0'))
    assert om.weather_identity(zero) == om.weather_identity(zero.replace('"time_zone": 0', '"time_zone": -0'))
    empty = edited("time.hour_basis", "")
    assert identity(empty) == ref.document_identity(empty)


W = "this document has no provable weather identity: "


@pytest.mark.parametrize("doc, message", [
    ([], W + 'no "location"'),
    ({"period": {}, "time": {}, "values": {}}, W + 'no "location"'),
    (edited("time", KeyError, edited("values", KeyError)), W + 'no "time"'),
    (edited("location", 5), W + 'no "latitude"'),
    (edited("location.latitude", KeyError), W + 'no "latitude"'),
    (edited("location.elevation", "34"), W + '"elevation" is not a finite number'),
    (edited("time.hour_basis", None), W + "time.hour_basis is not a string"),
    (edited("time.hour_basis", KeyError), W + 'no "time.hour_basis"'),
    (edited("period.rows", 8760.0), W + "period.rows is not an integer"),
    (edited("period.rows", -1), W + "period.rows is not an integer"),
    (edited("period.is_leap_year", 0), W + "period.is_leap_year is not a boolean"),
    (edited("period.records_per_hour", 2 ** 63), W + "period.records_per_hour is not an integer"),
    (edited("values.hour", KeyError), W + 'no "values.hour"'),
    (edited("values.day", {}), W + "values.day is not an array"),
    (edited("values.hour", [1, 1.0, 2]), "weatherData.hour contains a non-integer value"),
    (edited("values.hour", ["1"]), "weatherData.hour contains a non-integer value"),
    (edited("values.windSpeed", [True]), 'field "windSpeed" holds a non-finite value at row 0'),
    (edited("values.windSpeed", [1, None, "2"]), 'field "windSpeed" holds a non-finite value at row 2'),
])
def test_identity_refusals(doc, message):
    with pytest.raises(ValueError) as e:
        identity(doc)
    assert str(e.value) == message


def test_identity_integer_rules():
    # -0 is the integer 0; rows up to 2^64 - 1; columns of different lengths pass.
    d = edited("period.rows", 2 ** 64 - 1, edited("values.year", [2001]))
    assert identity(d) == ref.document_identity(d)
    text = json.dumps(edited("values.hour", [0]))
    assert om.weather_identity(text) == om.weather_identity(text.replace('"hour": [0]', '"hour": [-0]'))
    with pytest.raises(ValueError, match="line 1 column"):
        om.weather_identity("{")
    with pytest.raises(ValueError, match="line 1 column"):
        om.weather_identity('{"location": {"latitude": 1e999}}')


# The run identity.

RUN = {"latitude": 52.52, "longitude": 13.405,
       "window": {"start_month": 1, "start_day": 1, "start_hour": 0, "end_month": 12,
                  "end_day": 31, "end_hour": 23},
       "columns": {"wind_speed": [1.5, 2.0, -0.0], "dry_bulb_temperature": [20, 21.25, 1e-7]}}


def run(inputs):
    return om.weather_run_identity(json.dumps(inputs, ensure_ascii=False))


def test_run_identity_is_hashlib_over_framed_items():
    assert run(RUN) == ref.run_identity(RUN)
    assert run(RUN).startswith("sha256:") and len(run(RUN)) == 71
    names = {"\uff5e": [1], "\U0001F600": [2], "a": [], "ab": [3.5], "b": [-2]}
    inputs = dict(RUN, columns=names)
    assert run(inputs) == ref.run_identity(inputs)
    assert sorted(names, key=lambda s: s.encode())[3:] == ["\uff5e", "\U0001F600"]
    assert run(dict(RUN, columns={})) == ref.run_identity(dict(RUN, columns={}))


def test_run_identity_what_counts():
    same = [dict(RUN, latitude=52.52, extra="file.epw"),
            dict(RUN, columns=dict(reversed(list(RUN["columns"].items())))),
            dict(RUN, columns={"wind_speed": [1.5, 2.0, 0], "dry_bulb_temperature": [20.0, 21.25, 1e-7]})]
    for inputs in same:
        assert run(inputs) == run(RUN)
    assert run(dict(RUN, latitude=52)) == run(dict(RUN, latitude=52.0))
    other = [dict(RUN, columns={"windspeed": [1.5, 2.0, -0.0], "dry_bulb_temperature": [20, 21.25, 1e-7]}),
             dict(RUN, columns={"wind_speed": [2.0, 1.5, 0], "dry_bulb_temperature": [20, 21.25, 1e-7]}),
             dict(RUN, columns={"a": [1, 2], "b": [3]}), dict(RUN, columns={"a": [1], "b": [2, 3]})]
    ids = {run(i) for i in other}
    assert len(ids) == 4 and run(RUN) not in ids


R = "this document has no provable weather identity: "


@pytest.mark.parametrize("inputs, message", [
    ({}, R + 'no "window"'),
    ([], R + 'no "window"'),
    ({"columns": {}, "latitude": 1}, R + 'no "window"'),
    ({"window": RUN["window"]}, R + 'no "columns"'),
    (dict(RUN, columns=[]), R + '"columns" is not an object'),
    ({"window": RUN["window"], "columns": {}}, R + 'no "latitude"'),
    (dict(RUN, longitude="13"), R + '"longitude" is not a finite number'),
    (dict(RUN, window=5), R + 'no "window.start_month"'),
    (dict(RUN, window={k: v for k, v in RUN["window"].items() if k != "end_hour"}),
     R + 'no "window.end_hour"'),
    (dict(RUN, window=dict(RUN["window"], start_hour=5.0)), R + "window.start_hour is not an integer"),
    (dict(RUN, window=dict(RUN["window"], end_day=2 ** 63)), R + "window.end_day is not an integer"),
    (dict(RUN, columns={"b": 5, "a": [None]}), 'field "a" holds a non-finite value at row 0'),
    (dict(RUN, columns={"wind_speed": [1, 2, 3, None]}), 'field "wind_speed" holds a non-finite value at row 3'),
    (dict(RUN, columns={"z": [1], "x\"y": {}}), R + 'columns.x"y is not an array'),
])
def test_run_identity_refusals(inputs, message):
    with pytest.raises(ValueError) as e:
        run(inputs)
    assert str(e.value) == message


def test_run_identity_negative_window_values():
    inputs = dict(RUN, window=dict(RUN["window"], start_hour=-1))
    assert run(inputs) == ref.run_identity(inputs)
