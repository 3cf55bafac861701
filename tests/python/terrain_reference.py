"""Plain-Python transcriptions of the terrain rules, evaluated operation by operation in binary64
so that their answers can be compared bit for bit with the module's."""

import math
import struct

MARGIN = 1e-9
DEGENERATE = 2.220446049250313e-16
K = 0.017453292519943295
R = 6371000.0
D = 57.29577951308232


def f64(values):
    return struct.pack(f"<{len(values)}d", *values)


def u32(values):
    return struct.pack(f"<{len(values)}I", *values)


def unpack_f64(data):
    return list(struct.unpack(f"<{len(data) // 8}d", data))


def unpack_u32(data):
    return list(struct.unpack(f"<{len(data) // 4}I", data))


def _cell(v, size):
    f = math.floor(v / size) if math.isfinite(v / size) else v / size
    if f != f:
        return 0
    return max(min(int(f), 2**63 - 1), -(2**63))


class ReferenceSampler:
    """Every triangle whose plan box touches the point's cell, tested in triangle order: what
    full listing answers, with no index at all."""

    def __init__(self, coords, indices):
        self.c = coords
        self.tris = [tuple(indices[i : i + 3]) for i in range(0, len(indices) - len(indices) % 3, 3)]
        t = len(self.tris)
        total = 0.0
        for tri in self.tris:
            xs = [coords[3 * v] for v in tri]
            ys = [coords[3 * v + 1] for v in tri]
            total += max(max(xs) - min(xs), max(ys) - min(ys))
        mean = total / t if t else 0.0
        self.cell = mean if (t and math.isfinite(mean) and mean > 0.0) else 8.0
        self.ranges = []
        self.ceilings = []
        for tri in self.tris:
            xs = [coords[3 * v] for v in tri]
            ys = [coords[3 * v + 1] for v in tri]
            zs = [coords[3 * v + 2] for v in tri]
            self.ranges.append((_cell(min(xs), self.cell), _cell(max(xs), self.cell),
                                _cell(min(ys), self.cell), _cell(max(ys), self.cell)))
            zmax, zmin = max(zs), min(zs)
            self.ceilings.append(zmax + (max(abs(zmax), abs(zmin)) + 1.0) * 1e-6)

    def _listed(self, x, y):
        cx, cy = _cell(x, self.cell), _cell(y, self.cell)
        return cx, cy, [i for i, r in enumerate(self.ranges) if r[0] <= cx <= r[1] and r[2] <= cy <= r[3]]

    def height(self, x, y):
        _, _, listed = self._listed(x, y)
        best = None
        c = self.c
        for i in listed:
            a, b, d = self.tris[i]
            x0, y0, z0 = c[3 * a], c[3 * a + 1], c[3 * a + 2]
            x1, y1, z1 = c[3 * b], c[3 * b + 1], c[3 * b + 2]
            x2, y2, z2 = c[3 * d], c[3 * d + 1], c[3 * d + 2]
            det = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0)
            if abs(det) <= DEGENERATE:
                continue
            dx, dy = x - x0, y - y0
            u = ((y2 - y0) * dx - dy * (x2 - x0)) / det
            v = ((x1 - x0) * dy - dx * (y1 - y0)) / det
            if v < -MARGIN or u < -MARGIN:
                continue
            w = (1.0 - u) - v
            if w < -MARGIN:
                continue
            z = (w * z0 + u * z1) + v * z2
            if best is None or z > best or best != best:
                best = z
        return best

    def ceiling_of_cell(self, x, y):
        """The largest ceiling of the triangles listed in the point's cell (-inf when none)."""
        _, _, listed = self._listed(x, y)
        return max((self.ceilings[i] for i in listed), default=-math.inf)


def tile_corner(row, col, step, inference):
    return ((col + 0.5) * step - inference * 0.5, (row + 0.5) * step - inference * 0.5)


def tile_affine(row, col, step, inference, origin):
    """(scale, tx, ty) of one tile, the re-anchoring formulas in their written order."""
    sw_x, sw_y = tile_corner(row, col, step, inference)
    if origin is None:
        return 1.0, -sw_x, -sw_y
    lon0, lat0 = origin
    lon_t = (sw_x / (math.cos(lat0 * K) * R) + lon0 * K) * D
    lat_t = (sw_y / R + lat0 * K) * D
    scale = math.cos(lat_t * K) / math.cos(lat0 * K)
    tx = math.cos(lat_t * K) * ((lon0 * K - lon_t * K) * R)
    ty = R * (lat0 * K - lat_t * K)
    return scale, tx, ty


def move(xyz, affine):
    scale, tx, ty = affine
    out = []
    for i in range(0, len(xyz), 3):
        x, y = xyz[i], xyz[i + 1]
        if scale != 1.0:
            x = scale * x
        if tx != 0.0:
            x = x + tx
        if ty != 0.0:
            y = y + ty
        out += [x, y, xyz[i + 2]]
    return out
