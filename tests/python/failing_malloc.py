"""Calls run in a child process whose C allocator fails on purpose, the way it does when memory
runs out: the nth allocation returns NULL with ENOMEM (and, for `every_later`, every one after
it). The allocator is tests/hooks/failing_malloc.c, built beside the hooks module and preloaded
into the child, so the module's operator new, the host's objects and the pool's workers all meet
the failure as they would for real.

`run_child(code)` runs `code` after PRELUDE, which gives it `sweep(make, then, every_later)`: a
call once per n = 1, 2, ... with the nth allocation failing, until a call reaches no failure. The
child prints one JSON document on its last line; a signal or an abort fails the test with the
child's own words."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import ctypes, json, sys
    _lib = ctypes.CDLL(None)
    _lib.failing_malloc_arm.argtypes = [ctypes.c_ulong, ctypes.c_int]
    _lib.failing_malloc_arm.restype = None
    _lib.failing_malloc_disarm.restype = ctypes.c_int

    def sweep(make, then=None, every_later=False, at_most=100000):
        '''The outcomes of `make()()` with its nth allocation failing, for n = 1, 2, ... up to
        the first call that reached no failure (its outcome last). `make` builds what the call
        needs before the allocator is armed; an outcome is what the call returned, or
        "MemoryError", passed through `then(call, outcome)` (unarmed: a retry, a digest) when
        given. Any other exception ends the child.'''
        seen = []
        for n in range(1, at_most + 1):
            call = make()
            _lib.failing_malloc_arm(n, int(every_later))
            try:
                outcome = call()
            except MemoryError:
                outcome = "MemoryError"
            finally:
                fired = _lib.failing_malloc_disarm()
            seen.append(then(call, outcome) if then else outcome)
            if not fired:
                return seen
        raise AssertionError("no call reached its end without a failure")
""")


def library():
    """The preloadable allocator's path, or a skip where it cannot serve."""
    if os.environ.get("OMBRIVAL_SANITIZED") is not None:
        pytest.skip("the sanitizer's allocator takes the place this one would")
    folder = os.environ.get("OMBRIVAL_TEST_HOOKS")
    path = os.path.join(folder, "failing_malloc.so") if folder else None
    if not path or not os.path.exists(path):
        pytest.skip("the failing allocator is not built (run scripts/test.sh)")
    return path


def run_child(code, timeout=300):
    """Runs PRELUDE + `code` with the failing allocator preloaded; returns its last line as JSON."""
    env = dict(os.environ, LD_PRELOAD=library())
    tests = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (tests, env.get("PYTHONPATH")) if p)
    run = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                         capture_output=True, text=True, timeout=timeout)
    # A signal is a negative code; an exception other than MemoryError exits 1 with its traceback.
    assert run.returncode == 0, f"child ended with {run.returncode}: {run.stderr[-3000:]}"
    return json.loads(run.stdout.strip().splitlines()[-1])
