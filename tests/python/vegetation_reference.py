"""Plain-Python models of the vegetation arithmetic: the archetype builders, the six-decimal
rounding, and the tree placement (position, scales, template placement). Python's math is the
same libm, and every step below is one binary64 operation in the written order."""

import math
import struct

TWO_PI = 6.283185307179586
PI = 3.141592653589793
K = 0.017453292519943295
R = 6371000.0


def ring_strip(a, b, n):
    tri = []
    for k in range(n - 1):
        tri += [a + k, a + k + 1, b + k + 1, a + k, b + k + 1, b + k]
    return tri + [a + n - 1, a, b, a + n - 1, b, b + n - 1]


def trunk(h, r, n):
    pos = []
    for z in (0.0, h):
        for i in range(n):
            angle = (i * TWO_PI) / n
            pos += [math.cos(angle) * r, math.sin(angle) * r, z]
    tri = ring_strip(0, n, n)
    pos += [0.0, 0.0, 0.0]
    for i in range(n - 1):
        tri += [2 * n, i + 1, i]
    return pos, tri + [2 * n, 0, n - 1]


def ellipsoid(a, b):
    pos = []
    for k in (1, 2, 3):
        phi = (k * PI) * 0.25
        for j in range(8):
            theta = (j * TWO_PI) * 0.125
            pos += [math.cos(theta) * (math.sin(phi) * a), math.sin(theta) * (math.sin(phi) * a),
                    math.cos(phi) * b + 8.4]
    pos += [0.0, 0.0, 8.4 + b, 0.0, 0.0, 8.4 - b]
    tri = []
    for j in range(7):
        tri += [j, j + 1, 24]
    tri += [7, 0, 24] + ring_strip(0, 8, 8) + ring_strip(8, 16, 8)
    for j in range(7):
        tri += [25, 17 + j, 16 + j]
    return pos, tri + [25, 16, 23]


def tiered_cone():
    pos = []
    for l in (0, 1):
        t = l * 0.5
        z = t * 13.6 + 2.4
        radius = math.pow(1 - t, 0.85) * 3.0
        for m in range(12):
            theta = (TWO_PI * m) / 12
            pos += [radius * math.cos(theta), radius * math.sin(theta), z]
    pos += [0.0, 0.0, 16.0]
    tri = ring_strip(0, 12, 12)
    for m in range(11):
        tri += [12 + m, 13 + m, 24]
    tri += [23, 12, 24]
    pos += [0.0, 0.0, 2.4]
    for m in range(11):
        tri += [25, m + 1, m]
    return pos, tri + [25, 0, 11]


def double_cone():
    pos = [0.0, 0.0, 10.0]
    for l in range(10):
        theta = (l * TWO_PI) / 10
        pos += [math.cos(theta) * 3.0, math.sin(theta) * 3.0, 8.0]
    tri = []
    for l in range(9):
        tri += [l + 1, l + 2, 0]
    tri += [10, 1, 0]
    pos += [0.0, 0.0, 7.7]
    for l in range(9):
        tri += [11, l + 2, l + 1]
    return pos, tri + [11, 1, 10]


def append(first, second):
    (pa, ta), (pb, tb) = first, second
    offset = len(pa) // 3
    return pa + pb, ta + [i + offset for i in tb]


ARCHETYPES = [
    ("archetype-broadleaf", lambda: append(trunk(4.800000000000001, 0.6, 6),
                                           ellipsoid(5.0, 3.5999999999999996)), 12.0, 10.0, 0.4),
    ("archetype-conifer", lambda: append(trunk(2.4, 0.36, 5), tiered_cone()), 16.0, 6.0, 0.15),
    ("archetype-columnar", lambda: append(trunk(2.8000000000000003, 0.24, 6),
                                          ellipsoid(2.0, 5.6)), 14.0, 4.0, 0.2),
    ("archetype-palm", lambda: append(trunk(8.0, 0.288, 6), double_cone()), 10.0, 6.0, 0.8),
]


def round6(v):
    """round(v x 1e6) / 1e6, halves away from zero, the sign of zero kept."""
    s = v * 1000000
    whole = math.floor(abs(s))
    if abs(s) - whole >= 0.5:  # exact: the fraction of a double is representable
        whole += 1
    return math.copysign(whole, s) / 1000000


def tree_position(lon, lat, ref_lon, ref_lat):
    c = math.cos(ref_lat * K)
    return c * (((lon - ref_lon) * K) * R), ((lat - ref_lat) * K) * R


def place(coords, sxy, sz, tx, ty):
    out = []
    for i in range(0, len(coords), 3):
        out += [coords[i] * sxy + tx, coords[i + 1] * sxy + ty, coords[i + 2] * sz + 0.0]
    return out


def pack_records(records):
    return b"".join(struct.pack("<4d", *r) for r in records)
