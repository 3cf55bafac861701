"""FlatGeobuf reads on a GDAL-written file of 300,000 lines (about 54 MB, made once into the
system's temporary folder): `fgb_to_features` against pyogrio + shapely.to_geojson + orjson
writing the same text (target 4x), with the peak memory of each; and the host's three-phase read
of a 1% box against pyogrio reading the file with that bbox (target 2x)."""

import json
import os
import tempfile

import numpy as np
import orjson
import pyogrio
import pyogrio.raw
import shapely

import ombrival_core as om
from harness import compare, peak_growth_mb

PATH = os.path.join(tempfile.gettempdir(), "ombrival_bench_lines_300k_v5.fgb")
N = 300_000


def make_file():
    if os.path.exists(PATH):
        return
    rng = np.random.default_rng(7)
    starts = rng.uniform([-74.3, 40.5], [-73.7, 41.0], size=(N, 2))
    steps = rng.normal(0, 2e-4, size=(N, 5, 2)).cumsum(axis=1)
    lines = shapely.linestrings(starts[:, None, :] + steps)
    names = np.array([f"road {i % 5000}" for i in range(N)], dtype=object)
    kinds = np.array(["residential", "footway", "primary", "service"], dtype=object)[np.arange(N) % 4]
    z = (np.arange(N) % 7).astype("int32")
    pyogrio.raw.write(PATH, shapely.to_wkb(lines), [names, kinds, z],
                      fields=["name", "highway", "z_order"], driver="FlatGeobuf",
                      geometry_type="LineString", crs="EPSG:4326",
                      layer_options={"SPATIAL_INDEX": "YES"})


def peer_text(data_path):
    meta, _, geoms, fields = pyogrio.raw.read(data_path)
    names = list(meta["fields"])
    texts = shapely.to_geojson(shapely.from_wkb(geoms))
    columns = [f.tolist() for f in fields]
    feats = [{"type": "Feature", "properties": dict(zip(names, row)),
              "geometry": orjson.Fragment(t)} for t, row in zip(texts, zip(*columns))]
    return orjson.dumps(feats)


def host_read(data, bbox):
    layout = om.fgb_layout(data[:16384])
    header = data[:layout["required_prefix_len"]]
    fetched, fetched_bytes, calls = [], 0, 1
    while True:
        step = om.fgb_index_search_step(header, bbox, len(data), fetched)
        calls += 1
        if not step["need"]:
            break
        for o, n in step["need"]:
            fetched.append((o, data[o:o + n]))
            fetched_bytes += n
    body = b"".join(data[o:o + n] for o, n in step["features"])
    fetched_bytes += len(body)
    calls += 1
    return om.fgb_decode_range_features(header, body, bbox), calls, fetched_bytes


def main():
    make_file()
    with open(PATH, "rb") as f:
        data = f.read()
    print(f"file: {len(data) / 1e6:.1f} MB, {N} lines")
    ours_text = om.fgb_to_features(data)
    assert len(json.loads(ours_text)) == N
    compare("fgb_to_features, whole file", lambda: om.fgb_to_features(data),
            {"pyogrio+shapely+orjson": lambda: peer_text(PATH)}, repeat=3,
            target=("pyogrio+shapely+orjson", 4.0))
    # Both children load the peer's modules, so the two figures start from the same interpreter.
    imports = "ombrival_core, pyogrio, shapely, orjson"
    ours_mb = peak_growth_mb(f"data = open({PATH!r}, 'rb').read(); base = hwm(); "
                             "t = ombrival_core.fgb_to_features(data)", imports)
    peer_mb = peak_growth_mb(f"from bench_fgb import peer_text; base = hwm(); t = peer_text({PATH!r})",
                             imports)
    print(f"  peak memory: ombrival_core {ours_mb:.0f} MB, peer {peer_mb:.0f} MB "
          f"(output text {len(ours_text) / 1e6:.0f} MB)")

    info = pyogrio.read_info(PATH)
    x0, y0, x1, y1 = info["total_bounds"]
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 20, (y1 - y0) / 20
    bbox = [cx - hx, cy - hy, cx + hx, cy + hy]
    text, calls, fetched = host_read(data, bbox)
    print(f"1% box: {calls} calls, {fetched / 1e6:.2f} MB fetched, "
          f"{len(json.loads(text)['features'])} features")
    compare("three-phase read of a 1% box", lambda: host_read(data, bbox),
            {"pyogrio bbox read": lambda: pyogrio.raw.read(PATH, bbox=tuple(bbox))},
            repeat=5, target=("pyogrio bbox read", 2.0))


if __name__ == "__main__":
    main()
