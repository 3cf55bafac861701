"""The occluder gate, count_surfaces and the terrain cull against their Python peers.

1. The gate: 1,000 houses with a canopy over each roof, mode "roofs", 1 m grid. The gate's share
   is synthesis with the canopies minus synthesis of the same houses without them (so it also
   carries the canopies' own roof cells: an overstatement of the gate's time). Every house roof
   sensor is then obstructed: three rays, the region's sky vote, one open sky direction. The peer
   casts the same three rays per house roof sensor with trimesh's ray intersector over the same
   triangles (all crossings, as the gate needs them). Target: 5x.
2. count_surfaces of the 2,000 buildings of bench_synthesize_surfaces against their synthesis
   with return_buffers=True (target 2x) and against that benchmark's NumPy + shapely coverage
   peer (target 10x).
3. The cull on a 200,000-triangle terrain under those 2,000 buildings: synthesize_surfaces_on_
   terrain minus synthesize_surfaces (the terrain lists converted, the height index built, one
   query per sensor above its cell's ceiling skipped, the terrain hashed into the layout hash),
   against matplotlib's LinearTriInterpolator built over the same terrain and evaluated at the
   same sensors. Target: 3x.

Run from this folder: ../.venv/bin/python bench_surface_counting.py
"""

import json
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import trimesh  # noqa: E402
from matplotlib.tri import LinearTriInterpolator, Triangulation  # noqa: E402

import ombrival_core as om  # noqa: E402
from bench_synthesize_surfaces import GRID, OFFSET, buildings, geometries_json, peer  # noqa: E402
from harness import best_time, compare  # noqa: E402

HOUSES = 1000
UP = np.array([[0.0013, 0.0007, 1.0], [-0.0007, 0.0013, 1.0], [-0.0013, -0.0007, 1.0]])
QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
FACES = [i for a, b, c, d in QUADS for i in (a, b, c, a, c, d)]


def box(x0, y0, z0, x1, y1, z1):
    coords = []
    for i in range(8):
        coords += [x1 if i & 1 else x0, y1 if i & 2 else y0, z1 if i & 4 else z0]
    return coords


def houses_and_canopies(seed=3):
    """Houses of 9-11 m square and 4-7 m high on a 32 x 32 lattice of 25 m; each canopy a 1 m
    thick slab 2-4 m above its roof, 2 m wider on every side."""
    rng = np.random.default_rng(seed)
    houses, canopies = {}, {}
    for k in range(HOUSES):
        x0, y0 = 25.0 * (k % 32), 25.0 * (k // 32)
        w, h, gap = rng.uniform(9, 11), rng.uniform(4, 7), rng.uniform(2, 4)
        houses[f"h{k}"] = box(x0, y0, 0, x0 + w, y0 + w, h)
        canopies[f"c{k}"] = box(x0 - 2, y0 - 2, h + gap, x0 + w + 2, y0 + w + 2, h + gap + 1)
    return houses, canopies


def as_json(*groups):
    return json.dumps({k: {"coordinates": c, "indices": FACES} for g in groups for k, c in g.items()})


def gate():
    houses, canopies = houses_and_canopies()
    alone, covered = as_json(houses), as_json(houses, canopies)

    def run(text):
        return om.synthesize_surfaces(text, "roofs", 1.0, 0.1, 100000, return_buffers=True, compact_cells=True)

    roofs = np.frombuffer(run(alone)["points"], dtype="<f8").reshape(-1, 3)
    kept = len(run(covered)["points"]) // 24
    print(f"{HOUSES} houses under canopies: {len(roofs)} house roof sensors, {kept} sensors with canopies")
    t_alone = best_time(lambda: run(alone), 3)
    t_covered = best_time(lambda: run(covered), 3)
    share = t_covered - t_alone

    vertices = np.concatenate([np.asarray(c, dtype=np.float64).reshape(-1, 3) for g in (houses, canopies)
                               for c in g.values()])
    faces = np.concatenate([np.asarray(FACES).reshape(-1, 3) + 8 * k for k in range(2 * HOUSES)])
    scene = trimesh.Trimesh(vertices, faces, process=False)
    origins = np.repeat(roofs + [0.0, 0.0, 0.05], 3, axis=0)
    directions = np.tile(UP, (len(roofs), 1))

    def trimesh_rays():
        intersector = trimesh.ray.ray_triangle.RayMeshIntersector(scene)
        return intersector.intersects_location(origins, directions, multiple_hits=True)

    t_peer = best_time(trimesh_rays, 2)
    ratio = t_peer / share
    print("the gate's share of synthesis (with canopies minus without)")
    print(f"  ombrival_core        {share * 1e3:10.3f} ms   (synthesis {t_covered * 1e3:.1f} ms against "
          f"{t_alone * 1e3:.1f} ms)")
    print(f"  trimesh ray_triangle {t_peer * 1e3:10.3f} ms   ratio {ratio:6.2f}x")
    print(f"  target: at least 5x against trimesh ray_triangle: {'met' if ratio >= 5 else 'MISSED'}")


def counting(boxes, text):
    count = om.count_surfaces(text, "all", GRID, OFFSET, 2**64 - 1)
    print(f"count_surfaces of {len(boxes)} buildings: {count} sensors")
    ratios = compare("count_surfaces", lambda: om.count_surfaces(text, "all", GRID, OFFSET, 2**64 - 1),
            {"synthesis, buffers": lambda: om.synthesize_surfaces(text, "all", GRID, OFFSET, 100000,
                                                                  return_buffers=True),
             "numpy + shapely 2": lambda: peer(boxes)},
            repeat=3, target=("synthesis, buffers", 2))
    ratio = ratios["numpy + shapely 2"]
    print(f"  target: at least 10x against numpy + shapely 2: {'met' if ratio >= 10 else 'MISSED'}")


def terrain_grid(side=317, extent=1400.0):
    """A (side - 1)^2 x 2 triangle terrain over the buildings' lattice, undulating between -1 m
    and 1.5 m so that it buries some of the lowest facade cells."""
    xs = np.linspace(-25.0, extent, side)
    gx, gy = np.meshgrid(xs, xs)
    gz = 0.25 + 1.25 * np.sin(gx / 37.0) * np.cos(gy / 53.0)
    coords = np.stack([gx.ravel(), gy.ravel(), gz.ravel()], axis=1)
    i, j = np.meshgrid(np.arange(side - 1), np.arange(side - 1))
    a = (j * side + i).ravel()
    tris = np.stack([a, a + 1, a + side, a + 1, a + side + 1, a + side], axis=1).reshape(-1, 3)
    return coords, tris


def cull(text):
    coords, tris = terrain_grid()
    flat_coords, flat_tris = coords.ravel().tolist(), tris.ravel().tolist()

    def plain():
        return om.synthesize_surfaces(text, "all", GRID, OFFSET, 100000, return_buffers=True, compact_cells=True)

    def on_terrain():
        return om.synthesize_surfaces_on_terrain(text, "all", GRID, OFFSET, 100000, flat_coords, flat_tris,
                                                 return_buffers=True, compact_cells=True)

    sensors = np.frombuffer(plain()["points"], dtype="<f8").reshape(-1, 3)
    culled = on_terrain()["culled_below_terrain"]
    print(f"terrain of {len(tris)} triangles under {len(sensors)} sensors: {culled} culled")
    t_plain = best_time(plain, 3)
    t_terrain = best_time(on_terrain, 3)
    share = t_terrain - t_plain

    def matplotlib_heights():
        tri = Triangulation(coords[:, 0], coords[:, 1], tris)
        heights = LinearTriInterpolator(tri, coords[:, 2])(sensors[:, 0], sensors[:, 1])
        return sensors[:, 2] < heights - 0.1

    below = matplotlib_heights()
    t_peer = best_time(matplotlib_heights, 3)
    ratio = t_peer / share
    print("the cull (synthesis on terrain minus synthesis without)")
    print(f"  ombrival_core        {share * 1e3:10.3f} ms   (synthesis {t_terrain * 1e3:.1f} ms against "
          f"{t_plain * 1e3:.1f} ms; the peer finds {int(np.sum(below))} below)")
    print(f"  matplotlib LinearTri {t_peer * 1e3:10.3f} ms   ratio {ratio:6.2f}x")
    print(f"  target: at least 3x against matplotlib LinearTriInterpolator: {'met' if ratio >= 3 else 'MISSED'}")


def main():
    gate()
    boxes = buildings()
    text = geometries_json(boxes)
    counting(boxes, text)
    cull(text)


if __name__ == "__main__":
    main()
