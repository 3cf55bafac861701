"""The footprint extrusion entries: prisms checked against a plain-Python model of the prism
(vertices and walls bit for bit), caps paired and counter-clockwise over shapely's area, every
edge used once each way, volume = area x height; the walk's edge cases and refusals; the real
data sets normalised and extruded."""

import base64
import json
import math
import os
import random
from collections import Counter

import numpy as np
import pytest
import shapely
from shapely.geometry import Polygon

import ombrival_core as oc

from real_data import read_data

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
K = 0.017453292519943295
R = 6371000.0
NOT_FC = "footprint input must be a FeatureCollection object with a `features` array"


def dotbim(features, lon0=0.0, lat0=0.0, default=9.0):
    return json.loads(oc.extrude_footprints_to_dotbim(
        json.dumps({"type": "FeatureCollection", "features": features}), lon0, lat0, default))


def with_attributes(features, lon0=0.0, lat0=0.0, default=9.0):
    return json.loads(oc.extrude_footprints_with_attributes(
        json.dumps({"type": "FeatureCollection", "features": features}), lon0, lat0, default))


def poly(rings, kind="Polygon", **properties):
    return {"type": "Feature", "properties": properties,
            "geometry": {"type": kind, "coordinates": rings}}


# --- a plain-Python model of the prism's positions and walls ---------------------------------

def model_rings(rings):
    """Closing position dropped, short rings dropped, outer counter-clockwise, holes clockwise."""
    out = []
    for ring in rings:
        ring = [(float(p[0]), float(p[1])) for p in ring]
        if len(ring) > 1 and ring[0] == ring[-1]:
            ring = ring[:-1]
        if len(ring) < 3:
            continue
        s = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1]))
        if (s < 0) if not out else (s > 0):
            ring = ring[::-1]
        out.append(ring)
    return out


def project(lon, lat, lon0, lat0):
    return ((lon * K - lon0 * K) * R) * math.cos(lat0 * K), (lat * K - lat0 * K) * R


def model_prism(rings, lon0, lat0, h):
    """(positions of floor, roof and walls as one flat list, wall triangles relative to 0)."""
    rings = [[project(x, y, lon0, lat0) for x, y in r] for r in model_rings(rings)]
    flat = [p for r in rings for p in r]
    coords = [c for x, y in flat for c in (x, y, 0.0)]
    coords += [c for x, y in reversed(flat) for c in (x, y, h)]
    walls = []
    for r in rings:
        for i, a in enumerate(r):
            b = r[(i + 1) % len(r)]
            coords += [a[0], a[1], 0.0, b[0], b[1], 0.0, a[0], a[1], h, b[0], b[1], h]
            v = len(coords) // 3 - 4
            walls += [v, v + 1, v + 2, v + 1, v + 3, v + 2]
    return coords, walls, len(flat)


def check_prism(mesh, rings, lon0, lat0, h):
    coords, walls, n = model_prism(rings, lon0, lat0, h)
    # Positions bit for bit (floats compared exactly: same formula, same order, same libm).
    assert mesh["coordinates"] == coords
    idx = mesh["indices"]
    caps, wall_part = idx[:len(idx) - 6 * n], idx[len(idx) - 6 * n:]
    assert wall_part == walls
    tris = np.array(caps).reshape(-1, 6)
    floor, roof = tris[:, :3], tris[:, 3:]
    # Each floor triangle (c, b, a) is paired with its roof triangle (a', b', c').
    assert (roof == 2 * n - 1 - floor[:, ::-1]).all()
    v = np.array(mesh["coordinates"]).reshape(-1, 3)
    a, b, c = v[roof[:, 0]], v[roof[:, 1]], v[roof[:, 2]]
    area2 = (b - a)[:, 0] * (c - a)[:, 1] - (b - a)[:, 1] * (c - a)[:, 0]
    assert (area2 > 0).all()  # counter-clockwise seen from above
    projected = model_rings(rings)
    shell = [project(x, y, lon0, lat0) for x, y in projected[0]]
    holes = [[project(x, y, lon0, lat0) for x, y in r] for r in projected[1:]]
    footprint = Polygon(shell, holes)
    assert area2.sum() / 2 == pytest.approx(footprint.area, rel=1e-9)
    check_closed(mesh)
    assert volume(mesh) == pytest.approx(footprint.area * h, rel=1e-9)


def check_closed(mesh):
    """Every directed edge between positions is matched by the same edge the other way."""
    v = [tuple(p) for p in np.array(mesh["coordinates"]).reshape(-1, 3).tolist()]
    edges = Counter()
    t = mesh["indices"]
    for k in range(0, len(t), 3):
        for i, j in ((t[k], t[k + 1]), (t[k + 1], t[k + 2]), (t[k + 2], t[k])):
            edges[(v[i], v[j])] += 1
    for (p, q), count in edges.items():
        assert count == 1 and edges[(q, p)] == 1, (p, q)


def volume(mesh):
    v = np.array(mesh["coordinates"]).reshape(-1, 3)
    t = np.array(mesh["indices"]).reshape(-1, 3)
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6)


def star(rng, cx, cy, r, n, ccw=True):
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    if not ccw:
        angles.reverse()
    return [[cx + s * math.cos(a), cy + s * math.sin(a)]
            for a, s in zip(angles, (rng.uniform(0.6, 1) * r for _ in angles))]


def test_prisms_against_the_model():
    rng = random.Random(56)
    lon0, lat0 = 7.41, 43.73
    for case in range(40):
        cx, cy = lon0 + rng.uniform(0, 0.01), lat0 + rng.uniform(0, 0.01)
        rings = [star(rng, cx, cy, 2e-4, rng.randrange(3, 40), ccw=rng.random() < 0.5)]
        for dx, dy in [(-5e-5, -5e-5), (5e-5, 5e-5), (-5e-5, 5e-5)][:rng.randrange(0, 4)]:
            rings.append(star(rng, cx + dx, cy + dy, 2e-5, rng.randrange(3, 9),
                              ccw=rng.random() < 0.5))
        if not Polygon(rings[0], rings[1:]).is_valid:
            rings = rings[:1]  # a hole that leaves its outline is no footprint
        if rng.random() < 0.5:
            rings = [r + [r[0]] for r in rings]  # closed rings read as open ones
        h = rng.choice([3.0, 12.5, 87.25])
        meshes = dotbim([poly(rings, height=h, source_id=f"b{case}")], lon0, lat0)
        check_prism(meshes[f"b{case}"], rings, lon0, lat0, h)


def test_triangle_counts_and_orientation_cases():
    a, b, c, d = [0, 0], [1e-4, 0], [1e-4, 1e-4], [0, 1e-4]
    m = dotbim([poly([[a, b, c]])])["unknown-0"]
    assert len(m["coordinates"]) == 54 and len(m["indices"]) == 24
    assert dotbim([poly([[a, b, c, a]])]) == dotbim([poly([[a, b, c]])])
    assert dotbim([poly([[a, d, c, b]])]) == dotbim([poly([[b, c, d, a]])])


def test_ids_heights_and_skips():
    tri = [[[0, 0], [1e-4, 0], [0, 1e-4]]]
    features = [
        poly(tri, source_id=1234),
        poly(tri, source_id=12.0),
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [0, 0]}},
        poly(tri),  # position 3, no id: unknown-3
        {"type": "Feature", "geometry": None, "properties": {"source_id": "null-geometry"}},
        {"type": "Feature", "properties": {"source_id": "no-geometry"}},
        poly(tri, source_id="", id="b7", height="12"),
        poly(tri, height=0, source_id="zero"),
        poly(tri, height=-5, source_id="neg"),
        poly(tri, height=20, min_height=5, source_id="raised"),
        "not a feature",
    ]
    out = with_attributes(features)
    meshes, attributes = out["meshes"], out["attributes"]
    assert list(out) == ["meshes", "attributes"]
    assert list(meshes) == ["1234", "12.0", "unknown-3", "b7", "zero", "neg", "raised"]
    assert [m["mesh_id"] for m in meshes.values()] == list(range(7))
    assert list(attributes) == list(meshes)
    assert attributes["b7"]["height"] == 9.0  # a text height falls back to the default
    assert attributes["zero"]["height"] == 9.0 and attributes["neg"]["height"] == 9.0
    assert attributes["raised"] == {"height": 20.0, "min_height": 5, "num_floors": None,
                                    "source_id": "raised"}
    z = np.array(meshes["raised"]["coordinates"]).reshape(-1, 3)[:, 2]
    assert set(z) == {0.0, 20.0}  # min_height does not move the floor
    # A default at or below 0 drops the footprints that fall back to it, and only those.
    for default in (0.0, -1.0, -math.inf):
        assert list(dotbim(features, default=default)) == ["raised"]


def test_non_finite_default_height_is_refused_where_it_is_used():
    tri = [[[0, 0], [1e-4, 0], [0, 1e-4]]]
    for default in (math.nan, math.inf):
        with pytest.raises(ValueError) as e:
            dotbim([poly(tri, height=4, source_id="a"), poly(tri, source_id="b")], default=default)
        assert str(e.value) == "footprint b: footprint height is not finite"
        # Footprints with their own height never meet it.
        assert list(dotbim([poly(tri, height=4, source_id="a")], default=default)) == ["a"]


def test_merge_by_id_keeps_the_first_row():
    tri = [[[0, 0], [1e-4, 0], [0, 1e-4]]]
    out = with_attributes([poly(tri, source_id="s", height=5, num_floors=2),
                           poly([[[1, 1], [1.0001, 1], [1, 1.0001]]], source_id="s", height=7,
                                num_floors="x")])
    m = out["meshes"]["s"]
    assert len(m["coordinates"]) == 2 * 54 and min(m["indices"][24:]) == 18
    assert out["attributes"]["s"] == {"height": 5.0, "min_height": None, "num_floors": 2,
                                      "source_id": "s"}


def test_multipolygon_with_an_unreadable_member():
    good = [[[0, 0], [1e-4, 0], [0, 1e-4]]]
    bad = [[[0, 0], ["x", 0], [0, 1e-4]]]
    m = dotbim([poly([good, bad, good], "MultiPolygon", source_id="m")])["m"]
    assert len(m["coordinates"]) == 2 * 54
    assert dotbim([poly([good[0], bad[0]], source_id="p")]) == {}


def test_empty_documents_and_refusals():
    for fc in ("{}", '{"features":null}', '{"features":[]}'):
        assert oc.extrude_footprints_to_dotbim(fc, 0, 0, 9) == b"{}"
        assert oc.extrude_footprints_with_attributes(fc.encode(), 0, 0, 9) == (
            b'{"meshes":{},"attributes":{}}')
    assert dotbim([]) == {}
    feature_doc = json.dumps({"type": "Feature", "features": [poly([[[0, 0], [1, 0], [0, 1]]])]})
    assert list(json.loads(oc.extrude_footprints_to_dotbim(feature_doc, 0, 0, 9))) == ["unknown-0"]
    cases = [
        ("[]", 0, 0, NOT_FC),
        ('{"features":{}}', 0, 0, NOT_FC),
        ("[]", 16.3, math.nan, "extrusion origin must be a finite lon/lat pair, got (16.3, NaN)"),
        ("{}", 16.0, math.inf, "extrusion origin must be a finite lon/lat pair, got (16, inf)"),
        ("{}", -math.inf, 0.5, "extrusion origin must be a finite lon/lat pair, got (-inf, 0.5)"),
    ]
    for fn in (oc.extrude_footprints_to_dotbim, oc.extrude_footprints_with_attributes):
        for fc, lon, lat, message in cases:
            with pytest.raises(ValueError) as e:
                fn(fc, lon, lat, 9)
            assert str(e.value) == message
        # A syntax error is reported before the origin.
        with pytest.raises(ValueError, match=r" at line 1 column \d+$"):
            fn("[", math.nan, 0, 9)
        with pytest.raises(TypeError, match="origin_lat"):
            fn("{}", 0, "north", 9)
        with pytest.raises(TypeError, match="expected a document as str or bytes"):
            fn(None, 0, 0, 9)
    # An origin latitude beyond 90 is accepted.
    assert oc.extrude_footprints_to_dotbim("{}", 0, 91, 9) == b"{}"


def test_keyword_arguments_and_float_conversion():
    class Half:
        def __float__(self):
            return 0.5
    out = oc.extrude_footprints_to_dotbim(fc='{"features":[]}', origin_lon=Half(), origin_lat=1,
                                          default_height=9)
    assert out == b"{}"


REAL = [(("osm", "buildings.geojson"), "osm", 1207), (("mapdata", "overture_buildings.geojson"),
                                                     "overture", 1501)]


@pytest.mark.parametrize("path,source,count", REAL)
def test_real_data_normalised_and_extruded(path, source, count):
    raw = read_data(*path)
    normalised = oc.buildings_normalize(raw, source)
    features = json.loads(normalised)["features"]
    assert 0 < len(features) <= count
    lons = [p[0] for f in features for poly_ in (f["geometry"]["coordinates"]
            if f["geometry"]["type"] == "MultiPolygon" else [f["geometry"]["coordinates"]])
            for r in poly_ for p in r]
    lats = [p[1] for f in features for poly_ in (f["geometry"]["coordinates"]
            if f["geometry"]["type"] == "MultiPolygon" else [f["geometry"]["coordinates"]])
            for r in poly_ for p in r]
    lon0, lat0 = min(lons), min(lats)
    out = json.loads(oc.extrude_footprints_with_attributes(normalised, lon0, lat0, 9.0))
    meshes, attributes = out["meshes"], out["attributes"]
    assert list(meshes) == list(attributes)
    assert [m["mesh_id"] for m in meshes.values()] == list(range(len(meshes)))
    by_id = {}
    for i, f in enumerate(features):
        sid = f["properties"]["source_id"]
        key = sid if isinstance(sid, str) and sid else (
            json.dumps(sid) if isinstance(sid, (int, float)) and not isinstance(sid, bool)
            else f"unknown-{i}")
        by_id.setdefault(key, []).append(f)
    assert set(meshes) <= set(by_id)
    for key, mesh in meshes.items():
        fs = by_id[key]
        assert attributes[key]["height"] == fs[0]["properties"]["height"]
        # (Edges are not matched here: the triangulator may drop collinear outline vertices,
        # which leaves T-junctions between a cap and its walls.)
        # Volume = area x height over every polygon extruded under the id.
        expected = 0.0
        for f in fs:
            g = f["geometry"]
            for rings in (g["coordinates"] if g["type"] == "MultiPolygon" else [g["coordinates"]]):
                kept = model_rings(rings)
                if not kept:
                    continue
                shell = [project(x, y, lon0, lat0) for x, y in kept[0]]
                holes = [[project(x, y, lon0, lat0) for x, y in r] for r in kept[1:]]
                expected += shapely.area(Polygon(shell, holes)) * f["properties"]["height"]
        assert volume(mesh) == pytest.approx(expected, rel=1e-6)
    if source == "overture":
        # Float heights are kept as they are.
        assert any(a["height"] != int(a["height"]) for a in attributes.values())


def test_three_storey_outline_holds_its_storeys():
    path = os.path.join(FIXTURES, "three-storey-building.json")
    with open(path) as f:
        doc = json.load(f)
    storeys = []
    for name in ("floor_0", "floor_1", "floor_2"):
        payload = doc["barriers"][name]["geometry"]["payload"]
        v = np.frombuffer(base64.b64decode(payload["coordinates_bin"]), "<f4").astype(float)
        storeys.append({"coordinates": v.tolist(), "indices": payload["indices"]})
    storey_volume = sum(abs(volume(s)) for s in storeys)
    v0 = np.array(storeys[0]["coordinates"]).reshape(-1, 3)
    t0 = np.array(storeys[0]["indices"]).reshape(-1, 3)
    outline = shapely.union_all([Polygon(v0[t, :2]) for t in t0 if Polygon(v0[t, :2]).area > 0])
    assert outline.geom_type == "Polygon"
    lon0, lat0 = 7.42, 43.73
    ring = [[lon0 + x / (R * math.cos(lat0 * K)) / K, lat0 + y / R / K]
            for x, y in outline.exterior.coords]
    meshes = dotbim([poly([ring], height=9.0, source_id="tower")], lon0, lat0)
    assert volume(meshes["tower"]) == pytest.approx(storey_volume, rel=1e-6)
    check_closed(meshes["tower"])
