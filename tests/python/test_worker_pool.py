"""The worker pool under an address-space limit: the first parallel call of a process whose
RLIMIT_AS leaves no room for a worker's stack and heap arena runs on the calling thread alone
(the answer or MemoryError, never an abort), and once the limit is lifted the next call has the
whole pool. Sequences of calls under limits set, changed and lifted, in child processes, end
with the unlimited answer or MemoryError: never a signal, an exit, another error or a hang."""

import hashlib
import inspect
import json
import math
import os
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ombrival_core as core
from test_surface_join import LIMITS, box, captured_job, result, surface, zipped

ROOM = 16 << 20  # under a worker's 4 MiB stack and 64 MiB arena reservation, four times over
BOXES = 400
ARCHIVES = 16

CHILD = textwrap.dedent("""
    import hashlib, json, os, resource, sys
    import ombrival_core as core
    which, room, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(os.path.join(folder, "boxes.json")) as f:
        text = f.read()
    archives = []
    for i in range({archives}):
        with open(os.path.join(folder, "a%d.zip" % i), "rb") as f:
            archives.append(f.read())

    def synthesize():
        return core.synthesize_surfaces(text, "all", 1.0, 0.1, 100000, return_buffers=True)

    def join():
        return core.join_surface_jobs(archives, ["e%d" % i for i in range(len(archives))],
                                      [0.0] * (2 * len(archives)), **{limits!r})

    def digest(answer):
        return hashlib.sha256(repr(answer).encode()).hexdigest()

    def threads():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("Threads:"))

    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if room >= 0:
        resource.setrlimit(resource.RLIMIT_AS, (size + room, hard))
    try:
        outcome = digest(synthesize() if which == "synthesize" else join())
    except MemoryError:
        outcome = "MemoryError"
    capped = threads()
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps([outcome, capped, digest(synthesize()), threads()]))
""")


def digest(answer):
    return hashlib.sha256(repr(answer).encode()).hexdigest()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pool")
    text = json.dumps({f"b{k}": box(10.0 * k) for k in range(BOXES)})
    (folder / "boxes.json").write_text(text)
    archives = [zipped(result({f"j{j}s{s}": surface([j, s, 1.5]) for s in range(4)}))
                for j in range(ARCHIVES)]
    for i, a in enumerate(archives):
        (folder / f"a{i}.zip").write_bytes(a)
    answers = {
        "synthesize": digest(core.synthesize_surfaces(text, "all", 1.0, 0.1, 100000,
                                                      return_buffers=True)),
        "join": digest(core.join_surface_jobs(archives, [f"e{i}" for i in range(ARCHIVES)],
                                              [0.0] * (2 * ARCHIVES), **LIMITS)),
    }
    return folder, answers


def child(folder, which, room):
    """[outcome, threads after the call, the synthesis's answer once the limit is lifted, threads
    after it] of a fresh process; a room below 0 sets no limit."""
    code = CHILD.format(archives=ARCHIVES, limits=LIMITS)
    run = subprocess.run([sys.executable, "-c", code, which, str(room), str(folder)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]  # a signal is negative, glibc's abort 127
    return json.loads(run.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
@pytest.mark.parametrize("which", ["synthesize", "join"])
def test_a_first_parallel_call_without_room_for_a_worker_runs_alone_then_the_pool_is_whole(
        inputs, which):
    folder, answers = inputs
    outcome, capped, lifted, pool = child(folder, which, ROOM)
    assert outcome in (answers[which], "MemoryError")
    assert capped == 1  # the calling thread alone
    assert lifted == answers["synthesize"]
    assert pool == child(folder, "synthesize", -1)[1]  # as a process without a limit starts


HOST_THREADS = textwrap.dedent("""
    import hashlib, json, os, resource, sys, threading
    import ombrival_core as core
    threads, room = int(sys.argv[1]), int(sys.argv[2])
    with open(sys.argv[3]) as f:
        text = f.read()
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (size + room, resource.getrlimit(resource.RLIMIT_AS)[1]))
    outcomes = []

    def work():
        try:
            answer = core.synthesize_surfaces(text, "all", 1.0, 0.1, 100000, return_buffers=True)
            outcomes.append(hashlib.sha256(repr(answer).encode()).hexdigest())
        except MemoryError:
            outcomes.append("MemoryError")
        except BaseException as e:
            outcomes.append(f"{type(e).__name__}: {e}")

    started = []
    for _ in range(threads):
        t = threading.Thread(target=work)
        try:
            t.start()
        except RuntimeError:  # the host itself could not start the thread: not ours to judge
            break
        started.append(t)
    for t in started:
        t.join(100)
    print(json.dumps(outcomes))
""")


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_host_threads_started_without_room_get_memory_error_not_an_abort(inputs):
    # Each host thread's first call meets memory running out; the C++ runtime's record of that
    # thread's exceptions must already exist, or the C library ends the process making it.
    folder, answers = inputs
    run = subprocess.run([sys.executable, "-c", HOST_THREADS, "8", str(64 << 20),
                          str(folder / "boxes.json")], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]  # glibc's abort is 127
    outcomes = json.loads(run.stdout.strip().splitlines()[-1])
    assert outcomes and set(outcomes) <= {answers["synthesize"], "MemoryError"}


# ---- sequences under a limit
#
# Each child makes one sequence of kernel calls, some under RLIMIT_AS, and prints every call's
# outcome: the digest of its answer, or MemoryError. The parent holds each against the unlimited
# answer; a signal, an exit code, the panic exception, another error, another answer or a hang
# fails. An oversubscribed child lets the pool grow to POOL threads, then keeps one or two CPUs,
# so that workers start late and wait long whatever the machine's load.

MIB = 1 << 20
POOL = 8
CHILD_SECONDS = 60
PRISM_SIDES = 24
SIDE = 8192  # the large render's grid is SIDE x SIDE float32, 256 MiB
BLOCK_ROWS = 64  # repeated down the grid; also the small render's grid
CAPTURED_JOBS = 16
CYCLED_ROOMS_MIB = (16, 300, 0, None, 64, 1024, 8, 128)

sanitized = pytest.mark.skipif(
    os.environ.get("OMBRIVAL_SANITIZED") is not None,
    reason="the sanitizers reserve more address space than the limit leaves")


def digest_of(answer):
    """A digest fed value by value: a child under a limit allocates little for it, where the repr
    of a whole answer would be several times the answer's size. A list of plain values goes in
    whole, and a buffer by its own digest: once a hash object has taken a large buffer it lets go
    of the interpreter lock on every update, and eight threads feeding it small values then
    waited on one another for seconds."""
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
    return h.hexdigest()


def kernel_calls(folder):
    """By name, what makes each call of the sequences ready: it reads the call's inputs and returns
    the call. Reading stays apart from calling, so that a child reads before it sets a limit."""
    def data(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def synthesis(name, grid):
        text = data(name).decode()
        return lambda: core.synthesize_surfaces(text, "all", grid, 0.1, 10**7, return_buffers=True)

    def join(count):
        archives = [data(f"a{i}.zip") for i in range(count)]
        return lambda: core.join_surface_jobs(archives, [f"e{i}" for i in range(count)],
                                              [0.0] * (2 * count), **LIMITS)

    def captured_join():
        archives = [data(f"c{i}.zip") for i in range(CAPTURED_JOBS)]
        captures = [data(f"c{i}.json") for i in range(CAPTURED_JOBS)]
        ids = [f"j{i}" for i in range(CAPTURED_JOBS)]

        def call():
            store = core.CaptureStore()  # a join releases the captures it consumed
            for i, c in zip(ids, captures):
                store.remember(i, c)
            return core.join_surface_jobs(archives, [f"e{i}" for i in range(CAPTURED_JOBS)],
                                          [0.0] * (2 * CAPTURED_JOBS), store=store, job_ids=ids,
                                          **LIMITS)
        return call

    def render(rows):
        block = data("block.f32")
        grid = block * (rows // BLOCK_ROWS)
        return lambda: core.grid_to_png(grid, SIDE, rows, max_long_axis_px=None)

    return {"boxes": lambda: synthesis("boxes.json", 1.0),
            "prisms": lambda: synthesis("prisms.json", 0.5),
            "join": lambda: join(4),
            "small join": lambda: join(2),
            "captured join": captured_join,
            "render": lambda: render(BLOCK_ROWS),
            "large render": lambda: render(SIDE)}


def prism(x0, sides=PRISM_SIDES, radius=5.0, height=10.0):
    """A closed prism: each side is a region of its own (15 degrees apart for 24 sides), so the
    synthesis walks many regions inside each building."""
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


@pytest.fixture(scope="module")
def sequence_inputs(tmp_path_factory):
    """The inputs' folder and the unlimited answer of every call by name."""
    folder = tmp_path_factory.mktemp("sequences")
    (folder / "boxes.json").write_text(json.dumps({f"b{k}": box(10.0 * k) for k in range(BOXES)}))
    (folder / "prisms.json").write_text(json.dumps({f"p{k}": prism(15.0 * k) for k in range(40)}))
    for i in range(4):
        (folder / f"a{i}.zip").write_bytes(
            zipped(result({f"j{i}s{s}": surface([i, s, 1.5]) for s in range(4)})))
    for i in range(CAPTURED_JOBS):
        capture, doc, _ = captured_job(f"c{i}", 10.0 * i)
        (folder / f"c{i}.json").write_bytes(capture)
        (folder / f"c{i}.zip").write_bytes(zipped(doc))
    y, x = np.mgrid[0:BLOCK_ROWS, 0:SIDE]
    block = (np.sin(x / 500.0) * 50 + np.cos(y / 9.0) * 10).astype("<f4")
    block[::7, ::13] = np.nan
    (folder / "block.f32").write_bytes(block.tobytes())
    answers = {name: digest_of(ready()()) for name, ready in kernel_calls(str(folder)).items()}
    return str(folder), answers


SEQUENCE_CHILD = textwrap.dedent("""
    import hashlib, itertools, json, math, os, resource, sys, threading, time
    import ombrival_core as core
    config = json.loads(sys.argv[1])
    if config.get("cpus"):
        sys.path.insert(0, config["hooks"])
        import _ombrival_test_hooks as hooks
        hooks.limit_threads(config["pool"])
        os.sched_setaffinity(0, config["cpus"])
    STATM = os.open("/proc/self/statm", os.O_RDONLY)
    PAGE = os.sysconf("SC_PAGE_SIZE")
    SOFT, HARD = resource.getrlimit(resource.RLIMIT_AS)
    KEEP = object()
    OUTCOMES = []
    limits = {"set": 0, "on": False}


    def limit(room):
        # Marked on before a limit is set and off after it is lifted, so that a call the mark
        # shows unlimited throughout ran without one.
        if room is None:
            resource.setrlimit(resource.RLIMIT_AS, (SOFT, HARD))
            limits["on"] = False
        else:
            limits["on"] = True
            limits["set"] += 1
            size = int(os.pread(STATM, 64, 0).split()[0]) * PAGE
            resource.setrlimit(resource.RLIMIT_AS, (size + room, HARD))


    def step(what, call, room=KEEP):
        # Only a MemoryError out of the kernel call is an outcome; one out of the child's own code
        # is told apart. Little is allocated here while a limit holds.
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
            outcome = f"{type(e).__name__}: {e}"
        OUTCOMES.append((what, outcome, limited or limits["on"] or limits["set"] != sets))


    def thread(target, *args):
        def run():
            try:
                target(*args)
            except BaseException as e:
                OUTCOMES.append(("a child thread", f"{type(e).__name__}: {e}", False))
        t = threading.Thread(target=run)
        t.start()
        return t
""") + "".join("\n\n" + textwrap.dedent(inspect.getsource(f))
            for f in (digest_of, kernel_calls)) + """

CALLS = kernel_calls(config["folder"])
"""


def run_children(body, configs, at_once, timeout=CHILD_SECONDS):
    """Per child, the outcomes it printed ([what, outcome, whether a limit may have held]) or a
    line saying how it ended instead."""
    constants = "".join(f"{k} = {globals()[k]!r}\n" for k in
                        ("LIMITS", "CAPTURED_JOBS", "BLOCK_ROWS", "SIDE", "CYCLED_ROOMS_MIB"))
    code = (constants + SEQUENCE_CHILD + textwrap.dedent(body)
            + "\nlimit(None)\nprint(json.dumps(OUTCOMES))\n")

    def one(config):
        try:
            run = subprocess.run([sys.executable, "-c", code, json.dumps(config)],
                                 capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return f"hung past {timeout} s"
        if run.returncode < 0:
            return f"signal {signal.Signals(-run.returncode).name}: {run.stderr.strip()[-300:]}"
        if run.returncode != 0:
            return f"exit {run.returncode}: {run.stderr.strip()[-300:]}"
        return json.loads(run.stdout.strip().splitlines()[-1])

    with ThreadPoolExecutor(at_once) as pool:
        return list(zip(configs, pool.map(one, configs)))


def faults(results, answers):
    """Every child that did not end with a list of outcomes, and every outcome that is neither
    the unlimited answer nor a MemoryError of a call that may have met a limit."""
    found = []
    for config, got in results:
        shown = "".join(f"{k} {v // MIB if k == 'room' else v}: " for k, v in config.items()
                        if k in ("room", "cpus") and v is not None)
        if isinstance(got, str):
            found.append(shown + got)
            continue
        for what, outcome, limited in got:
            if outcome != answers.get(what) and not (limited and outcome == "MemoryError"):
                found.append(f"{shown}{what}: {outcome}")
    return found


def check(results, answers):
    found = faults(results, answers)
    assert not found, f"{len(found)} faults in {len(results)} children:\n" + "\n".join(found[:8])


def oversubscribed(hooks, i):
    """The child's pool may grow to POOL threads on one CPU (even i) or two (odd i), children
    spread over the CPUs this process may use."""
    cpus = sorted(os.sched_getaffinity(0))
    first = (2 * i) % len(cpus)
    keep = [cpus[first], cpus[(first + 1) % len(cpus)]][:1 + i % 2]
    return {"hooks": os.path.dirname(hooks.__file__), "pool": POOL, "cpus": sorted(set(keep))}


# Loops inside loops under one limit: the synthesis walks each prism's regions inside its walk of
# the buildings, and every call asks the pool again under the same limit.
NESTED = """
    prisms = CALLS["prisms"]()
    limit(config["room"])
    for _ in range(12):
        step("prisms", prisms)
"""


@sanitized
def test_nested_loops_under_a_fixed_limit_call_after_call(sequence_inputs):
    folder, answers = sequence_inputs
    # About 300 MiB of room is where a worker's start first fits in a quarter of the room
    # (bench/README.md): the rooms around it are where starts are judged closest.
    configs = [{"folder": folder, "room": room * MIB} for room in (296, 300, 304, 308) * 2]
    results = run_children(NESTED, configs, at_once=8)
    check(results, answers)
    assert all(len(got) == 12 for _, got in results)


# The process's first call is a large one: the limit is set before any worker exists.
FIRST_LARGE = """
    render = CALLS["large render"]()
    step("large render", render, room=config["room"])
"""


@sanitized
def test_a_large_first_call_under_a_limit(sequence_inputs):
    folder, answers = sequence_inputs
    configs = [{"folder": folder, "room": room * MIB} for room in range(330, 361, 5)]
    check(run_children(FIRST_LARGE, configs, at_once=4), answers)


# Workers still starting for a finished call meet a limit set at once after it.
LATE_WORKERS = """
    join, boxes = CALLS["join"](), CALLS["boxes"]()
    step("join", join)
    step("boxes", boxes, room=config["room"])
"""


@sanitized
def test_workers_starting_late_meet_a_new_limit(sequence_inputs, hooks):
    folder, answers = sequence_inputs
    # A child takes a fraction of a second, and few of them meet a worker starting late (a pool
    # that starts workers on its own for leftover demand failed 0 to 6 in 100), hence 200.
    configs = [dict(oversubscribed(hooks, i), folder=folder, room=room)
               for i in range(100) for room in (0, 16 * MIB)]
    results = run_children(LATE_WORKERS, configs, at_once=4)
    check(results, answers)
    assert all(got[0][0] == "join" and not got[0][2] for _, got in results)


# A limit lifted and set again: the pool is capped, grows, and is capped again.
LIFT_THEN_SET = """
    boxes = CALLS["boxes"]()
    step("boxes", boxes, room=0)
    step("boxes", boxes, room=None)
    step("boxes", boxes, room=0)
"""


@sanitized
def test_a_limit_lifted_then_set_again(sequence_inputs, hooks):
    folder, answers = sequence_inputs
    configs = [dict(oversubscribed(hooks, i), folder=folder) for i in range(64)]
    results = run_children(LIFT_THEN_SET, configs, at_once=8)
    check(results, answers)  # the middle call runs without a limit: its answer only
    assert all([limited for _, _, limited in got] == [True, False, True] for _, got in results)


# A join of captured jobs runs its synthesis in a task scope whose body waits on its tasks'
# messages; beside it another thread's calls under a limit cap the pool to one thread and lift it.
SCOPE_BESIDE_A_CAP = """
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
"""


@sanitized
def test_a_task_scope_beside_calls_that_cap_the_pool(sequence_inputs, hooks):
    folder, answers = sequence_inputs
    configs = [dict(oversubscribed(hooks, i), folder=folder, room=room, joins=20)
               for i in range(8) for room in (0, 100 * MIB)]
    results = run_children(SCOPE_BESIDE_A_CAP, configs, at_once=8, timeout=30)
    check(results, answers)
    assert all(sum(what == "captured join" for what, _, _ in got) == 20 for _, got in results)


# A limit changed every 2 ms while eight host threads call.
CYCLED = """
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
            except MemoryError:  # reading the size; the next turn sets the next room
                pass
            time.sleep(0.002)

    hosts = [thread(calls, i) for i in range(8)]
    cycler = thread(cycle)
    for t in hosts:
        t.join()
    stop.set()
    cycler.join()
"""


@sanitized
def test_eight_host_threads_under_a_limit_changed_every_2_ms(sequence_inputs):
    folder, answers = sequence_inputs
    # A fault may come at any change while the calls go on, not only while the pool starts:
    # each child makes a few hundred changes.
    configs = [{"folder": folder, "rounds": 24}] * 32
    results = run_children(CYCLED, configs, at_once=8)
    check(results, answers)
    assert all(len(got) == 8 * 24 and any(limited for _, _, limited in got) for _, got in results)
