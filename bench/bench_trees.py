"""Trees: `dedup_trees` of 1,000,000 trees (about 170 MB: 600,000 city trees, half of them mapped
again by OSM about a metre away, and 100,000 OSM trees of their own) against orjson +
`cKDTree.query_pairs` + a Python walk in the same order + orjson (target 10x); radius 0 against
radius 2.5 (target within 2x); the call's peak memory beyond its input text (target at most 3x
the text). Then `fgb_to_features` + `trees_normalize` of Monaco's points repeated to 475,000
against pyogrio + a plain-Python normaliser + orjson (target 5x).

The files are made once into the system's temporary folder."""

import json
import math
import os
import random
import sys
import tempfile

import numpy as np
import orjson
import pyogrio
import pyogrio.raw
import shapely
from scipy.spatial import cKDTree

import ombrival_core as om
from harness import compare, peak_growth_mb

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
import trees_reference as ref  # noqa: E402
from real_data import data_path  # noqa: E402

DEDUP_PATH = os.path.join(tempfile.gettempdir(), "ombrival_bench_trees_1m_v2.json")
FGB_PATH = os.path.join(tempfile.gettempdir(), "ombrival_bench_monaco_points_475k_v1.fgb")
POINTS = data_path("osm", "points.fgb")
RADIUS = 2.5
PREFERRED = ["paris"]


def make_dedup_file():
    """Points in full float precision, city trees with a species: about 170 bytes a tree, the
    parsed array about 1.8x its text."""
    if os.path.exists(DEDUP_PATH):
        return
    rnd = random.Random(57)
    lon0, lat0 = 2.25, 48.81
    deg_lat = 1 / 111195.0
    deg_lon = deg_lat / math.cos(math.radians(lat0))
    species = ["Platanus x hispanica", "Aesculus hippocastanum", "Tilia tomentosa",
               "Sophora japonica", "Acer platanoides", "Celtis australis"]
    city, osm = [], []
    for i in range(600_000):
        e, n = rnd.uniform(0, 12000), rnd.uniform(0, 9000)
        lon, lat = lon0 + e * deg_lon, lat0 + n * deg_lat
        city.append('{"type":"Feature","id":"paris/%d","geometry":{"type":"Point","coordinates":'
                    '[%r,%r]},"properties":{"source":"paris","species":"%s"}}'
                    % (100000 + i, lon, lat, species[i % len(species)]))
        if i % 2 == 0:
            e, n = e + rnd.gauss(0, 1.0), n + rnd.gauss(0, 1.0)
            osm.append((lon0 + e * deg_lon, lat0 + n * deg_lat))
    for _ in range(100_000):
        osm.append((lon0 + rnd.uniform(0, 12000) * deg_lon, lat0 + rnd.uniform(0, 9000) * deg_lat))
    osm_text = ['{"type":"Feature","id":"node/%d","geometry":{"type":"Point","coordinates":'
                '[%r,%r]},"properties":{"genus":"Platanus","source":null}}'
                % (1000000000 + k, lon, lat) for k, (lon, lat) in enumerate(osm)]
    with open(DEDUP_PATH, "w") as f:
        f.write("[" + ",".join(osm_text + city) + "]")


def peer_dedup(text, radius, preferred, any_kept=True):
    feats = orjson.loads(text)
    n = len(feats)
    lonlat = np.full((n, 2), np.nan)
    pref = np.zeros(n, dtype=bool)
    labels = set(preferred)
    for i, f in enumerate(feats):
        c = f["geometry"]["coordinates"]
        lonlat[i] = c[0], c[1]
        src = f["properties"].get("source")
        pref[i] = isinstance(src, str) and src in labels
    k = 0.017453292519943295
    lon0, lat0 = lonlat[0]
    xy = np.empty_like(lonlat)
    xy[:, 0] = ((lonlat[:, 0] * k - lon0 * k) * 6371000.0) * math.cos(lat0 * k)
    xy[:, 1] = (lonlat[:, 1] * k - lat0 * k) * 6371000.0
    pairs = cKDTree(xy).query_pairs(abs(radius), output_type="ndarray")
    both = np.concatenate([pairs, pairs[:, ::-1]])
    both = both[np.argsort(both[:, 0], kind="stable")]
    starts = np.searchsorted(both[:, 0], np.arange(n + 1))
    nbr = both[:, 1].tolist()
    starts = starts.tolist()
    pref_l = pref.tolist()
    order = np.concatenate([np.flatnonzero(pref), np.flatnonzero(~pref)]).tolist()
    keep = [False] * n
    for i in order:
        if not any_kept and pref_l[i]:
            keep[i] = True
            continue
        hit = False
        for j in nbr[starts[i]:starts[i + 1]]:
            if keep[j] and (any_kept or pref_l[j]):
                hit = True
                break
        keep[i] = not hit
    return orjson.dumps([f for f, kk in zip(feats, keep) if kk])


def make_fgb_file():
    if os.path.exists(FGB_PATH):
        return
    meta, _, geoms, fields = pyogrio.raw.read(POINTS)
    times = 200
    pyogrio.raw.write(FGB_PATH, np.tile(geoms, times), [np.tile(f, times) for f in fields],
                      fields=list(meta["fields"]), driver="FlatGeobuf", geometry_type="Point",
                      crs="EPSG:4326", layer_options={"SPATIAL_INDEX": "NO"})


def ours_fgb_trees(data):
    return om.trees_normalize('{"features":' + om.fgb_to_features(data) + "}", "osm")


def peer_fgb_trees(path):
    meta, _, geoms, fields = pyogrio.raw.read(path)
    names = list(meta["fields"])
    coords = shapely.get_coordinates(shapely.from_wkb(geoms)).tolist()
    columns = [f.tolist() for f in fields]
    out = []
    for xy, row in zip(coords, zip(*columns)):
        props = {k: v for k, v in zip(names, row) if v is not None}
        out.append(ref.normalize_osm_tree(
            {"type": "Feature", "properties": props, "geometry": {"type": "Point", "coordinates": xy}}))
    return orjson.dumps({"type": "FeatureCollection", "features": out})


def dedup_bench():
    make_dedup_file()
    with open(DEDUP_PATH, "rb") as f:
        data = f.read()
    ours = om.dedup_trees(data, RADIUS, PREFERRED)
    kept = len(json.loads(ours))
    assert kept == len(orjson.loads(peer_dedup(data, RADIUS, PREFERRED)))
    print(f"dedup input: {len(data) / 1e6:.0f} MB, 1,000,000 trees; kept {kept:,} at {RADIUS} m")
    compare("dedup_trees, any kept tree suppresses", lambda: om.dedup_trees(data, RADIUS, PREFERRED),
            {"orjson+cKDTree+walk": lambda: peer_dedup(data, RADIUS, PREFERRED)}, repeat=3,
            target=("orjson+cKDTree+walk", 10.0))
    compare("dedup_trees, radius 0 against radius 2.5",
            lambda: om.dedup_trees(data, 0.0, PREFERRED),
            {"radius 2.5": lambda: om.dedup_trees(data, RADIUS, PREFERRED)}, repeat=3)
    print("  target: radius 0 within 2x of radius 2.5 (ratio at least 0.5)")
    growth = peak_growth_mb(f"data = open({DEDUP_PATH!r}, 'rb').read(); base = hwm(); "
                            f"t = ombrival_core.dedup_trees(data, {RADIUS}, {PREFERRED!r})")
    ratio = growth * 1e6 / len(data)
    print(f"  peak memory beyond the input text: {growth:.0f} MB = {ratio:.2f}x the text "
          f"(target at most 3x: {'met' if ratio <= 3 else 'MISSED'})")


def fgb_bench():
    make_fgb_file()
    with open(FGB_PATH, "rb") as f:
        fgb = f.read()
    out = ours_fgb_trees(fgb)
    print(f"\nFlatGeobuf: {len(fgb) / 1e6:.0f} MB, 475,400 points; trees_normalize output "
          f"{len(out) / 1e6:.0f} MB")
    assert orjson.loads(out) == orjson.loads(peer_fgb_trees(FGB_PATH))
    compare("fgb_to_features + trees_normalize", lambda: ours_fgb_trees(fgb),
            {"pyogrio+python+orjson": lambda: peer_fgb_trees(FGB_PATH)}, repeat=3,
            target=("pyogrio+python+orjson", 5.0))


def main():
    # One function each, so that the dedup input is gone before the FlatGeobuf bench starts.
    dedup_bench()
    fgb_bench()


if __name__ == "__main__":
    main()
