"""The calls whose hash tables are flat_table's, timed alone (no peer): tile lookup and building
assignment, the join's and the area merger's repeated-id checks, tile layer merges and vegetation
dedup, site assignment, mesh cleaning. Prints one JSON object of medians in ms, so the module
before a change (put first on PYTHONPATH) and after it can be run one after the other, alternately.

    cd bench && ../.venv/bin/python bench_flat_tables.py [rounds]
"""
import json
import random
import statistics
import sys
import time
import uuid

import numpy as np

import bench_area_surface_merge as area_merge
import bench_layers as layers
import bench_mesh_clean as mesh_clean
import bench_site_assignment as site_assignment
import bench_surface_join as surface_join
import bench_tiling as tiling
import ombrival_core as om


def median_ms(call, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main(rounds=5):
    out = {}
    buildings = tiling.buildings(100_000, 20 * 512.0)
    tiles = json.dumps([{"row": r, "col": c, "tileId": str(uuid.uuid5(tiling.NAMESPACE, f"{r}:{c}"))}
                        for r in range(20) for c in range(20)])
    out["assign_buildings_to_tiles (100k buildings, 400 tiles)"] = median_ms(
        lambda: om.assign_buildings_to_tiles(buildings, tiles, "solar"), rounds)

    rng = np.random.default_rng(1)
    archives = [surface_join.zipped(surface_join.result_doc(j, 500, 16, rng)) for j in range(200)]
    entries = [f"e{j}" for j in range(200)]
    anchors = [float(x) for j in range(200) for x in (j * 100.0, 0.0)]
    out["join_surface_jobs (200 x 500 surfaces)"] = median_ms(
        lambda: om.join_surface_jobs(archives, entries, anchors, **surface_join.LIMITS), rounds)

    r = random.Random(1)
    veg = json.dumps(layers.trees(200_000, r))
    args = (veg, json.dumps(layers.TILES), json.dumps(layers.POLYGON), json.dumps(layers.CONFIG))
    out["assign_vegetation_to_tiles (200k trees)"] = median_ms(lambda: om.assign_vegetation_to_tiles(*args), rounds)
    doc = layers.layer_tiles(20_000_000, r)
    out["merge_tile_layers (20 MB)"] = median_ms(lambda: om.merge_tile_layers(doc), rounds)

    jobs = [area_merge.make_job(j) for j in range(area_merge.JOBS)]
    out["SurfaceAreaMerger (200 jobs)"] = median_ms(lambda: area_merge.ours(jobs), rounds)
    site = site_assignment.site_inputs(random.Random(1))
    out["Site() (400 tiles, 200k buildings)"] = median_ms(lambda: om.Site(**site), rounds)
    points, faces = mesh_clean.soup(289)
    coords, indices = points.tobytes(), faces.astype("<u4").tobytes()
    out["clean_mesh (1M-triangle soup)"] = median_ms(lambda: om.clean_mesh(coords, indices), rounds)
    print(json.dumps(out))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
