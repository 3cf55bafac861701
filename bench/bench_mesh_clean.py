"""Mesh cleaning against trimesh, and the batch cleaning's speed-up over threads.

1. clean_mesh of a 1-million-triangle soup (a subdivided sphere, faces shuffled, 10% flipped,
   every face with its own three vertices) against trimesh's merge_vertices, duplicate-face
   removal and fix_normals. Targets: at least 5x faster; peak memory of the call at most 3x the
   input buffers (measured in a fresh process).
2. clean_meshes of 20,000 small building meshes at 1 thread and at all threads (needs the test
   hooks module of the C++ test build, build/cpp/tests). Target: speed-up at least 0.7 x N.
3. clean_mesh of 5,000 to 500,000 open triangles sharing one edge (half in one plane through it,
   half scattered around it), where adoption searches the faces across the edge. Target: 40,000
   well under a second, and the time growing near-linearly with the count.

Run from this folder: ../.venv/bin/python bench_mesh_clean.py
"""

import os
import subprocess
import sys
import tempfile

# NumPy's BLAS threads spin after each call and would compete with the worker pool being timed.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import ombrival_core as om  # noqa: E402
from harness import best_time, compare, load_hooks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def sphere(n):
    """A cube with n x n squares per side projected onto the unit sphere: 12 n^2 triangles."""
    t = np.linspace(-1.0, 1.0, n + 1)
    u, v = np.meshgrid(t, t, indexing="ij")
    points, faces = [], []
    for axis in range(3):
        for side in (-1.0, 1.0):
            p = np.empty((n + 1, n + 1, 3))
            a, b = [k for k in range(3) if k != axis]
            p[..., axis], p[..., a], p[..., b] = side, u, v
            base = sum(len(q) for q in points)
            idx = base + np.arange((n + 1) ** 2).reshape(n + 1, n + 1)
            q00, q10, q11, q01 = idx[:-1, :-1], idx[1:, :-1], idx[1:, 1:], idx[:-1, 1:]
            quads = np.stack([q00, q10, q11, q01], -1).reshape(-1, 4)
            tris = np.concatenate([quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])
            if (side > 0) != (axis != 1):
                tris = tris[:, [0, 2, 1]]
            points.append(p.reshape(-1, 3))
            faces.append(tris)
    points = np.concatenate(points)
    points /= np.linalg.norm(points, axis=1)[:, None]
    return points.astype(np.float32), np.concatenate(faces)


def soup(n, seed=1):
    points, faces = sphere(n)
    rng = np.random.default_rng(seed)
    faces = faces[rng.permutation(len(faces))]
    flip = rng.random(len(faces)) < 0.1
    faces[flip] = faces[flip][:, [0, 2, 1]]
    split_points = points[faces.reshape(-1)]  # every face its own three vertices
    return split_points, np.arange(len(split_points), dtype=np.uint32).reshape(-1, 3)


def trimesh_clean(points, faces):
    import trimesh
    m = trimesh.Trimesh(points, faces, process=False)
    m.merge_vertices()
    m.update_faces(m.unique_faces())
    m.fix_normals()
    return m


def measure_memory(coords_path, faces_path):
    """Runs in a fresh process: peak resident growth of one clean_mesh call."""
    coords = open(coords_path, "rb").read()
    indices = open(faces_path, "rb").read()

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1]) * 1024
        raise RuntimeError(key)

    before = status("VmRSS:")
    with open("/proc/self/clear_refs", "w") as f:  # resets the peak to the current size
        f.write("5")
    out = om.clean_mesh(coords, indices)
    peak = status("VmHWM:")
    del out
    print(peak - before, len(coords) + len(indices))


def bench_single(n=289):
    points, faces = soup(n)
    coords, indices = points.tobytes(), faces.astype("<u4").tobytes()
    print(f"soup: {len(faces):,} triangles, {len(points):,} vertices, "
          f"{(len(coords) + len(indices)) / 2**20:.1f} MiB of input")
    c, i, r = om.clean_mesh(coords, indices)
    print(f"  report: {r}")
    compare("clean_mesh of a 1M-triangle soup",
            lambda: om.clean_mesh(coords, indices),
            {"trimesh": lambda: trimesh_clean(points, faces)},
            repeat=2, target=("trimesh", 5.0))

    with tempfile.TemporaryDirectory() as tmp:
        cp, fp = os.path.join(tmp, "c"), os.path.join(tmp, "f")
        open(cp, "wb").write(coords)
        open(fp, "wb").write(indices)
        out = subprocess.run([sys.executable, __file__, "--memory", cp, fp], check=True,
                             capture_output=True, text=True).stdout.split()
    peak, size = int(out[0]), int(out[1])
    verdict = "met" if peak <= 3 * size else "MISSED"
    print(f"  peak memory of the call: {peak / 2**20:.1f} MiB = {peak / size:.2f}x the input "
          f"(target at most 3x: {verdict})")


def buildings(count, seed=2):
    """Boxes and L-shaped prisms as soups (split vertices, some faces flipped), packed."""
    rng = np.random.default_rng(seed)
    box_faces = np.array([(0, 1, 3), (0, 3, 2), (4, 6, 7), (4, 7, 5), (0, 4, 5), (0, 5, 1),
                          (2, 3, 7), (2, 7, 6), (0, 2, 6), (0, 6, 4), (1, 5, 7), (1, 7, 3)])
    corners = np.array([(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)], float)
    coords, faces, vert, face = [], [], [0], [0]
    for _ in range(count):
        parts = []
        for k in range(int(rng.integers(1, 4))):  # up to three stacked or attached blocks
            size = rng.uniform(4, 30, 3)
            at = np.array([rng.uniform(-50, 50), rng.uniform(-50, 50), 0.0])
            parts.append((corners * size + at, box_faces))
        pts = np.concatenate([p for p, _ in parts])
        tris = np.concatenate([f + 8 * k for k, (_, f) in enumerate(parts)])
        flip = rng.random(len(tris)) < 0.1
        tris[flip] = tris[flip][:, [0, 2, 1]]
        soup_pts = pts[tris.reshape(-1)].astype(np.float32)
        coords.append(soup_pts)
        faces.append(np.arange(len(soup_pts)).reshape(-1, 3))
        vert.append(vert[-1] + len(soup_pts))
        face.append(face[-1] + len(tris))
    return (np.concatenate(coords).tobytes(), np.array(vert, "<u4").tobytes(),
            np.concatenate(faces).astype("<u4").tobytes(), np.array(face, "<u4").tobytes())



def bench_batch(count=20000):
    args = buildings(count)
    hooks = load_hooks()
    print(f"clean_meshes of {count:,} building meshes")
    if hooks is None:
        print("  (no test hooks module: build the C++ tests to compare thread counts)")
        print(f"  all threads: {best_time(lambda: om.clean_meshes(*args)) * 1e3:.1f} ms")
        return
    n = os.cpu_count() or 1
    hooks.limit_threads(1)
    one = best_time(lambda: om.clean_meshes(*args))
    reference = om.clean_meshes(*args)
    hooks.limit_threads(n)
    many = best_time(lambda: om.clean_meshes(*args))
    assert om.clean_meshes(*args) == reference
    hooks.limit_threads(0)
    speedup = one / many
    verdict = "met" if speedup >= 0.7 * n else "MISSED"
    print(f"  1 thread {one * 1e3:9.1f} ms   {n} threads {many * 1e3:9.1f} ms   "
          f"speed-up {speedup:.2f}x (target at least {0.7 * n:.1f}x: {verdict})")


def crowded_edge(count, seed=4, sliver=False):
    """`count` triangles on the edge (0,0,0)-(1,0,0), each with its own third corner; slivers
    put that corner within 1e-15 of a slanted edge's line, so its vector is mostly rounding."""
    rng = np.random.default_rng(seed)
    if sliver:
        m = np.array([1.0, 0.7, 0.3])
        side = np.cross(m, [0.0, 0.0, 1.0])
        corners = rng.uniform(0.1, 0.9, (count, 1)) * m + 1e-15 * rng.uniform(-1, 1, (count, 1)) * side
        points = np.concatenate([[[0.0, 0.0, 0.0], m], corners])
        forward = rng.random(count) < 0.5
        faces = np.stack([np.where(forward, 0, 1), np.where(forward, 1, 0), np.arange(count) + 2], 1)
        return points.astype("<f8").tobytes(), faces.astype("<u4").tobytes()
    radius = rng.permutation(count) + 1.0
    angle = np.where(np.arange(count) % 2 == 0, np.where(np.arange(count) % 4 == 0, 0.0, np.pi),
                     rng.uniform(-np.pi, np.pi, count))
    corners = np.stack([rng.uniform(-1, 2, count), radius * np.cos(angle), radius * np.sin(angle)], 1)
    points = np.concatenate([[[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]], corners])
    third = np.arange(count, dtype=np.uint32) + 2
    forward = rng.random(count) < 0.5
    faces = np.stack([np.where(forward, 0, 1), np.where(forward, 1, 0), third], 1)
    return points.astype("<f8").tobytes(), faces.astype("<u4").tobytes()


def bench_crowded():
    print("clean_mesh of triangles crowding one edge")
    previous = None
    for count in (5000, 10000, 20000, 40000, 100000, 500000):
        coords, indices = crowded_edge(count)
        seconds = best_time(lambda: om.clean_mesh(coords, indices, "f64"), repeat=3)
        growth = f"   x{seconds / previous[1]:.1f} for x{count / previous[0]:.1f} faces" if previous else ""
        verdict = ""
        if count == 40000:
            verdict = f"   (target well under 1 s: {'met' if seconds < 0.5 else 'MISSED'})"
        print(f"  {count:>7,} faces {seconds * 1e3:9.1f} ms{growth}{verdict}")
        previous = (count, seconds)
    for count in (40000, 500000):
        coords, indices = crowded_edge(count, sliver=True)
        seconds = best_time(lambda: om.clean_mesh(coords, indices, "f64"), repeat=3)
        print(f"  {count:>7,} slivers {seconds * 1e3:7.1f} ms")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--memory":
        measure_memory(sys.argv[2], sys.argv[3])
    else:
        bench_single()
        bench_batch()
        bench_crowded()
