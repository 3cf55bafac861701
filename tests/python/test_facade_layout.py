"""Facade layouts as the host sees them: the request's defaults and refusals, the rebuild's
refusal order, the layout key against hashlib, the handle's fields, outlines for the render
buffers, and the compact export read back with struct and zlib."""

import hashlib
import json
import struct
import zlib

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
    # a tiled rebuild re-anchors the ground with the buildings, job by job
    site = [8.5, 47.4]
    tiled = rebuild(ground=ground, siteOrigin=site, jobs=[{"jobId": "j", "tileOrigin": [8.5002, 47.4001]}]).fields()
    [moved] = tiled["jobs"]
    assert moved["has_terrain"] is True and moved["points"] != job["points"]
    assert min(np.frombuffer(moved["points"])[2::3]) == lowest[0]  # still seated on the moved ground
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


# -- the export ------------------------------------------------------------------------------------


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("<I", len(b)) + b


def payload_header(jobs, offset=0.0, key="k" * 64):
    return (text(key) + struct.pack("<I", 7) + text("0.4.0") + text("facades") + struct.pack("<ddQBd", 1.0, offset, 9, 1, 0.05)
            + text("auto") + struct.pack("<BI", 0, jobs))


def frame_record(key="f/0", nu=3, nv=3, bitmap=None, outline=(0, 0, 65535, 0, 65535, 65535), grid=1.0,
                 origin=(0.0, 0.0, 0.0), u=(1.0, 0.0, 0.0), v=(0.0, 0.0, 1.0), normal=(0.0, -1.0, 0.0)):
    if bitmap is None:
        bitmap = bytes((nu * nv + 7) // 8)
    return (text(key) + struct.pack("<12dd", *origin, *u, *v, *normal, grid) + struct.pack("<II", nu, nv)
            + struct.pack("<I", len(bitmap)) + bitmap + struct.pack("<I", len(outline) // 6)
            + struct.pack("<%dH" % len(outline), *outline))


def job_record(frames, cells, sensors, flags=(0, 0, 0, 0), job_id="j"):
    return (text(job_id) + b"\x01" + text("h" * 64) + struct.pack("<Q", 3) + struct.pack("<I", 1) + text("w")
            + struct.pack("<I", 1) + text("e" * 64) + bytes(flags) + struct.pack("<II", sensors, len(frames))
            + b"".join(frames) + cells)


def export(payload, version=3, declared=None, level=1):
    declared = len(payload) if declared is None else declared
    return b"FLX2" + bytes([version]) + struct.pack("<I", declared) + zlib.compress(payload, level)


def cell(q=(0, 0, 0), kind=0, extra=b""):
    return struct.pack("<3hB", *q, kind) + extra


def read_back(data):
    with pytest.raises(ValueError) as e:
        om.facade_layout_from_bytes(data)
    return str(e.value)


X = "facade layout export: "


def test_export_header_and_payload_against_struct_and_zlib():
    h = rebuild(emitCellTris=True, jobs=[{"jobId": "j1", "activeIds": ["a"]}, {"jobId": "j2", "activeIds": ["b"]}])
    f = h.fields()
    data = h.to_bytes()
    assert data[:5] == b"FLX2\x03" and zlib.decompressobj().decompress(data[9:])  # a zlib stream, not raw DEFLATE
    payload = zlib.decompress(data[9:])
    assert struct.unpack("<I", data[5:9])[0] == len(payload)
    at = 0

    def take(fmt):
        nonlocal at
        out = struct.unpack_from("<" + fmt, payload, at)
        at += struct.calcsize("<" + fmt)
        return out

    def read_text():
        nonlocal at
        (n,) = take("I")
        at += n
        return payload[at - n:at].decode()

    assert read_text() == f["layout_key"] and take("I") == (7,) and read_text() == "0.4.0"
    assert read_text() == "facades" and take("ddQBd") == (1.0, 0.0, 262144, 1, 0.05)
    assert read_text() == "auto" and take("BI") == (1, 2)
    job = f["jobs"][0]
    assert read_text() == "j1" and take("B") == (0,) and read_text() == job["sensor_layout_hash"]
    assert take("Q") == (0,) and take("I") == (len(job["warnings"]),)
    assert take("I") == (len(job["entity_hashes"]),) and read_text() == job["entity_hashes"][0]
    sensors = len(job["points"]) // 24
    assert take("BBBB") == (1, 1, 1, 1) and take("II") == (sensors, len(job["frames"]))
    fr = job["frames"][0]
    assert read_text() == fr["key"] and list(take("3d")) == fr["origin"]
    assert list(take("3d")) == fr["u_axis"] and list(take("3d")) == fr["v_axis"]
    first = next(s for s in fr["cells"] if s is not None and s != 0xFFFFFFFF)
    assert list(take("3d")) == list(np.frombuffer(job["normals"])[3 * first:3 * first + 3])
    assert take("dII") == (fr["grid_size"], fr["nu"], fr["nv"])
    n = fr["nu"] * fr["nv"]
    (nbytes,) = take("I")
    assert nbytes == (n + 7) // 8  # 9 cells: a 2-byte bitmap
    bits = take("%dB" % nbytes)
    present = [(bits[c // 8] >> (c % 8)) & 1 for c in range(n)]
    assert present == [int(s is not None and s != 0xFFFFFFFF) for s in fr["cells"]]
    assert all(b >> (n % 8) == 0 for b in bits[-1:]) or n % 8 == 0


def test_round_trip():
    h = rebuild(emitCellTris=True, offset=0.1)
    a = h.fields()
    data = h.to_bytes()
    back = om.facade_layout_from_bytes(data)
    b = back.fields()
    assert (b["layout_key"], b["surfgrid_version"], b["core_version"], b["synth_params"]) == (
        a["layout_key"], a["surfgrid_version"], a["core_version"], a["synth_params"])
    for ja, jb in zip(a["jobs"], b["jobs"]):
        for k in ("job_id", "has_terrain", "sensor_layout_hash", "warnings", "entity_hashes", "culled_below_terrain",
                  "normals", "cell_area", "cell_tris_offsets"):
            assert ja[k] == jb[k], k
        for fa, fb in zip(ja["frames"], jb["frames"]):
            for k in ("key", "origin", "u_axis", "v_axis", "grid_size", "nu", "nv", "cells"):
                assert fa[k] == fb[k], k
        step = ((0.1 + 0.75 * 1.0) + 0.1) / 32767
        pa, pb = np.frombuffer(ja["points"]), np.frombuffer(jb["points"])
        assert np.abs(pa - pb).max() <= step / 2 * (1 + 1e-9)
        ta, tb = np.frombuffer(ja["cell_tris"], np.float32), np.frombuffer(jb["cell_tris"], np.float32)
        offsets = np.frombuffer(ja["cell_tris_offsets"], np.uint32)
        exact = 0
        for fr in ja["frames"]:
            for c, s in enumerate(fr["cells"]):
                if s is None or s == 0xFFFFFFFF:
                    continue
                lo, hi = offsets[s], offsets[s + 1]
                d = derived(fr, c)
                if hi - lo == 18 and np.array_equal(ta[lo:hi], d):
                    assert tb[lo:hi].tobytes() == ta[lo:hi].tobytes()
                    exact += 1
                else:
                    assert np.abs(ta[lo:hi].astype(np.float64) - tb[lo:hi]).max() <= step / 2 + 1e-6
        assert exact > 0
    # a layout read back exports the same payload
    assert zlib.decompress(back.to_bytes()[9:]) == zlib.decompress(data[9:])


def derived(fr, c):
    g, nu = fr["grid_size"], fr["nu"]
    r, s = divmod(c, nu)
    o, u, v = fr["origin"], fr["u_axis"], fr["v_axis"]
    C = [(r * g) * v[k] + ((s * g) * u[k] + o[k]) for k in range(3)]
    h = g * 0.5
    P1 = [(C[k] - h * u[k]) + (-h) * v[k] for k in range(3)]
    P2 = [(C[k] + h * u[k]) + (-h) * v[k] for k in range(3)]
    P3 = [(C[k] + h * u[k]) + h * v[k] for k in range(3)]
    P4 = [(C[k] - h * u[k]) + h * v[k] for k in range(3)]
    return np.array(P1 + P2 + P3 + P1 + P3 + P4, np.float32)


def one_frame_file(sensors, bitmap, cells, flags=(0, 0, 0, 0), nu=3, nv=3, trailing=b""):
    return export(payload_header(1) + job_record([frame_record(nu=nu, nv=nv, bitmap=bitmap)], cells, sensors, flags)
                  + trailing)


def test_reader_regenerates_elided_values():
    # cells 0 and 4 present; cell 4 stores a normal, an area and its own triangle
    tri = struct.pack("<I", 3) + struct.pack("<9h", 0, 0, 0, 100, 0, 0, 0, 0, 100)
    cells = cell((1, 2, -3)) + cell((0, 0, 0), 7, struct.pack("<3d", 0, 0, 1) + struct.pack("<f", 0.5) + tri)
    f = om.facade_layout_from_bytes(one_frame_file(2, b"\x11\x00", cells, (1, 1, 1, 1))).fields()
    [job] = f["jobs"]
    scale = 32767 / ((0 + 0.75) + 0.1)
    assert job["frames"][0]["cells"][0] == 0 and job["frames"][0]["cells"][4] == 1
    assert np.frombuffer(job["points"]).tolist()[:3] == [1 / scale + 0.0, 2 / scale + 0.0, -3 / scale + 0.0]
    assert np.frombuffer(job["normals"]).tolist() == [0, -1, 0, 0, 0, 1]
    assert np.frombuffer(job["cell_area"], np.float32).tolist() == [1.0, 0.5]
    offsets = np.frombuffer(job["cell_tris_offsets"], np.uint32).tolist()
    assert offsets == [0, 18, 27]
    fr = job["frames"][0]
    assert np.frombuffer(job["cell_tris"], np.float32)[:18].tobytes() == derived(fr, 0).tobytes()
    # area present but not per sensor: present and empty; triangles likewise
    [job] = om.facade_layout_from_bytes(one_frame_file(1, b"\x01\x00", cell(), (1, 0, 1, 0))).fields()["jobs"]
    assert job["cell_area"] == b"" and job["cell_tris"] == b"" and job["cell_tris_offsets"] == struct.pack("<I", 0)
    [job] = om.facade_layout_from_bytes(one_frame_file(1, b"\x01\x00", cell(), (0, 0, 0, 0))).fields()["jobs"]
    assert job["cell_area"] is None and job["cell_tris"] is None
    # trailing payload bytes are ignored
    assert om.facade_layout_from_bytes(one_frame_file(1, b"\x01\x00", cell(), trailing=b"junk" * 9))


def test_reader_refusals():
    ok = one_frame_file(1, b"\x01\x00", cell())
    assert om.facade_layout_from_bytes(ok).fields()["layout_key"] == "k" * 64
    big = payload_header(1) + job_record([frame_record(nu=65535, nv=65535, bitmap=b"\x00")], b"", 0)
    budget = min(8 * len(big), 64000000)
    cases = [
        (b"FLX2\x03\x00\x00\x00", "bad magic"),
        (b"FLX3" + ok[4:], "bad magic"),
        (b"FLX2\x02" + ok[5:], "layout v2 has no outline; re-run the analysis"),
        (b"FLX2\x04" + ok[5:], "unsupported format version 4 (expected 3)"),
        (b"FLX2\x03" + struct.pack("<I", 536870913) + b"\xff" * 8, "declared size 536870913 exceeds the decode limit"),
        (export(b"abcd", declared=3), None),
        (export(b"abcd")[:-2], None),
        (b"FLX2\x03" + struct.pack("<I", 4) + b"\x00" * 8, None),
        (export(payload_header(0)[:20]), "truncated"),
        (export(text(b"\xff") + payload_header(0)[5:]), "invalid utf-8"),
        (export(payload_header(5)), "count 5 cannot fit in the remaining 0 bytes"),
        (one_frame_file(10, b"\xff\x00", cell() * 8 + b"\x00" * 70), "declared sensor_count 10 does not match the 8 present cells found"),
        (one_frame_file(10, b"\xff\x01", cell() * 9 + b"\x00" * 7), "declared sensor_count 10 does not match the 9 present cells found"),
        (one_frame_file(10, b"\xff\x01", cell() * 9 + b"\x00" * 70), "declared sensor_count 10 does not match the 9 present cells found"),
        (export(payload_header(1) + job_record([frame_record(nu=3, nv=3, bitmap=b"\xff\x01"), frame_record(key="g", nu=1, nv=2, bitmap=b"\x03")],
                                               cell() * 11, 10)), "more present cells than the declared sensor_count 10"),
        (one_frame_file(1, b"\x01", cell()), "frame f/0 declares 9 cells but only 1 presence bytes"),
        (one_frame_file(0, b"\x00", b"", nu=0, nv=4), "frame f/0 has a zero dimension (nu=0, nv=4)"),
        (export(big), "decode budget exceeded allocating %d cells (%d left across the whole file) (frame f/0)" % (65535 * 65535, budget)),
        (export(payload_header(1, offset=float("inf")) + job_record([frame_record()], b"", 0)),
         "a frame's quantization bound (inf) is not a usable positive number (grid_size=1, offset=inf)"),
    ]
    for data, message in cases:
        got = read_back(data)
        if message is None:
            assert got.startswith(X + "inflate failed (") and got.endswith(")"), got
        else:
            assert got == X + message, (got, message)
    with pytest.raises(TypeError, match="^argument 'bytes'"):
        om.facade_layout_from_bytes(bytearray(ok))
    assert om.facade_layout_from_bytes(bytes=ok)
    assert om.facade_layout_from_bytes.__doc__.endswith(
        "Load a facade layout's export bytes back into the same held shape\n"
        "`synthesize_facade_layout_handle` gives. Every elided (derivable) cell\nhas already been regenerated.")
    assert om.FacadeLayoutHandle.to_bytes.__doc__.endswith("The compact export of THIS held layout -- never re-synthesizes.")
