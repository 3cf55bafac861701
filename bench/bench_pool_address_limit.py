"""The first parallel call of a process under an address-space limit, as a host that caps its
memory with RLIMIT_AS would make it.

For `synthesize_surfaces` of 400 boxes and `join_surface_jobs` of 16 small zipped results, a fresh
child process sets its limit to its own size plus 4, 8, 16, 32, 48, 96, 160 and 320 MiB of room
and makes the call: the outcome (the answer of an unlimited process, or MemoryError; a signal, the
panic exception, any other error or another answer is MISSED) and the threads the process then
runs (1: the calling thread alone). The child then lifts the limit and calls the synthesis again:
its answer and the threads, the whole pool (as many as the machine has CPUs).

Run from this folder: ../.venv/bin/python bench_pool_address_limit.py
"""

import hashlib
import os
import signal
import subprocess
import sys
import tempfile

import numpy as np

import ombrival_core as om
import bench_synthesize_surfaces as synthesis
from bench_surface_join import LIMITS as JOIN_LIMITS, result_doc, zipped

ROOMS_MIB = (4, 8, 16, 32, 48, 96, 160, 320)
BOXES = 400
ARCHIVES = 16

# The child imports the module alone, so that its threads are the calling thread and the pool's.
CHILD = """
import hashlib, os, resource, sys
import ombrival_core as om
which, room, folder = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
text = open(os.path.join(folder, "boxes.json")).read()
archives = [open(os.path.join(folder, f"a{{i}}.zip"), "rb").read() for i in range({archives})]
entries = ["e%d" % i for i in range({archives})]

def synthesize():
    return om.synthesize_surfaces(text, "all", {grid}, {offset}, 100000, return_buffers=True)

def join():
    return om.join_surface_jobs(archives, entries, [0.0] * (2 * len(archives)), **{limits!r})

def digest(answer):
    return hashlib.sha256(repr(answer).encode()).hexdigest()[:16]

def threads():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("Threads:"))

call = synthesize if which == "synthesize" else join
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (size + room, hard))
try:
    outcome = digest(call())
except MemoryError:
    outcome = "MemoryError"
except BaseException as e:
    outcome = f"{{type(e).__name__}}: {{e}}"
capped = threads()
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcome, capped, digest(synthesize()), threads(), sep="\\t", flush=True)
"""


def digest(answer):
    return hashlib.sha256(repr(answer).encode()).hexdigest()[:16]


def run_child(folder, which, room_mib):
    code = CHILD.format(archives=ARCHIVES, grid=synthesis.GRID, offset=synthesis.OFFSET,
                        limits=JOIN_LIMITS)
    try:
        r = subprocess.run([sys.executable, "-c", code, which, str(room_mib), folder],
                           capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if r.returncode < 0:
        return None, f"signal {signal.Signals(-r.returncode).name}: " + " | ".join(
            r.stderr.strip().splitlines()[-2:])
    if r.returncode != 0:
        return None, f"exit {r.returncode}: " + " | ".join(r.stderr.strip().splitlines()[-1:])
    return r.stdout.strip().split("\t"), None


def main():
    synthesis.BUILDINGS = BOXES
    text = synthesis.geometries_json(synthesis.buildings())
    rng = np.random.default_rng(1)
    archives = [zipped(result_doc(j, 4, 4, rng)) for j in range(ARCHIVES)]
    expected = {
        "synthesize": digest(om.synthesize_surfaces(text, "all", synthesis.GRID, synthesis.OFFSET,
                                                    100000, return_buffers=True)),
        "join": digest(om.join_surface_jobs(archives, [f"e{i}" for i in range(ARCHIVES)],
                                            [0.0] * (2 * ARCHIVES), **JOIN_LIMITS)),
    }
    cpus = len(os.sched_getaffinity(0))
    print(f"first parallel call under RLIMIT_AS = size + room; then the synthesis with the limit "
          f"lifted (whole pool: {cpus} threads)")
    print(f"{'call':<22}{'room':>8}  {'outcome':<14}{'threads':>8}   after lifting")
    missed = 0
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "boxes.json"), "w") as f:
            f.write(text)
        for i, a in enumerate(archives):
            with open(os.path.join(folder, f"a{i}.zip"), "wb") as f:
                f.write(a)
        for which, name in (("synthesize", f"synthesize_surfaces {BOXES}"),
                            ("join", f"join of {ARCHIVES} archives")):
            for room in ROOMS_MIB:
                got, fault = run_child(folder, which, room)
                if fault:
                    missed += 1
                    print(f"{name:<22}{room:>4} MiB  {fault}  MISSED")
                    continue
                outcome, capped, after, pool = got
                ok = outcome in (expected[which], "MemoryError")
                shown = "answer" if outcome == expected[which] else outcome
                lifted_ok = after == expected["synthesize"]
                missed += (not ok) + (not lifted_ok)
                print(f"{name:<22}{room:>4} MiB  {shown:<14}{capped:>8}   "
                      f"{'answer' if lifted_ok else 'WRONG ANSWER'} on {pool} threads"
                      f"{'' if ok and lifted_ok else '  MISSED'}")
    print(f"target: every call the answer or MemoryError, never a signal: "
          f"{'met' if missed == 0 else f'MISSED ({missed})'}")


if __name__ == "__main__":
    main()
