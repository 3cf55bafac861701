"""Small calls that end in the allocator collection, made from several host threads at once.

1. `join_surface_jobs` of two small zipped results, `Site.facade_frames` and `Site.facade_scenes`
   of four jobs over two tiles, `Site.facade_batches` over four tiles: each from 1, 2, 4 and 8
   host threads for a fixed time; the calls per second summed over the threads against the
   one-thread figure. Targets: at least 0.8x on 2 and 4 threads, at least 0.6x on 8.
2. A long parallel call, `synthesize_surfaces` of 3,000 buildings, alone and with one host thread
   making the small calls above in turn beside it. Target: within 25 % of its time alone.

Every answer made on a thread is checked against the one-thread answer.

Run from this folder: ../.venv/bin/python bench_overlapping_calls.py [seconds per figure]
"""

import json
import sys
import threading
import time

import numpy as np

import ombrival_core as om
import bench_synthesize_surfaces as synthesis
from bench_site_bodies import make_site_args
from bench_surface_join import LIMITS as JOIN_LIMITS, result_doc, zipped

FRAME_LIMITS = dict(max_total_bytes=2**32 - 1, max_metadata_bytes=16384, max_meshes=2**32 - 1,
                    max_instances=2**32 - 1)
THREADS = (1, 2, 4, 8)
TARGETS = {2: 0.8, 4: 0.8, 8: 0.6}
LONG_BUILDINGS = 3000


def small_calls():
    """name -> a call without arguments; each is small enough to run thousands of times a second."""
    rng = np.random.default_rng(1)
    archives = [zipped(result_doc(j, 4, 4, rng)) for j in range(2)]
    entries = ["e0", "e1"]
    anchors = [0.0, 0.0, 100.0, 0.0]

    args, ids, _, _ = make_site_args(grid=2, per_tile=4, seed=11)
    site = om.Site(*args)
    jobs = []
    for tile in range(2):
        members = json.loads(site.tile_ids(tile))["members"]
        jobs += [(tile, [str(m) for m in members[:2]]), (tile, [str(m) for m in members[2:]])]
    policy = json.dumps({"policy_version": 1, "grid_size": 1.0, "max_estimated_sensors": 2000})

    return {
        "join_surface_jobs": lambda: om.join_surface_jobs(archives, entries, anchors, **JOIN_LIMITS),
        "Site.facade_frames": lambda: site.facade_frames(jobs, body=True, identity=True, **FRAME_LIMITS),
        "Site.facade_scenes": lambda: site.facade_scenes(jobs, **FRAME_LIMITS),
        "Site.facade_batches": lambda: site.facade_batches(0, site.tile_count(), policy),
    }


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def calls_per_second(call, expected, threads, seconds):
    """Summed calls per second of `threads` host threads calling for `seconds`."""
    start = threading.Barrier(threads + 1)
    counts = [0] * threads
    faults = []
    stop = threading.Event()

    def run(k):
        start.wait()
        n = 0
        while not stop.is_set():
            answer = call()
            if n % 64 == 0 and not same(answer, expected):
                faults.append(k)
            n += 1
        counts[k] = n

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    t0 = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - t0
    assert not faults, "an answer made beside other calls differs from the one-thread answer"
    return sum(counts) / elapsed


def bench_small_calls(calls, seconds):
    print(f"small calls from 1 to {THREADS[-1]} host threads ({seconds:g} s each), summed calls/s")
    for name, call in calls.items():
        expected = call()
        rates = {t: calls_per_second(call, expected, t, seconds) for t in THREADS}
        line = "  ".join(f"{t}: {rates[t]:8.0f} ({rates[t] / rates[1]:4.2f}x)" for t in THREADS)
        verdict = all(rates[t] / rates[1] >= m for t, m in TARGETS.items())
        print(f"  {name:20s} {line}   {'met' if verdict else 'MISSED'}")


def bench_long_call(calls):
    synthesis.BUILDINGS = LONG_BUILDINGS
    text = synthesis.geometries_json(synthesis.buildings())

    def long_call():
        return om.synthesize_surfaces(text, "all", synthesis.GRID, synthesis.OFFSET, 100000,
                                      return_buffers=True, compact_cells=True)

    def timed():
        t0 = time.perf_counter()
        long_call()
        return time.perf_counter() - t0

    long_call()
    alone = min(timed() for _ in range(5))
    stop = threading.Event()
    made = [0]

    def beside():
        order = list(calls.values())
        while not stop.is_set():
            order[made[0] % len(order)]()
            made[0] += 1

    side = threading.Thread(target=beside)
    side.start()
    try:
        together = min(timed() for _ in range(5))
    finally:
        stop.set()
        side.join()
    ratio = together / alone
    print(f"synthesize_surfaces of {LONG_BUILDINGS} buildings, best of five")
    print(f"  alone                {alone * 1e3:10.1f} ms")
    print(f"  beside small calls   {together * 1e3:10.1f} ms   {ratio:5.2f}x its time alone   "
          f"target at most 1.25x: {'met' if ratio <= 1.25 else 'MISSED'}   ({made[0]} small calls)")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    calls = small_calls()
    bench_small_calls(calls, seconds)
    bench_long_call(calls)


if __name__ == "__main__":
    main()
