"""Vegetation as the host sees it: the archetype templates against a Python evaluation of their
builders, the compiled registries, tree points to placed meshes (placement bit for bit against
vegetation_reference), compact instances and their expansion, and the 4 GiB output refusal."""

import base64
import json
import math
import os
import subprocess
import sys
import textwrap

import pytest

import ombrival_core as oc
import vegetation_reference as ref

ARCHETYPE_IDS = ["archetype-broadleaf", "archetype-conifer", "archetype-columnar", "archetype-palm"]
LEGACY_IDS = [
    "3795bb49-f62b-509f-9aa8-66765647c586", "f9ca8f8f-116b-55cf-9fd0-2bda248c5fa4",
    "a755836f-5629-581e-a9a4-ab98bb583a80", "5b27aa70-595f-5891-ba03-1c7955195e4f",
    "d03f7bfd-c384-54ea-8a99-cc8d8362f63c", "588e9740-4128-5397-b634-02d4c6ae42d1",
    "25cf7c1b-dd52-579b-a9a5-0443eac1a22a", "628c5a69-0d26-5a92-9a63-22af8d3ed634",
]


def neg_zero(x):
    return x == 0 and math.copysign(1.0, x) < 0


def bits(values):
    return [float(v).hex() if v is not None else None for v in values]


def registry(**models):
    """A registry of unit templates: vertex (1, 2, 3) and (0, 0, 0), one triangle."""
    out = {}
    for name, extra in models.items():
        entry = {"height": 1.0, "crownDiameter": 1.0,
                 "mesh": {"mesh_id": 5, "coordinates": [1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 0, 0, 0],
                          "indices": [0, 1, 2]}}
        entry.update(extra)
        out[name] = entry
    return json.dumps(out)


UNIT = registry(unit={})


def point(lon=0.0, lat=0.0, **props):
    f = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [lon, lat]}}
    if props:
        f["properties"] = props
    return f


def meshes(features, reg=UNIT, lon=0.0, lat=0.0):
    return json.loads(oc.vegetation_points_to_meshes(json.dumps(features), lon, lat, reg))


# ---- archetypes ---------------------------------------------------------------------------------

def test_archetypes_equal_the_python_builders():
    got = json.loads(oc.archetype_meshes())
    assert list(got) == ARCHETYPE_IDS
    for (name, build, height, crown, fraction), counts in zip(
            ref.ARCHETYPES, [(117, 198), (111, 189), (117, 198), (75, 114)]):
        pos, tri = build()
        entry = got[name]
        assert list(entry) == ["coordinates", "indices", "height", "crown_diameter",
                               "crown_base_fraction"]
        assert (len(entry["coordinates"]), len(entry["indices"])) == counts
        assert bits(entry["coordinates"]) == bits([ref.round6(v) for v in pos])
        assert entry["indices"] == tri
        assert max(tri) < len(pos) // 3
        assert (entry["height"], entry["crown_diameter"], entry["crown_base_fraction"]) == (
            height, crown, fraction)
    text = oc.archetype_meshes()
    assert " " not in text and '"height":12.0' in text and "-0.0" in text


def test_archetype_details():
    got = json.loads(oc.archetype_meshes())
    zeros = {name: [i for i, v in enumerate(e["coordinates"]) if neg_zero(v)]
             for name, e in got.items()}
    assert zeros == {"archetype-broadleaf": [57, 81, 105], "archetype-conifer": [60, 96],
                     "archetype-columnar": [57, 81, 105], "archetype-palm": []}
    broad = got["archetype-broadleaf"]["coordinates"]
    assert broad[:6] == [0.6, 0.0, 0.0, 0.3, 0.519615, 0.0]
    assert broad[24 * 3 + 39:24 * 3 + 42] == [0.0, 0.0, 12.0]   # top pole: vertex 13 + 24
    assert broad[25 * 3 + 39:25 * 3 + 42] == [0.0, 0.0, 4.8]    # bottom pole
    assert broad[6 * 3 + 2] == 4.8                              # trunk top ring
    assert max(got["archetype-broadleaf"]["indices"]) == 38
    assert oc.archetype_meshes() == oc.archetype_meshes()


# ---- registries ---------------------------------------------------------------------------------

SPECIES_TABLE = [
    ("Stone Pine", "Pinus Pinea", "pinus-pinea", "mediterranean", "needleleaved", ["evergreen"],
     30.0, [12.0, 35.0], 33.2, [15.0, 35.0], 188),
    ("Pencil Tree", "Euphorbia Tirucallidis", "euphorbia-tirucallidis", "mediterranean",
     "leafless", ["evergreen", "semiDeciduous", "deciduous"], 9.0, [3.0, 15.0], 11.0,
     [5.0, 15.0], 170),
    ("Mediterranean Cypress", "Cupressus Sempervirens", "cupressus-sempervirens",
     "mediterranean", "needleleaved", ["semiEvergreen"], 30.0, [20.0, 35.0], 7.5, [3.0, 12.0], 184),
    ("Holm Oak", "Quercus Ilex", "quercus-ilex", "mediterranean", "broadleaved", ["evergreen"],
     15.0, [15.0, 25.0], 20.0, [15.0, 25.0], 182),
    ("European Larch", "Larix Decidua", "larix-decidua", "humidContinental", "needleleaved",
     ["deciduous"], 40.0, [25.0, 45.0], 30.0, [15.0, 25.0], 240),
    ("English Oak", "Quercus Robur", "quercus-robur", "oceanic", "broadleaved", ["deciduous"],
     30.0, [20.0, 40.0], 27.0, [8.0, 30.0], 180),
    ("Bushwillow", "Combretum Collinum", "combretum-collinum", "humidContinental", "broadleaved",
     ["semiDeciduous", "semiEvergreen"], 12.0, [4.0, 18.0], 9.7, [8.0, 15.0], 190),
    ("Bald Cypress", "Taxodium Distichum", "taxodium-distichum", "humidContinental",
     "needleleaved", ["semiDeciduous"], 40.0, [25.0, 50.0], 22.2, [15.0, 25.0], 182),
]


def test_legacy_registry():
    text = oc.vegetation_registry()
    assert text.startswith('{\n "') and text.endswith("}\n")
    models = json.loads(text)
    assert list(models) == LEGACY_IDS
    for entry, row in zip(models.values(), SPECIES_TABLE):
        assert list(entry) == ["category", "climate", "crownDiameter", "crownDiameterRange",
                               "displayName", "height", "heightRange", "latinName", "leafType",
                               "mesh", "leafCycles", "genusCode"]
        (display, latin, genus, climate, leaf, cycles, height, height_range, crown, crown_range,
         vertices) = row
        assert (entry["category"], entry["displayName"], entry["latinName"], entry["genusCode"],
                entry["climate"], entry["leafType"], entry["leafCycles"]) == (
            "tree", display, latin, genus, climate, leaf, cycles)
        assert (entry["height"], entry["heightRange"], entry["crownDiameter"],
                entry["crownDiameterRange"]) == (height, height_range, crown, crown_range)
        mesh = entry["mesh"]
        assert list(mesh) == ["mesh_id", "coordinates", "indices"] and mesh["mesh_id"] == 0
        assert len(mesh["coordinates"]) == 3 * vertices and len(mesh["indices"]) == 900
        assert all(0 <= i < vertices for i in mesh["indices"])
        assert set(mesh["indices"]) == set(range(vertices))
        zs = mesh["coordinates"][2::3]
        assert min(zs) == 0.0 and max(zs) <= height * 1.01
    assert oc.vegetation_registry_version() == "1.2.0"


def test_composite_registry_document():
    text = oc.vegetation_registry_document()
    assert text == oc.vegetation_registry_document()
    assert not any(c in text for c in " \n\t") or all(
        c not in text.replace('"Stone Pine"', "") for c in "\n\t")
    doc = json.loads(text)
    assert list(doc) == ["version", "clientModels"] and doc["version"] == "1.3.0"
    assert list(doc["clientModels"]) == ARCHETYPE_IDS + LEGACY_IDS
    assert list(doc["clientModels"]["archetype-broadleaf"])[0] == "category"
    assert text.startswith('{"version":"1.3.0","clientModels":{"archetype-broadleaf":{"category"')
    legacy = json.loads(oc.vegetation_registry())
    for uid in LEGACY_IDS:
        assert doc["clientModels"][uid] == legacy[uid]
    # The composite holds the archetype meshes exactly as archetype_meshes() writes them.
    arche = json.loads(oc.archetype_meshes())
    for uid in ARCHETYPE_IDS:
        mesh = doc["clientModels"][uid]["mesh"]
        assert bits(mesh["coordinates"]) == bits(arche[uid]["coordinates"])
        assert mesh["indices"] == arche[uid]["indices"]


def test_archetype_registry_table():
    doc = json.loads(oc.vegetation_registry_document())["clientModels"]
    rows = [("Broadleaf (archetype)", "broadleaf", 12.0, 10.0, 0.03, 0.4, False, 0.45, 0, 39, 66),
            ("Conifer (archetype)", "conifer", 16.0, 6.0, 0.03, 0.15, True, None, 1, 37, 63),
            ("Columnar (archetype)", "columnar", 14.0, 4.0, 0.03, 0.2, False, 0.45, 2, 39, 66),
            ("Palm (archetype)", "palm", 10.0, 6.0, 0.3, 0.8, True, None, 3, 25, 38)]
    for uid, row in zip(ARCHETYPE_IDS, rows):
        e = doc[uid]
        keys = ["category", "displayName", "height", "crownDiameter", "archetype",
                "transmissivity", "crown-base-fraction", "evergreen", "mesh"]
        assert list(e) == keys + (["transmissivity-leaf-off"] if row[7] is not None else [])
        assert (e["displayName"], e["archetype"], e["height"], e["crownDiameter"],
                e["transmissivity"], e["crown-base-fraction"], e["evergreen"],
                e.get("transmissivity-leaf-off"), e["mesh"]["mesh_id"],
                len(e["mesh"]["coordinates"]) // 3, len(e["mesh"]["indices"]) // 3) == row


def test_default_models_of_the_compiled_registries():
    bare = [{"type": "Feature"}]
    legacy = meshes(bare, oc.vegetation_registry())[0]
    stone_pine = json.loads(oc.vegetation_registry())[LEGACY_IDS[0]]["mesh"]
    assert len(legacy["coordinates"]) == len(stone_pine["coordinates"])
    # A legacy template without dimensions: 6 m by 4 m.
    assert bits(legacy["coordinates"]) == bits(ref.place(
        stone_pine["coordinates"], 4.0 / 33.2, 6.0 / 30.0, 0.0, 0.0))
    composite = meshes(bare, oc.vegetation_registry_document())[0]
    assert composite["coordinates"] == json.loads(oc.archetype_meshes())[
        "archetype-broadleaf"]["coordinates"]
    assert composite["mesh_id"] == 0


# ---- tree meshes ---------------------------------------------------------------------------------

METRES = [
    (12, 12.0), (12.5, 12.5), ("12", 12.0), ("7,5 m", 7.5), ("9M", 9.0), (" 12 m ", 12.0),
    ("\u00a012m\u2003", 12.0), ("inf", math.inf), ("Infinity", math.inf), ("1e1", 10.0),
    (".5", 0.5), ("5.", 5.0), ("+3", 3.0),
    ("12 meters", None), ("1.000,5", None), ("0", None), (-3, None), (0, None), ("nan", None),
    ("-1 m", None), ("m", None), ("", None), (None, None), (True, None), ([12], None),
    ({"v": 1}, None), ("12mm", None), ("1_0", None),
]


@pytest.mark.parametrize("value,expected", METRES, ids=[repr(v) for v, _ in METRES])
def test_metres_text(value, expected):
    got = meshes([point(height=value, crownDiameter=value)])[0]["coordinates"]
    if expected is None:
        assert got[:3] == [4.0, 8.0, 18.0]    # the 4 m by 6 m fallback
    elif math.isinf(expected):
        assert got[:3] == [None, None, None]  # an infinite dimension writes null coordinates
    else:
        assert got[:3] == [expected, 2 * expected, 3 * expected]


def test_dimension_keys_and_fallbacks():
    assert oc.vegetation_dimension_keys() == (
        '["height","height_m","crownDiameter","diameter_crown","diameter_m","crown_m"]')
    a = meshes([point(height="12 m"), point(height_m=12), point(height=0, height_m=12),
                point(height="tall")])
    assert [m["coordinates"][2] for m in a] == [36.0, 36.0, 36.0, 18.0]
    c = meshes([point(diameter_crown=2), point(diameter_m=3), point(crown_m=5),
                point(crownDiameter="x", crown_m=7), point(CrownDiameter=9)])
    assert [m["coordinates"][0] for m in c] == [2.0, 3.0, 5.0, 7.0, 4.0]
    arche = registry(tree={"archetype": None, "height": 10.0, "crownDiameter": 8.0})
    m = meshes([point()], arche)[0]
    assert m["coordinates"][:3] == [1.0, 2.0, 3.0] and "transmissivity" not in m


def test_models_and_template_refusals():
    two = registry(first={}, second={"mesh": {"mesh_id": -7, "coordinates": [0.5, 0, 0],
                                              "indices": [0, 0, 0]}})
    got = meshes([point(modelId=None), point(modelId="second"), {}], two)
    assert [g["mesh_id"] for g in got] == [5, -7, 5]
    for model, text in [(7, "7"), ("Second", "Second"), (7.5, "7.5"), ([1], "[1]"),
                        (True, "true")]:
        with pytest.raises(ValueError, match=r"^vegetation model not found: " + __import__("re").escape(text) + "$"):
            meshes([point(modelId=model)], two)
    bad = [
        ({"coordinates": [0.0] * 7, "indices": []}, "template coordinates length is not a multiple of 3"),
        ({"coordinates": [0.0] * 3, "indices": [0, 0]}, "template indices length is not a multiple of 3"),
        ({"coordinates": [0.0] * 3, "indices": [0, 0, 1.0]}, "template index is not u32"),
        ({"coordinates": [0.0] * 3, "indices": [0, -1, 0]}, "template index is not u32"),
        ({"coordinates": [0.0] * 3, "indices": [0, 4294967296, 0]}, "template index is not u32"),
        ({"coordinates": [0.0] * 30, "indices": [0, 12, 0]}, "template index 12 out of range"),
    ]
    for mesh, text in bad:
        reg = registry(good={}, broken={"mesh": dict(mesh_id=1, **mesh)})
        # Only the trees that use the broken template are refused.
        assert len(meshes([point()], reg)) == 1
        with pytest.raises(ValueError) as e:
            meshes([point(), point(modelId="broken")], reg)
        assert str(e.value) == "corrupt instances payload: " + text
    # The lowest refused tree speaks for the call.
    with pytest.raises(ValueError, match="^vegetation model not found: a$"):
        meshes([point(modelId="a"), point(modelId="b")])


def test_document_refusals():
    with pytest.raises(ValueError, match=r"^invalid type: map, expected a sequence at line 1 column \d+$"):
        oc.vegetation_points_to_meshes('{"type": "FeatureCollection"}', 0.0, 0.0, UNIT)
    with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
        oc.vegetation_points_to_meshes("[] x", 0.0, 0.0, UNIT)
    with pytest.raises(ValueError, match=r"^empty vegetation registry$"):
        oc.vegetation_points_to_meshes("[]", 0.0, 0.0, "{}")
    assert oc.vegetation_points_to_meshes("[]", 0.0, 0.0, UNIT) == "[]"
    assert oc.vegetation_points_to_meshes_bytes(b"[]", 0.0, 0.0, UNIT.encode()) == b"[]"
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.vegetation_points_to_meshes(["x"], 0.0, 0.0, UNIT)
    with pytest.raises(TypeError, match="reference_lat"):
        oc.vegetation_points_to_meshes("[]", 0.0, "north", UNIT)


def test_positions_bit_for_bit():
    ref_lon, ref_lat = 13.377, 52.516
    pts = [(13.4, 52.5), (13.37701, 52.51612), (-179.9, 89.9), (ref_lon, ref_lat)]
    features = [point(lon, lat, height=h, crownDiameter=c)
                for (lon, lat), h, c in zip(pts, [7.3, "11,25 m", 0.1, 3], [2.9, 1e-3, 123.4, 4])]
    texts = [{"geometry": {"coordinates": ["13.4", " 52.5\t"]}},
             {"geometry": {"coordinates": ["13,4", "52.5"]}},
             {"geometry": {"coordinates": [13.4]}},
             {"geometry": {"coordinates": [[13.4, 52.5]]}},
             {"geometry": {}}, 5]
    got = meshes(features + texts, lon=ref_lon, lat=ref_lat)
    template = [1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 0, 0, 0]
    for mesh, (lon, lat), h, c in zip(got, pts, [7.3, 11.25, 0.1, 3], [2.9, 1e-3, 123.4, 4]):
        x, y = ref.tree_position(lon, lat, ref_lon, ref_lat)
        assert bits(mesh["coordinates"]) == bits(ref.place(template, c / 1.0, h / 1.0, x, y))
    x, y = ref.tree_position(13.4, 52.5, ref_lon, ref_lat)
    assert bits(got[4]["coordinates"]) == bits(ref.place(template, 4.0, 6.0, x, y))
    for mesh in got[5:]:
        assert mesh["coordinates"] == ref.place(template, 4.0, 6.0, 0.0, 0.0)  # (0, 0)
    # -0.0 on z becomes +0.0 (x and y by adding the zero offsets of the reference point).
    zero = meshes([point(height=2)], registry(z={"mesh": {"mesh_id": 0,
                                                          "coordinates": [-0.0, -0.0, -0.0],
                                                          "indices": []}}))[0]
    assert json.dumps(zero) == '{"mesh_id": 0, "coordinates": [0.0, 0.0, 0.0], "indices": []}'


def test_transmissivity_and_exact_text():
    got = oc.vegetation_points_to_meshes(json.dumps([
        point(transmissivity=None), point(transmissivity={"a": [1, 2.50]}), point()]), 0.0, 0.0, UNIT)
    assert got == (
        '[{"mesh_id":5,"coordinates":[4.0,8.0,18.0,0.0,0.0,0.0,0.0,0.0,0.0],"indices":[0,1,2],'
        '"transmissivity":null},'
        '{"mesh_id":5,"coordinates":[4.0,8.0,18.0,0.0,0.0,0.0,0.0,0.0,0.0],"indices":[0,1,2],'
        '"transmissivity":{"a":[1,2.5]}},'
        '{"mesh_id":5,"coordinates":[4.0,8.0,18.0,0.0,0.0,0.0,0.0,0.0,0.0],"indices":[0,1,2]}]')


@pytest.mark.parametrize("n", [2047, 2048, 5000])
def test_serial_and_pool_agree(n):
    reg = oc.vegetation_registry_document()
    features = [point(13.0 + i * 1e-5, 52.0 + (i % 97) * 1e-5, height=5 + i % 7,
                      modelId=ARCHETYPE_IDS[i % 4] if i % 5 else None) for i in range(n)]
    text = json.dumps(features)
    got = oc.vegetation_points_to_meshes(text, 13.0, 52.0, reg)
    assert oc.vegetation_points_to_meshes_bytes(text.encode(), 13.0, 52.0, reg) == got.encode()
    # Each tree, meshed alone (serially), writes the same element.
    for i in (0, 1, n // 2, n - 1):
        alone = oc.vegetation_points_to_meshes(json.dumps([features[i]]), 13.0, 52.0, reg)
        assert json.loads(alone)[0] == json.loads(got)[i]
    assert got.count('{"mesh_id"') == n
    if n >= 2048:
        with pytest.raises(ValueError, match="^vegetation model not found: x$"):
            bad = features[:]
            bad[n - 3] = point(modelId="y")
            bad[7] = point(modelId="x")
            oc.vegetation_points_to_meshes(json.dumps(bad), 13.0, 52.0, reg)


# ---- instances ----------------------------------------------------------------------------------

def test_instances_exact_text():
    reg = registry(A={}, B={"crownDiameter": 2.0, "height": 4.0})
    feats = [point(1.0, 2.0, modelId="A", height=3, crownDiameter=5),
             dict(point(1.5, 2.5, modelId="B"), id="b-1"),
             dict(point(modelId="A"), id=17), point(-1.0, 0.5, height="2 m")]
    text = oc.instances_from_points(json.dumps(feats), 0.5, 1.0, reg, "v9")
    recs_a = [(5.0, 3.0, *ref.tree_position(1.0, 2.0, 0.5, 1.0)),
              (4.0, 6.0, *ref.tree_position(0.0, 0.0, 0.5, 1.0)),
              (4.0, 2.0, *ref.tree_position(-1.0, 0.5, 0.5, 1.0))]
    recs_b = [(2.0, 1.5, *ref.tree_position(1.5, 2.5, 0.5, 1.0))]
    b64 = lambda recs: base64.b64encode(ref.pack_records(recs)).decode()
    assert text == (
        '{"registry-version":"v9","groups":['
        '{"template":"A","ids":["tree-0","tree-2","tree-3"],"instances_bin":"' + b64(recs_a) + '"},'
        '{"template":"B","ids":["b-1"],"instances_bin":"' + b64(recs_b) + '"}]}')
    assert oc.instances_from_points("[]", 0.0, 0.0, reg, "") == '{"registry-version":"","groups":[]}'
    assert oc.expand_instances('{"registry-version":"","groups":[]}', reg, "") == "{}"


def test_instances_refusals():
    with pytest.raises(TypeError, match="registry_version"):
        oc.instances_from_points("[]", 0.0, 0.0, UNIT, b"v")
    with pytest.raises(TypeError, match="features_json"):
        oc.instances_from_points(b"[]", 0.0, 0.0, UNIT, "v")
    with pytest.raises(TypeError, match="instances_json"):
        oc.expand_instances(b"{}", UNIT, "v")
    with pytest.raises(ValueError, match="^vegetation model not found: 5$"):
        oc.instances_from_points(json.dumps([point(modelId=5)]), 0.0, 0.0, UNIT, "v")
    doc = lambda groups, v="v": json.dumps({"registry-version": v, "groups": groups})
    group = lambda t="unit", ids=("a",), blob=None: {
        "template": t, "ids": list(ids),
        "instances_bin": blob if blob is not None else base64.b64encode(
            ref.pack_records([(1, 1, 0, 0)] * len(ids))).decode()}
    cases = [
        (doc([group()], "V"), "instances registry-version V != decoder v \u2014 refusing to place wrong-sized trees"),
        (doc([group()], "v "), "instances registry-version v  != decoder v \u2014 refusing to place wrong-sized trees"),
        (doc([group("nope")]), "vegetation model not found: nope"),
        (doc([group(blob=base64.b64encode(b"x" * 31).decode())]),
         "corrupt instances payload: instances_bin length 31 != 32 * 1 ids"),
        (doc([group(blob=base64.b64encode(b"x" * 32).decode().rstrip("="))]),
         "corrupt instances payload: bad instances_bin: Invalid input length: 43"),
        (doc([group(blob="AAA*")]), "corrupt instances payload: bad instances_bin: Invalid symbol 42, offset 3."),
        (doc([group(blob="AB==")]), "corrupt instances payload: bad instances_bin: Invalid last symbol 66, offset 1."),
        (doc([group(blob="A===")]), "corrupt instances payload: bad instances_bin: Invalid padding"),
        ('{"registry-version":"v"}', "missing field `groups` at line 1 column 24"),
        ('{"registry-version":"v","groups":[{"template":"unit","ids":[],"ids":[],"instances_bin":""}]}',
         "duplicate field `ids` at line 1 column 67"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as e:
            oc.expand_instances(text, UNIT, "v")
        assert str(e.value) == message
    # A decode failure of a later group comes before a template failure of an earlier one.
    reg = registry(unit={}, broken={"mesh": {"mesh_id": 0, "coordinates": [0.0] * 4, "indices": []}})
    with pytest.raises(ValueError, match="^corrupt instances payload: bad instances_bin"):
        oc.expand_instances(doc([group("broken", ()), group(blob="AAA*")]), reg, "v")
    with pytest.raises(ValueError, match="^corrupt instances payload: template coordinates length"):
        oc.expand_instances(doc([group("broken", ())]), reg, "v")
    # A broken template is accepted when grouping and refused on expansion.
    made = oc.instances_from_points(json.dumps([point(modelId="broken")]), 0.0, 0.0, reg, "v")
    with pytest.raises(ValueError, match="^corrupt instances payload: template coordinates"):
        oc.expand_instances(made, reg, "v")


def test_expansion_equals_the_meshes():
    reg = oc.vegetation_registry_document()
    models = ARCHETYPE_IDS + LEGACY_IDS[:2]
    feats = [dict(point(2.35 + i * 1e-4, 48.85 - i * 3e-5, modelId=models[i % 6],
                        height=3 + i % 5, crownDiameter=f"{1 + i % 3},5 m"), id=f"t{i}")
             for i in range(60)]
    feats[5]["properties"]["transmissivity"] = 0.2
    placed = json.loads(oc.vegetation_points_to_meshes(json.dumps(feats), 2.3, 48.8, reg))
    inst = oc.instances_from_points(json.dumps(feats), 2.3, 48.8, reg, "1.3.0")
    expanded = oc.expand_instances(inst, reg, "1.3.0")
    order = [f["id"] for m in models for f in feats if f["properties"]["modelId"] == m]
    assert list(json.loads(expanded)) == order
    for f, mesh in zip(feats, placed):
        got = json.loads(expanded)[f["id"]]
        mesh.pop("transmissivity", None)
        assert json.dumps(got, separators=(",", ":")) == json.dumps(mesh, separators=(",", ":"))
    # The texts, not only the values, agree.
    assert expanded.count('"t0":' + oc.vegetation_points_to_meshes(
        json.dumps(feats[:1]), 2.3, 48.8, reg)[1:-1]) == 1


def test_repeated_id_keeps_its_first_place():
    feats = [dict(point(1.0, 0.0), id="x"), dict(point(2.0, 0.0), id="y"),
             dict(point(3.0, 0.0, modelId="B"), id="x")]
    reg = registry(A={}, B={})
    expanded = json.loads(oc.expand_instances(
        oc.instances_from_points(json.dumps(feats), 0.0, 0.0, reg, "v"), reg, "v"))
    assert list(expanded) == ["x", "y"]
    x3, _ = ref.tree_position(3.0, 0.0, 0.0, 0.0)
    assert expanded["x"]["coordinates"][0] == 4.0 + x3


# ---- the 4 GiB refusal ---------------------------------------------------------------------------

@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="an address-space limit and the sanitizer's shadow memory do not mix")
def test_four_gib_refusal_builds_nothing():
    script = textwrap.dedent("""
        import json, resource, ombrival_core as oc
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        reg = '{"big":{"height":1,"crownDiameter":1,"mesh":{"mesh_id":0,"coordinates":[' + \\
              ','.join(['0'] * 3000000) + '],"indices":[0,0,0]}}}'
        feats = json.dumps([{}] * 800)
        for call in (lambda: oc.vegetation_points_to_meshes(feats, 0.0, 0.0, reg),
                     lambda: oc.vegetation_points_to_meshes_bytes(feats, 0.0, 0.0, reg),
                     lambda: oc.expand_instances(
                         oc.instances_from_points(feats, 0.0, 0.0, reg, "v"), reg, "v")):
            try:
                call()
                print("built")
            except ValueError as e:
                print(e)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["vegetation meshes exceed 4 GiB of JSON text"] * 3
