"""Sites over one SiteTerrain of 1 million triangles and 400 tiles: the first site slices the
terrain, a second one over the same tiles takes the handle's cached slicing. Target: the second
site at least 10x faster than the first. Also prints the SiteTerrain read and the document route
(the terrain passed as `ground_geometry`, sliced by every site)."""

import json
import time

import numpy as np

import ombrival_core as om
from bench_terrain import grid_mesh

ROWS = COLS = 20
STEP = INFERENCE = 512.0
CONTEXT = 768.0
SIZE = COLS * STEP


def buildings(n, seed=2):
    rng = np.random.default_rng(seed)
    xy = rng.random((n, 2)) * (SIZE - 20)
    parts = []
    for x, y in xy:
        parts.append([x, y, 0, x + 15, y, 0, x + 15, y + 12, 0, x, y + 12, 20])
    flat = np.asarray(parts, dtype="<f8").ravel()
    return [f"b{i}" for i in range(n)], flat.tobytes(), [12 * i for i in range(n + 1)]


def main():
    coords, tris = grid_mesh(707, SIZE)
    document = json.dumps({"terrain": {"coordinates": np.round(coords, 3).ravel().tolist(),
                                       "indices": tris.ravel().tolist()}})
    print(f"terrain: {len(tris):,} triangles, document {len(document) / 1e6:.1f} MB; "
          f"{ROWS * COLS} tiles")
    ids, packed, offsets = buildings(2000)
    cells = [(r, c) for r in range(ROWS) for c in range(COLS)]
    rows = [r for r, _ in cells]
    cols = [c for _, c in cells]
    tile_ids = [f"t{r}-{c}" for r, c in cells]
    polygon = json.dumps({"type": "Polygon", "coordinates": [[[13.4, 52.5], [13.5, 52.5],
                                                               [13.5, 52.6], [13.4, 52.5]]]})

    def site(terrain=None, ground=None, margin=None):
        return om.Site(ids, packed, offsets, [], b"", [0], rows, cols, tile_ids, INFERENCE, CONTEXT,
                       STEP, 13.4, 52.5, None, None, ground, None, None, polygon,
                       terrain_margin_m=margin, terrain=terrain)

    reads, firsts, seconds = [], [], []
    for _ in range(3):
        t0 = time.perf_counter()
        terrain = om.SiteTerrain(document)
        t1 = time.perf_counter()
        site(terrain)
        t2 = time.perf_counter()
        site(terrain)
        t3 = time.perf_counter()
        reads.append(t1 - t0)
        firsts.append(t2 - t1)
        seconds.append(t3 - t2)
    t0 = time.perf_counter()
    site(ground=document)
    by_document = time.perf_counter() - t0

    first, second = min(firsts), min(seconds)
    ratio = first / second
    print(f"  SiteTerrain(document)          {min(reads) * 1e3:10.1f} ms")
    print(f"  first site (slices)            {first * 1e3:10.1f} ms")
    print(f"  second site (cached slicing)   {second * 1e3:10.1f} ms   ratio {ratio:6.1f}x  "
          f"target 10x: {'met' if ratio >= 10 else 'MISSED'}")
    print(f"  site from the document         {by_document * 1e3:10.1f} ms")


if __name__ == "__main__":
    main()
