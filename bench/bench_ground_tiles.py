"""An area's ground materials composed, merged and cleaned in one call.

`ground_materials_compose_and_merge` over the synthetic city of bench_ground_compose.py (20,000
roads, 5,000 map-data polygons) cut into 20 x 20 rectangles, each read chunk 2 x 2 rectangles,
against shapely 2 + json doing it per rectangle (that benchmark's one-tile peer on each
rectangle), a dict merge keyed by the sorted-key text of each geometry, and `clip_by_rect` of the
merged features to the cleaning square (target 2x). Our fused call and its two-step form are
checked for equal bytes first.

Then the peak resident memory of the fused call against the two-step form
(`ground_materials_compose_tiles`, then `merge_and_clean_tile_layers` of its array), each in a
fresh process that first reads the same input files; both peaks are reported against the input
size.
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import shapely
from shapely.geometry import mapping, shape

import ombrival_core as om
from harness import best_time

import bench_ground_compose as city

N = 20       # rectangles a side
CHUNK = 2    # rectangles a side of one read chunk
LAT, LON, DISTANCE = 43.73, 7.415, 1000.0   # the cleaning square: 2 km a side inside the city
CLEAN = (LAT, LON, DISTANCE, None, None)


def rectangles():
    x0, y0, x1, y1 = city.BBOX
    dx, dy = (x1 - x0) / N, (y1 - y0) / N
    tiles = []
    for r in range(N):
        for c in range(N):
            tiles.append({"id": f"r{r}c{c}", "chunk": f"k{r // CHUNK}_{c // CHUNK}",
                          "bbox": [x0 + c * dx, y0 + r * dy, x0 + (c + 1) * dx, y0 + (r + 1) * dy]})
    return tiles


def roads_by_chunk(roads, tiles):
    """What the host reads per chunk: the roads whose extent meets the chunk's box."""
    bounds = np.array([shapely.bounds(shapely.linestrings(f["geometry"]["coordinates"]))
                       for f in roads["features"]])
    boxes = {}
    for t in tiles:
        b = boxes.setdefault(t["chunk"], list(t["bbox"]))
        b[0], b[1] = min(b[0], t["bbox"][0]), min(b[1], t["bbox"][1])
        b[2], b[3] = max(b[2], t["bbox"][2]), max(b[3], t["bbox"][3])
    out = {}
    for chunk, (w, s, e, n) in boxes.items():
        meets = ((bounds[:, 0] <= e) & (bounds[:, 2] >= w) & (bounds[:, 1] <= n) & (bounds[:, 3] >= s))
        out[chunk] = {"type": "FeatureCollection",
                      "features": [roads["features"][i] for i in np.flatnonzero(meets)]}
    return out


def square():
    lat = min(max(LAT, -89.9), 89.9)
    h = math.degrees(DISTANCE / 6371009.0)
    w = h / math.cos(math.radians(lat))
    return LON - w, lat - h, LON + w, lat + h


def peer(chunk_texts, overture_text, tiles):
    timings = []
    merged = {}
    saved = list(city.BBOX)
    try:
        for t in tiles:
            city.BBOX[:] = t["bbox"]   # the one-tile peer reads the module's box
            doc = json.loads(city.peer_compose(chunk_texts[t["chunk"]], overture_text, timings))
            if not any(layer["features"] for layer in doc.values()):
                continue
            for name, layer in doc.items():
                kept = merged.setdefault(name, {})
                for f in layer["features"]:
                    kept.setdefault(json.dumps(f["geometry"], sort_keys=True, separators=(",", ":")), f)
    finally:
        city.BBOX[:] = saved
    x0, y0, x1, y1 = square()
    out = {}
    for name, kept in merged.items():
        features = []
        for f in kept.values():
            g = shapely.clip_by_rect(shape(f["geometry"]), x0, y0, x1, y1)
            if not g.is_empty:
                features.append(dict(f, geometry=mapping(g)))
        out[name] = {"type": "FeatureCollection", "features": features}
    return json.dumps(out, separators=(",", ":")).encode()


CHILD = r"""
import sys
import ombrival_core as om

def hwm():  # this process's own peak (ru_maxrss would carry the parent's across exec)
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))

paths = sys.argv[2:5]
roads, overture, tiles = (open(p, "rb").read() for p in paths)
before = hwm()
clean = (43.73, 7.415, 1000.0)
if sys.argv[1] == "fused":
    out = om.ground_materials_compose_and_merge(roads, overture, 7.40, 43.72, tiles, *clean)
else:
    array = om.ground_materials_compose_tiles(roads, overture, 7.40, 43.72, tiles)
    out = om.merge_and_clean_tile_layers(array, *clean)
    del array
print(before, hwm(), len(out))
"""


def peak(form, paths):
    env = dict(os.environ)
    run = subprocess.run([sys.executable, "-c", CHILD, form, *paths], capture_output=True,
                         text=True, check=True, env=env)
    before, after, size = (int(v) for v in run.stdout.split())
    return before / 1024, after / 1024, size


def main():
    roads, overture = city.city_tile()
    tiles = rectangles()
    chunks = roads_by_chunk(roads, tiles)
    roads_text = json.dumps(chunks).encode()
    overture_text = json.dumps(overture).encode()
    tiles_text = json.dumps(tiles).encode()
    chunk_texts = {k: json.dumps(v).encode() for k, v in chunks.items()}
    handed = sum(len(v["features"]) for v in chunks.values())
    print(f"city: {len(roads['features'])} roads ({handed} handed over in {len(chunks)} chunks), "
          f"{len(overture['features'])} polygons, {N} x {N} rectangles; "
          f"{(len(roads_text) + len(overture_text)) / 1e6:.1f} MB of input")

    def fused():
        return om.ground_materials_compose_and_merge(roads_text, overture_text, city.LON0, city.LAT0,
                                                     tiles_text, *CLEAN)

    ours = fused()
    array = om.ground_materials_compose_tiles(roads_text, overture_text, city.LON0, city.LAT0,
                                              tiles_text)
    assert ours == om.merge_and_clean_tile_layers(array, *CLEAN), "fused and two-step differ"
    counts = {k: len(v["features"]) for k, v in json.loads(ours).items()}
    print(f"  fused == two-step ({len(ours) / 1e6:.1f} MB out); features {counts}")

    times = [best_time(fused, repeat=1) for _ in range(3)]
    t0 = time.perf_counter()
    theirs = peer(chunk_texts, overture_text, tiles)
    t_peer = time.perf_counter() - t0
    peer_counts = {k: len(v["features"]) for k, v in json.loads(theirs).items()}
    print(f"  peer features {peer_counts}")
    print("ground_materials_compose_and_merge, 20 x 20 rectangles")
    print(f"  ombrival_core        {min(times):8.2f} s (runs {', '.join(f'{t:.2f}' for t in times)})")
    print(f"  shapely+json         {t_peer:8.2f} s   ratio {t_peer / min(times):6.2f}x "
          f"(against the slowest run {t_peer / max(times):.2f}x)")
    print(f"  target: at least 2x against shapely+json: "
          f"{'met' if t_peer / max(times) >= 2 else 'MISSED'}")

    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, data in (("roads", roads_text), ("overture", overture_text), ("tiles", tiles_text)):
            paths.append(os.path.join(d, name + ".json"))
            with open(paths[-1], "wb") as f:
                f.write(data)
        size = (len(roads_text) + len(overture_text) + len(tiles_text)) / 2**20
        print(f"\npeak RSS, a fresh process each, after reading {size:.1f} MiB of input")
        for form in ("fused", "two-step"):
            runs = [peak(form, paths) for _ in range(3)]
            peaks = [a for _, a, _ in runs]
            base = min(b for b, _, _ in runs)
            print(f"  {form:9s} peak {min(peaks):7.1f} MiB (runs {', '.join(f'{p:.1f}' for p in peaks)}),"
                  f" {min(peaks) - base:7.1f} MiB above the process after reading its input,"
                  f" {(min(peaks) - base) / size:.2f}x the input")


if __name__ == "__main__":
    main()
