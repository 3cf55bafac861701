"""The memory of a join of eight GZIP archives (about 500 KB each) that each hold a small surface
result padded with white space to 500 MiB: the peak beyond what the process held before, on 2
and on 8 CPUs (set by CPU affinity in a fresh process), against the decode budget plus one
archive's own decode (one archive joined alone); then the same join in a process whose address
space is capped at 2 GiB, then at 1 GiB, and a third join there once the cap is lifted.

Targets: both peaks under 1 GiB plus the one-archive peak, and within 10 % of each other; the
capped join ends in MemoryError or a refusal (ValueError), never the panic exception, and the
second join succeeds."""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "python")
sys.path.insert(0, TESTS)
from test_surface_join_memory import padded_archives  # noqa: E402

BUDGET_MB = 1024
PADDED = 500 << 20

CHILD = """
import json, os, resource, sys, time
cpus = {cpus}
if cpus:
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:cpus]))
sys.path.insert(0, {tests!r})
import ombrival_core as core
from test_surface_join_memory import LIMITS, padded_archives

def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024

archives = [open(p, "rb").read() for p in {paths!r}]
n = len(archives)
entries = ["e%d" % i for i in range(n)]
core.join_surface_jobs(padded_archives(n, 1 << 10), entries, [0.0] * (2 * n), **LIMITS)
report = {{"capped": []}}
for cap in {caps!r}:
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        core.join_surface_jobs(archives, entries, [0.0] * (2 * n), **LIMITS)
        report["capped"].append("joined")
    except Exception as e:
        report["capped"].append(type(e).__name__ + (": %s" % e if str(e) else ""))
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
base = hwm()
t0 = time.perf_counter()
out = core.join_surface_jobs(archives, entries, [0.0] * (2 * n), **LIMITS)
report["seconds"] = time.perf_counter() - t0
report["peak_mb"] = hwm() - base
report["ids"] = out["ids"]
print(json.dumps(report))
"""


def child(paths, cpus=0, caps=()):
    code = CHILD.format(cpus=cpus, tests=TESTS, paths=paths, caps=list(caps))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if r.returncode != 0:
        return {"failed": r.stderr.strip().splitlines()[-1:]}
    return json.loads(r.stdout.strip().splitlines()[-1])


def main():
    archives = padded_archives(8, PADDED, level=9)
    print(f"eight archives of {sum(map(len, archives)) / 1e6:.2f} MB, each inflating to 500 MiB")
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, a in enumerate(archives):
            paths.append(os.path.join(folder, f"a{i}.gz"))
            with open(paths[-1], "wb") as f:
                f.write(a)
        one = child(paths[:1], cpus=1)
        print(f"one archive alone:   peak {one['peak_mb']:7.0f} MiB  {one['seconds']:.2f} s")
        bound = BUDGET_MB + one["peak_mb"]
        peaks = {}
        for cpus in (2, 8):
            got = child(paths, cpus=cpus)
            peaks[cpus] = got["peak_mb"]
            print(f"eight on {cpus} CPUs:    peak {got['peak_mb']:7.0f} MiB  {got['seconds']:.2f} s"
                  f"  (bound {bound:.0f} MiB: {'met' if got['peak_mb'] <= bound else 'MISSED'})")
        spread = max(peaks.values()) / min(peaks.values()) - 1
        print(f"  2 against 8 CPUs: {spread * 100:.1f} % apart "
              f"(target within 10 %: {'met' if spread <= 0.10 else 'MISSED'})")
        caps = {"2 GiB": 2 << 30, "1 GiB": 1 << 30}
        capped = child(paths, caps=caps.values())
        if "failed" in capped:
            print(f"under an address-space cap: the child failed: {capped['failed']}  MISSED")
        else:
            for name, outcome in zip(caps, capped["capped"]):
                ok = outcome == "joined" or outcome.startswith(("MemoryError", "ValueError"))
                print(f"under a {name} address-space cap: {outcome} ({'met' if ok else 'MISSED'})")
            print(f"after the cap is lifted: {len(capped['ids'])} surfaces joined")


if __name__ == "__main__":
    main()
