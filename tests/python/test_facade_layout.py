"""Facade layouts as the host sees them: the request's defaults and refusals, the rebuild's
refusal order, the layout key against hashlib, the handle's fields, outlines for the render
buffers, and the compact export read back with struct and zlib."""

import hashlib
import json
import struct

import numpy as np
import pytest

import ombrival_core as om


def box(x0=0.0, y0=0.0, z0=0.0, sx=4.0, sy=3.0, sz=3.0):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), y0 + (sy if i & 2 else 0), z0 + (sz if i & 4 else 0)]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


BUILDINGS = {"a": box(), "b": box(10.0)}


def rebuild(**members):
    doc = {"buildings": BUILDINGS, "gridSize": 1.0}
    doc.update(members)
    for k in [k for k, v in doc.items() if v is DROP]:
        del doc[k]
    return om.synthesize_facade_layout_handle(json.dumps(doc))


DROP = object()


def refusal(text):
    with pytest.raises(ValueError) as e:
        om.synthesize_facade_layout_handle(text)
    return str(e.value)


# -- the request -----------------------------------------------------------------------------------


def test_request_defaults():
    f = om.synthesize_facade_layout_handle(json.dumps({"buildings": BUILDINGS, "gridSize": 1})).fields()
    assert f["synth_params"] == {"mode": "facades", "grid_size": 1.0, "offset": 0.0, "max_sensors": 262144,
                                 "partial_cells": True, "min_coverage": 0.05, "mesh_cleaning": "auto"}
    assert f["surfgrid_version"] == 7 and f["core_version"] == om.__core_version__
    [job] = f["jobs"]
    assert job["job_id"] == "job-0" and job["has_terrain"] is False and job["cell_tris"] is None
    # the members read without refusal fall back to their defaults
    quiet = dict(offset="1", maxSensors=1000.0, partialCells=0, minCoverage=None)
    p = rebuild(**quiet).fields()["synth_params"]
    assert (p["offset"], p["max_sensors"], p["partial_cells"], p["min_coverage"]) == (0.0, 262144, True, 0.05)
    assert rebuild(maxSensors=-1).fields()["synth_params"]["max_sensors"] == 262144
    assert rebuild(emitCellTris=True).fields()["jobs"][0]["cell_tris"] is not None
    # every building of the request belongs to the one default job
    assert {fr["key"].split("/")[0] for fr in rebuild().fields()["jobs"][0]["frames"]} == {"a", "b"}
    # "activeIds": [] owns no building, which synthesis refuses
    with pytest.raises(ValueError, match="^job j: analysis-surfaces found no matching surfaces in geometries$"):
        rebuild(jobs=[{"jobId": "j", "activeIds": []}])


P = "facade layout request: "


@pytest.mark.parametrize("doc, message", [
    ("[]", P + "must be a JSON object"),
    ("{}", P + "'buildings' must be an object"),
    ('{"buildings": {}}', P + "'gridSize' must be a number"),
    ('{"buildings": {}, "gridSize": "1"}', P + "'gridSize' must be a number"),
    ('{"buildings": {}, "gridSize": 1, "ground": []}', P + "'ground' must be an object or null"),
    ('{"buildings": {}, "gridSize": 1, "terrainAlignment": 1}', P + "'terrainAlignment' must be a string or null"),
    ('{"buildings": {}, "gridSize": 1, "mode": 1}', P + "'mode' must be a string"),
    ('{"buildings": {}, "gridSize": 1, "meshCleaning": false}', P + "'meshCleaning' must be a string"),
    ('{"buildings": {}, "gridSize": 1, "emitCellTris": 1}', P + "'emitCellTris' must be a boolean"),
    ('{"buildings": {}, "gridSize": 1, "surfgridVersion": 4294967296}', P + "'surfgridVersion' 4294967296 exceeds 2**32-1"),
    ('{"buildings": {}, "gridSize": 1, "surfgridVersion": 7.0}', P + "'surfgridVersion' must be a non-negative integer, got 7.0"),
    ('{"buildings": {}, "gridSize": 1, "surfgridVersion": "7"}', P + "'surfgridVersion' must be a non-negative integer, got \"7\""),
    ('{"buildings": {}, "gridSize": 1, "surfgridVersion": true}', P + "'surfgridVersion' must be a non-negative integer, got true"),
    ('{"buildings": {}, "gridSize": 1, "surfgridVersion": -1}', P + "'surfgridVersion' must be a non-negative integer, got -1"),
    ('{"buildings": {}, "gridSize": 1, "siteOrigin": [1, 2, 3]}', P + "'siteOrigin' must be [lon, lat]"),
    ('{"buildings": {}, "gridSize": 1, "siteOrigin": []}', P + "'siteOrigin' must be [lon, lat]"),
    ('{"buildings": {}, "gridSize": 1, "siteOrigin": ["1", 2]}', P + "'siteOrigin[0]' must be a number"),
    ('{"buildings": {}, "gridSize": 1, "siteOrigin": [1, "2"]}', P + "'siteOrigin[1]' must be a number"),
    ('{"buildings": {}, "gridSize": 1, "siteOrigin": {}}', P + "'siteOrigin' must be [lon, lat] or null"),
    ('{"buildings": {}, "gridSize": 1, "jobs": null}', P + "'jobs' must be an array"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [1]}', P + "each job must be an object"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a"}, {}, 1]}', P + "each job needs a 'jobId' string"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a", "activeIds": "x"}]}', P + "'activeIds' must be an array"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a", "activeIds": ["x", 1]}]}', P + "'activeIds' must be strings"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a", "tileOrigin": [1]}]}', P + "'tileOrigin' must be [lon, lat]"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a", "tileOrigin": 5}]}', P + "'tileOrigin' must be [lon, lat] or null"),
    ('{"buildings": {}, "gridSize": 1, "jobs": [{"jobId": "a", "tileOrigin": [0, null]}]}', P + "'tileOrigin[1]' must be a number"),
])
def test_request_refusals(doc, message):
    assert refusal(doc) == message


def test_request_json_faults_carry_the_readers_position():
    assert refusal('{"buildings": {},}').startswith(P) and "line 1" in refusal('{"buildings": {},}')
    # a repeated member keeps its last value
    assert refusal('{"buildings": {}, "buildings": 1, "gridSize": 1}') == P + "'buildings' must be an object"
    assert refusal('{"buildings": {}, "gridSize": 1, "surfgridVersion": 4294967295}') == (
        "surfgrid-version 4294967295 is not supported (expected 5 to 7)")


# -- the rebuild -----------------------------------------------------------------------------------

S = "synthesize_facade_layout: "
TAIL = " -- both are required together for a tiled rebuild, or neither for the untiled case"


@pytest.mark.parametrize("members, message", [
    (dict(jobs=[]), S + "at least one job is required"),
    (dict(jobs=[{"jobId": "j1", "activeIds": ["a", "b"]}, {"jobId": "j2", "activeIds": ["b"]}]),
     S + "building b is claimed by both job j1 and job j2 -- jobs' active_ids must not overlap"),
    (dict(jobs=[{"jobId": "j1"}, {"jobId": "j2"}]),
     S + "building a is claimed by both job j1 and job j2 -- jobs' active_ids must not overlap"),
    (dict(jobs=[{"jobId": "j1", "activeIds": ["a"]}, {"jobId": "j2", "activeIds": ["b", "b"]}]),
     S + "building b is claimed by both job j2 and job j2 -- jobs' active_ids must not overlap"),
    (dict(siteOrigin=[8.5, 47.4]), S + "job job-0 has no tile_origin but the request gives site_origin" + TAIL),
    (dict(jobs=[{"jobId": "x"}, {"jobId": "y", "tileOrigin": [1, 2]}], buildings={}),
     S + "job y gives a tile_origin but the request has no site_origin" + TAIL),
    # the claim check comes before the origins, the origins before the parameters
    (dict(jobs=[{"jobId": "j1"}, {"jobId": "j2", "tileOrigin": [1, 2]}], surfgridVersion=4),
     S + "building a is claimed by both job j1 and job j2 -- jobs' active_ids must not overlap"),
    (dict(jobs=[{"jobId": "j", "tileOrigin": [1, 2]}], surfgridVersion=4),
     S + "job j gives a tile_origin but the request has no site_origin" + TAIL),
    (dict(surfgridVersion=4, mode="Facades"), "surfgrid-version 4 is not supported (expected 5 to 7)"),
    (dict(surfgridVersion=8), "surfgrid-version 8 is not supported (expected 5 to 7)"),
    (dict(mode="Facades", maxSensors=2**32), "invalid mode 'Facades' (expected one of: facades, roofs, all)"),
    (dict(maxSensors=2**32, meshCleaning="AUTO"),
     "max_sensors 4294967296 exceeds 2**32-1: the portable ceiling shared by synthesis and mask hashing, "
     "because wasm32 would narrow it to a different value (and therefore a different cache key)"),
    (dict(meshCleaning="AUTO"), "invalid mesh-cleaning 'AUTO' (expected one of: auto, off)"),
    (dict(terrainAlignment="sideways", meshCleaning="off"), None),
    (dict(gridSize=0.0), None),
])
def test_rebuild_refusals_in_order(members, message):
    with pytest.raises(ValueError) as e:
        rebuild(**members)
    if message is not None:
        assert str(e.value) == message
    elif "gridSize" in members:
        assert str(e.value).startswith("job job-0: ")
    else:
        assert "sideways" in str(e.value) and not str(e.value).startswith("job ")


def test_single_job_with_a_repeated_id_passes():
    [job] = rebuild(jobs=[{"jobId": "j", "activeIds": ["b", "b", "zz"]}]).fields()["jobs"]
    assert {fr["key"].split("/")[0] for fr in job["frames"]} == {"b"}


def test_origins_are_judged_only_when_re_anchoring_happens():
    site = [8.5, 47.4]
    same = rebuild(siteOrigin=site, jobs=[{"jobId": "j", "tileOrigin": site}]).fields()
    untiled = rebuild(jobs=[{"jobId": "j"}]).fields()
    # an equal tile origin leaves the coordinates untouched
    assert same["jobs"][0]["points"] == untiled["jobs"][0]["points"]
    for lat in (90, 90.5):
        assert rebuild(siteOrigin=[8.5, lat], jobs=[{"jobId": "j", "tileOrigin": [8.5, lat]}]).fields()
    with pytest.raises(ValueError, match=r"^job j: frame origin latitude 90 is polar: the east-west scale vanishes there$"):
        rebuild(siteOrigin=[8.5, 90], jobs=[{"jobId": "j", "tileOrigin": [8.6, 47]}])
    with pytest.raises(ValueError, match=r"^job j: frame origin must be a finite lon/lat pair with \|lat\| <= 90, got \(8.5, 90.5\)$"):
        rebuild(siteOrigin=[8.5, 90.5], jobs=[{"jobId": "j", "tileOrigin": [8.6, 47]}])
    with pytest.raises(ValueError, match=r"^job k: frame origin must be a finite lon/lat pair with \|lat\| <= 90, got \(1, 95\)$"):
        rebuild(siteOrigin=site, jobs=[{"jobId": "j", "tileOrigin": site, "activeIds": ["a"]},
                                       {"jobId": "k", "tileOrigin": [1, 95], "activeIds": ["b"]}])
    # a moved tile moves the sensors
    moved = rebuild(siteOrigin=site, jobs=[{"jobId": "j", "tileOrigin": [8.5001, 47.4]}]).fields()
    assert moved["jobs"][0]["points"] != untiled["jobs"][0]["points"]


def test_terrain_and_job_texts():
    ground = {"t": {"coordinates": [-50, -50, -5, 50, -50, -5, 50, 50, -5, -50, 50, -5], "indices": [0, 1, 2, 0, 2, 3]}}
    [job] = rebuild(ground=ground).fields()["jobs"]
    assert job["has_terrain"] is True
    [kept] = rebuild(ground=ground, terrainAlignment="as-is").fields()["jobs"]
    [plain] = rebuild().fields()["jobs"]
    # seated down onto the ground at -5; "as-is" keeps the buildings where they are
    lowest = [min(np.frombuffer(j["points"])[2::3]) for j in (job, kept, plain)]
    assert lowest[0] < lowest[1] == lowest[2] and kept["has_terrain"] is True
    bad = dict(BUILDINGS, c={"coordinates": [0, 0, 0, 1, 0, 0, 0, 1, 0], "indices": [0, 1, 3]})
    with pytest.raises(ValueError, match=r"^job job-0: geometry c: index 3 out of range: the mesh has 3 vertices$"):
        rebuild(ground=ground, buildings=bad)


def layout_key(version, core, jobs):
    b = b"om-geo/facade-layout-key/v1" + struct.pack("<I", version)
    core = core.encode()
    b += struct.pack("<Q", len(core)) + core + struct.pack("<Q", len(jobs))
    for job_id, layout_hash in jobs:
        b += struct.pack("<Q", len(job_id.encode())) + job_id.encode()
        b += struct.pack("<Q", len(layout_hash.encode())) + layout_hash.encode()
    return hashlib.sha256(b).hexdigest()


def test_layout_key_against_hashlib():
    jobs = [{"jobId": "j1", "activeIds": ["a"]}, {"jobId": "j2", "activeIds": ["b"]}]
    f = rebuild(jobs=jobs).fields()
    expected = layout_key(7, "0.4.0", [(j["job_id"], j["sensor_layout_hash"]) for j in f["jobs"]])
    assert f["layout_key"] == expected
    assert rebuild(jobs=jobs).fields()["layout_key"] == expected
    renamed = [dict(jobs[0], jobId="j0"), jobs[1]]
    moved = dict(BUILDINGS, b=box(11.0))
    others = {rebuild(jobs=renamed).fields()["layout_key"], rebuild(jobs=jobs[::-1]).fields()["layout_key"],
              rebuild(jobs=jobs, buildings=moved).fields()["layout_key"],
              rebuild(jobs=jobs, surfgridVersion=6).fields()["layout_key"]}
    assert len(others) == 4 and expected not in others


# -- the handle ------------------------------------------------------------------------------------


def test_class_and_functions():
    H = om.FacadeLayoutHandle
    assert H.__module__ == "builtins" and H.__name__ == "FacadeLayoutHandle"
    assert H.__doc__ == ("A rebuilt layout, held so `to_bytes()` can export the SAME layout later\n"
                         "without a second synthesis pass (see the module docs).")
    with pytest.raises(TypeError, match="^No constructor defined for FacadeLayoutHandle$"):
        H()
    assert H.fields.__doc__.endswith("This layout as a dict of typed fields (no export bytes): `layout_key`,\n"
                                     "`surfgrid_version`, `core_version`, `synth_params`, and `jobs`.")
    assert om.synthesize_facade_layout_handle.__text_signature__ == "(request_json)"
    assert om.synthesize_facade_layout_handle.__doc__.endswith(
        "Rebuild a facade/roof layout offline from the original inputs and hold it\n"
        "for later reading (`FacadeLayoutHandle.fields`) and/or export\n(`FacadeLayoutHandle.to_bytes`).")
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        om.synthesize_facade_layout_handle(1)
    names = list(vars(om))
    i = names.index("FacadeLayoutHandle")
    assert names[i - 1] == "CaptureStore" and names[i + 1] == "synthesize_facade_layout_handle"


def test_fields():
    text = json.dumps({"buildings": BUILDINGS, "gridSize": 1.0, "surfgridVersion": 6,
                       "jobs": [{"jobId": "j1", "activeIds": ["a"]}, {"jobId": "j2", "activeIds": ["b"]}]})
    h = om.synthesize_facade_layout_handle(text)
    a, b = h.fields(), h.fields()
    assert a == b and a is not b and a["jobs"][0] is not b["jobs"][0]
    assert om.synthesize_facade_layout_handle(text.encode()).fields() == a
    assert list(a) == ["layout_key", "surfgrid_version", "core_version", "synth_params", "jobs"]
    assert len(a["synth_params"]) == 7 and a["surfgrid_version"] == 6
    for job in a["jobs"]:
        assert list(job) == ["points", "normals", "cell_area", "cell_tris", "cell_tris_offsets", "frames",
                             "entity_hashes", "sensor_layout_hash", "warnings", "culled_below_terrain",
                             "job_id", "has_terrain"]
        assert list(job["frames"][0]) == ["key", "origin", "u_axis", "v_axis", "grid_size", "nu", "nv", "cells"]
        assert isinstance(job["frames"][0]["cells"], list)
    assert [j["job_id"] for j in a["jobs"]] == ["j1", "j2"]


def test_render_buffers_gather_outlines_from_a_handle():
    f = rebuild().fields()
    frames = [fr for job in f["jobs"] for fr in job["frames"]]
    pick = [frames[3], frames[0]]
    cols = dict(origin=np.array([x for fr in pick for x in fr["origin"]]),
                u_axis=np.array([x for fr in pick for x in fr["u_axis"]]),
                v_axis=np.array([x for fr in pick for x in fr["v_axis"]]),
                grid_size=np.array([fr["grid_size"] for fr in pick]),
                nu=np.array([fr["nu"] for fr in pick], np.uint32), nv=np.array([fr["nv"] for fr in pick], np.uint32))
    n = [fr["nu"] * fr["nv"] for fr in pick]
    cols["cell_offsets"] = np.array([0, n[0], n[0] + n[1]], np.uint32)
    cols["values"] = np.ones(n[0] + n[1], np.float32)
    h = rebuild()
    out = om.surface_render_buffers(**cols, layout=h, ids=[fr["key"] for fr in pick])
    o, k = out["outline"], out["outline_offsets"]
    assert o.dtype == np.float32 and k.dtype == np.uint32 and len(k) == 3 and k[0] == 0 < k[1] < k[2]
    assert len(o) == 6 * k[2]
    # each surface's triangles come by id: the same frames asked in the other order swap blocks
    swapped = {key: cols[key][::-1].copy() for key in ("grid_size", "nu", "nv")}
    swapped.update({key: cols[key].reshape(2, 3)[::-1].ravel().copy() for key in ("origin", "u_axis", "v_axis")})
    back = om.surface_render_buffers(**dict(cols, **swapped, cell_offsets=np.array([0, n[1], n[0] + n[1]], np.uint32)),
                                     layout=h, ids=[pick[1]["key"], pick[0]["key"]])
    t0 = 6 * int(k[1])
    assert back["outline"].tolist() == o[t0:].tolist() + o[:t0].tolist()
    assert o.max() <= max(pick[0]["nu"], pick[0]["nv"], pick[1]["nu"], pick[1]["nv"]) and o.min() >= 0
    with pytest.raises(ValueError, match="^layout outline: surface nope is not in the layout$"):
        om.surface_render_buffers(**cols, layout=h, ids=[pick[0]["key"], "nope"])
    with pytest.raises(ValueError, match="^give either outline and outline_offsets, or layout and ids$"):
        om.surface_render_buffers(**cols, layout=h)
