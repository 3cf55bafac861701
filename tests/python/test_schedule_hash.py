"""The schedule hash and its companions. Expected digests are computed here with hashlib over the
configuration framing, from canonical texts written out by hand."""

import hashlib
import re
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


# ---- config_hash_v2 ----

def test_worked_example_wind_speed():
    control = '{"analysis-type": "wind-speed", "wind-speed": 5, "wind-direction": 270.4, "latitude": 52.1, "ground-materials": {}}'
    text = ('{"fields":{"analysis-type":"wind-speed","wind-direction":270.4,"wind-speed":5},'
            '"groups":{},"model":"wind-speed","version":"config-hash-v2"}')
    assert len(text) == 139
    assert om.config_hash_v2("wind-speed", control, '{"geometries": "x"}') == config_digest(text)


SVF_DEFAULTS_TEXT = ('{"fields":{"analysis-type":"sky-view-factors","emit-cell-tris":false,'
                     '"mesh-cleaning":"auto","min-coverage":0.05,"partial-cells":false,'
                     '"surface-grid-size":2,"surface-offset":0.1,"surfgrid-version":5,'
                     '"terrain-alignment":"auto-align"},"groups":{"ground-geometry":"h1"},'
                     '"model":"sky-view-factors","version":"config-hash-v2"}')


def test_worked_example_sky_view_factors():
    control = '{"analysis-type": "sky-view-factors", "partial-cells": false, "emit-cell-tris": true}'
    assert len(SVF_DEFAULTS_TEXT) == 320
    got = om.config_hash_v2("sky-view-factors", control, '{"ground-geometry": "h1", "vegetation": ""}')
    assert got == config_digest(SVF_DEFAULTS_TEXT)


def svf(control, groups="{}"):
    return om.config_hash_v2("sky-view-factors", control, groups)


def test_every_model_hashes_its_server_defaults():
    # With an empty control the fields are exactly the model's value fields with a default.
    expected = {
        "sky-view-factors": '"mesh-cleaning":"auto","min-coverage":0.05,"partial-cells":true,'
                            '"surface-grid-size":2,"surface-offset":0.1,"surfgrid-version":5,'
                            '"terrain-alignment":"auto-align"',
        "direct-sun-hours": '"accuracy":"standard","mesh-cleaning":"auto","min-coverage":0.05,'
                            '"partial-cells":true,"representative-days":7,"surface-grid-size":2,'
                            '"surface-offset":0.1,"surfgrid-version":5,"terrain-alignment":"auto-align"',
        "thermal-comfort-statistics": '"annual-clusters":1000,"annual-mode":"exact","fast":true,'
                                      '"moisture-dta-max":4,"moisture-k-wet":0.6,"physics":"advanced-moist",'
                                      '"terrain-alignment":"auto-align","wall-absorptivity":0.75,'
                                      '"wall-emissivity":0.9,"wall-lcool-scale":0.6',
        "daylight-factor": '"analysis-height":0.8,"glazing-transmittance":0.63,"grid-size":0.5,'
                           '"room_reflectances":{"ceiling":0.7,"floor":0.2,"walls":0.5},'
                           '"use_obb":true,"window_area":2',
        "energy-balance": '"solar-model":"legacy-flat"',
        "wind-speed": '',
    }
    for model, fields in expected.items():
        text = f'{{"fields":{{{fields}}},"groups":{{}},"model":"{model}","version":"config-hash-v2"}}'
        assert om.config_hash_v2(model, "{}", "{}") == config_digest(text), model


def test_null_and_absent_and_default_hash_alike():
    base = svf("{}")
    assert svf('{"surface-grid-size": null}') == base
    assert svf('{"surface-grid-size": 2}') == base
    assert svf('{"surface-grid-size": 2.0000001}') == base
    assert svf('{"surface-grid-size": 2.5}') != base
    # A value field without a default: null and absent both leave it out.
    assert svf('{"analysis-type": null}') == base
    assert svf('{"emit-cell-tris": null}') == base != svf('{"emit-cell-tris": true}')


def test_member_order_and_whitespace_do_not_matter():
    a = svf('{"analysis-type":"sky-view-factors","min-coverage":0.1}', '{"vegetation":"v","context-geometry":"c"}')
    b = svf('{ "min-coverage" : 0.1 ,\n "analysis-type" : "sky-view-factors" }', '{"context-geometry":"c","vegetation":"v"}')
    assert a == b


def test_partial_cells_false_forces_emit_cell_tris_off():
    assert svf('{"partial-cells": false, "emit-cell-tris": true}') == svf('{"partial-cells": false, "emit-cell-tris": false}')
    assert svf('{"partial-cells": false}') == svf('{"partial-cells": false, "emit-cell-tris": false}')
    assert svf('{"partial-cells": true, "emit-cell-tris": true}') != svf('{"partial-cells": true, "emit-cell-tris": false}')
    assert svf('{"emit-cell-tris": true}') != svf("{}")
    # Only the boolean false forces it.
    assert svf('{"partial-cells": 0, "emit-cell-tris": true}') != svf('{"partial-cells": 0, "emit-cell-tris": false}')
    # daylight-factor has neither field: nothing is forced, nothing is added.
    text = ('{"fields":{"analysis-height":0.8,"glazing-transmittance":0.63,"grid-size":0.5,'
            '"room_reflectances":{"ceiling":0.7,"floor":0.2,"walls":0.5},"use_obb":true,"window_area":2},'
            '"groups":{},"model":"daylight-factor","version":"config-hash-v2"}')
    assert om.config_hash_v2("daylight-factor", "{}", "{}") == config_digest(text)


def test_excluded_and_inert_keys_are_dropped():
    base = svf("{}")
    assert svf('{"latitude": 52.1, "longitude": 4.3, "geometries": {"b": 1}, "vegetation-instances": []}') == base
    assert svf('{"ground-materials": {"x": 1}}') == base
    assert svf("{}", '{"geometries": "x", "vegetation-instances": 5, "ground-materials": 7}') == base
    dsh = lambda c: om.config_hash_v2("direct-sun-hours", c, "{}")
    assert dsh('{"latitude": 52.1}') != dsh("{}")
    assert dsh('{"fast": true}') == dsh("{}")
    tci = lambda c: om.config_hash_v2("thermal-comfort-index", c, "{}")
    assert tci('{"fast": false}') != tci("{}") == tci('{"fast": true}')
    assert tci('{"subtype": "heat-stress"}') == tci("{}")


def test_groups_enter_as_hashes():
    base = svf("{}")
    assert svf("{}", '{"ground-geometry": ""}') == base
    assert svf("{}", '{"ground-geometry": "h1"}') != base
    # The hash text is not checked, and it is hashed unchanged.
    text = SVF_DEFAULTS_TEXT.replace('"groups":{"ground-geometry":"h1"}', '"groups":{"vegetation":"Not A Hash"}')
    text = text.replace('"emit-cell-tris":false,', '')
    text = text.replace('"partial-cells":false', '"partial-cells":true')
    assert svf('{"analysis-type": "sky-view-factors"}', '{"vegetation": "Not A Hash"}') == config_digest(text)


def test_canonical_text_of_values():
    control = ('{"analysis-type": "direct-sun-hours", "time-period": {"start": "2024-06-01", "end": 0.30000000000000004, '
               '"z": [2.0, -0.0, 1e-7, 1e21, 12345678901234567890, "\\u00e9\\n\\u001f"]}, "representative-days": 3}')
    fields = ('"accuracy":"standard","analysis-type":"direct-sun-hours","mesh-cleaning":"auto","min-coverage":0.05,'
              '"partial-cells":true,"representative-days":3,"surface-grid-size":2,"surface-offset":0.1,'
              '"surfgrid-version":5,"terrain-alignment":"auto-align",'
              '"time-period":{"end":0.3,"start":"2024-06-01","z":[2,0,0,1e+21,12345678901234567890,"\u00e9\\n\\u001f"]}')
    text = f'{{"fields":{{{fields}}},"groups":{{}},"model":"direct-sun-hours","version":"config-hash-v2"}}'
    assert om.config_hash_v2("direct-sun-hours", control, "{}") == config_digest(text)


def test_result_is_lowercase_hex():
    h = svf("{}")
    assert len(h) == 64 and set(h) <= set("0123456789abcdef")


GROUP_IN_CONTROL = ("group-in-control: {key} of {model} is a geometry group: pass its hash in "
                    "group_hashes, not its content in control")


@pytest.mark.parametrize("model, control, groups, message", [
    ("wind", "not json", "{}", "unknown-model: unknown analysis model wind"),
    ("", "{}", "{}", "unknown-model: unknown analysis model "),
    ("Sky-View-Factors", "{}", "{}", "unknown-model: unknown analysis model Sky-View-Factors"),
    ("sky-view-factors", "[]", "{}", "not-an-object: control_json must be a JSON object"),
    ("sky-view-factors", "null", "not json", "not-an-object: control_json must be a JSON object"),
    ("sky-view-factors", '{"foo": 1}', "[1]", "not-an-object: group_hashes_json must be a JSON object"),
    ("sky-view-factors", '{"foo": 1}', '"s"', "not-an-object: group_hashes_json must be a JSON object"),
    ("sky-view-factors", '{"foo": 1}', "{}",
     "unknown-key: foo is not a request field of sky-view-factors in the field registry"),
    ("sky-view-factors", '{"vegetation": {}}', "{}", GROUP_IN_CONTROL.format(key="vegetation", model="sky-view-factors")),
    ("sky-view-factors", '{"vegetation": null}', "{}", GROUP_IN_CONTROL.format(key="vegetation", model="sky-view-factors")),
    ("daylight-factor", '{"sensor-surfaces": 1}', "{}", GROUP_IN_CONTROL.format(key="sensor-surfaces", model="daylight-factor")),
    # The first offending control member in document order, before any group-hash member.
    ("sky-view-factors", '{"latitude": 1, "bar": 1, "vegetation": {}}', '{"ground-geometry": 5}',
     "unknown-key: bar is not a request field of sky-view-factors in the field registry"),
    ("sky-view-factors", '{"sensor-points": [], "bar": 1}', '{"zzz": "h"}',
     GROUP_IN_CONTROL.format(key="sensor-points", model="sky-view-factors")),
    ("sky-view-factors", "{}", '{"ground-geometry": 5}', "group-hash-not-string: group hash of ground-geometry must be a string"),
    ("sky-view-factors", "{}", '{"ground-geometry": null}', "group-hash-not-string: group hash of ground-geometry must be a string"),
    ("sky-view-factors", "{}", '{"surface-offset": "x"}',
     "not-a-group: surface-offset of sky-view-factors is not a geometry group, it has no group hash"),
    ("sky-view-factors", "{}", '{"ground-geometry": "h", "nope": "h", "surface-offset": "x"}',
     "unknown-key: nope is not a request field of sky-view-factors in the field registry"),
    ("daylight-factor", "{}", '{"sensor-points": "h"}',
     "not-a-group: sensor-points of daylight-factor is not a geometry group, it has no group hash"),
    ("wind-speed", '{"time-period": {}}', "{}",
     "unknown-key: time-period is not a request field of wind-speed in the field registry"),
])
def test_refusals(model, control, groups, message):
    with pytest.raises(ValueError) as e:
        om.config_hash_v2(model, control, groups)
    assert str(e.value) == message


@pytest.mark.parametrize("control, groups, argument", [
    ("not json", "{}", "control_json"),
    ("", "{}", "control_json"),
    ('{"a":1', "{}", "control_json"),
    ("{}", "{", "group_hashes_json"),
    ("{} {}", "{}", "control_json"),
    ('{"foo": 1}', "{", "group_hashes_json"),
])
def test_invalid_json_refusals(control, groups, argument):
    with pytest.raises(ValueError) as e:
        om.config_hash_v2("sky-view-factors", control, groups)
    prefix = f"invalid-json: {argument} is not valid JSON: "
    assert str(e.value).startswith(prefix)
    assert re.search(r" at line \d+ column \d+$", str(e.value))


def test_config_hash_v2_arguments():
    with pytest.raises(TypeError):
        om.config_hash_v2("sky-view-factors", b"{}", "{}")
    with pytest.raises(TypeError):
        om.config_hash_v2(None, "{}", "{}")


# ---- config_group_hash ----

@pytest.mark.parametrize("model", ALL_MODELS)
@pytest.mark.parametrize("name, group", [
    ("geometries", "[]"), ("geometries", "{}"), ("geometries", "null"), ("building-attributes", "{}"),
    ("anything", "null"), ("anything", " [ ] "), ("vegetation", "{}"), ("ground-materials", "null"),
])
def test_empty_groups_have_no_hash(model, name, group):
    assert om.config_group_hash(model, name, group) == ""


def test_building_attributes():
    got = om.config_group_hash("thermal-comfort-index", "building-attributes",
                               '{"b7": {"height": 12.5, "coordinates": [1, 2]}, "a1": 3}')
    assert got == config_digest('{"doc":{"a1":{},"b7":{"height":12.5}}}')
    # Every key beginning with "coordinates" or "indices" is left out; the rule holds on every model.
    group = ('{"b": {"coordinates_bin": "x", "indices": [0], "indices_bin_encoding": "deflate", '
             '"coordinate": 1, "Indices": 2, "h": 2.0}}')
    for model in ALL_MODELS:
        assert om.config_group_hash(model, "building-attributes", group) == config_digest(
            '{"doc":{"b":{"Indices":2,"coordinate":1,"h":2}}}')


@pytest.mark.parametrize("group", ["[1]", '"x"', "3", "true"])
def test_building_attributes_must_be_an_object(group):
    with pytest.raises(ValueError) as e:
        om.config_group_hash("sky-view-factors", "building-attributes", group)
    assert str(e.value) == "bad-group: building-attributes: not a JSON object keyed by building id"


@pytest.mark.parametrize("model", ["daylight-factor", "energy-balance"])
def test_interior_models_hash_every_group_as_a_document(model):
    mesh_map = '{"b1": {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}}'
    doc = '{"doc":{"b1":{"coordinates":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}}}'
    for name in ["geometries", "context-geometry", "ground-geometry", "spatialVolumes"]:
        assert om.config_group_hash(model, name, mesh_map) == config_digest(doc)
    assert om.config_group_hash(model, "geometries", '{"b": 5}') == config_digest('{"doc":{"b":5}}')


def test_other_groups_hash_as_documents():
    for model in ["sky-view-factors", "thermal-comfort-index"]:
        assert om.config_group_hash(model, "sensor-normals", "[[0, 0, 1.0]]") == config_digest('{"doc":[[0,0,1]]}')
        assert om.config_group_hash(model, "whatever", '"x"') == config_digest('{"doc":"x"}')
        assert om.config_group_hash(model, "whatever", "0") == config_digest('{"doc":0}')


@pytest.mark.parametrize("model, name, group, message", [
    ("nope", "geometries", "not json", "unknown-model: unknown analysis model nope"),
])
def test_group_hash_refusals(model, name, group, message):
    with pytest.raises(ValueError) as e:
        om.config_group_hash(model, name, group)
    assert str(e.value) == message


def test_group_hash_invalid_json():
    with pytest.raises(ValueError) as e:
        om.config_group_hash("sky-view-factors", "geometries", "{")
    assert str(e.value).startswith("invalid-json: group_json is not valid JSON: ")


MESH_MAP = '{"b1": {"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 2]}, "b2": {"coordinates": [0, 0, 5, 1, 0, 5, 0, 1, 5], "indices": [0, 2, 1]}}'


@pytest.mark.parametrize("model", [m for m in ALL_MODELS if m not in ("daylight-factor", "energy-balance")])
def test_geometry_groups_follow_their_rule(model):
    for name in ["geometries", "context-geometry", "ground-geometry"]:
        assert om.config_group_hash(model, name, MESH_MAP) == om.geometry_group_hash(name, MESH_MAP)
    materials = ('{"grass": {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {}, '
                 '"geometry": {"type": "Polygon", "coordinates": [[[16.0, 48.0], [16.001, 48.0], [16.001, 48.001], [16.0, 48.0]]]}}]}}')
    assert om.config_group_hash(model, "ground-materials", materials) == om.ground_materials_layer_hash(materials)
    # vegetation has no geometry hash: its document is hashed instead.
    assert om.config_group_hash(model, "vegetation", '{"t": [1.5, 2]}') == config_digest('{"doc":{"t":[1.5,2]}}')


@pytest.mark.parametrize("name, group", [
    ("geometries", "[1]"),
    ("geometries", '{"b": {"coordinates": [0, 0, 0], "indices": [0, 1, 2]}}'),
    ("context-geometry", '{"b": 3}'),
    ("vegetation-instances", '{"groups": []}'),
    ("ground-materials", '{"layers": [1]}'),
])
def test_malformed_geometry_groups_are_bad_groups(name, group):
    with pytest.raises(ValueError) as rule:
        om.geometry_group_hash(name, group)
    with pytest.raises(ValueError) as e:
        om.config_group_hash("sky-view-factors", name, group)
    assert str(e.value) == f"bad-group: {name}: {rule.value}"
