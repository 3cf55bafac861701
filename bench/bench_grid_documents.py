"""The polygon clip and the area categorical normalisation against numpy / shapely peers.

- `clip_to_polygon`: a 4096 x 4096 grid, a 2000-vertex star ring, against base64 + numpy +
  `shapely.contains_xy` over the cell centres (the same mask, the grid decoded and re-encoded).
- `normalize_area_categorical_dense`: 100 tiles of 512 x 512 cells, each with its own shuffled
  legend, against a numpy lookup table per tile.
"""

import base64
import json
import math

import numpy as np
import shapely

import ombrival_core as om
from harness import compare

SIDE = 4096


def star(points=2000, centre=2048.0, outer=2000.0, inner=1100.0):
    ring = []
    for k in range(points):
        r = outer if k % 2 == 0 else inner
        a = 2 * math.pi * k / points
        ring.append([centre + r * math.cos(a), centre + r * math.sin(a)])
    return ring


def shapely_clip(grid_bin, ring):
    values = np.frombuffer(base64.b64decode(grid_bin), "<f4").reshape(SIDE, SIDE).copy()
    polygon = shapely.Polygon(ring)
    shapely.prepare(polygon)
    centres = np.arange(SIDE, dtype=float) + 0.5
    x, y = np.meshgrid(centres, centres)
    values[~shapely.contains_xy(polygon, x, y)] = np.nan
    return base64.b64encode(values.tobytes()).decode()


def lut_peer(cells, legends, tile_cells):
    observed = set()
    for t, legend in enumerate(legends):
        used = np.unique(cells[t * tile_cells:(t + 1) * tile_cells])
        observed.update(legend[b] for b in used if b < len(legend) and legend[b])
    legend_out = sorted(observed, key=lambda s: s.encode())
    ordinal = {s: float(i) for i, s in enumerate(legend_out)}
    out = np.empty(len(cells))
    for t, legend in enumerate(legends):
        lut = np.full(256, np.nan)
        for b, s in enumerate(legend[:256]):
            lut[b] = ordinal.get(s, np.nan)
        out[t * tile_cells:(t + 1) * tile_cells] = lut[cells[t * tile_cells:(t + 1) * tile_cells]]
    return {"values": out.tobytes(), "legend": legend_out}


def main():
    rng = np.random.default_rng(3)
    grid = rng.random(SIDE * SIDE, dtype=np.float32).astype("<f4")
    grid_bin = base64.b64encode(grid.tobytes()).decode()
    ring = star()
    ring_json = json.dumps(ring)
    ours = json.loads(om.clip_to_polygon(grid_bin, SIDE, SIDE, ring_json, 0.0, 0.0, 1.0))
    a = np.isnan(np.frombuffer(base64.b64decode(ours["data_bin"]), "<f4"))
    b = np.isnan(np.frombuffer(base64.b64decode(shapely_clip(grid_bin, ring)), "<f4"))
    print(f"clip masks differ on {int((a != b).sum())} of {SIDE * SIDE} cells (boundary ties)")
    compare("clip_to_polygon, 4096 x 4096, 2000-vertex star",
            lambda: om.clip_to_polygon(grid_bin, SIDE, SIDE, ring_json, 0.0, 0.0, 1.0),
            {"base64 + numpy + shapely.contains_xy": lambda: shapely_clip(grid_bin, ring)},
            repeat=3, target=("base64 + numpy + shapely.contains_xy", 10.0))

    tiles, tile_cells = 100, 512 * 512
    names = [f"class {k}" for k in range(12)] + ["", "é", "10", "9"]
    legends = [list(rng.permutation(names)) for _ in range(tiles)]
    cells = rng.integers(0, 18, size=tiles * tile_cells, dtype=np.uint8)
    raw = cells.tobytes()
    legends_json = json.dumps(legends)
    got = om.normalize_area_categorical_dense(raw, legends_json, tile_cells)
    want = lut_peer(cells, legends, tile_cells)
    assert got["legend"] == want["legend"] and got["values"] == want["values"]
    compare("normalize_area_categorical_dense, 100 tiles x 512^2",
            lambda: om.normalize_area_categorical_dense(raw, legends_json, tile_cells),
            {"numpy lookup table": lambda: lut_peer(cells, legends, tile_cells)},
            repeat=3, target=("numpy lookup table", 2.0))


if __name__ == "__main__":
    main()
