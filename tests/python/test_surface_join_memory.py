"""A join that runs out of memory: a failed allocation of its kernel work is a plain MemoryError
(an Exception a retry may cure), the store keeps its jobs, and the next join works. The padded
archives here are also the fixture of bench/bench_join_memory.py."""

import json
import os
import struct
import subprocess
import sys
import textwrap
import zlib

import pytest

import ombrival_core as core

LIMITS = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
              max_triangle_values=2**64 - 1)
CAPTURE = b'{"v":1,"geometries":{},"ground-geometry":null}'


def surface_doc(sid):
    return ('{"surfaces":{"%s":{"origin":[0,0,0],"u-axis":[1,0,0],"v-axis":[0,0,1],"grid-size":1,'
            '"nu":2,"nv":1,"area":2,"mean":1,"peak":2,"values":[1,2]}}}' % sid).encode()


def gzip_member(raw_deflate, crc, size):
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + raw_deflate + struct.pack("<II", crc, size & 0xFFFFFFFF)


def padded_archives(count, padded_bytes, level=1):
    """`count` GZIP archives, each a small surface result (one surface of its own) preceded by
    white space up to `padded_bytes`: the padding is compressed once and each archive's own
    ending added to a copy of the compressor. Level 1 is quick; level 9 packs 500 MiB of white
    space into about 500 KB."""
    chunk = b" " * (1 << 22)
    pad = zlib.compressobj(level, zlib.DEFLATED, -15)
    head, crc, left = [], 0, padded_bytes
    while left > 0:
        piece = chunk[:min(left, len(chunk))]
        head.append(pad.compress(piece))
        crc = zlib.crc32(piece, crc)
        left -= len(piece)
    head = b"".join(head)
    out = []
    for i in range(count):
        doc = surface_doc(f"s{i}")
        own = pad.copy()
        tail = own.compress(doc) + own.flush()
        out.append(gzip_member(head + tail, zlib.crc32(doc, crc), padded_bytes + len(doc)))
    return out


def test_the_padded_fixture_is_what_it_says():
    a = padded_archives(2, 1 << 20)
    assert zlib.decompress(a[1], 31) == b" " * (1 << 20) + surface_doc("s1")
    out = core.join_surface_jobs(a, ["e0", "e1"], [0.0] * 4, **LIMITS)
    assert out["ids"] == ["s0", "s1"]


def test_a_join_whose_decodes_run_out_of_memory_raises_memory_error_and_keeps_the_store(hooks):
    # The hooks module's own join and store: its seam fails every decode on the worker pool.
    archives = padded_archives(6, 1 << 16)
    store = hooks.CaptureStore()
    store.remember("j0", CAPTURE)
    store.remember("j3", CAPTURE)
    ids = ["j0", None, None, "j3", None, None]
    entries = [f"e{i}" for i in range(6)]
    hooks.fail_join_decodes(True)
    try:
        with pytest.raises(Exception) as e:
            hooks.join_surface_jobs(archives, entries, [0.0] * 12, **LIMITS, store=store, job_ids=ids)
    finally:
        hooks.fail_join_decodes(False)
    assert type(e.value) is MemoryError
    assert len(store) == 2
    out = hooks.join_surface_jobs(archives, entries, [0.0] * 12, **LIMITS, store=store, job_ids=ids)
    assert out["surface_count"] == 6 and len(store) == 0


CHILD = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, {tests!r})
    import ombrival_core as core
    from test_surface_join_memory import LIMITS, padded_archives

    archives = padded_archives(2, 384 << 20)
    entries = ["e0", "e1"]
    core.join_surface_jobs(padded_archives(2, 1 << 10), entries, [0.0] * 4, **LIMITS)  # pool up
    size = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # Room for what is mapped now and a little more, not for one inflated archive.
    resource.setrlimit(resource.RLIMIT_AS, ((size << 10) + (256 << 20), hard))
    try:
        core.join_surface_jobs(archives, entries, [0.0] * 4, **LIMITS)
        outcome = "joined"
    except Exception as e:
        outcome = type(e).__name__
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    out = core.join_surface_jobs(archives, entries, [0.0] * 4, **LIMITS)
    print(outcome, out["ids"])
""")


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_a_join_under_an_address_space_limit_raises_memory_error_and_the_next_one_joins():
    child = CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)))
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split("\n")[-2] == "MemoryError ['s0', 's1']"


def test_a_join_whose_inflater_cannot_start_raises_the_panic_exception_and_keeps_the_store(hooks):
    # zlib refusing to start for any reason but memory is our own fault: no retry cures it, so it
    # must not read as MemoryError.
    archives = padded_archives(3, 1 << 12)
    store = hooks.CaptureStore()
    store.remember("j0", CAPTURE)
    hooks.fail_internal("zlib_start", True)
    try:
        with pytest.raises(BaseException) as e:
            hooks.join_surface_jobs(archives, ["e0", "e1", "e2"], [0.0] * 6, **LIMITS, store=store,
                                    job_ids=["j0", None, None])
    finally:
        hooks.fail_internal("zlib_start", False)
    assert type(e.value).__name__ == "KernelPanic" and not isinstance(e.value, Exception)
    assert str(e.value) == "internal error: a zlib stream did not start (zlib code -2)"
    assert len(store) == 1
    out = hooks.join_surface_jobs(archives, ["e0", "e1", "e2"], [0.0] * 6, **LIMITS, store=store,
                                  job_ids=["j0", None, None])
    assert out["surface_count"] == 3 and len(store) == 0


COLUMNS_CHILD = textwrap.dedent("""
    import json, resource
    import numpy as np
    import ombrival_core as core

    cells = 4 << 20
    f8 = lambda *v: np.array(v, np.float64)
    columns = [["s"], f8(0, 0, 0), f8(1, 0, 0), f8(0, 0, 1), f8(1.0), f8(cells), f8(1.0), f8(1.0),
               np.array([2048], np.uint32), np.array([2048], np.uint32), np.array([0, cells], np.uint32),
               np.arange(cells, dtype=np.float64), np.array([2], np.uint8), np.full(cells, 0.5, np.float32)]
    whole = len(core.surface_columns_to_bytes(*columns))
    outcomes = []
    for room in (16, 32, 48, 64, 80, 96, 112):
        with open("/proc/self/status") as status:
            size = next(int(l.split()[1]) for l in status if l.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, ((size << 10) + (room << 20), hard))
        try:
            outcome = "bytes" if len(core.surface_columns_to_bytes(*columns)) == whole else "short"
        except Exception as e:
            outcome = type(e).__name__ + ": " + str(e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        outcomes.append(outcome)
    print(json.dumps(outcomes))
""")


@pytest.mark.skipif(os.environ.get("OMBRIVAL_SANITIZED") is not None,
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_columns_blob_bytes_under_an_address_space_limit_raise_memory_error_not_a_frame_limit():
    # 4 M cells of f64 values with per-cell areas (about 48 MiB of blob) under growing room: each
    # call either writes the whole blob or raises the host's plain MemoryError.
    run = subprocess.run([sys.executable, "-c", COLUMNS_CHILD], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    outcomes = json.loads(run.stdout.split("\n")[-2])
    assert outcomes[0] == "MemoryError: " and set(outcomes) <= {"bytes", "MemoryError: "}, outcomes
