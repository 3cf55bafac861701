"""Captures: `CaptureStore.remember` against hashlib + a dict, and `synthesize_surfaces_from_capture`
against the Python route (json.loads, json.dumps of the geometries, the terrain merged in Python,
then `synthesize_surfaces_on_terrain`)."""

import hashlib
import json

import numpy as np

import ombrival_core as om
from harness import compare

MB = 1 << 20


def remember_bench():
    rng = np.random.default_rng(7)
    distinct = [rng.integers(0, 256, 4 * MB, dtype=np.uint8).tobytes() for _ in range(32)]
    jobs = [(f"job-{i}", distinct[i % 32]) for i in range(64)]  # every content twice

    def ours():
        s = om.CaptureStore()
        for job, data in jobs:
            s.remember(job, data)
        return s

    def peer():
        by_key, by_job = {}, {}
        for job, data in jobs:
            key = hashlib.sha256(data).hexdigest()
            by_key.setdefault(key, data)
            by_job[job] = key
        return by_key, by_job

    def peer_copy():
        by_key, by_job = {}, {}
        for job, data in jobs:
            key = hashlib.sha256(data).hexdigest()
            by_key[key] = memoryview(data).tobytes()  # one copy of every capture
            by_job[job] = key
        return by_key, by_job

    assert len(ours()) == 64 and ours().held_bytes == 32 * 4 * MB
    compare("remember: 64 captures of 4 MB, half repeated",
            ours, {"hashlib + dict": peer, "hashlib + copy + dict": peer_copy},
            repeat=5, target=("hashlib + dict", 1 / 1.2))


def box(x0, y0, sx, sy, sz):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), y0 + (sy if i & 2 else 0), (sz if i & 4 else 0) - 0.5]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


def ground_grid(side, step, seed=3):
    """A rolling ground of (side - 1)^2 * 2 triangles, `step` metres apart."""
    rng = np.random.default_rng(seed)
    x, y = np.meshgrid(np.arange(side) * step - 50.0, np.arange(side) * step - 50.0)
    z = np.round(rng.random(x.shape) * 0.2, 3)
    coords = np.stack([x, y, z], axis=-1).reshape(-1)
    v = np.arange(side * side).reshape(side, side)
    a, b, c, d = v[:-1, :-1].ravel(), v[:-1, 1:].ravel(), v[1:, 1:].ravel(), v[1:, :-1].ravel()
    tris = np.stack([a, b, c, a, c, d], axis=-1).reshape(-1)
    return {"coordinates": [round(float(t), 3) for t in coords], "indices": tris.tolist()}


def capture_bench():
    buildings = {f"b{k:02d}": box(25.0 * (k % 8), 30.0 * (k // 8), 10 + k % 4, 8 + k % 3, 9 + 3 * (k % 5))
                 for k in range(40)}
    ground = {"g": ground_grid(317, 0.8)}
    triangles = len(ground["g"]["indices"]) // 3
    doc = {"v": 1, "geometries": buildings, "ground-geometry": ground}
    capture = json.dumps(doc, separators=(",", ":")).encode()
    args = ("facades", 1.0, 0.1, 100000)

    def ours():
        return om.synthesize_surfaces_from_capture(capture, *args, partial_cells=True, min_coverage=0.05)

    on_terrain = getattr(om, "synthesize_surfaces_on_terrain", None)

    def peer():
        d = json.loads(capture)
        geometries = json.dumps(d["geometries"], separators=(",", ":"))
        coords, indices = [], []
        for mesh in d["ground-geometry"].values():
            base = len(coords) // 3
            coords += mesh["coordinates"]
            indices += [base + i for i in mesh["indices"]]
        if on_terrain is None:  # a peer with less to do: no terrain at all
            return om.synthesize_surfaces(geometries, *args, return_buffers=True)
        return on_terrain(geometries, *args, coords, indices, return_buffers=True)

    name = "json + on_terrain" if on_terrain else "json + synthesize_surfaces (no terrain)"
    assert len(ours()["points"]) > 0
    compare(f"synthesize_surfaces_from_capture: 40 buildings on {triangles} ground triangles "
            f"({len(capture) / MB:.1f} MB)", ours, {name: peer}, repeat=5, target=(name, 1.5))


if __name__ == "__main__":
    remember_bench()
    capture_bench()
