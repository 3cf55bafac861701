"""The first parallel call of a process under an address-space limit, as a host that caps its
memory with RLIMIT_AS would make it.

For `synthesize_surfaces` of 400 boxes and `join_surface_jobs` of 16 small zipped results, a fresh
child process sets its limit to its own size plus 4, 8, 16, 32, 48, 96, 160 and 320 MiB of room
and makes the call: the outcome (the answer of an unlimited process, or MemoryError; a signal, the
panic exception, any other error or another answer is MISSED) and the threads the process then
runs (1: the calling thread alone). The child then lifts the limit and calls the synthesis again:
its answer and the threads, the whole pool (as many as the machine has CPUs).

Then the sequences of tests/python/test_worker_pool.py, calls under limits set, changed and
lifted, each in fresh children (100 a row, 50 for row 6, unless --children says otherwise; a child
that hangs past its time counts as hung). A child is sound when every call gave the unlimited
answer or MemoryError (MemoryError only where a limit may have held) and the child ended by
itself; the row prints the sound children and the kinds of failures. "Oversubscribed": the child lets the pool grow to 8 threads through the test hooks
module, then keeps one CPU or two (rows 3-5 are skipped without the hooks module).

1. nested loops: 12 syntheses in a row of 40 prisms of 24 sides (a loop over each building's 26
   regions inside the loop over buildings; "all", 0.5 m, 0.1 m) under one limit of 300 MiB of room.
2. a large first call: the process's first call is `grid_to_png` of an 8192 x 8192 float32 grid
   at full size, at 300-420 MiB of room in steps of 5 MiB (4 children a room).
3. late workers: an unlimited join of 4 small archives, then at once a limit of 0 or 16 MiB of
   room and the synthesis of 400 boxes; oversubscribed, 4 children at a time.
4. lift then set: the synthesis at 0 MiB of room, with the limit lifted, at 0 MiB again;
   oversubscribed.
5. a scope beside a cap of one: 20 joins of 16 captured jobs (their synthesis runs in a task
   scope whose body waits on its tasks' messages) on one thread while another sets a limit of 0
   or 100 MiB of room, makes a small join and lifts the limit, over and over; oversubscribed.
6. a limit cycled every 2 ms through 16, 300, 0, none, 64, 1024, 8 and 128 MiB of room while 8
   host threads make 24 calls each, the synthesis, the small join and a render in turn.

--first-call-time [N]: the time of the first call of N fresh processes (20 by default), the
synthesis of 400 boxes without a limit (the pool's start is in it), median and range, and of the
second call of the same processes.

Run from this folder: ../.venv/bin/python bench_pool_address_limit.py [--rows 1,2,...]
[--children N] [--no-table] [--first-call-time [N]]; OMBRIVAL_TEST_HOOKS names the hooks folder.
"""

import argparse
import collections
import json
import os
import pathlib
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import ombrival_core as om
import bench_synthesize_surfaces as synthesis
from bench_surface_join import result_doc, zipped
from harness import HOOKS_DIR, load_hooks

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_worker_pool import (  # noqa: E402
    ARCHIVES, BOXES, CHILD, CYCLED, FIRST_LARGE, LATE_WORKERS, LIFT_THEN_SET, LIMITS, MIB, NESTED,
    SCOPE_BESIDE_A_CAP, digest, oversubscribed, run_children, sequence_inputs)

ROOMS_MIB = (4, 8, 16, 32, 48, 96, 160, 320)


def run_child(folder, which, room_mib):
    """The tests' first-call child on this folder's inputs: its printed line, or how it ended
    instead (a call that raises other than MemoryError ends it with its error last)."""
    code = CHILD.format(archives=ARCHIVES, limits=LIMITS)
    try:
        r = subprocess.run([sys.executable, "-c", code, which, str(room_mib * MIB), folder],
                           capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if r.returncode < 0:
        return None, f"signal {signal.Signals(-r.returncode).name}: " + " | ".join(
            r.stderr.strip().splitlines()[-2:])
    if r.returncode != 0:
        return None, f"exit {r.returncode}: " + " | ".join(r.stderr.strip().splitlines()[-1:])
    return json.loads(r.stdout.strip().splitlines()[-1]), None


def first_call_table(folder, text, archives):
    expected = {
        "synthesize": digest(om.synthesize_surfaces(text, "all", synthesis.GRID, synthesis.OFFSET,
                                                    100000, return_buffers=True)),
        "join": digest(om.join_surface_jobs(archives, [f"e{i}" for i in range(ARCHIVES)],
                                            [0.0] * (2 * ARCHIVES), **LIMITS)),
    }
    cpus = len(os.sched_getaffinity(0))
    print(f"first parallel call under RLIMIT_AS = size + room; then the synthesis with the limit "
          f"lifted (whole pool: {cpus} threads)")
    print(f"{'call':<22}{'room':>8}  {'outcome':<14}{'threads':>8}   after lifting")
    missed = 0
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
            shown = "answer" if outcome == expected[which] else outcome[:16]
            lifted_ok = after == expected["synthesize"]
            missed += (not ok) + (not lifted_ok)
            print(f"{name:<22}{room:>4} MiB  {shown:<14}{capped:>8}   "
                  f"{'answer' if lifted_ok else 'WRONG ANSWER'} on {pool} threads"
                  f"{'' if ok and lifted_ok else '  MISSED'}")
    print(f"target: every call the answer or MemoryError, never a signal: "
          f"{'met' if missed == 0 else f'MISSED ({missed})'}")


# ---- sequences under a limit: the tests' children and bodies, with more children a row

SEQUENCES = {
    1: ("nested loops, 300 MiB, 12 calls", NESTED),
    2: ("large first call, 300-420 MiB", FIRST_LARGE),
    3: ("late workers, 0 or 16 MiB", LATE_WORKERS),
    4: ("lift then set, 0 MiB", LIFT_THEN_SET),
    5: ("scope beside a cap of one, 0 or 100 MiB", SCOPE_BESIDE_A_CAP),
    6: ("limit cycled every 2 ms, 8 threads", CYCLED),
}


def write_sequence_inputs(folder):
    """The tests' inputs, written below `folder` by their fixture's own function (a fixture may
    not be called, but what it wraps may); returns their folder and every call's unlimited
    answer by name."""
    class Folders:  # all the fixture asks of pytest's tmp_path_factory
        @staticmethod
        def mktemp(name):
            return pathlib.Path(tempfile.mkdtemp(prefix=name, dir=folder))

    return sequence_inputs.__wrapped__(Folders())


def judge(got, answers):
    """What was wrong with a child, or None when it is sound; the same fault reads the same in
    every child, so that the row can count its kinds."""
    if isinstance(got, str):
        how, _, stderr = got.partition(": ")
        last = next((line.strip() for line in reversed(stderr.splitlines()) if line.strip()), "")
        return f"{how}: {last[:70]}" if last else how
    for what, outcome, limited in got:
        if outcome == answers.get(what) or (limited and outcome == "MemoryError"):
            continue
        if outcome == "MemoryError":
            return f"MemoryError in {what} without a limit"
        if re.fullmatch("[0-9a-f]{64}", outcome):
            return f"wrong answer of {what}"
        return f"{what}: {outcome[:70]}"
    return None


def sequence_configs(row, folder, children, hooks):
    half = [0] * (children // 2) + [1] * (children - children // 2)
    if row == 1:
        return [{"folder": folder, "room": 300 * MIB}] * children
    if row == 2:
        rooms = list(range(300, 421, 5))
        return [{"folder": folder, "room": rooms[i % len(rooms)] * MIB} for i in range(children)]
    if row == 3:
        return [dict(oversubscribed(hooks, i), folder=folder, room=(0, 16 * MIB)[h])
                for i, h in enumerate(half)]
    if row == 4:
        return [dict(oversubscribed(hooks, i), folder=folder) for i in range(children)]
    if row == 5:
        return [dict(oversubscribed(hooks, i), folder=folder, room=(0, 100 * MIB)[h], joins=20)
                for i, h in enumerate(half)]
    return [{"folder": folder, "rounds": 24}] * children


AT_ONCE = {1: 8, 2: 8, 3: 4, 4: 8, 5: 8, 6: 8}
CHILDREN = {6: 50}  # a child of row 6 runs for seconds
TIMEOUT = {1: 120, 2: 120, 3: 60, 4: 60, 5: 30, 6: 60}


def run_sequences(folder, answers, rows, children, hooks):
    print("\nsequences under a limit: sound children (every call the unlimited answer or "
          "MemoryError, ended by itself) / children, then the failures")
    for row in rows:
        name, body = SEQUENCES[row]
        if row in (3, 4, 5) and hooks is None:
            print(f"{row}. {name:<42} skipped: no hooks module in {HOOKS_DIR}")
            continue
        configs = sequence_configs(row, folder, children or CHILDREN.get(row, 100), hooks)
        t0 = time.perf_counter()
        results = run_children(body, configs, AT_ONCE[row], TIMEOUT[row])
        verdicts = [judge(got, answers) for _, got in results]
        kinds = collections.Counter(filter(None, verdicts))
        by_room = collections.Counter(c.get("room") for c, v in zip(configs, verdicts) if v)
        sound = len(configs) - sum(kinds.values())
        print(f"{row}. {name:<42} {sound:>3} / {len(configs)} sound "
              f"({time.perf_counter() - t0:.0f} s)")
        for kind, n in kinds.most_common():
            print(f"     {n:>3}  {kind}")
        if by_room and row in (2, 3, 5):
            print("     failed children by room (MiB): " + ", ".join(
                f"{r // MIB}: {n}" for r, n in sorted(by_room.items())))


FIRST_CALL = """
import sys, time
import ombrival_core as om
with open(sys.argv[1]) as f:
    text = f.read()
for _ in range(2):
    t0 = time.perf_counter()
    om.synthesize_surfaces(text, "all", {grid}, {offset}, 10**7, return_buffers=True)
    print(time.perf_counter() - t0)
"""


def first_call_time(folder, fresh):
    """The first call's time holds the pool's start; the second call of the same process is
    shown beside it."""
    code = FIRST_CALL.format(grid=synthesis.GRID, offset=synthesis.OFFSET)
    path = os.path.join(folder, "boxes.json")
    runs = [[float(t) for t in subprocess.run([sys.executable, "-c", code, path],
                                              capture_output=True, text=True, timeout=120,
                                              check=True).stdout.split()]
            for _ in range(fresh)]
    print(f"synthesize_surfaces of {BOXES} boxes, no limit, {fresh} fresh processes:")
    for i, name in enumerate(("first call", "second call")):
        times = [r[i] * 1e3 for r in runs]
        print(f"  {name:<12} median {statistics.median(times):.1f} ms "
              f"(range {min(times):.1f}-{max(times):.1f} ms)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default="1,2,3,4,5,6")
    parser.add_argument("--children", type=int, help="children a row (100; 50 for row 6)")
    parser.add_argument("--no-table", action="store_true")
    parser.add_argument("--first-call-time", type=int, nargs="?", const=20)
    args = parser.parse_args()
    synthesis.BUILDINGS = BOXES
    text = synthesis.geometries_json(synthesis.buildings())
    rng = np.random.default_rng(1)
    archives = [zipped(result_doc(j, 4, 4, rng)) for j in range(ARCHIVES)]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "boxes.json"), "w") as f:
            f.write(text)
        if args.first_call_time:
            first_call_time(folder, args.first_call_time)
            return
        for i, a in enumerate(archives):
            with open(os.path.join(folder, f"a{i}.zip"), "wb") as f:
                f.write(a)
        if not args.no_table:
            first_call_table(folder, text, archives)
        rows = [int(r) for r in args.rows.split(",") if r]
        if rows:
            inputs, answers = write_sequence_inputs(folder)
            run_sequences(inputs, answers, rows, args.children, load_hooks())


if __name__ == "__main__":
    main()
