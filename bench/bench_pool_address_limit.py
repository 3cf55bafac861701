"""The first parallel call of a process under an address-space limit, as a host that caps its
memory with RLIMIT_AS would make it.

For `synthesize_surfaces` of 400 boxes and `join_surface_jobs` of 16 small zipped results, a fresh
child process sets its limit to its own size plus 4, 8, 16, 32, 48, 96, 160 and 320 MiB of room
and makes the call: the outcome (the answer of an unlimited process, or MemoryError; a signal, the
panic exception, any other error or another answer is MISSED) and the threads the process then
runs (1: the calling thread alone). The child then lifts the limit and calls the synthesis again:
its answer and the threads, the whole pool (as many as the machine has CPUs).

Then sequences of calls under limits set, changed and lifted, each in fresh children (100 a row,
50 for row 6, unless --children says otherwise; a child that hangs past its time counts as hung). A child is
sound when every call gave the unlimited answer or MemoryError (MemoryError only where a limit may
have held) and the child ended by itself; the row prints the sound children and the kinds of
failures. "Oversubscribed": the child lets the pool grow to 8 threads through the test hooks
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
import hashlib
import inspect
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import ombrival_core as om
import bench_synthesize_surfaces as synthesis
from bench_surface_join import ECHO, LIMITS as JOIN_LIMITS, box, result_doc, zipped
from harness import HOOKS_DIR, load_hooks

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


def first_call_table(folder, text, archives):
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


# ---- sequences under a limit

MIB = 1 << 20
POOL = 8
PRISMS = 40
PRISM_SIDES = 24
SIDE = 8192
BLOCK_ROWS = 64
CAPTURED_JOBS = 16
CYCLED_ROOMS_MIB = (16, 300, 0, None, 64, 1024, 8, 128)


def digest_of(answer):
    """Fed value by value, so that a child under a limit allocates little for it; a buffer goes in
    by its own digest (a hash object that once took a large buffer releases the interpreter lock
    on every update, which kept eight threads waiting on one another for seconds)."""
    h = hashlib.sha256()

    def feed(v):
        if isinstance(v, bytes):
            h.update(b"b%d:" % len(v))
            h.update(hashlib.sha256(v).digest())
        elif isinstance(v, dict):
            h.update(b"{")
            for k, x in v.items():
                feed(k)
                feed(x)
            h.update(b"}")
        elif isinstance(v, (list, tuple)) and v and isinstance(v[0], (bytes, dict, list, tuple)):
            h.update(b"[")
            for x in v:
                feed(x)
            h.update(b"]")
        else:
            h.update(repr(v).encode())
            h.update(b",")

    feed(answer)
    return h.hexdigest()[:16]


# The child reads every input before it sets a limit; `step` makes one call and records its
# outcome, and whether a limit may have held during it.
SEQUENCE_CHILD = """
import hashlib, itertools, json, os, resource, sys, threading, time
import ombrival_core as om
config = json.loads(sys.argv[1])
if config.get("cpus"):
    sys.path.insert(0, config["hooks"])
    import _ombrival_test_hooks as hooks
    hooks.limit_threads(config["pool"])
    os.sched_setaffinity(0, config["cpus"])
folder = config["folder"]
STATM = os.open("/proc/self/statm", os.O_RDONLY)
PAGE = os.sysconf("SC_PAGE_SIZE")
SOFT, HARD = resource.getrlimit(resource.RLIMIT_AS)
KEEP = object()
OUTCOMES = []
limits = {{"set": 0, "on": False}}

def data(name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()

def limit(room):
    if room is None:
        resource.setrlimit(resource.RLIMIT_AS, (SOFT, HARD))
        limits["on"] = False
    else:
        limits["on"] = True
        limits["set"] += 1
        size = int(os.pread(STATM, 64, 0).split()[0]) * PAGE
        resource.setrlimit(resource.RLIMIT_AS, (size + room, HARD))

def step(what, call, room=KEEP):
    limited, sets, inside = limits["on"], limits["set"], False
    try:
        if room is not KEEP:
            limit(room)
        limited, sets, inside = limits["on"], limits["set"], True
        answer = call()
        inside = False
        outcome = digest_of(answer)
    except MemoryError:
        outcome = "MemoryError" if inside else "MemoryError in the child's own code"
    except BaseException as e:
        outcome = f"{{type(e).__name__}}: {{e}}"
    OUTCOMES.append((what, outcome, limited or limits["on"] or limits["set"] != sets))

def thread(target, *args):
    def run():
        try:
            target(*args)
        except BaseException as e:
            OUTCOMES.append(("a child thread", f"{{type(e).__name__}}: {{e}}", False))
    t = threading.Thread(target=run)
    t.start()
    return t

LIMITS = {limits!r}
CYCLED_ROOMS_MIB = {cycled!r}

def synthesis(name, grid, offset):
    text = data(name).decode()
    return lambda: om.synthesize_surfaces(text, "all", grid, offset, 10**7, return_buffers=True)

def join(prefix, count, captured=False):
    archives = [data(f"{{prefix}}{{i}}.zip") for i in range(count)]
    captures = [data(f"{{prefix}}{{i}}.json") for i in range(count)] if captured else []
    entries, ids = [f"e{{i}}" for i in range(count)], [f"j{{i}}" for i in range(count)]
    def call():
        if not captured:
            return om.join_surface_jobs(archives, entries, [0.0] * (2 * count), **LIMITS)
        store = om.CaptureStore()
        for i, c in zip(ids, captures):
            store.remember(i, c)
        return om.join_surface_jobs(archives, entries, [0.0] * (2 * count), store=store,
                                    job_ids=ids, **LIMITS)
    return call

def render(rows):
    grid = data("block.f32") * (rows // {block_rows})
    return lambda: om.grid_to_png(grid, {side}, rows, max_long_axis_px=None)

CALLS = {{
    "boxes": lambda: synthesis("small_boxes.json", 1.0, 0.1),
    "prisms": lambda: synthesis("prisms.json", 0.5, 0.1),
    "join": lambda: join("a", 4),
    "small join": lambda: join("a", 2),
    "captured join": lambda: join("c", {captured_jobs}, captured=True),
    "render": lambda: render({block_rows}),
    "large render": lambda: render({side}),
}}
"""

SEQUENCES = {
    1: ("nested loops, 300 MiB, 12 calls", """
prisms = CALLS["prisms"]()
limit(config["room"])
for _ in range(12):
    step("prisms", prisms)
"""),
    2: ("large first call, 300-420 MiB", """
render = CALLS["large render"]()
step("large render", render, room=config["room"])
"""),
    3: ("late workers, 0 or 16 MiB", """
join, boxes = CALLS["join"](), CALLS["boxes"]()
step("join", join)
step("boxes", boxes, room=config["room"])
"""),
    4: ("lift then set, 0 MiB", """
boxes = CALLS["boxes"]()
step("boxes", boxes, room=0)
step("boxes", boxes, room=None)
step("boxes", boxes, room=0)
"""),
    5: ("scope beside a cap of one, 0 or 100 MiB", """
captured, small = CALLS["captured join"](), CALLS["small join"]()
done = threading.Event()
def cap_and_lift():
    while not done.is_set():
        step("small join", small, room=config["room"])
        limit(None)
side = thread(cap_and_lift)
try:
    for _ in range(config["joins"]):
        step("captured join", captured)
finally:
    done.set()
    side.join()
"""),
    6: ("limit cycled every 2 ms, 8 threads", """
ready = {name: CALLS[name]() for name in ("boxes", "join", "render")}
names = list(ready)
stop = threading.Event()
def calls(i):
    for k in range(config["rounds"]):
        name = names[(i + k) % len(names)]
        step(name, ready[name])
def cycle():
    for k in itertools.count():
        if stop.is_set():
            return
        room = CYCLED_ROOMS_MIB[k % len(CYCLED_ROOMS_MIB)]
        try:
            limit(None if room is None else room << 20)
        except MemoryError:
            pass
        time.sleep(0.002)
hosts = [thread(calls, i) for i in range(8)]
cycler = thread(cycle)
for t in hosts:
    t.join()
stop.set()
cycler.join()
"""),
}


def prism(x0, sides=PRISM_SIDES, radius=5.0, height=10.0):
    c = []
    for z in (0.0, height):
        for k in range(sides):
            a = 2 * math.pi * k / sides
            c += [x0 + radius * math.cos(a), radius * math.sin(a), z]
    indices = []
    for k in range(sides):
        a, b = k, (k + 1) % sides
        indices += [a, b, sides + b, a, sides + b, sides + a]
    for k in range(1, sides - 1):
        indices += [0, k + 1, k, sides, sides + k, sides + k + 1]
    return {"coordinates": c, "indices": indices}


def captured_job(i):
    """A capture of one box and the result its layout answers, as a facade run returns it."""
    cap = json.dumps({"v": 1, "geometries": {f"c{i}": box(10.0 * i, 4.0)},
                      "ground-geometry": None}).encode()
    layout = om.synthesize_surfaces_from_capture(
        cap, ECHO["mode"], ECHO["grid-size"], ECHO["offset"], ECHO["max-sensors"],
        partial_cells=ECHO["partial-cells"], min_coverage=ECHO["min-coverage"], emit_cell_tris=True)
    surfaces = {f["key"]: {"origin": [1, 2, 3], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1],
                           "grid-size": 1.0, "nu": f["nu"], "nv": f["nv"], "area": 2.0, "mean": 1.0,
                           "peak": 2.0, "values": [1.0] * (f["nu"] * f["nv"])}
                for f in layout["frames"]}
    doc = {"sensor-layout-hash": layout["sensor_layout_hash"], "synth-params": ECHO,
           "surfaces": surfaces}
    return cap, json.dumps(doc)


def small_box(x0):
    """A 4 x 3 x 3 m box, as tests/python/test_worker_pool.py builds its 400."""
    c = []
    for i in range(8):
        c += [x0 + (4.0 if i & 1 else 0), 3.0 if i & 2 else 0.0, 3.0 if i & 4 else 0.0]
    return {"coordinates": c, "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5]}


def write_sequence_inputs(folder, archives):
    """Writes what the children read; returns the unlimited answer of every call by name, from a
    child that makes each call once."""
    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    boxes = {f"b{k}": small_box(10.0 * k) for k in range(BOXES)}
    put("small_boxes.json", json.dumps(boxes).encode())
    put("prisms.json", json.dumps({f"p{k}": prism(15.0 * k) for k in range(PRISMS)}).encode())
    for i, a in enumerate(archives[:4]):
        put(f"a{i}.zip", a)
    for i in range(CAPTURED_JOBS):
        cap, doc = captured_job(i)
        put(f"c{i}.json", cap)
        put(f"c{i}.zip", zipped(doc))
    y, x = np.mgrid[0:BLOCK_ROWS, 0:SIDE]
    block = (np.sin(x / 500.0) * 50 + np.cos(y / 9.0) * 10).astype("<f4")
    block[::7, ::13] = np.nan
    put("block.f32", block.tobytes())
    every_call = "for name, ready in CALLS.items():\n    step(name, ready())\n"
    got = sequence_child(sequence_code(every_call), {"folder": folder}, 300)
    assert not isinstance(got, str), got
    return {what: outcome for what, outcome, _ in got}


def sequence_code(body):
    return (SEQUENCE_CHILD.format(limits=JOIN_LIMITS, block_rows=BLOCK_ROWS, side=SIDE,
                                  captured_jobs=CAPTURED_JOBS, cycled=CYCLED_ROOMS_MIB)
            + "\n" + inspect.getsource(digest_of) + body
            + "\nlimit(None)\nprint(json.dumps(OUTCOMES))\n")


def sequence_child(code, config, timeout):
    """The outcomes the child printed ([what, outcome, whether a limit may have held]), or how it
    ended instead."""
    try:
        r = subprocess.run([sys.executable, "-c", code, json.dumps(config)],
                           capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"hung past {timeout} s"
    last = next((line.strip() for line in reversed(r.stderr.strip().splitlines())
                 if line.strip()), "")
    if r.returncode < 0:
        return f"{signal.Signals(-r.returncode).name}: {last[:70]}"
    if r.returncode != 0:
        return f"exit {r.returncode}: {last[:70]}"
    return [tuple(o) for o in json.loads(r.stdout.strip().splitlines()[-1])]


def judge(got, answers):
    """What was wrong with a child, or None when it is sound."""
    if isinstance(got, str):
        return got
    for what, outcome, limited in got:
        if outcome == answers.get(what) or (limited and outcome == "MemoryError"):
            continue
        if outcome == "MemoryError":
            return f"MemoryError in {what} without a limit"
        if len(outcome) == 16 and all(c in "0123456789abcdef" for c in outcome):
            return f"wrong answer of {what}"
        return f"{what}: {outcome[:70]}"
    return None


def sequence_configs(row, folder, children, hooks_dir):
    cpus = sorted(os.sched_getaffinity(0))

    def oversubscribed(i):
        first = (2 * i) % len(cpus)
        keep = sorted({cpus[first], cpus[(first + 1) % len(cpus)]}) if i % 2 else [cpus[first]]
        return {"hooks": hooks_dir, "pool": POOL, "cpus": keep}

    half = [0] * (children // 2) + [1] * (children - children // 2)
    if row == 1:
        return [{"folder": folder, "room": 300 * MIB}] * children
    if row == 2:
        rooms = list(range(300, 421, 5))
        return [{"folder": folder, "room": rooms[i % len(rooms)] * MIB} for i in range(children)]
    if row == 3:
        return [dict(oversubscribed(i), folder=folder, room=(0, 16 * MIB)[h])
                for i, h in enumerate(half)]
    if row == 4:
        return [dict(oversubscribed(i), folder=folder) for i in range(children)]
    if row == 5:
        return [dict(oversubscribed(i), folder=folder, room=(0, 100 * MIB)[h], joins=20)
                for i, h in enumerate(half)]
    return [{"folder": folder, "rounds": 24}] * children


AT_ONCE = {1: 8, 2: 8, 3: 4, 4: 8, 5: 8, 6: 8}
CHILDREN = {6: 50}  # a child of row 6 runs for seconds
TIMEOUT = {1: 120, 2: 120, 3: 60, 4: 60, 5: 30, 6: 60}


def run_sequences(folder, answers, rows, children, hooks):
    print("\nsequences under a limit: sound children (every call the unlimited answer or "
          "MemoryError, ended by itself) / children, then the failures")
    hooks_dir = os.path.dirname(hooks.__file__) if hooks else None
    for row in rows:
        name, body = SEQUENCES[row]
        if row in (3, 4, 5) and hooks_dir is None:
            print(f"{row}. {name:<42} skipped: no hooks module in {HOOKS_DIR}")
            continue
        configs = sequence_configs(row, folder, children or CHILDREN.get(row, 100), hooks_dir)
        code = sequence_code(body)
        t0 = time.perf_counter()
        with ThreadPoolExecutor(AT_ONCE[row]) as pool:
            got = list(pool.map(lambda c: sequence_child(code, c, TIMEOUT[row]), configs))
        verdicts = [judge(g, answers) for g in got]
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
            answers = write_sequence_inputs(folder, archives)
            run_sequences(folder, answers, rows, args.children, load_hooks())


if __name__ == "__main__":
    main()
