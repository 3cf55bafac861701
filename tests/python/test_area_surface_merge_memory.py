"""SurfaceAreaMerger under an address-space limit: a push or a finish that runs out of memory
raises MemoryError and leaves the merger as it was, so the same call retried with room ends the
run as one that never failed. Each room is a fresh child process: a signal, another error (a
"duplicate surface id" of a push that kept part of its job, a "surface merger is finished" of a
finish that dropped its run) or another answer fails."""

import json
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

JOBS = 64
SURFACES = 40
VALUES = 64
MIB = 1 << 20
# Rooms above what the process maps once its jobs are built, in 128 KiB steps across the band
# where the pushes and then the finishes begin to fit: a sweep from 0 to 24 MiB in 1 MiB steps saw
# every room from 7 MiB on fit, and the code before this test failed in most rooms below 6 MiB.
ROOMS = range(0, 15 * MIB // 2, 128 << 10)

CHILD = textwrap.dedent("""
    import hashlib, json, os, resource, struct, sys
    import ombrival_core as core
    jobs, surfaces, values, room = (int(a) for a in sys.argv[1:5])

    def job(j):
        ids, id_off, vals, val_off, meta = b"", [0], [], [0], {}
        for s in range(surfaces):
            sid = "job%d-surface-%d" % (j, s)
            ids += sid.encode()
            id_off.append(len(ids))
            vals += [j + s + k / 8 for k in range(values)]
            val_off.append(len(vals))
            meta[sid] = {"origin": [s, j, 0.5], "grid-size": 1}
        doc = {"surfaces": meta, "sensor-count": surfaces * values, "min-legend": j,
               "aggregates": {"all": {"b%d" % j: {"area": j / 4}}}}
        pack = lambda f, v: struct.pack("<%d%s" % (len(v), f), *v)
        return ["e%d" % j, json.dumps(doc), ids, pack("I", id_off), pack("d", vals),
                pack("I", val_off), None, 100.0 * j, -50.0]

    def digest(out):
        h = hashlib.sha256(out["metadata_json"].encode())
        for e in out["entries"]:
            h.update(repr(sorted((k, v) for k, v in e.items())).encode())
        return h.hexdigest()

    args = [job(j) for j in range(jobs)]
    first = core.SurfaceAreaMerger()  # this thread's first call, made with room
    first.push_job(*job(jobs))
    first.finish()
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    outcomes = []

    def call(step):
        # A MemoryError lifts the limit and the same call runs again, with room.
        try:
            return step()
        except MemoryError:
            outcomes.append("MemoryError")
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            return step()

    answers = []
    if room >= 0:
        resource.setrlimit(resource.RLIMIT_AS, (size + room, hard))
    for run in range(2):
        merger = core.SurfaceAreaMerger()
        for a in args:
            call(lambda: merger.push_job(*a))
        answers.append(call(merger.finish))
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps([outcomes, [digest(a) for a in answers]]))
""")


def child(room):
    run = subprocess.run([sys.executable, "-c", CHILD, str(JOBS), str(SURFACES), str(VALUES),
                          str(room)], capture_output=True, text=True, timeout=60)
    # A signal is a negative code; an error other than MemoryError exits 1 with its traceback.
    assert run.returncode == 0, f"room {room}: {run.returncode} {run.stderr[-2000:]}"
    return json.loads(run.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_pushes_and_finish_under_a_limit_fail_whole_and_their_retries_answer_right():
    _, unlimited = child(-1)
    assert len(set(unlimited)) == 1
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(child, ROOMS))
    for room, (outcomes, answers) in zip(ROOMS, results):
        assert answers == unlimited, f"room {room}"
    failed = sum(1 for outcomes, _ in results if outcomes)
    assert 0 < failed < len(results)  # the band crosses from failing to fitting


# ---- each allocation of finish failing in turn, with the C allocator failing as for real --------

FINISH_SWEEP = """
    import hashlib
    import ombrival_core as core
    from test_area_surface_merge import job

    def jobs():
        out = []
        for j in range(3):
            surfaces = {f"j{j}s{s}": ({"origin": [s, j, 1.0]}, [j + s + k / 4 for k in range(70 + s)])
                        for s in range(5)}
            cells = [[0, -1, 1, 0] + [1] * (66 + s) if s != 2 else None for s in range(5)]
            out.append(job(surfaces, root={"sensor-count": 9, "min-legend": j,
                                           "aggregates": {"g": {f"b{j}": {"area": j}}}},
                           triangles=([j, 0, 1, 2, 3, 4, 5, 6, 7] * 9, [0, 9, 81], cells),
                           entry=f"e{j}", sw=(10.0 * j, -2.5)))
        return out

    JOBS = jobs()

    def digest(out):
        h = hashlib.sha256(out["metadata_json"].encode())
        for e in out["entries"]:
            h.update(repr(list(e.items())).encode())
        return h.hexdigest()

    def make():
        m = core.SurfaceAreaMerger()
        for a in JOBS:
            m.push_job(*a)
        return m.finish

    def then(finish, outcome):
        if outcome != "MemoryError":
            return ["answered", digest(outcome)]
        retried = digest(finish())  # unarmed: the same merger finishes with the whole answer
        try:
            finish()
            again = "answered twice"
        except ValueError as e:
            again = str(e)
        return ["retried", retried, again]

    report = {"unfailed": digest(make()())}
    for every_later in (False, True):
        report[str(every_later)] = sweep(make, then, every_later)
    print(json.dumps(report))
"""


def test_finish_with_each_allocation_failing_in_turn_retries_to_the_whole_answer():
    from failing_malloc import run_child
    report = run_child(FINISH_SWEEP)
    answer = report["unfailed"]
    for mode in ("False", "True"):
        outcomes = report[mode]
        assert len(outcomes) > 20, mode  # the sweep reached the finish's own allocations
        assert outcomes[-1] == ["answered", answer], mode
        for n, o in enumerate(outcomes, 1):
            assert o[1] == answer, (mode, n, o)
            if o[0] == "retried":
                assert o[2] == "surface merger is finished", (mode, n, o)
        assert any(o[0] == "retried" for o in outcomes), mode


# ---- the run held once ---------------------------------------------------------------------------
# 64 MiB of values in 256 surfaces, and a finish under an address-space limit 24 MiB above what
# the process maps by then: a finish that copied every buffer before letting any go needs the
# run's size again and fails; one that lets each surface go as its entry is made fits.

ONCE_CHILD = textwrap.dedent("""
    import json, os, resource, struct
    import ombrival_core as core
    JOBS, SURFACES, VALUES = 32, 8, 32768
    m = core.SurfaceAreaMerger()
    for j in range(JOBS):
        ids = "".join(f"j{j}s{s:03d}" for s in range(SURFACES)).encode()
        step = len(ids) // SURFACES
        meta = {f"j{j}s{s:03d}": {"origin": [0, 0]} for s in range(SURFACES)}
        values = struct.pack(f"<{SURFACES * VALUES}d", *(float(j * SURFACES + s) for s in range(SURFACES)
                                                          for _ in range(VALUES)))
        m.push_job(f"e{j}", json.dumps({"surfaces": meta, "sensor-count": 1}), ids,
                   struct.pack(f"<{SURFACES + 1}I", *range(0, len(ids) + 1, step)), values,
                   struct.pack(f"<{SURFACES + 1}I", *range(0, SURFACES * VALUES + 1, VALUES)), None, 0.0, 0.0)
        del values
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size + (24 << 20), hard))
    try:
        out = m.finish()
        sums = [sum(struct.unpack(f"<{VALUES}d", e["values"])) / VALUES for e in out["entries"]]
        outcome = sums == [float(i) for i in range(JOBS * SURFACES)]
    except MemoryError:
        outcome = "MemoryError"
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps(outcome))
""")


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_finish_holds_the_run_once():
    run = subprocess.run([sys.executable, "-c", ONCE_CHILD], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    assert json.loads(run.stdout.strip().splitlines()[-1]) is True
