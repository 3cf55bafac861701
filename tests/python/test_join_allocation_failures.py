"""`join_surface_jobs` of 64 small archives under an address-space limit (RLIMIT_AS) swept in
fine steps over the rooms where the join's own tables grow: each child process ends with the
join's answer or MemoryError, never a signal (a hash table whose failed growth left it freeing
what it did not own ended the process with SIGABRT in about half of these rooms)."""

import hashlib
import json
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

import ombrival_core as core
from test_surface_join import LIMITS, result, surface, zipped

ARCHIVES = 64
# Rooms beyond the process's size when the limit is set, in KiB: the band where the join's
# allocations begin to fit, in 4 KiB steps.
ROOMS_KIB = range(384, 832, 4)

CHILD = textwrap.dedent("""
    import hashlib, json, os, resource, sys
    import ombrival_core as core
    folder, room = sys.argv[1], int(sys.argv[2])
    archives = []
    for i in range({archives}):
        with open(os.path.join(folder, "a%d.zip" % i), "rb") as f:
            archives.append(f.read())
    entries = ["e%d" % i for i in range(len(archives))]
    anchors = [0.0] * (2 * len(archives))

    def join(some):
        return core.join_surface_jobs(some, entries[:len(some)], anchors[:2 * len(some)], **{limits!r})

    join(archives[:2])  # this thread's first call, before any limit
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (size + room * 1024, hard))
    try:
        outcome = hashlib.sha256(repr(join(archives)).encode()).hexdigest()
    except MemoryError:
        outcome = "MemoryError"
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # The module still joins once the limit is lifted.
    again = hashlib.sha256(repr(join(archives)).encode()).hexdigest()
    print(json.dumps([outcome, again]))
""")


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    folder = tmp_path_factory.mktemp("join_rooms")
    data = [zipped(result({f"job{j}-surface{s}-with-a-longer-name": surface([j, s, 1.5]) for s in range(4)}))
            for j in range(ARCHIVES)]
    for i, a in enumerate(data):
        (folder / f"a{i}.zip").write_bytes(a)
    answer = core.join_surface_jobs(data, [f"e{i}" for i in range(ARCHIVES)], [0.0] * (2 * ARCHIVES), **LIMITS)
    return folder, hashlib.sha256(repr(answer).encode()).hexdigest()


def child(folder, room_kib):
    code = CHILD.format(archives=ARCHIVES, limits=LIMITS)
    run = subprocess.run([sys.executable, "-c", code, str(folder), str(room_kib)],
                         capture_output=True, text=True, timeout=60)
    return room_kib, run.returncode, run.stdout, run.stderr[-400:]


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_the_join_under_each_room_of_its_tables_growth_answers_or_raises_memory_error(archives):
    folder, answer = archives
    with ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda room: child(folder, room), ROOMS_KIB))
    outcomes = {}
    for room, code, out, err in runs:
        assert code == 0, f"room {room} KiB ended with {code}: {err}"
        outcome, again = json.loads(out.strip().splitlines()[-1])
        assert outcome in (answer, "MemoryError"), f"room {room} KiB"
        assert again == answer, f"room {room} KiB"
        outcomes[room] = outcome
    # The band reaches from rooms too small for the join to rooms where it fits.
    assert outcomes[ROOMS_KIB[0]] == "MemoryError"
    assert outcomes[ROOMS_KIB[-1]] == answer
