"""The schedule hash and its companions. Expected digests are computed here with hashlib over the
configuration framing, from canonical texts written out by hand."""

import hashlib
import struct

import pytest

import ombrival_core as om

SURFACE_MODELS = ["sky-view-factors", "direct-sun-hours", "daylight-availability", "solar-radiation"]
THERMAL_MODELS = ["thermal-comfort-index", "thermal-comfort-statistics"]
ALL_MODELS = SURFACE_MODELS + THERMAL_MODELS + [
    "daylight-factor", "energy-balance", "wind-speed", "pedestrian-wind-comfort"]


def config_digest(text):
    data = text.encode()
    return hashlib.sha256(b"om-geo/config/v1" + struct.pack("<Q", len(data)) + data).hexdigest()


# ---- energy_balance_year ----

@pytest.mark.parametrize("year, now_year, rows, expected", [
    (None, 2024, 8760, 2023),
    (None, 2024, 8784, 2024),
    (None, 2100, 8760, 2100),
    (None, 2000, 8760, 1999),
    (None, 2023, 8760, 2023),
    (None, 2024, 0, 2024),
    (2030, 2024, 8760, 2030),
    (-5, 2024, 8760, -5),
    (None, -4, 8760, -5),
    # The year before the smallest 32-bit leap year is still a number, not a wrapped one.
    (None, -2**31, 8760, -2**31 - 1),
    (None, 2**31 - 1, 2**64 - 1, 2**31 - 1),
])
def test_energy_balance_year(year, now_year, rows, expected):
    assert om.energy_balance_year(year, now_year, rows) == expected


def test_energy_balance_year_arguments():
    with pytest.raises(OverflowError):
        om.energy_balance_year(2**31, 2024, 8760)
    with pytest.raises(OverflowError):
        om.energy_balance_year(None, 2024, -1)
    with pytest.raises(TypeError):
        om.energy_balance_year("2024", 2024, 8760)
    with pytest.raises(TypeError):
        om.energy_balance_year(None, None, 8760)
    assert om.energy_balance_year(year=None, now_year=2024, rows=8760) == 2023


# ---- resolve_terrain_alignment and terrain_handle_hash_applies ----

@pytest.mark.parametrize("model", ALL_MODELS + ["", "nope", "Sky-View-Factors"])
def test_resolve_terrain_alignment(model):
    has_field = model in SURFACE_MODELS + THERMAL_MODELS
    assert om.resolve_terrain_alignment(model, False, True, True) == ("as-is" if has_field else None)
    for flags in [(True, True, True), (False, False, True), (False, True, False), (False, False, False)]:
        assert om.resolve_terrain_alignment(model, *flags) is None


@pytest.mark.parametrize("model", ALL_MODELS + ["", "nope", "Energy-Balance"])
def test_terrain_handle_hash_applies(model):
    expected = model in ALL_MODELS and model not in ("energy-balance", "daylight-factor")
    assert om.terrain_handle_hash_applies(model) is expected


def test_companion_argument_types():
    with pytest.raises(TypeError):
        om.resolve_terrain_alignment("sky-view-factors", 0, True, True)
    with pytest.raises(TypeError):
        om.terrain_handle_hash_applies(b"solar-radiation")
