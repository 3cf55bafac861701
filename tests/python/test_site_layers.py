"""A Site's group documents, layer pass and terrain handle as the host sees them: the refusal
order of the documents (deferred refusals after every document), the handle's kept refusal and
its one-entry slicing cache (counted through the test hooks), and sites built at once from one
handle."""

import gc
import json
import re
import struct
from concurrent.futures import ThreadPoolExecutor

import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0
AREA = json.dumps({"type": "Polygon",
                   "coordinates": [[[0, 0], [0.05, 0], [0.05, 0.05], [0, 0.05], [0, 0]]]})
TERRAIN = json.dumps({"ground": {"coordinates": [-100, -100, 1, 3000, -100, 2, -100, 3000, 3],
                                 "indices": [0, 1, 2]}})
FOUR_VALUES = json.dumps({"t1": {"coordinates": [1, 2, 3, 4], "indices": [0, 0, 0]}})
FOUR_VALUES_TEXT = "Terrain 't1': coordinates has 4 values; require a non-empty list of xyz triples"
MARGIN_TEXT = ("Terrain 'terrain_context_margin_m': must be a finite, non-negative number of metres, "
               "got -1. Use 0 (or omit it) for the default seating-only reach; `inf` is not a way to "
               "disable slicing.")
UUID = "6F9619FF-8B86-D011-B42D-00C04FC964FF"


def deg(metres):
    return metres / (K * R)


def pack(entities):
    flat = [v for xyz in entities for v in xyz]
    offsets = [0]
    for xyz in entities:
        offsets.append(offsets[-1] + len(xyz))
    return struct.pack(f"<{len(flat)}d", *flat), offsets


def site_args(**changes):
    """Two tiles in one row, building "a" in the first, context entity "c" in the second; every
    document valid."""
    b_bytes, b_off = pack([[10, 10, 0, 20, 10, 0, 20, 20, 3]])
    c_bytes, c_off = pack([[600, 10, 0, 610, 10, 0, 610, 20, 3]])
    args = dict(building_ids=["a"], building_coordinates=b_bytes, building_offsets=b_off,
                context_ids=["c"], context_coordinates=c_bytes, context_offsets=c_off,
                rows=[0, 0], cols=[0, 1], tile_ids=["t0", "t1"], inference_size_m=512.0,
                context_size_m=768.0, step_m=512.0, site_lon=0.0, site_lat=0.0,
                geometries='{"a": {"indices": [0, 1, 2]}}', context_geometry='{"c": {}}',
                ground_geometry=None, vegetation=None, ground_materials=None, polygon=AREA)
    args.update(changes)
    return args


def build(**changes):
    return oc.Site(**site_args(**changes))


# Each row's change is applied over the changes of every later row, so a row's site carries
# every later fault it can: the earliest check wins.
REFUSAL_ORDER = [
    (dict(ground_geometry="{}", terrain="good"),
     "^ground_geometry: give the document or the terrain handle, not both$"),
    (dict(geometries="[]"), "^geometries must be a JSON object$"),
    (dict(geometries='{"a": {}'), r"^geometries: .* at line 1 column \d+$"),
    (dict(context_geometry='"c"'), "^context_geometry must be a JSON object$"),
    (dict(ground_geometry="null", terrain=None), "^ground_geometry must be a JSON object$"),
    (dict(vegetation="{} x"), r"^vegetation: trailing characters at line 1 column \d+$"),
    (dict(vegetation="null"), "^vegetation must be a JSON object$"),
    (dict(ground_materials="[]"), "^ground_materials must be a JSON object$"),
    (dict(polygon="{"), r"^polygon: .* at line 1 column \d+$"),
    (dict(geometries='{"b": {}}'), "^geometries: the packed site names a but the group does not hold it$"),
    (dict(geometries='{"a": 42}'), "^a mesh must be a JSON object$"),
    (dict(context_geometry='{"a": {}}'),
     "^context-geometry: the packed site names c but the group does not hold it$"),
    (dict(terrain="four values", ground_geometry=None), "^" + FOUR_VALUES_TEXT + "$"),
    (dict(ground_geometry='{"t": 1}', terrain=None), "^Terrain 't': mesh must be an object$"),
    (dict(ground_geometry=TERRAIN, terrain_margin_m=-1.0), "^" + re.escape(MARGIN_TEXT) + "$"),
    (dict(vegetation=json.dumps({"bad": {"geometry": {"type": "LineString", "coordinates": [[0, 0]]}}})),
     '^Vegetation feature "bad" has geometry type'),
    (dict(ground_materials=json.dumps({"asphalt": {"type": "FeatureCollection", "features": []}, UUID: {}})),
     r"^ground_materials keys must be material names \(e\.g\. 'asphalt', 'vegetation', 'water', "
     r"'concrete', 'soil'\), not UUIDs\. UUID keys found: \[\"" + UUID + r"\"\]$"),
]


@pytest.mark.parametrize("row", range(len(REFUSAL_ORDER)), ids=lambda i: REFUSAL_ORDER[i][1][:40])
def test_document_refusal_order(row):
    handles = {"good": oc.SiteTerrain(TERRAIN), "four values": oc.SiteTerrain(FOUR_VALUES), None: None}
    changes = {}
    for later, _ in reversed(REFUSAL_ORDER[row:]):
        changes.update(later)
    changes["terrain"] = handles[changes.get("terrain")]
    with pytest.raises(ValueError, match=REFUSAL_ORDER[row][1]):
        build(**changes)
    # Without its own fault and every later one, the same site is accepted.
    if row + 1 == len(REFUSAL_ORDER):
        assert build().tile_count() == 2


def test_a_document_of_another_type_is_a_type_error_before_any_document_refusal():
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        build(geometries="[]", vegetation=bytearray(b"{}"))


def test_terrain_handle_and_document_routes():
    # terrain= without a document is accepted, with any document refused, even "{}".
    assert build(terrain=oc.SiteTerrain("{}")).tile_count() == 2
    assert build(terrain=oc.SiteTerrain(TERRAIN), terrain_margin_m=0.0).tile_count() == 2
    assert build(ground_geometry=TERRAIN).tile_count() == 2
    # Without terrain any margin is accepted: only slicing checks it.
    assert build(terrain_margin_m=float("nan")).tile_count() == 2
    with pytest.raises(TypeError, match="^argument 'terrain': 'str' object cannot be converted to 'SiteTerrain'$"):
        build(terrain=TERRAIN)


def test_the_four_value_mesh_is_read_but_its_sites_are_refused():
    terrain = oc.SiteTerrain(FOUR_VALUES)
    for _ in range(2):
        with pytest.raises(ValueError, match="^" + FOUR_VALUES_TEXT + "$"):
            build(terrain=terrain)


def test_equal_keys_slice_once_and_margins_none_and_zero_differ(hooks):
    terrain = oc.SiteTerrain(TERRAIN)
    first = build(terrain=terrain)
    build(terrain=terrain)
    assert hooks.site_terrain_slicings(terrain) == 1
    # An absent margin and 0.0 are different keys; the new slicing replaces the cached one.
    build(terrain=terrain, terrain_margin_m=0.0)
    assert hooks.site_terrain_slicings(terrain) == 2
    build(terrain=terrain, terrain_margin_m=0.0)
    assert hooks.site_terrain_slicings(terrain) == 2
    build(terrain=terrain)
    assert hooks.site_terrain_slicings(terrain) == 3
    # Other tiles or other sizes are other keys.
    build(terrain=terrain, tile_ids=["t0", "tX"])
    build(terrain=terrain, context_size_m=1024.0)
    assert hooks.site_terrain_slicings(terrain) == 5
    # A refused slicing keeps the cache.
    with pytest.raises(ValueError, match="terrain_context_margin_m"):
        build(terrain=terrain, terrain_margin_m=float("inf"))
    build(terrain=terrain, context_size_m=1024.0)
    assert hooks.site_terrain_slicings(terrain) == 5
    # A site keeps its own slicing when the handle is gone.
    del terrain
    gc.collect()
    assert first.tile_count() == 2


def test_eight_threads_build_sites_from_one_handle(hooks):
    terrain = oc.SiteTerrain(TERRAIN)

    def one(i):
        site = build(terrain=terrain, terrain_margin_m=5.0)
        return site.all_tile_ids()

    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(one, range(32)))
    assert len(set(answers)) == 1
    assert hooks.site_terrain_slicings(terrain) == 1


def test_vegetation_and_ground_materials_documents_are_accepted():
    vegetation = json.dumps({"tree": {"geometry": {"type": "Point", "coordinates": [deg(100), deg(100)]}}})
    square = [[deg(100), deg(100)], [deg(120), deg(100)], [deg(120), deg(120)], [deg(100), deg(100)]]
    ground = json.dumps({"water": {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [square]}}]}})
    site = build(vegetation=vegetation, ground_materials=ground.encode())
    assert site.tile_count() == 2
