"""Content hashes against their Python equivalents (json, numpy, hashlib, struct)."""

import base64
import hashlib
import json
import struct

import numpy as np

import ombrival_core as om
from harness import best_time, compare, load_hooks


def mesh_leaf_py(coords_f4_bytes, index_bytes):
    h = hashlib.sha256(b"om-geo/entity/mesh/v1")
    h.update(struct.pack("<Q", len(coords_f4_bytes)))
    h.update(coords_f4_bytes)
    h.update(struct.pack("<Q", len(index_bytes)))
    h.update(index_bytes)
    return h.hexdigest()


def group_hash_py(text):
    """The geometries group hash as a Python client would write it."""
    leaves = []
    for mesh in json.loads(text).values():
        if "coordinates_bin" in mesh:
            c = np.frombuffer(base64.b64decode(mesh["coordinates_bin"]), "<f4")
        else:
            c = np.asarray(mesh["coordinates"], "<f8").astype("<f4")
        if "indices_bin" in mesh:
            i = np.frombuffer(base64.b64decode(mesh["indices_bin"]), "<u4")
        else:
            i = np.asarray(mesh["indices"], "<u4")
        if not (np.isfinite(c).all() and (np.abs(c) < 1e5).all() and (i < 2**31).all()
                and i.size % 3 == 0 and (i < c.size // 3).all()):
            raise ValueError("not hashable")
        leaves.append(mesh_leaf_py(c.tobytes(), i.tobytes()))
    h = hashlib.sha256(b"om-geo/tile/v1" + struct.pack("<Q", len(leaves)))
    for leaf in sorted(leaves):
        h.update(leaf.encode())
    return h.hexdigest()


def grid_mesh(n_side, rng):
    """A terrain-like grid mesh of n_side^2 vertices."""
    x, y = np.meshgrid(np.arange(n_side, dtype="<f8"), np.arange(n_side, dtype="<f8"))
    z = rng.random(x.shape) * 10
    coords = np.stack([x, y, z], axis=-1).reshape(-1)
    v = np.arange(n_side * n_side).reshape(n_side, n_side)
    a, b, c, d = v[:-1, :-1], v[:-1, 1:], v[1:, :-1], v[1:, 1:]
    tris = np.stack([a, b, c, b, d, c], axis=-1).reshape(-1).astype("<u4")
    return coords, tris


def blob_mesh(coords, tris):
    return {"coordinates_bin": base64.b64encode(coords.astype("<f4").tobytes()).decode(),
            "indices_bin": base64.b64encode(tris.tobytes()).decode()}


def main():
    rng = np.random.default_rng(1)
    coords, tris = grid_mesh(1000, rng)  # 1,000,000 vertices
    c4, i4 = coords.astype("<f4").tobytes(), tris.tobytes()
    doc = json.dumps({"terrain": blob_mesh(coords, tris)})
    assert om.geometry_group_hash("geometries", doc) == group_hash_py(doc)
    print(f"one mesh of {coords.size // 3} vertices, {tris.size // 3} triangles, as blobs "
          f"({len(doc) / 1e6:.1f} MB of JSON)")
    def bare_sha256():
        # The decoded bytes already in memory, the two blobs hashed apart (no joined copy).
        h = hashlib.sha256(c4)
        h.update(i4)
        return h.digest()

    ratios = compare("  geometry_group_hash('geometries', ...)",
                     lambda: om.geometry_group_hash("geometries", doc),
                     {"python (json, numpy, hashlib)": lambda: group_hash_py(doc),
                      "bare sha256 of the bytes": bare_sha256},
                     repeat=9, target=("python (json, numpy, hashlib)", 1.5))
    within = 1 / ratios["bare sha256 of the bytes"]
    print(f"  our time / bare SHA-256: {within:.2f} (target at most 1.3: "
          f"{'met' if within <= 1.3 else 'MISSED'})")
    hooks = load_hooks()
    if hooks is None:
        print("  base64 decoder alone: skipped (set OMBRIVAL_TEST_HOOKS)")
    else:
        mesh = json.loads(doc)["terrain"]
        blobs = [mesh["coordinates_bin"].encode(), mesh["indices_bin"].encode()]
        chars = sum(len(b) for b in blobs)
        for label, one_thread in (("one thread", True), ("pool", False)):
            t = best_time(lambda: [hooks.base64_decode(b, "auto", one_thread=one_thread)
                                   for b in blobs], repeat=9)
            print(f"  base64 decoder alone on the two blobs ({label}): {chars / t / 1e9:.2f} GB/s of text")

    list_coords, list_tris = coords.tolist(), tris.tolist()
    compare("entity_hash_mesh of the same mesh as Python lists",
            lambda: om.entity_hash_mesh(list_coords, list_tris),
            {"numpy astype + hashlib": lambda: mesh_leaf_py(
                np.asarray(list_coords).astype("<f4").tobytes(),
                np.asarray(list_tris, "<u4").tobytes())}, repeat=3)

    meshes = {}
    size = 0
    k = 0
    while size < 50_000_000:
        c, t = grid_mesh(40, rng)
        c = c + rng.random() * 1000
        m = blob_mesh(c, t) if k % 2 else {"coordinates": c.round(3).tolist(), "indices": t.tolist()}
        meshes[f"b{k}"] = m
        size += len(json.dumps(m))
        k += 1
    big = json.dumps(meshes)
    assert om.geometry_group_hash("geometries", big) == group_hash_py(big)
    compare(f"geometry_group_hash of a {len(big) / 1e6:.0f} MB geometries document ({k} meshes)",
            lambda: om.geometry_group_hash("geometries", big),
            {"python (json, numpy, hashlib)": lambda: group_hash_py(big)}, repeat=3,
            target=("python (json, numpy, hashlib)", 3))


if __name__ == "__main__":
    main()
