"""SurfaceAreaMerger on a run of about 150 MB (64 jobs of 200 surfaces of 768 cells, one in ten
with cell triangles, each job built, pushed and dropped in turn, as a host does): the time of the pushes, the time of finish, and how far finish raises
the peak resident size above the size before it (VmHWM reset through /proc/self/clear_refs).

Modules side by side: each given folder (one holding an `ombrival_core` module, or "installed"
for the one the interpreter finds) runs in a fresh process per round, the modules alternating,
and the medians are printed per module. Without arguments it measures the installed module.

    python bench/bench_surface_merger_memory.py /tmp/old_module installed --rounds 5
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

JOBS, SURFACES, CELLS = 64, 200, 768

CHILD = """
import json, struct, sys, time
import numpy as np
import ombrival_core as om
JOBS, SURFACES, CELLS = {jobs}, {surfaces}, {cells}

def job(j):
    rng = np.random.default_rng(j)
    ids = [f"job-{{j}}/surface-{{s}}" for s in range(SURFACES)]
    blob = "".join(ids).encode()
    id_off = np.cumsum([0] + [len(i) for i in ids]).astype("<u4")
    meta = {{i: {{"origin": [float(s), float(j), 0.0], "grid-size": 1.0}} for s, i in enumerate(ids)}}
    values = rng.random(SURFACES * CELLS).astype("<f8")
    val_off = np.arange(0, SURFACES * CELLS + 1, CELLS, dtype="<u4")
    # cell triangles for every tenth surface: one slot of nine values a cell, every seventh masked
    with_tris = [s % 10 == 0 for s in range(SURFACES)]
    slots = sum(with_tris) * CELLS
    tvals = rng.random(slots * 9).astype("<f8")
    slot_off = np.arange(0, slots * 9 + 1, 9, dtype="<u4")
    cells, cut, k = [], [0], 0
    for s in range(SURFACES):
        if with_tris[s]:
            c = np.arange(k, k + CELLS, dtype="<i4")
            c[6::7] = -1
            cells.append(c)
            k += CELLS
        cut.append(cut[-1] + (CELLS if with_tris[s] else 0))
    tris = (tvals.tobytes(), slot_off.tobytes(), np.concatenate(cells).tobytes(),
            np.asarray(cut, "<u4").tobytes(), bytes(with_tris))
    doc = {{"surfaces": meta, "sensor-count": SURFACES * CELLS, "min-legend": 0.0, "max-legend": 1.0}}
    return (f"e{{j}}", json.dumps(doc), blob, id_off.tobytes(), values.tobytes(), val_off.tobytes(),
            tris, 100.0 * j, 0.0)

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) / 1024

held = 0.0
push = 0.0
m = om.SurfaceAreaMerger()
for j in range(JOBS):
    a = job(j)
    held += (len(a[4]) + sum(len(t) for t in a[6])) / 2**20
    t0 = time.perf_counter()
    m.push_job(*a)
    push += time.perf_counter() - t0
    del a
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmRSS:")
t0 = time.perf_counter()
out = m.finish()
finish = time.perf_counter() - t0
peak = status("VmHWM:") - base
print(json.dumps({{"push_s": push, "finish_s": finish, "finish_peak_mb": peak, "input_mb": held,
                  "entries": len(out["entries"])}}))
"""


def one(folder):
    env = dict(os.environ)
    if folder != "installed":
        env["PYTHONPATH"] = os.pathsep.join(p for p in (folder, env.get("PYTHONPATH")) if p)
    code = CHILD.format(jobs=JOBS, surfaces=SURFACES, cells=CELLS)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("modules", nargs="*", default=["installed"])
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    runs = {m: [] for m in args.modules}
    for _ in range(args.rounds):
        for m in args.modules:
            runs[m].append(one(m))
    print(f"SurfaceAreaMerger, {JOBS} jobs of {SURFACES} surfaces of {CELLS} cells, "
          f"medians of {args.rounds} fresh processes")
    for m, rs in runs.items():
        med = {k: statistics.median(r[k] for r in rs) for k in ("push_s", "finish_s", "finish_peak_mb")}
        print(f"  {m:40s} input {rs[0]['input_mb']:6.1f} MB   push {med['push_s'] * 1e3:7.1f} ms   "
              f"finish {med['finish_s'] * 1e3:7.1f} ms ({med['finish_s'] / med['push_s']:.2f}x push)   "
              f"peak during finish +{med['finish_peak_mb']:6.1f} MB")


if __name__ == "__main__":
    main()
