"""The worker pool under an address-space limit: the first parallel call of a process whose
RLIMIT_AS leaves no room for a worker's stack and heap arena runs on the calling thread alone
(the answer or MemoryError, never an abort), and once the limit is lifted the next call has the
whole pool."""

import hashlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import ombrival_core as core
from test_surface_join import LIMITS, box, result, surface, zipped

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
