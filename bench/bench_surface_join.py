"""join_surface_jobs and the columns blob against the same work in Python.

- 200 zipped JSON results of 500 surfaces each joined, against zipfile + orjson + numpy
  concatenation of the same columns (the peer checks nothing and keeps the values as f64).
- 64 captured jobs over 8 captures of about 5 MB (40 buildings on a 200,000-triangle ground): a
  second join, whose layouts come from the store's cache,
  against the first. One more job id per capture keeps each capture (and its cached layouts) in
  the store after the first join releases its jobs; the 64 are remembered again before the second.
- A blob round trip of 4 M cells against numpy.savez + numpy.load of the same arrays.
"""

import io
import json
import os
import sys
import time
import zipfile

import numpy as np
import orjson

sys.path.insert(0, os.path.dirname(__file__))
import ombrival_core as om  # noqa: E402
from bench_capture import ground_grid  # noqa: E402
from harness import compare  # noqa: E402

LIMITS = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
              max_triangle_values=2**64 - 1)


def zipped(doc):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("result.json", doc)
    return buf.getvalue()


def result_doc(job, n_surfaces, cells, rng):
    surfaces = {}
    for s in range(n_surfaces):
        surfaces[f"j{job}s{s}"] = {"origin": [s, 0.0, 1.5], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
                                   "grid-size": 1.0, "nu": cells, "nv": 1, "area": 2.0, "mean": 1.0,
                                   "peak": 2.0, "values": rng.random(cells).round(3).tolist()}
    return json.dumps({"sensor-count": n_surfaces * cells, "surfaces": surfaces})


def peer_join(archives, anchors):
    origins, values, offsets, ids = [], [], [np.zeros(1, np.uint32)], []
    base = 0
    for i, a in enumerate(archives):
        with zipfile.ZipFile(io.BytesIO(a)) as z:
            doc = orjson.loads(z.read(z.namelist()[0]))
        surfaces = doc["surfaces"]
        o = np.array([s["origin"] for s in surfaces.values()], np.float64)
        o[:, 0] += anchors[2 * i]
        o[:, 1] += anchors[2 * i + 1]
        origins.append(o.ravel())
        v = [np.asarray(s["values"], np.float64) for s in surfaces.values()]
        counts = np.cumsum([len(x) for x in v], dtype=np.uint32) + base
        offsets.append(counts)
        base = int(counts[-1])
        values.append(np.concatenate(v))
        ids.extend(surfaces)
    return ids, np.concatenate(origins), np.concatenate(values), np.concatenate(offsets)


def bench_join():
    rng = np.random.default_rng(1)
    archives = [zipped(result_doc(j, 500, 16, rng)) for j in range(200)]
    entries = [f"e{j}" for j in range(200)]
    anchors = [float(x) for j in range(200) for x in (j * 100.0, 0.0)]
    out = om.join_surface_jobs(archives, entries, anchors, **LIMITS)
    ids, _, values, _ = peer_join(archives, anchors)
    assert out["surface_count"] == len(ids) and np.frombuffer(out["values"], "<f8").size == values.size
    compare("join_surface_jobs: 200 zipped JSON results of 500 surfaces",
            lambda: om.join_surface_jobs(archives, entries, anchors, **LIMITS),
            {"zipfile+orjson+numpy": lambda: peer_join(archives, anchors)},
            repeat=3, target=("zipfile+orjson+numpy", 4.0))


def box(x0, sx):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), 3.0 if i & 2 else 0.0, 6.0 if i & 4 else 0.0]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


# The parameters the captures' layouts are synthesized with, as a result echoes them: the join
# synthesizes each capture again from its echo, so both come from here.
ECHO = {"mode": "facades", "grid-size": 1.0, "offset": 0.1, "max-sensors": 1000000, "partial-cells": True,
        "min-coverage": 0.05, "emit-cell-tris": False, "surfgrid-version": 7}


def bench_cached_second_join():
    # Captures as a facade run sends them: 40 buildings on a rolling ground of 200,000 triangles
    # (about 5 MB each), so the first join pays what a real one pays to lay the sensors out.
    captures = []
    for c in range(8):
        geometries = {f"c{c}b{b}": box(b * 12.0, 8.0 + c) for b in range(40)}
        ground = {"g": ground_grid(317, 0.8, c)}
        cap = json.dumps({"v": 1, "geometries": geometries, "ground-geometry": ground},
                         separators=(",", ":")).encode()
        layout = om.synthesize_surfaces_from_capture(
            cap, ECHO["mode"], ECHO["grid-size"], ECHO["offset"], ECHO["max-sensors"],
            partial_cells=ECHO["partial-cells"], min_coverage=ECHO["min-coverage"],
            emit_cell_tris=ECHO["emit-cell-tris"])
        captures.append((cap, layout))
    jobs = []
    for j in range(64):
        cap, layout = captures[j % 8]
        surfaces = {}
        for f in layout["frames"]:
            surfaces[f"{j}/{f['key']}"] = {"origin": [0, 0, 0], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
                                           "grid-size": 1.0, "nu": f["nu"], "nv": f["nv"], "area": 1.0,
                                           "mean": 1.0, "peak": 1.0, "values": [1.0] * (f["nu"] * f["nv"])}
        doc = {"sensor-layout-hash": layout["sensor_layout_hash"], "synth-params": ECHO, "surfaces": surfaces}
        jobs.append(zipped(json.dumps(doc)))
    ids = [f"j{j}" for j in range(64)]
    t_first = t_second = float("inf")
    # Each round starts a fresh store (an empty layout cache); the best of three of each join.
    for _ in range(3):
        store = om.CaptureStore()
        for c, (cap, _) in enumerate(captures):
            store.remember(f"keep{c}", cap)

        def remember_all():
            for j in range(64):
                store.remember(ids[j], captures[j % 8][0])

        def run():
            return om.join_surface_jobs(jobs, [f"e{j}" for j in range(64)], [0.0] * 128, store=store,
                                        job_ids=ids, **LIMITS)

        remember_all()
        t0 = time.perf_counter()
        first = run()
        t_first = min(t_first, time.perf_counter() - t0)
        # Server ids differ from the frame keys, so every job is a frame_mismatch; the synthesis
        # is what the first join pays and the second finds in the cache.
        assert len(first["fallbacks"]) == 64
        remember_all()
        t0 = time.perf_counter()
        run()
        t_second = min(t_second, time.perf_counter() - t0)
    ratio = t_first / t_second
    print("join_surface_jobs: 64 captured jobs over 8 captures, second join against the first")
    print(f"  first {t_first * 1e3:9.2f} ms   second {t_second * 1e3:9.2f} ms   ratio {ratio:6.2f}x")
    print(f"  target: at least 10x: {'met' if ratio >= 10 else 'MISSED'}")


def bench_blob():
    n_cells, n_surfaces = 4_000_000, 40_000
    rng = np.random.default_rng(2)
    per = n_cells // n_surfaces
    cols = dict(ids=[f"s{i}" for i in range(n_surfaces)],
                origin=rng.random(3 * n_surfaces), u_axis=rng.random(3 * n_surfaces),
                v_axis=rng.random(3 * n_surfaces), grid_size=np.ones(n_surfaces), area=rng.random(n_surfaces),
                mean=rng.random(n_surfaces), peak=rng.random(n_surfaces),
                nu=np.full(n_surfaces, per, np.uint32), nv=np.ones(n_surfaces, np.uint32),
                cell_offsets=np.arange(0, n_cells + 1, per, dtype=np.uint32),
                values=rng.random(n_cells, dtype=np.float32),
                cell_area_state=np.zeros(n_surfaces, np.uint8), cell_area=np.zeros(0, np.float32))
    order = ["ids", "origin", "u_axis", "v_axis", "grid_size", "area", "mean", "peak", "nu", "nv",
             "cell_offsets", "values", "cell_area_state", "cell_area"]

    def ours():
        return om.surface_columns_from_bytes(om.surface_columns_to_bytes(*[cols[k] for k in order]))

    def peer():
        buf = io.BytesIO()
        np.savez(buf, **{k: (np.array(v) if k == "ids" else v) for k, v in cols.items()})
        buf.seek(0)
        with np.load(buf) as z:
            return {k: z[k] for k in z.files}

    compare("columns blob round trip of 4 M cells", ours, {"numpy.savez+load": peer}, repeat=3,
            target=("numpy.savez+load", 1.0))


if __name__ == "__main__":
    bench_join()
    bench_cached_second_join()
    bench_blob()
