"""`daylight_sensor_counts` against the numpy / shapely peers of one floor grid.

- 20 floors of 100 x 60 m at a 0.1 m grid (600,000 sensors a floor) against the faster of a
  numpy barycentric test over the two floor triangles and `shapely.contains_xy` on the same
  grid, each followed by hashlib's SHA-256 of the kept points (target: at least 3x).
- One floor at the 10^8 raw point limit (1000 x 1000 m at 0.1 m), in a fresh process: its peak
  resident memory growth (target: below 200 MB), since the raw grid is never held.
"""

import hashlib
import json
import subprocess
import sys
import textwrap

import numpy as np
import shapely

import ombrival_core as om
from harness import compare

FLOORS = 20
WIDTH, DEPTH, GRID = 100.0, 60.0, 0.1


def floor_request(floors, width, depth, grid):
    coords = [0, 0, 0, width, 0, 0, width, depth, 0, 0, depth, 0]
    barriers = {}
    for k in range(floors):
        barriers["f%d" % k] = {"category": "floor", "geometry": {
            "position": {"z": 3.0 * k},
            "payload": {"coordinates": coords, "indices": [0, 1, 2, 0, 2, 3]}}}
    return json.dumps({"floors": list(range(floors)), "grid-size": grid, "use_obb": False,
                       "barriers": barriers})


def raw_grid(z):
    h = 0.5 * GRID
    nx = int(np.ceil((WIDTH - h) / GRID))
    ny = int(np.ceil((DEPTH - h) / GRID))
    x = np.arange(nx) * GRID + h
    y = np.arange(ny) * GRID + h
    xx, yy = np.meshgrid(x, y)
    return xx.ravel(), yy.ravel(), z + 0.8


def keep_and_hash(x, y, z, mask):
    pts = np.empty((int(mask.sum()), 3))
    pts[:, 0], pts[:, 1], pts[:, 2] = x[mask], y[mask], z
    return hashlib.sha256(pts.tobytes()).hexdigest()


TRIANGLES = [((0, 0), (WIDTH, 0), (WIDTH, DEPTH)), ((0, 0), (WIDTH, DEPTH), (0, DEPTH))]


def numpy_floors():
    out = []
    for k in range(FLOORS):
        x, y, z = raw_grid(3.0 * k)
        mask = np.zeros(x.shape, bool)
        for a, b, c in TRIANGLES:
            v0 = np.subtract(c, a)
            v1 = np.subtract(b, a)
            px, py = x - a[0], y - a[1]
            d00, d01, d11 = v0 @ v0, v0 @ v1, v1 @ v1
            d20, d21 = px * v0[0] + py * v0[1], px * v1[0] + py * v1[1]
            inv = 1.0 / (d00 * d11 - d01 * d01)
            u = (d11 * d20 - d01 * d21) * inv
            v = (d00 * d21 - d01 * d20) * inv
            mask |= (u >= -1e-13) & (v >= -1e-13) & (u + v <= 1 + 1e-13)
        out.append(keep_and_hash(x, y, z, mask))
    return out


def shapely_floors():
    polygon = shapely.Polygon([(0, 0), (WIDTH, 0), (WIDTH, DEPTH), (0, DEPTH)])
    shapely.prepare(polygon)
    out = []
    for k in range(FLOORS):
        x, y, z = raw_grid(3.0 * k)
        out.append(keep_and_hash(x, y, z, shapely.contains_xy(polygon, x, y)))
    return out


MEMORY_SCRIPT = textwrap.dedent("""
    import json, resource, sys
    import ombrival_core as om

    def rss_kib():
        with open("/proc/self/status") as f:
            return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])

    request = sys.argv[1]
    before = rss_kib()
    doc = json.loads(om.daylight_sensor_counts(request))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(doc["total"], max(0, peak - before) / 1024.0)
""")


def main():
    request = floor_request(FLOORS, WIDTH, DEPTH, GRID)
    doc = json.loads(om.daylight_sensor_counts(request))
    print(f"{FLOORS} floors, {doc['total']:,} sensors")
    compare(f"{FLOORS} floors of {WIDTH:g} x {DEPTH:g} m at {GRID} m, counted and hashed",
            lambda: om.daylight_sensor_counts(request),
            {"numpy barycentric": numpy_floors, "shapely.contains_xy": shapely_floors},
            repeat=3, target=("numpy barycentric", 3.0))

    big = floor_request(1, 1000.0, 1000.0, 0.1)
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, big], capture_output=True,
                         text=True, check=True).stdout.split()
    growth = float(out[1])
    print(f"one floor at the limit: {int(out[0]):,} sensors, peak memory growth {growth:.1f} MB "
          f"({'met' if growth < 200 else 'MISSED'}: below 200 MB)")


if __name__ == "__main__":
    main()
