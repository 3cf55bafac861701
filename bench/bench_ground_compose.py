"""Ground materials of one tile and road normalisation.

`ground_materials_compose` of a synthetic city tile (20,000 roads, 5,000 map-data polygons)
against shapely 2 + json doing the same steps: each road buffered on its own (flat caps, round
joins, 8 segments a quarter) in the local metre frame and written back in degrees, map-data
polygons crossing the tile cut with `clip_by_rect`, the cutters (water and motor roads) unioned
with `union_all`, soil and vegetation differenced where they meet the cutter (target 1.5x). The
cutter union's share is reported for both sides.

`roads_normalize` of 100,000 OSM-like roads against json + a dict loop (target 3x); orjson is
reported beside it.
"""

import json
import math
import os
import sys
import time

import numpy as np
import orjson
import shapely
from shapely import Polygon

import ombrival_core as om
from harness import best_time, compare

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
# The tests' reference of the road rule, and its widths and frame constants.
from ground_reference import D, K, MOTOR, R, WIDTHS, normalize_roads  # noqa: E402

LON0, LAT0 = 7.40, 43.72
BBOX = [7.40, 43.72, 7.43, 43.74]  # about 2.4 km by 2.2 km

HIGHWAYS = ["residential"] * 6 + ["service"] * 4 + ["footway"] * 4 + [
    "primary", "secondary", "tertiary", "path", "cycleway", "living_street", "unclassified"]
LAND_USE = {"park": "vegetation", "grass": "vegetation", "forest": "vegetation",
            "industrial": "concrete", "retail": "concrete", "farmland": "soil",
            "construction": "soil"}
LAND_COVER = {"grass": "vegetation", "shrub": "vegetation", "sand": "soil", "wetland": "water"}


def city_tile(n_roads=20_000, n_polygons=5_000, seed=11):
    """Roads as `roads_normalize` writes them, map-data features as the host passes them."""
    rng = np.random.default_rng(seed)
    x0, y0, x1, y1 = BBOX
    roads = []
    for i in range(n_roads):
        k = int(rng.integers(2, 6))
        start = rng.uniform([x0 - 0.001, y0 - 0.001], [x1 + 0.001, y1 + 0.001])
        steps = rng.normal(0, 4e-4, size=(k - 1, 2))
        coords = np.vstack([start, start + steps.cumsum(axis=0)]).round(7).tolist()
        highway = HIGHWAYS[int(rng.integers(len(HIGHWAYS)))]
        surface = "concrete" if i % 17 == 0 else ("asphalt" if i % 3 else None)
        roads.append({"type": "Feature", "id": f"way/{1000 + i}",
                      "geometry": {"type": "LineString", "coordinates": coords},
                      "properties": {"surface": surface, "highway": highway, "name": None,
                                     "lanes": None}})
    features = []
    kinds = ["water"] + ["land_use"] * 5 + ["land_cover"] * 3
    while len(features) < n_polygons:
        i = len(features)
        cx, cy = rng.uniform([x0 - 0.002, y0 - 0.002], [x1 + 0.002, y1 + 0.002])
        r = rng.uniform(1e-4, 8e-4)
        m = int(rng.integers(5, 12))
        angles = np.sort(rng.uniform(0, 2 * math.pi, m))
        radii = r * rng.uniform(0.6, 1.0, m)
        ring = np.column_stack([cx + radii * np.cos(angles), cy + radii * np.sin(angles)])
        ring = np.vstack([ring, ring[:1]]).round(7).tolist()
        if not Polygon(ring).is_valid:  # the peer's union refuses invalid input
            continue
        kind = kinds[i % len(kinds)]
        props = {"overture_type": kind, "id": f"ov{i}"}
        if kind == "land_use":
            props["class"] = list(LAND_USE)[i % len(LAND_USE)]
        elif kind == "land_cover":
            props["subtype"] = list(LAND_COVER)[i % len(LAND_COVER)]
            props["cartography"] = {"max_zoom": 12}
        features.append({"type": "Feature", "properties": props,
                         "geometry": {"type": "Polygon", "coordinates": [ring]}})
    return ({"type": "FeatureCollection", "features": roads},
            {"type": "FeatureCollection", "features": features})


def project(coords, lon0r, lat0r, c):
    return np.column_stack([((coords[:, 0] * K - lon0r) * R) * c, (coords[:, 1] * K - lat0r) * R])


def material(props):
    kind = props.get("overture_type")
    if kind == "water":
        return "water"
    if kind == "land_use":
        return LAND_USE.get(str(props.get("class", "")).lower())
    if kind == "land_cover":
        zoom = (props.get("cartography") or {}).get("max_zoom")
        if isinstance(zoom, (int, float)) and zoom < 8:
            return None
        return LAND_COVER.get(str(props.get("subtype", "")).lower())
    return None


def peer_compose(roads_text, overture_text, timings):
    roads = json.loads(roads_text)["features"]
    overture = json.loads(overture_text)["features"]
    lon0r, lat0r = LON0 * K, LAT0 * K
    c = math.cos(lat0r)
    lines, dists = [], []
    for f in roads:
        xy = project(np.asarray(f["geometry"]["coordinates"], dtype=float), lon0r, lat0r, c)
        lines.append(shapely.linestrings(xy))
        dists.append(WIDTHS.get(f["properties"]["highway"] or "", 3.5))
    buffers = shapely.buffer(np.array(lines), np.array(dists), quad_segs=8, cap_style="flat",
                             join_style="round")
    buffers = shapely.transform(buffers, lambda p: np.column_stack(
        [(p[:, 0] / (R * c) + lon0r) * D, (p[:, 1] / R + lat0r) * D]))
    layers = {name: [] for name in ("asphalt", "concrete", "water", "soil", "vegetation")}
    road_geoms = {"asphalt": [], "concrete": []}
    cutters = []
    for f, g in zip(roads, buffers):
        props = f["properties"]
        surface = (props["surface"] or "asphalt").lower()
        layer = "concrete" if surface == "concrete" else "asphalt"
        layers[layer].append({"type": "Feature", "id": f["id"],
                              "geometry": shapely.geometry.mapping(g),
                              "properties": {"surface": surface, "highway": props["highway"] or ""}})
        road_geoms[layer].append(g)
        if (props["highway"] or "").lower() in MOTOR:
            cutters.append(g)
    x0, y0, x1, y1 = BBOX
    polys = [Polygon(f["geometry"]["coordinates"][0]) for f in overture]
    bounds = shapely.bounds(polys)
    kept = {"water": [], "soil": [], "vegetation": [], "concrete": []}
    for f, g, (a, b, cc, d) in zip(overture, polys, bounds):
        if cc < x0 or d < y0 or a > x1 or b > y1:
            continue
        name = material(f["properties"])
        if name not in kept:
            continue
        if not (a >= x0 and b >= y0 and cc <= x1 and d <= y1):
            g = shapely.clip_by_rect(g, x0, y0, x1, y1)
            if g.is_empty:
                continue
            f = dict(f, geometry=shapely.geometry.mapping(g))
        kept[name].append((f, g))
    cutters += [g for _, g in kept["water"]]
    t0 = time.perf_counter()
    cutter = shapely.union_all(cutters)
    timings.append(time.perf_counter() - t0)
    for name in ("water", "concrete"):
        layers[name] += [f for f, _ in kept[name]]
    shapely.prepare(cutter)
    for name in ("soil", "vegetation"):
        for f, g in kept[name]:
            if not cutter.intersects(g):
                layers[name].append(f)
                continue
            rest = shapely.difference(g, cutter)
            if rest.is_empty:
                continue
            if g.area * 1e-9 < g.area - rest.area:
                f = dict(f, geometry=shapely.geometry.mapping(rest))
            layers[name].append(f)
    return json.dumps({k: {"type": "FeatureCollection", "features": v} for k, v in layers.items()},
                      separators=(",", ":")).encode()


def osm_roads(n=100_000, seed=5):
    rng = np.random.default_rng(seed)
    features = []
    for i in range(n):
        k = int(rng.integers(2, 8))
        coords = (rng.uniform([7.40, 43.72], [7.43, 43.74]) +
                  rng.normal(0, 3e-4, size=(k, 2)).cumsum(axis=0)).round(7).tolist()
        props = {"@id": 10_000_000 + i, "highway": HIGHWAYS[i % len(HIGHWAYS)],
                 "name": f"Rue {i % 900}", "oneway": "yes" if i % 2 else "no",
                 "maxspeed": "30"}
        if i % 4 == 0:
            props["surface"] = "asphalt"
        if i % 5 == 0:
            props["lanes"] = "2"
        features.append({"type": "Feature", "properties": props,
                         "geometry": {"type": "LineString", "coordinates": coords}})
    return json.dumps({"type": "FeatureCollection", "features": features}).encode()


def peer_normalize(loads, dumps, raw):
    return dumps(normalize_roads(loads(raw)))


def main():
    roads, overture = city_tile()
    roads_text, overture_text = json.dumps(roads).encode(), json.dumps(overture).encode()
    print(f"city tile: {len(roads['features'])} roads, {len(overture['features'])} polygons, "
          f"{(len(roads_text) + len(overture_text)) / 1e6:.1f} MB of input")
    ours = om.ground_materials_compose(roads_text, overture_text, LON0, LAT0, BBOX)
    peer_timings = []
    peer = peer_compose(roads_text, overture_text, peer_timings)
    counts = {k: len(v["features"]) for k, v in json.loads(ours).items()}
    peer_counts = {k: len(v["features"]) for k, v in json.loads(peer).items()}
    print(f"  features ours {counts}\n           peer {peer_counts}")
    ratios = compare("ground_materials_compose, one city tile",
                     lambda: om.ground_materials_compose(roads_text, overture_text, LON0, LAT0, BBOX),
                     {"shapely+json": lambda: peer_compose(roads_text, overture_text, peer_timings)},
                     repeat=2, target=("shapely+json", 1.5))
    # Our union alone: the motor roads and the water composed with nothing to cut, against the
    # same roads relabelled to a class that does not cut (the buffering costs the same: it
    # depends on the vertices and the joints, not on the width), without the water.
    motor = [f for f in roads["features"] if f["properties"]["highway"] in MOTOR]
    water = [f for f in overture["features"] if f["properties"]["overture_type"] == "water"]
    quiet = [dict(f, properties=dict(f["properties"], highway="path")) for f in motor]
    motor_text = json.dumps({"features": motor}).encode()
    water_text = json.dumps({"features": water}).encode()
    quiet_text = json.dumps({"features": quiet}).encode()
    with_union = best_time(lambda: om.ground_materials_compose(motor_text, water_text, LON0, LAT0,
                                                               BBOX), repeat=2)
    without = best_time(lambda: om.ground_materials_compose(quiet_text, water_text, LON0, LAT0,
                                                            BBOX), repeat=2)
    ours_total = best_time(lambda: om.ground_materials_compose(roads_text, overture_text, LON0,
                                                               LAT0, BBOX), repeat=1)
    peer_total = ours_total * ratios["shapely+json"]
    print(f"  peer union_all: {min(peer_timings) * 1e3:.0f} ms "
          f"({100 * min(peer_timings) / peer_total:.0f}% of the peer)")
    print(f"  ours: union about {(with_union - without) * 1e3:.0f} ms "
          f"({100 * (with_union - without) / ours_total:.0f}% of ours)")

    raw = osm_roads()
    print(f"\nroads: 100,000 OSM-like roads, {len(raw) / 1e6:.1f} MB")
    assert json.loads(om.roads_normalize(raw)) == json.loads(
        peer_normalize(json.loads, lambda v: json.dumps(v, separators=(",", ":")), raw))
    compare("roads_normalize", lambda: om.roads_normalize(raw),
            {"json + dict loop": lambda: peer_normalize(
                json.loads, lambda v: json.dumps(v, separators=(",", ":")).encode(), raw),
             "orjson + dict loop": lambda: peer_normalize(orjson.loads, orjson.dumps, raw)},
            repeat=3, target=("json + dict loop", 3.0))


if __name__ == "__main__":
    main()
