"""The worker pool's speed against another build of the module, call by call: by default the
module of the venv against the one of cdd23af, the last whose pool was oneTBB's.

Rows, each one call on the whole pool:

1. `grid_to_png` of an 8192 x 8192 float32 grid at full size (`max_long_axis_px=None`);
2. `synthesize_surfaces` of 40 prisms of 24 sides ("all", 0.5 m): a loop over each prism's 26
   regions inside the loop over the prisms;
3. `synthesize_surfaces` of 400 boxes ("all", 1 m, compact buffers);
4. the same of 2,000 boxes while another host thread makes small joins (two archives of four
   surfaces) one after another; the synthesis is timed;
5. `merge_tiles` of 8 x 8 tiles of 512 x 512 cells (about 90 MB of JSON);
6. `join_surface_jobs` of 16 zipped results of 40 surfaces of 16 cells.

Each figure comes from a fresh process that imports one module (its folder first on sys.path),
makes the call once to warm up, then times it `--repeats` times (more for a short call, until
half a second has passed, at most 200) and keeps the median. A row runs
`--pairs` rounds; in each, for one CPU and for every CPU set of `--cpus` (the first N CPUs this
process may use, by `taskset`), a process of the old module and then one of the new. Per CPU set
the row shows each module's median time, the median over rounds of new/old (under 1: the new
module is faster), and each module's speed-up over one CPU (the median over rounds of the one-CPU
time over the CPU set's time of the same round). Alternating and medians keep a machine that
others load from favouring one module; the load average is printed before and after.

With `--together`, both modules are loaded side by side into one process a CPU set (each by its
file), and `--pairs` is the number of pairs of blocks that process alternates: each block, after
0.3 s of untimed calls (a module called right after the other runs slower for a while), times at
least `--repeats` calls and 0.2 s of them and keeps their median; the pairs swap their order. The
machine's slow and fast spells and whatever a process brings (its memory's layout, the libraries
loaded) then fall on both modules alike, which fresh processes, a second or more apart, cannot
promise. The old module's speed-up is then the ratio of the one-CPU process's median to the CPU
set's, the new one's that times the median new/old at one CPU over the median new/old on the
set, and the threads shown are the process's (both pools).

Every process also digests its warm-up answer: the answers of both modules, on every CPU set,
must be the same (a row whose answers differ says so).

Run from this folder:
  ../.venv/bin/python bench_pool_speed.py --old /work/old-module [--new DIR] [--cpus 4,8]
      [--pairs 5] [--repeats 3] [--rows 1,2,...] [--together]
--old and --new are folders holding an importable `ombrival_core` (the built module copied there,
or a venv's site-packages); --new defaults to the module this interpreter imports.
"""

import argparse
import importlib.util
import inspect
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

import bench_synthesize_surfaces as synthesis
from bench_raster import result_field
from bench_surface_join import LIMITS, result_doc, zipped
from bench_tiling_merge import CONFIG as TILE_CONFIG, make_tiles

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_worker_pool import SIDE, digest_of, prism  # noqa: E402

ROWS = {
    1: f"grid_to_png {SIDE} x {SIDE} f4, full size",
    2: "synthesize_surfaces, 40 prisms of 24 sides",
    3: "synthesize_surfaces, 400 boxes",
    4: "synthesize_surfaces, 2,000 boxes beside small joins",
    5: "merge_tiles, 8 x 8 tiles of 512^2",
    6: "join_surface_jobs, 16 archives of 40 surfaces",
}
PRISMS, BOXES, BOXES_BESIDE, TILES, ARCHIVES, SMALL_ARCHIVES = 40, 400, 2000, 8, 16, 2

CHILD = textwrap.dedent("""
    import glob, hashlib, importlib.machinery, importlib.util, json, os, statistics, sys, threading
    import time
    module_dirs, row, folder = sys.argv[1].split(os.pathsep), int(sys.argv[2]), sys.argv[3]
    repeats, blocks = int(sys.argv[4]), int(sys.argv[5])
    LIMITS = {limits!r}

    {digest_of}


    def load(module_dir):
        # By its file, so that two builds of the module can live side by side in one process (each
        # exports its entry point alone).
        files = [f for suffix in importlib.machinery.EXTENSION_SUFFIXES
                 for f in glob.glob(os.path.join(module_dir, "ombrival_core" + suffix))]
        if not files:
            raise SystemExit(f"no ombrival_core module in {{module_dir}}")
        loader = importlib.machinery.ExtensionFileLoader("ombrival_core", files[0])
        module = importlib.util.module_from_spec(
            importlib.util.spec_from_file_location("ombrival_core", files[0], loader=loader))
        loader.exec_module(module)
        return module


    def data(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()


    def synthesis(core, name, grid, **kw):
        text = data(name).decode()
        return lambda: core.synthesize_surfaces(text, "all", grid, {offset!r}, 10**7,
                                                return_buffers=True, **kw)


    def join(core, prefix, count):
        archives = [data(f"{{prefix}}{{i}}.zip") for i in range(count)]
        return lambda: core.join_surface_jobs(archives, [f"e{{i}}" for i in range(count)],
                                              [0.0] * (2 * count), **LIMITS)


    def render(core):
        grid = data("grid.f32")
        return lambda: core.grid_to_png(grid, {side}, {side}, max_long_axis_px=None)


    def tiles(core):
        text = data("tiles.json").decode()
        return lambda: core.merge_tiles(text, {tiles}, {tiles}, {config!r})


    CALLS = {{1: render,
             2: lambda core: synthesis(core, "prisms.json", 0.5),
             3: lambda core: synthesis(core, "boxes.json", {grid!r}, compact_cells=True),
             4: lambda core: synthesis(core, "boxes_beside.json", {grid!r}, compact_cells=True),
             5: tiles,
             6: lambda core: join(core, "a", {archives})}}
    modules = [load(d) for d in module_dirs]
    calls = [CALLS[row](core) for core in modules]
    answers = [digest_of(call()) for call in calls]
    current = [0]  # the module whose calls are being timed: the one the small joins use
    beside = None
    if row == 4:
        smalls = [join(core, "s", {small_archives}) for core in modules]
        small_digests = [digest_of(small()) for small in smalls]
        stop, beside_fault = threading.Event(), []

        def small_joins():
            try:
                while not stop.is_set():
                    k = current[0]
                    if digest_of(smalls[k]()) != small_digests[k]:
                        beside_fault.append("a small join gave another answer")
                        return
            except BaseException as e:
                beside_fault.append(f"{{type(e).__name__}}: {{e}}")

        beside = threading.Thread(target=small_joins)
        beside.start()
    # Several modules: blocks of calls alternate between them (in turns that swap their order),
    # each after 0.3 s of untimed calls. A module called again after the other has run is slower
    # for a while (both are, for 0.1-0.2 s of back-to-back joins): the scheduler and the allocator
    # settle again. Short blocks measured that settling instead of the calls.
    times = [[] for _ in modules]
    least = 0.5 if len(modules) == 1 else 0.2  # seconds of timed calls a block, at least
    try:
        for b in range(blocks):
            for k in (range(len(modules)) if b % 2 == 0 else reversed(range(len(modules)))):
                current[0] = k
                if len(modules) > 1:
                    settle = time.perf_counter() + 0.3
                    calls[k]()
                    while time.perf_counter() < settle:
                        calls[k]()
                block = []
                while len(block) < repeats or (sum(block) < least and len(block) < 200):
                    t0 = time.perf_counter()
                    calls[k]()
                    block.append(time.perf_counter() - t0)
                times[k].append(statistics.median(block))
    finally:
        if beside is not None:
            stop.set()
            beside.join()
    if beside is not None:
        if beside_fault:
            raise SystemExit(beside_fault[0])
        answers = [digest_of([a, s]) for a, s in zip(answers, small_digests)]
    with open("/proc/self/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    print(json.dumps([{{"module": core.__file__, "blocks": t, "digest": a, "threads": threads}}
                      for core, t, a in zip(modules, times, answers)]))
""")


def write_inputs(folder):
    """Every row's input, written once; each child reads what its row needs."""
    def put(name, content):
        with open(os.path.join(folder, name), "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)

    put("grid.f32", result_field(SIDE).tobytes())
    put("prisms.json", json.dumps({f"p{k}": prism(15.0 * k) for k in range(PRISMS)}))
    for name, count in (("boxes.json", BOXES), ("boxes_beside.json", BOXES_BESIDE)):
        synthesis.BUILDINGS = count
        put(name, synthesis.geometries_json(synthesis.buildings()))
    put("tiles.json", make_tiles(TILES))
    rng = np.random.default_rng(1)
    for prefix, count, surfaces, cells in (("a", ARCHIVES, 40, 16), ("s", SMALL_ARCHIVES, 4, 4)):
        for j in range(count):
            put(f"{prefix}{j}.zip", zipped(result_doc(j, surfaces, cells, rng)))


def child_code():
    return CHILD.format(digest_of=textwrap.dedent(inspect.getsource(digest_of)), limits=LIMITS, offset=synthesis.OFFSET, grid=synthesis.GRID, side=SIDE,
                        tiles=TILES, config=TILE_CONFIG, archives=ARCHIVES,
                        small_archives=SMALL_ARCHIVES)


def run(code, module_dirs, row, folder, repeats, blocks, cpus):
    """One fresh process's figures, a module each: its blocks' median times, answer digest,
    threads (of the whole process) and module file."""
    command = ["taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-c", code,
               os.pathsep.join(module_dirs), str(row), folder, str(repeats), str(blocks)]
    r = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    if r.returncode != 0:
        raise SystemExit(f"row {row} on {', '.join(module_dirs)} ({len(cpus)} CPUs) failed "
                         f"({r.returncode}):\n{r.stderr[-2000:]}")
    figures = json.loads(r.stdout.strip().splitlines()[-1])
    for module_dir, got in zip(module_dirs, figures):
        if not os.path.realpath(got["module"]).startswith(os.path.join(os.path.realpath(module_dir), "")):
            raise SystemExit(f"{module_dir} did not hold the module loaded: {got['module']}")
    return figures


def venv_module_dir():
    spec = importlib.util.find_spec("ombrival_core")
    if spec is None or not spec.origin:
        raise SystemExit("no ombrival_core for this interpreter: pass --new")
    # A package's folder sits in its parent; a lone extension file sits in its own.
    return os.path.dirname(os.path.dirname(spec.origin) if spec.submodule_search_locations
                           else spec.origin)


def ms(seconds):
    return f"{seconds * 1e3:9.{1 if seconds >= 0.01 else 3}f}"


def row_table(row, rounds, sets, together):
    """Table lines of one row from its rounds: per round, CPU count -> (old figure, new figure).
    Apart, a round's figures at one CPU and on a CPU set come from processes run one after the
    other, and each speed-up is the median of the rounds' own. Together, the rounds of a CPU set
    are one process's blocks: the old module's speed-up is the ratio of its medians, and the new
    one's follows from it through the two processes' paired ratios (new/old at one CPU over
    new/old on the set), which the machine's spells do not move."""
    lines = []
    for n in [1] + sets:
        old = [r[n][0]["seconds"] for r in rounds]
        new = [r[n][1]["seconds"] for r in rounds]
        ratio = statistics.median(b / a for a, b in zip(old, new))
        if n == 1:
            ups = "", ""
        elif together:
            up = (statistics.median(r[1][0]["seconds"] for r in rounds)
                  / statistics.median(r[n][0]["seconds"] for r in rounds))
            ones = statistics.median(r[1][1]["seconds"] / r[1][0]["seconds"] for r in rounds)
            ups = f"{up:.2f}x", f"{up * ones / ratio:.2f}x"
        else:
            ups = tuple(f"{statistics.median(r[1][k]['seconds'] / r[n][k]['seconds'] for r in rounds):.2f}x"
                        for k in (0, 1))
        threads = "/".join(str(max(r[n][k]["threads"] for r in rounds)) for k in (0, 1))
        spread = (f"{min(b / a for a, b in zip(old, new)):.2f}-"
                  f"{max(b / a for a, b in zip(old, new)):.2f}")
        lines.append(f"| {ROWS[row] if n == 1 else '':<52} | {n:>2} | {threads:>5} | "
                     f"{ms(statistics.median(old))} | {ms(statistics.median(new))} | "
                     f"{ratio:5.2f}x ({spread}) | {ups[0]:>6} | {ups[1]:>6} |")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True, help="folder of the module to compare against")
    parser.add_argument("--new", help="folder of the module measured (default: this venv's)")
    parser.add_argument("--cpus", default="4,8", help="CPU counts of the whole-pool figures")
    parser.add_argument("--pairs", type=int, default=5, help="rounds of old/new processes a row")
    parser.add_argument("--repeats", type=int, default=3, help="timed calls a process, at least")
    parser.add_argument("--rows", default=",".join(map(str, ROWS)))
    parser.add_argument("--together", action="store_true",
                        help="both modules in one process a CPU set, blocks of calls alternating")
    args = parser.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new or venv_module_dir())
    sets = sorted({int(n) for n in args.cpus.split(",")})
    mine = sorted(os.sched_getaffinity(0))
    if sets[-1] > len(mine):
        raise SystemExit(f"--cpus asks for {sets[-1]} CPUs; this process may use {len(mine)}")
    rows = [int(r) for r in args.rows.split(",")]
    code = child_code()
    header = ("| row | CPUs | threads old/new | old ms | new ms | new/old, median (range) of pairs "
              "| speed-up old | speed-up new |")
    how = (f"{args.pairs} pairs of blocks a row in one process a CPU set, each block the median of "
           f"at least {args.repeats} calls after 0.3 s of them" if args.together else
           f"{args.pairs} pairs a row, median of {args.repeats} calls after one a process")
    print(f"old: {old}\nnew: {new}\n{how}; one CPU: {mine[0]}; load average at start: "
          + ", ".join(f"{x:.1f}" for x in os.getloadavg()))
    lines, differ = [], []
    with tempfile.TemporaryDirectory() as folder:
        write_inputs(folder)
        for row in rows:
            if args.together:
                figures = {n: run(code, [old, new], row, folder, args.repeats, args.pairs, mine[:n])
                           for n in [1] + sets}
                rounds = [{n: tuple(dict(f, seconds=f["blocks"][b]) for f in figures[n])
                           for n in figures} for b in range(args.pairs)]
            else:
                rounds = []
                for _ in range(args.pairs):
                    rounds.append({n: tuple(dict(f, seconds=f["blocks"][0])
                                            for m in (old, new)
                                            for f in run(code, [m], row, folder, args.repeats, 1,
                                                         mine[:n]))
                                   for n in [1] + sets})
            digests = {f["digest"] for r in rounds for pair in r.values() for f in pair}
            if len(digests) > 1:
                differ.append(f"row {row} ({ROWS[row]}): {len(digests)} different answers")
            lines += row_table(row, rounds, sets, args.together)
            print("\n".join(lines[-1 - len(sets):]), flush=True)
    print("\nload average at end: " + ", ".join(f"{x:.1f}" for x in os.getloadavg()))
    print("\n" + header + "\n|---|---:|---:|---:|---:|---:|---:|---:|\n" + "\n".join(lines))
    print("answers: " + ("the same in every process of both modules" if not differ
                         else "DIFFER: " + "; ".join(differ)))


if __name__ == "__main__":
    main()
