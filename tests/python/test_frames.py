"""Local frames as the host sees them: the scalar frame functions bit for bit against Python
evaluating the same formulas in the same order (same libm), the raw-buffer rewrite against numpy
and struct, and document re-anchoring."""

import json
import math
import random
import struct
import threading

import numpy as np
import pytest

import ombrival_core as oc

K = 0.017453292519943295
R = 6371000.0


def py_unproject(lon0, lat0, x, y):
    return lon0 + ((x / (math.cos(lat0 * K) * R)) / K), ((y / R) / K) + lat0


def py_scalar_affine(lon0, lat0, lon1, lat1):
    c0, c1 = math.cos(lat0 * K), math.cos(lat1 * K)
    return [c1 / c0, c1 * (((lon0 - lon1) * K) * R), R * ((lat0 - lat1) * K)]


def py_frame_affine(lon0, lat0, lon1, lat1):
    """The exact map used by re-anchoring: each degree value to radians first."""
    c0, c1 = math.cos(lat0 * K), math.cos(lat1 * K)
    return c1 / c0, ((lon0 * K - lon1 * K) * R) * c1, (lat0 * K - lat1 * K) * R


def bits(values):
    return [struct.pack("<d", v) for v in values]


def random_origins(n, seed):
    rng = random.Random(seed)
    for _ in range(n):
        yield (rng.uniform(-180, 180), rng.uniform(-89.9, 89.9), rng.uniform(-180, 180),
               rng.uniform(-89.9, 89.9), rng.uniform(-5e4, 5e4), rng.uniform(-5e4, 5e4))


def test_scalar_functions_match_the_formulas_bit_for_bit():
    for lon0, lat0, lon1, lat1, x, y in random_origins(2000, 7):
        assert bits(oc.scalar_unproject(lon0, lat0, x, y)) == bits(py_unproject(lon0, lat0, x, y))
        assert bits(oc.scalar_frame_affine(lon0, lat0, lon1, lat1)) == bits(
            py_scalar_affine(lon0, lat0, lon1, lat1))


def test_worked_values_and_edges():
    assert oc.scalar_unproject(10, 50, 0, 555.9746332234664) == (10.0, 50.005)
    assert oc.scalar_unproject(0, 0, 0, 0) == (0.0, 0.0)
    assert all(math.isnan(v) for v in oc.scalar_unproject(0, float("nan"), 0, 0))
    assert oc.scalar_frame_affine(10, 50, 10.01, 50.005) == [
        0.9998959960720979, -714.6728745538362, -555.9746332230782]
    assert oc.scalar_frame_affine(0, 0, 0, 0) == [1.0, 0.0, 0.0]
    assert 1e16 < oc.scalar_frame_affine(0, 90, 0, 0)[0] < 2e16  # cos(90°) is not zero
    for call in (lambda: oc.scalar_unproject(0, math.inf, 0, 0),
                 lambda: oc.scalar_frame_affine(0, 0, 0, -math.inf)):
        with pytest.raises(ValueError, match="^math domain error$"):
            call()


@pytest.mark.parametrize("call, error, text", [
    (lambda: oc.scalar_unproject("0", 0, 0, 0), TypeError, "^argument 'origin_lon': "),
    (lambda: oc.scalar_frame_affine(0, 0, 0, None), TypeError, "^argument 'lat1': "),
    (lambda: oc.scalar_reanchor_f64(bytearray(24), (1, 0, 0)), TypeError,
     "^argument 'coordinates': 'bytearray' object cannot be converted to 'PyBytes'$"),
    (lambda: oc.scalar_reanchor_f64(b"", 3), TypeError, "^argument 'affine': "),
    (lambda: oc.scalar_reanchor_f64(b"", (1, 0)), ValueError,
     r"^expected a sequence of length 3 \(got 2\)$"),
    (lambda: oc.scalar_reanchor_f64(bytes(23), (1, 0, 0)), ValueError,
     "^coordinate byte length is not a multiple of 24$"),
    (lambda: oc.scalar_reanchor_f64(bytes(25), (1, 0, 0)), ValueError,
     "^coordinate byte length is not a multiple of 24$"),
], ids=["str-float", "none-float", "bytearray", "affine-not-sequence", "affine-length",
        "23-bytes", "25-bytes"])
def test_argument_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_reanchor_f64_identity_returns_the_very_bytes():
    payload_nan = struct.pack("<Q", 0x7FF8DEAD0000BEEF)
    raw = struct.pack("<d", -0.0) + payload_nan + struct.pack("<dd", math.inf, -0.0) + \
        payload_nan + struct.pack("<d", math.nan)
    assert oc.scalar_reanchor_f64(raw, (1, 0, 0)) == raw
    assert oc.scalar_reanchor_f64(raw, [1.0, -0.0, 0]) == raw
    assert oc.scalar_reanchor_f64(b"", (2, 3, 4)) == b""

    class Sub(bytes):
        pass

    assert oc.scalar_reanchor_f64(Sub(raw), (1, 0, 0)) == raw


@pytest.mark.parametrize("affine", [(0.9998, 12.5, -7.25), (2.0, 0.0, 0.0), (1.0, 5.0, 0.0),
                                    (1.0, 0.0, -3.0), (1.0000001, -1e5, 1e5)])
def test_reanchor_f64_matches_numpy(affine):
    rng = np.random.default_rng(3)
    pts = rng.uniform(-1e5, 1e5, size=(1000, 3))
    pts[5, 2] = np.nan
    s, dx, dy = affine
    got = np.frombuffer(oc.scalar_reanchor_f64(pts.tobytes(), affine), dtype="<f8").reshape(-1, 3)
    want = pts.copy()
    if s != 1.0:
        want[:, 0] = want[:, 0] * s
    if dx != 0.0:
        want[:, 0] = want[:, 0] + dx
    if dy != 0.0:
        want[:, 1] = dy + want[:, 1]
    assert got.tobytes() == want.tobytes()


# ---- document re-anchoring ------------------------------------------------------------------

FRAMES = (10.0, 50.0, 10.01, 50.005)


def mesh(coords, **extra):
    return {"mesh_id": "m", "coordinates": coords, "indices": [], **extra}


@pytest.mark.parametrize("doc, frames, expected", [
    ("{}", FRAMES, "{}"),
    ('{"a":null}', FRAMES, '{"a":null}'),
    ('{"m":{"mesh_id":"m","coordinates":[1,2,3],"indices":[]}}', (5, 5, 5, 5),
     '{"m":{"mesh_id":"m","coordinates":[1.0,2.0,3],"indices":[]}}'),
    ('{"m":{"coordinates":[1,2,"up"],"bbox":[9],"indices":[0]}}', (5, 5, 5, 5),
     '{"m":{"coordinates":[1.0,2.0,"up"],"bbox":[9],"indices":[0]}}'),
    ('{"g":{"type":"FeatureCollection","bbox":[0],"features":[],"name":"n"}}', (5, 5, 5, 5),
     '{"g":{"type":"FeatureCollection","name":"n","features":[]}}'),
    ('{"g":{"features":null,"bbox":1}}', (5, 5, 5, 5), '{"g":{"features":null}}'),
    ('{"g":{"features":[{"geometry":null},"s",{"bbox":1,"p":2}]}}', (5, 5, 5, 5),
     '{"g":{"features":[{"geometry":null},"s",{"p":2}]}}'),
    ('{"g":{"features":[{"geometry":{"type":"Point","coordinates":[]}}]}}', (5, 5, 5, 5),
     '{"g":{"features":[{"geometry":{"type":"Point","coordinates":[]}}]}}'),
    ('{"g":{"features":[{"geometry":{"coordinates":[1,2,3.50,"x"]}}]}}', (5, 5, 5, 5),
     '{"g":{"features":[{"geometry":{"coordinates":[1.0,2.0,3.5,"x"]}}]}}'),
    ('{"a":1,"a":null}', FRAMES, '{"a":null}'),
    ('{"m":{"coordinates":[],"indices":[],"mesh_id":1e2}}', (5, 5, 5, 5),
     '{"m":{"coordinates":[],"indices":[],"mesh_id":100.0}}'),
    ('{"k\\u00e9\\n":null}', FRAMES, '{"k\u00e9\\n":null}'),
], ids=["empty", "null-entry", "integer-z-kept", "mesh-bbox-kept", "bbox-swap-removed",
        "features-null", "features-passed-over", "empty-position", "extra-ordinates-kept",
        "repeated-key-null-last", "untouched-float", "key-escaping"])
def test_frame_reanchor_documents(doc, frames, expected):
    assert oc.frame_reanchor(doc, *frames) == expected.encode()
    assert oc.frame_reanchor(doc.encode(), *frames) == expected.encode()


@pytest.mark.parametrize("doc, frames, text", [
    ("[1", (0, 0, 0, 91), "NotJson: document is not valid JSON: "),
    ('{"a":1}x', (0, 0, 0, 91), "NotJson: document is not valid JSON: "),
    ("[1]", (0, 91, 0, 0), "InvalidOrigin: frame origin must be a finite lon/lat pair with "
     "|lat| <= 90, got (0, 91)"),
    ("[1]", FRAMES, "NotADocument: document must be a JSON object of meshes or of material "
     "layers"),
    ("{}", (0, 0, 0, 90), "PolarOrigin: frame origin latitude 90 is polar: the east-west scale "
     "vanishes there"),
    ("{}", (math.nan, 10, 0, 0), "InvalidOrigin: frame origin must be a finite lon/lat pair with "
     "|lat| <= 90, got (NaN, 10)"),
    ('{"a":1e999}', FRAMES, "NotJson: document is not valid JSON: "),
    ('{"m":{"coordinates":[1,2,3,4],"indices":[]}}', FRAMES,
     "BadMesh: m: coordinate array length 4 is not a multiple of 3"),
    ('{"m":{"coordinates":{},"indices":[]}}', FRAMES,
     "BadMesh: m: `coordinates` must be a flat array"),
    ('{"m":{"coordinates":["1",2,3],"indices":[]}}', FRAMES,
     "BadMesh: m: a x ordinate is not a finite number"),
    ('{"m":{"coordinates":[1,null,3],"indices":[]}}', FRAMES,
     "BadMesh: m: a y ordinate is not a finite number"),
    ('{"m":{"coordinates":[1.7e308,0,0],"indices":[]}}', (0, 60, 0, 0),
     "BadMesh: m: the re-anchored coordinate is not finite"),
    ('{"m":{"coordinates":[]}}', FRAMES, "UnknownEntry: m: expected a mesh with a flat "
     "`coordinates` array or a FeatureCollection, got an object with neither"),
    ('{"m":[1]}', FRAMES, "UnknownEntry: m: expected a mesh with a flat `coordinates` array or a "
     "FeatureCollection, got an array"),
    ('{"m":7}', FRAMES, "UnknownEntry: m: expected a mesh with a flat `coordinates` array or a "
     "FeatureCollection, got a number"),
    ('{"m":true}', FRAMES, "UnknownEntry: m: expected a mesh with a flat `coordinates` array or a "
     "FeatureCollection, got a boolean"),
    ('{"m":"s"}', FRAMES, "UnknownEntry: m: expected a mesh with a flat `coordinates` array or a "
     "FeatureCollection, got a string"),
    ('{"g":{"features":{}}}', FRAMES, "BadFeature: g: `features` must be an array"),
    ('{"g":{"features":[{"geometry":{"coordinates":[5]}}]}}', FRAMES,
     "BadFeature: g: a position needs at least 2 ordinates, got 1"),
    ('{"g":{"features":[{"geometry":{"coordinates":null}}]}}', FRAMES,
     "BadFeature: g: a geometry `coordinates` member must be an array"),
    ('{"g":{"features":[{"geometry":{"coordinates":[[1,2],"x"]}}]}}', FRAMES,
     "BadFeature: g: a geometry `coordinates` member must be an array"),
    ('{"ok":null,"m":[],"g":{"features":{}}}', FRAMES, "UnknownEntry: m: "),
], ids=["truncated-whatever-frames", "trailing", "invalid-source-before-type", "not-a-document",
        "polar-target", "nan-origin", "member-unreadable", "mesh-length", "mesh-coords-object",
        "x-string", "y-null", "overflow", "neither", "array", "number", "boolean", "string",
        "features-object", "short-position", "coordinates-null", "nested-not-array",
        "first-failing-member"])
def test_frame_reanchor_refusals(doc, frames, text):
    for form in (doc, doc.encode()):
        with pytest.raises(ValueError) as info:
            oc.frame_reanchor(form, *frames)
        assert str(info.value).startswith(text)


def test_frame_reanchor_moves_coordinates_exactly():
    rng = random.Random(11)
    coords = [rng.uniform(-3000, 3000) for _ in range(300)]
    ring = [[rng.uniform(-3000, 3000), rng.uniform(-3000, 3000), 4] for _ in range(40)]
    doc = {
        "b": mesh(coords),
        "water": {"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [ring]}},
            {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": [
                {"type": "Point", "coordinates": ring[0]}]}}]},
    }
    lon0, lat0, lon1, lat1 = 13.37, 52.51, 13.38, 52.52
    s, dx, dy = py_frame_affine(lon0, lat0, lon1, lat1)
    out = json.loads(oc.frame_reanchor(json.dumps(doc), lon0, lat0, lon1, lat1))
    want = [c * s + dx if i % 3 == 0 else c + dy if i % 3 == 1 else c for i, c in enumerate(coords)]
    assert bits(out["b"]["coordinates"]) == bits(want)
    poly = out["water"]["features"][0]["geometry"]["coordinates"][0]
    assert [p[2] for p in poly] == [4] * 40 and all(type(p[2]) is int for p in poly)
    assert bits([p[0] for p in poly]) == bits([p[0] * s + dx for p in ring])
    assert bits([p[1] for p in poly]) == bits([p[1] + dy for p in ring])
    point = out["water"]["features"][1]["geometry"]["geometries"][0]["coordinates"]
    assert point[:2] == poly[0][:2]


def test_frame_reanchor_converts_the_origins_before_the_document():
    with pytest.raises(TypeError, match="^argument 'lat1': "):
        oc.frame_reanchor(42, 0, 0, 0, "x")
    with pytest.raises(TypeError, match="expected a document as str or bytes"):
        oc.frame_reanchor(bytearray(b"{}"), 0, 0, 0, 0)


def test_frame_reanchor_lets_other_threads_run():
    big = json.dumps({f"m{i}": mesh([float(j) for j in range(30000)]) for i in range(60)})
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)

    seen = []

    def rewrite():
        before = len(ticks)
        seen.append(oc.frame_reanchor(big, *FRAMES))
        seen.append(len(ticks) - before)

    t = threading.Thread(target=ticker)
    t.start()
    while not ticks:
        pass
    worker = threading.Thread(target=rewrite)
    worker.start()
    worker.join()
    stop.set()
    t.join()
    assert seen[0].startswith(b'{"m0":{"mesh_id":"m","coordinates":[')
    # Holding the lock through the rewrite would leave the ticker no turn during the call.
    assert seen[1] > 0
