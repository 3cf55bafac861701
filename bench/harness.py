"""Times our call and its Python peer in the same run and prints the ratio.

Each measurement takes the best of several repeats (the least disturbed run), after one warm-up.
"""

import importlib
import os
import subprocess
import sys
import time

HOOKS_DIR = os.environ.get(
    "OMBRIVAL_TEST_HOOKS",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "cpp", "tests"))


def load_hooks():
    """The test-only hooks module of the C++ test build (scripts/test.sh builds it into
    build/cpp/tests; OMBRIVAL_TEST_HOOKS names another folder), or None when it is not built.
    It reaches kernel paths the host cannot call alone: the JSON reader, the base64 decoder, the
    worker-pool size."""
    sys.path.insert(0, HOOKS_DIR)
    try:
        return importlib.import_module("_ombrival_test_hooks")
    except ImportError:
        return None
    finally:
        sys.path.remove(HOOKS_DIR)


def best_time(fn, repeat=5, number=1):
    fn()
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def _show(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e9:10.1f} ns"
    return f"{seconds * 1e3:10.3f} ms"


def compare(title, ours, peers, repeat=5, number=1, target=None):
    """Prints our time, each peer's time and the ratio peer/ours (above 1: we are faster).

    `target` is (peer name, minimum ratio) and is reported as met or missed."""
    t_ours = best_time(ours, repeat, number)
    print(f"{title}")
    print(f"  ombrival_core        {_show(t_ours)}")
    ratios = {}
    for name, fn in peers.items():
        t = best_time(fn, repeat, number)
        ratios[name] = t / t_ours
        print(f"  {name:20s} {_show(t)}   ratio {ratios[name]:6.2f}x")
    if target:
        name, minimum = target
        verdict = "met" if ratios[name] >= minimum else "MISSED"
        print(f"  target: at least {minimum}x against {name}: {verdict}")
    return ratios


def peak_growth_mb(code, imports="ombrival_core"):
    """Peak resident memory of a fresh interpreter that imports `imports` and runs `code`, less
    the `base` that code sets (VmHWM: unlike ru_maxrss it starts afresh at exec, not at the
    parent's peak). The bench folder is on the child's path."""
    probe = (f"import sys\nimport {imports}\n"
             f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
             "def hwm():\n"
             "    for line in open('/proc/self/status'):\n"
             "        if line.startswith('VmHWM:'):\n"
             "            return int(line.split()[1]) / 1024\n"
             f"{code}\n"
             "print(hwm() - base)")
    out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    return float(out.stdout.strip().splitlines()[-1])
