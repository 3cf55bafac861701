"""Sensor synthesis against NumPy + shapely 2, and its legacy text against json / orjson.

1. synthesize_surfaces of 2,000 rotated box buildings (about 500,000 sensors, mode "all", 1 m
   grid, compact buffers) against a peer that does the same cell coverage per region with
   shapely 2: every region's grid cells as boxes in the region's frame, intersected with the
   region's polygon in one vectorised call, then area, centroid and the lift to 3D in NumPy.
   The peer is handed its geometry as arrays (no JSON) and skips clustering. Target: 5x.
2. Writing the legacy text of that synthesis (the kernel's writer alone, through the test hooks
   module) against json.dumps and orjson.dumps of the same content as Python lists. Targets: 3x
   json.dumps, 1x orjson.dumps.

Run from this folder: ../.venv/bin/python bench_synthesize_surfaces.py
"""

import json
import math
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import orjson  # noqa: E402
import shapely  # noqa: E402

import ombrival_core as om  # noqa: E402
from harness import best_time, compare, load_hooks  # noqa: E402

BUILDINGS = 2000
GRID = 1.0
OFFSET = 0.1


def buildings(seed=5):
    """Boxes of 7-11 m by 5-9 m by 5-8 m, each turned about z, on a 45 x 45 lattice of 30 m."""
    rng = np.random.default_rng(seed)
    out = []
    for k in range(BUILDINGS):
        w, d, h = rng.uniform(7, 11), rng.uniform(5, 9), rng.uniform(5, 8)
        t = rng.uniform(0, math.pi / 2)
        c, s = math.cos(t), math.sin(t)
        x0, y0 = 30.0 * (k % 45), 30.0 * (k // 45)
        plan = [(0, 0), (w, 0), (w, d), (0, d)]
        corners = [(x0 + px * c - py * s, y0 + px * s + py * c) for px, py in plan]
        coords = [(x, y, z) for z in (0.0, h) for x, y in corners]
        coords = np.asarray(coords, dtype=np.float32).astype(np.float64)
        out.append(coords)
    return out


# Quads of a box (bottom ring 0-3, top ring 4-7), wound outward; the ground face is left out, as
# synthesis leaves it without a frame.
QUADS = [(4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


def geometries_json(boxes):
    faces = [0, 2, 1, 0, 3, 2]
    for q in QUADS:
        faces += [q[0], q[1], q[2], q[0], q[2], q[3]]
    return json.dumps({f"b{k}": {"coordinates": c.ravel().tolist(), "indices": faces}
                       for k, c in enumerate(boxes)})


def peer(boxes):
    """The cell coverage of every region at once: one box per grid cell in its region's frame,
    intersected with the region's polygon, kept above 5 % coverage, lifted to 3D."""
    polygons, cell_boxes, frames, cell_region = [], [], [], []
    for c in boxes:
        for q in QUADS:
            p = c[list(q)]
            u = p[1] - p[0]
            u /= np.linalg.norm(u)
            n = np.cross(p[1] - p[0], p[2] - p[0])
            n /= np.linalg.norm(n)
            v = np.cross(n, u)
            uv = np.stack([(p - p[0]) @ u, (p - p[0]) @ v], axis=1)
            lo = uv.min(axis=0)
            nu, nv = np.ceil((uv.max(axis=0) - lo) / GRID).astype(int)
            i, j = np.meshgrid(np.arange(nu), np.arange(nv))
            ulo, vlo = lo[0] + GRID * i.ravel(), lo[1] + GRID * j.ravel()
            r = len(polygons)
            polygons.append(shapely.Polygon(uv))
            cell_boxes.append(shapely.box(ulo, vlo, ulo + GRID, vlo + GRID))
            cell_region.append(np.full(len(ulo), r))
            frames.append((p[0], u, v, n))
    cell_boxes = np.concatenate(cell_boxes)
    cell_region = np.concatenate(cell_region)
    pieces = shapely.intersection(cell_boxes, np.asarray(polygons, dtype=object)[cell_region])
    coverage = shapely.area(pieces) / (GRID * GRID)
    keep = coverage > 0.05
    centroids = shapely.get_coordinates(shapely.centroid(pieces[keep]))
    origin, u, v, n = (np.asarray([f[k] for f in frames])[cell_region[keep]] for k in range(4))
    points = origin + centroids[:, :1] * u + centroids[:, 1:] * v + OFFSET * n
    return points, coverage[keep].astype(np.float32)


def main():
    boxes = buildings()
    text = geometries_json(boxes)

    def ours():
        return om.synthesize_surfaces(text, "all", GRID, OFFSET, 100000, return_buffers=True,
                                      compact_cells=True)

    sensors = len(ours()["points"]) // 24
    peer_points, _ = peer(boxes)
    print(f"{BUILDINGS} buildings: {sensors} sensors (peer: {len(peer_points)})")
    compare("synthesize_surfaces, compact buffers", ours, {"numpy + shapely 2": lambda: peer(boxes)},
            repeat=3, target=("numpy + shapely 2", 5))

    hooks = load_hooks()
    if hooks is None:
        print("legacy text: skipped (the test hooks module is not built)")
        return
    seconds, legacy = hooks.synthesis_json_seconds(text, "all", GRID, OFFSET, 100000, 5)
    content = json.loads(legacy)
    t_json = best_time(lambda: json.dumps(content, separators=(",", ":")), 3)
    t_orjson = best_time(lambda: orjson.dumps(content), 3)
    print(f"legacy text ({len(legacy) / 1e6:.1f} MB)")
    print(f"  ombrival_core        {seconds * 1e3:10.3f} ms")
    for name, t, minimum in (("json.dumps", t_json, 3), ("orjson.dumps", t_orjson, 1)):
        ratio = t / seconds
        print(f"  {name:20s} {t * 1e3:10.3f} ms   ratio {ratio:6.2f}x")
        print(f"  target: at least {minimum}x against {name}: {'met' if ratio >= minimum else 'MISSED'}")


if __name__ == "__main__":
    main()
