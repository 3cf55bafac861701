"""The sun-context preflight against a transcription of its formulas (same libm through math),
and the contract's cases: severities, messages, check order, the derived offset."""

import json
import math

import pytest

import ombrival_core as oc

K = 0.017453292519943295
D = 57.29577951308232
DIM = [0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
FIRST = [0, 1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335]


def lowest_useful(lat, lon, months, first_day, last_day, hours, offset=None):
    x = lon / 15
    if offset is None:
        f = math.floor(x)
        offset = (f if f % 2 == 0 else f + 1) if abs(x - f - 0.5) < 1e-9 else round(x)
    c = x - offset
    best = None
    for k, m in enumerate(months):
        first = max(1, min(first_day, DIM[m])) if k == 0 else 1
        last = min(last_day, DIM[m]) if k == len(months) - 1 else DIM[m]
        for d in range(first, last + 1):
            n = FIRST[m] + d - 1
            delta = 23.45 * math.sin((360.0 / 365.0) * (n - 81) * K) * K
            for h in hours:
                s = math.sin(lat * K) * math.sin(delta) + math.cos(lat * K) * math.cos(delta) * math.cos(
                    15.0 * (h + c - 12.0) * K)
                e = math.asin(max(-1.0, min(1.0, s))) * D
                if e >= 1.0 and (best is None or e < best[0]):
                    best = (e, m, d, h)
    return best


def call(**kw):
    args = dict(lat=52.5, lon=13.4, start_month=12, start_day=21, start_hour=8, end_month=12,
                end_day=21, end_hour=16)
    args.update(kw)
    return json.loads(oc.estimate_sun_context_loss(**args))


def test_winter_morning_warning():
    r = call()
    e, m, d, h = lowest_useful(52.5, 13.4, [12], 21, 21, range(8, 17))
    assert list(r) == ["severity", "message", "min_sun_elevation_deg", "min_sun_elevation_month",
                       "min_sun_elevation_day", "min_sun_elevation_hour", "pattern",
                       "buffer_breakeven_height_m", "shadow_at_typical_building_m",
                       "shadow_at_max_building_m"]
    assert (r["min_sun_elevation_deg"], r["min_sun_elevation_month"], r["min_sun_elevation_day"],
            r["min_sun_elevation_hour"]) == (e, m, d, h)
    assert e == pytest.approx(3.90, abs=0.01) and h == 9
    t = math.tan(e * K)
    assert r["buffer_breakeven_height_m"] == 128.0 * t
    assert r["shadow_at_typical_building_m"] == 25.0 / t
    assert r["shadow_at_max_building_m"] is None
    assert r["severity"] == "warning"
    assert r["pattern"] == "Northern hemisphere, winter, late morning"
    assert r["message"] == (
        "Context buffer is too small for the chosen sun angle. At 4\u00b0 on 12-21 09:00 "
        "(Northern hemisphere, winter, late morning), 25 m typical buildings cast approximately "
        "367 m shadows but the buffer is only 128 m. Shadows from buildings up to 239 m beyond "
        "each tile edge are not modelled. Consider using a 50 % tile overlap or restricting the "
        "time window to higher-sun hours.")


def test_critical_with_a_maximum_height():
    r = call(max_building_height_m=60)
    assert r["severity"] == "critical"
    assert "covers only buildings up to 8.7 m, well below the configured 25 m typical / 60 m max" in r["message"]
    assert r["shadow_at_max_building_m"] == 60 / math.tan(r["min_sun_elevation_deg"] * K)
    assert call(max_building_height_m=0) == call()


def test_june_is_ok_at_ten():
    r = call(start_month=6, end_month=6, start_hour=10, end_hour=14)
    assert r["severity"] == "ok" and r["min_sun_elevation_hour"] == 10
    assert r["message"].startswith("Context buffer is sufficient. The lowest sun elevation")


def test_no_useful_sun():
    r = call(lat=60, start_hour=0, end_hour=4)
    assert r["severity"] == "info" and r["pattern"] is None
    assert r["message"] == (
        "No useful direct sun in the window at lat 60.00\u00b0: every sampled hour is below the "
        "horizon. The context-buffer warning does not apply because direct sun hours will be "
        "approximately zero everywhere.")
    assert r["min_sun_elevation_hour"] == 0 and r["min_sun_elevation_deg"] < 0
    assert r["buffer_breakeven_height_m"] == 0.0


@pytest.mark.parametrize("kw,text", [
    (dict(end_hour=24), "Cannot evaluate: end_hour=24 out of range [0, 23]."),
    (dict(start_month=0, start_day=40, lat=95), "Cannot evaluate: start_month=0 out of range [1, 12]."),
    (dict(start_day=40, end_hour=-1), "Cannot evaluate: start_day=40 out of range [1, 31]."),
    (dict(lat=95), "Cannot evaluate: lat=95.0 out of range [-90, 90]."),
    (dict(lat=float("nan")), "Cannot evaluate: lat=nan out of range [-90, 90]."),
    (dict(lon=-200), "Cannot evaluate: lon=-200.0 out of range [-180, 180]."),
    (dict(typical_building_height_m=0, start_month=0, lat=95),
     "Cannot evaluate: typical_building_height_m must be positive."),
    (dict(start_hour=10, end_hour=9),
     "Cannot evaluate: the supplied date range produced zero samples (start_day exceeds the "
     "maximum day for the only month sampled)."),
    (dict(start_day=20, end_day=10),
     "Cannot evaluate: the supplied date range produced zero samples (start_day exceeds the "
     "maximum day for the only month sampled)."),
], ids=["hour", "month_first", "day_before_hour", "lat", "lat_nan", "lon", "height_first",
        "hours", "days"])
def test_cannot_evaluate(kw, text):
    r = call(**kw)
    assert r["severity"] == "info" and r["message"] == text
    assert r["min_sun_elevation_deg"] is None and r["buffer_breakeven_height_m"] == 0.0


def test_month_lists_and_clamped_days():
    # November to February, in that order; February 31 is read as February 28.
    r = call(start_month=11, end_month=2, start_day=31, end_day=31, start_hour=9, end_hour=15)
    e, m, d, h = lowest_useful(52.5, 13.4, [11, 12, 1, 2], 31, 31, range(9, 16))
    assert (r["min_sun_elevation_deg"], r["min_sun_elevation_month"], r["min_sun_elevation_day"],
            r["min_sun_elevation_hour"]) == (e, m, d, h)
    r = call(start_month=2, end_month=4, start_day=31, end_day=31, start_hour=6, end_hour=18, lat=-33)
    assert r["min_sun_elevation_deg"] == lowest_useful(-33, 13.4, [2, 3, 4], 31, 31, range(6, 19))[0]


@pytest.mark.parametrize("lon,offset", [(7.5, 0), (22.5, 2), (-7.5, 0)])
def test_derived_offsets(lon, offset):
    assert call(lon=lon) == call(lon=lon, timezone_offset_h=offset)


def test_ties_take_the_higher_severity():
    b = call()["buffer_breakeven_height_m"]
    assert call(typical_building_height_m=b)["severity"] == "ok"
    assert call(typical_building_height_m=2 * b)["severity"] == "marginal"


def test_argument_types():
    with pytest.raises(TypeError):
        oc.estimate_sun_context_loss(52.5, 12.0, 21, 8, 12, 21, 16)
    with pytest.raises(OverflowError):
        oc.estimate_sun_context_loss(52.5, 2**63, 21, 8, 12, 21, 16)
    r = json.loads(oc.estimate_sun_context_loss(52.5, -2**63, 21, 8, 12, 21, 16))
    assert r["message"] == f"Cannot evaluate: start_month={-2**63} out of range [1, 12]."


def test_random_windows_match_the_transcription():
    import random
    rng = random.Random(21)
    for _ in range(40):
        lat, lon = rng.uniform(-89, 89), rng.uniform(-179, 179)
        sm, em = rng.randrange(1, 13), rng.randrange(1, 13)
        sd, ed = rng.randrange(1, 32), rng.randrange(1, 32)
        sh, eh = sorted((rng.randrange(0, 24), rng.randrange(0, 24)))
        months = list(range(sm, em + 1)) if em >= sm else list(range(sm, 13)) + list(range(1, em + 1))
        r = call(lat=lat, lon=lon, start_month=sm, end_month=em, start_day=sd, end_day=ed,
                 start_hour=sh, end_hour=eh)
        best = lowest_useful(lat, lon, months, sd, ed, range(sh, eh + 1))
        if r["severity"] == "info":
            assert best is None
        else:
            assert (r["min_sun_elevation_deg"], r["min_sun_elevation_month"],
                    r["min_sun_elevation_day"], r["min_sun_elevation_hour"]) == best
