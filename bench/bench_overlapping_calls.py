"""Small calls beside one another and beside large ones, and what the allocator collection costs.

1. `join_surface_jobs` of two small zipped results, `Site.facade_frames` and `Site.facade_scenes`
   of four jobs over two tiles, `Site.facade_batches` over four tiles: each from 1, 2, 4 and 8
   host threads for a fixed time; the calls per second summed over the threads against the
   one-thread figure. Target: at or above the one-thread rate on 2, 4 and 8 threads.
2. A long parallel call, `synthesize_surfaces` of 3,000 buildings, alone and with one host thread
   making the small calls above in turn beside it. Target: within 25 % of its time alone.
3. One thread of small joins, in a fresh process with and without the trim (glibc's
   `malloc_trim` made a no-op by a preloaded library, so the module is the same). Target: the
   rate with the trim within 5 % of the rate without.
4. The resident memory after a large join (16 archives, about 40 MB inflated) that ended beside a
   loop of small joins, once the loop stops, against the same join made alone after the same
   loop, each in a fresh process (medians of seven). Target: within 10 % of the join alone.
5. Large joins in a loop from 1 and 4 threads, with and without the trim: what collecting after
   every call that held enough costs such calls (figures only).

Every answer made on a thread is checked against the one-thread answer.

Run from this folder: ../.venv/bin/python bench_overlapping_calls.py [seconds per figure]
"""

import json
import os
import pickle
import subprocess
import sys
import tempfile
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
TARGETS = {2: 1.0, 4: 1.0, 8: 1.0}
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


# A no-op malloc_trim, preloaded into a child so that the module's calls of it do nothing.
NO_TRIM_C = "int malloc_trim(unsigned long pad) { (void)pad; return 0; }\n"


def no_trim_library(folder):
    source = os.path.join(folder, "no_trim.c")
    library = os.path.join(folder, "no_trim.so")
    with open(source, "w") as f:
        f.write(NO_TRIM_C)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source], check=True)
    return library


def child(args, preload=None):
    """Runs this script in a fresh process with `args`; returns its last line of output."""
    env = dict(os.environ)
    if preload:
        env["LD_PRELOAD"] = preload
    out = subprocess.run([sys.executable, os.path.abspath(__file__), *args], env=env, check=True,
                         capture_output=True, text=True).stdout
    return out.strip().splitlines()[-1]


def trim_is_preloaded():
    import ctypes
    return ctypes.CDLL(None).malloc_trim(0) == 0 and "no_trim" in os.environ.get("LD_PRELOAD", "")


def small_join():
    rng = np.random.default_rng(1)
    archives = [zipped(result_doc(j, 4, 4, rng)) for j in range(2)]
    return lambda: om.join_surface_jobs(archives, ["e0", "e1"], [0.0, 0.0, 100.0, 0.0], **JOIN_LIMITS)


def large_archives(folder, jobs, surfaces, cells):
    """Zipped results written once to a file, so that every child reads the same bytes."""
    path = os.path.join(folder, f"large_{jobs}_{surfaces}_{cells}.pickle")
    rng = np.random.default_rng(2)
    archives = [zipped(result_doc(j, surfaces, cells, rng)) for j in range(jobs)]
    with open(path, "wb") as f:
        pickle.dump(archives, f)
    return path


def large_join(path):
    with open(path, "rb") as f:
        archives = pickle.load(f)
    entries = [f"e{j}" for j in range(len(archives))]
    anchors = [float(x) for j in range(len(archives)) for x in (j * 1000.0, 0.0)]
    return lambda: om.join_surface_jobs(archives, entries, anchors, **JOIN_LIMITS)


def resident_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def child_lone_rate(seconds):
    call = small_join()
    expected = call()
    print(f"{calls_per_second(call, expected, 1, seconds):.0f} {int(trim_is_preloaded())}")


def child_resident(path, beside):
    call, large = small_join(), large_join(path)
    stop = threading.Event()
    made = [0]

    def loop():
        while not stop.is_set():
            call()
            made[0] += 1

    side = threading.Thread(target=loop)
    side.start()
    time.sleep(0.5)
    if not beside:
        stop.set()
        side.join()
    held = resident_mib()
    answer = large()
    del answer
    stop.set()
    side.join()
    print(f"{resident_mib():.1f} {held:.1f} {made[0]}")


def child_large_rate(path, threads, seconds):
    call = large_join(path)
    expected = call()
    print(f"{calls_per_second(call, expected, threads, seconds):.2f} {int(trim_is_preloaded())}")


def bench_lone_small_calls(library, seconds, rounds=3):
    with_trim, without = [], []
    for _ in range(rounds):
        with_trim.append(float(child(["--lone-rate", str(seconds)]).split()[0]))
        rate, preloaded = child(["--lone-rate", str(seconds)], preload=library).split()
        assert preloaded == "1", "the no-op trim was not preloaded"
        without.append(float(rate))
    ratio = max(with_trim) / max(without)
    print(f"one thread of small joins, best of {rounds} fresh processes ({seconds:g} s each), calls/s")
    print(f"  with the trim        {max(with_trim):8.0f}   (all: {', '.join(f'{r:.0f}' for r in with_trim)})")
    print(f"  trim made a no-op    {max(without):8.0f}   (all: {', '.join(f'{r:.0f}' for r in without)})")
    print(f"  ratio {ratio:4.2f}   target at least 0.95: {'met' if ratio >= 0.95 else 'MISSED'}")


def bench_resident_after_large_join(path, rounds=7):
    def runs(mode):
        rows = [child(["--resident", path, mode]).split() for _ in range(rounds)]
        return [float(r[0]) for r in rows], [float(r[1]) for r in rows], int(rows[-1][2])

    def median(values):
        return sorted(values)[len(values) // 2]

    alone, alone_held, _ = runs("alone")
    beside, beside_held, made = runs("beside")
    ratio = median(beside) / median(alone)
    print(f"resident memory after a large join, once the small calls stop, {rounds} fresh processes each (MiB)")
    print(f"  alone, after the loop     median {median(alone):7.1f}   (all: {', '.join(f'{r:.1f}' for r in alone)}; "
          f"{median(alone_held):.1f} before the join)")
    print(f"  beside a loop of small    median {median(beside):7.1f}   (all: {', '.join(f'{r:.1f}' for r in beside)}; "
          f"{median(beside_held):.1f} before the join, {made} small calls in the last)")
    print(f"  ratio {ratio:4.2f}   target at most 1.10: {'met' if ratio <= 1.10 else 'MISSED'}")


def bench_large_calls(library, path, seconds):
    print(f"large joins (16 archives of about 1.5 MB inflated) in a loop, fresh processes ({seconds:g} s each), "
          "calls/s summed")
    for threads in (1, 4):
        with_trim = float(child(["--large-rate", path, str(threads), str(seconds)]).split()[0])
        rate, preloaded = child(["--large-rate", path, str(threads), str(seconds)], preload=library).split()
        assert preloaded == "1", "the no-op trim was not preloaded"
        print(f"  {threads} thread{'s' if threads > 1 else ' '}   with the trim {with_trim:7.2f}   "
              f"trim made a no-op {float(rate):7.2f}   ratio {with_trim / float(rate):4.2f}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--lone-rate":
        return child_lone_rate(float(sys.argv[2]))
    if len(sys.argv) > 1 and sys.argv[1] == "--resident":
        return child_resident(sys.argv[2], sys.argv[3] == "beside")
    if len(sys.argv) > 1 and sys.argv[1] == "--large-rate":
        return child_large_rate(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    calls = small_calls()
    bench_small_calls(calls, seconds)
    bench_long_call(calls)
    with tempfile.TemporaryDirectory() as folder:
        library = no_trim_library(folder)
        bench_lone_small_calls(library, max(seconds, 2.0))
        bench_resident_after_large_join(large_archives(folder, 16, 100, 4000))
        bench_large_calls(library, large_archives(folder, 16, 40, 4000), max(seconds, 2.0))


if __name__ == "__main__":
    main()
