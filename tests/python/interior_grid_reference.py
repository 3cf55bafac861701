"""A plain-Python transcription of the worker's floor sensor grid, written from the grid's rules
(bounding points, frame, raw grid, candidates, index, hit test) in the same order of operations,
so its points can be compared bit for bit with the kernel's digest.

A mesh is (positions, triangles): positions a list of (x, y, z) floats in the final frame,
triangles a list of (a, b, c) position indices.
"""

import base64
import hashlib
import math
import struct

INF = float("inf")
NAN = float("nan")
MAX_RAW = 100000000.0


def nanmax(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return b if a < b else a


def nanmin(a, b):
    if math.isnan(a):
        return b
    if math.isnan(b):
        return a
    return b if b < a else a


def ieee_div(a, b):
    """a / b as binary64 hardware divides (a zero divisor gives an infinity or NaN)."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return NAN
    return math.copysign(INF, a) * math.copysign(1.0, b)


def f32(v):
    """The nearest binary32 value, widened (overflow to infinity)."""
    try:
        return struct.unpack("<f", struct.pack("<f", v))[0]
    except OverflowError:
        return math.copysign(INF, v)


def digest(points):
    return hashlib.sha256(b"".join(struct.pack("<3d", *p) for p in points)).hexdigest()


def bin_positions(text):
    raw = base64.b64decode(text, validate=True)
    values = struct.unpack("<%df" % (len(raw) // 4), raw)
    return [tuple(values[i:i + 3]) for i in range(0, len(values), 3)]


def _hull(sorted_pts):
    def cross(prev, last, p):
        ax, ay = last[0] - prev[0], last[1] - prev[1]
        bx, by = p[0] - prev[0], p[1] - prev[1]
        return by * ax - bx * ay

    lower = []
    for p in sorted_pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    upper = []
    for p in reversed(sorted_pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def _frame(bounding, box, use_obb):
    xmin, ymin, xmax, ymax = box
    aligned = ("A", xmin, ymin, 0.0, xmax - xmin, ymax - ymin)
    if not use_obb:
        return ("B",) + box
    if len(bounding) == 1:
        return aligned
    pts = sorted(bounding)  # finite inputs: tuples order by x, then y
    distinct = []
    for p in pts:
        if not distinct or not (p[0] == distinct[-1][0] and p[1] == distinct[-1][1]):
            distinct.append(p)
    if len(distinct) < 3:
        return aligned
    hull = _hull(distinct)
    if len(hull) < 3:
        return aligned
    best = INF
    taken = None
    for i in range(len(hull)):
        p0, p1 = hull[i], hull[(i + 1) % len(hull)]
        dx, dy = p1[0] - p0[0], p1[1] - p0[1]
        length = math.sqrt(dx * dx + dy * dy)
        if length < 1e-10:
            continue
        qx, qy = dx / length, dy / length
        amax = amin = bmax = bmin = NAN
        for p in hull:
            a = p[1] * qy + p[0] * qx
            b = p[1] * qx - p[0] * qy
            amax, amin = nanmax(amax, a), nanmin(amin, a)
            bmax, bmin = nanmax(bmax, b), nanmin(bmin, b)
        ea, eb = amax - amin, bmax - bmin
        area = ea * eb
        if area < best * 0.999999999999:
            best = area
            taken = (qx, qy, amin, bmin, ea, eb)
    if taken is None:
        return ("B",) + box
    qx, qy, amin, bmin, ea, eb = taken
    return ("A", amin * qx - bmin * qy, amin * qy + bmin * qx, math.atan2(qy, qx), ea, eb)


def _count(q):
    c = math.ceil(q) if math.isfinite(q) else q
    if math.isnan(c):
        return 0.0
    return float(c) if c > 0 else 0.0


class _Candidate:
    def __init__(self, a, b, c):
        self.a, self.b, self.c = a, b, c
        self.e1 = (b[0] - a[0], b[1] - a[1], b[2] - a[2])
        self.e2 = (c[0] - a[0], c[1] - a[1], c[2] - a[2])
        e1x, e1y, e1z = self.e1
        e2x, e2y, e2z = self.e2
        n = (e1y * e2z - e1z * e2y, e1z * e2x - e1x * e2z, e1x * e2y - e1y * e2x)
        m = n[2] * n[2] + (n[0] * n[0] + n[1] * n[1])
        if m > 0:
            s = math.sqrt(m)
            self.n = (n[0] / s, n[1] / s, n[2] / s)
        else:
            self.n = (0.0, 0.0, 0.0)

    def hit(self, x, y, z):
        nx, ny, nz = self.n
        ax, ay, az = self.a
        e1x, e1y, e1z = self.e1
        e2x, e2y, e2z = self.e2
        delta = (ny * 0.0 + nx * 0.0) - nz
        if abs(delta) <= 1e-5:
            return False
        t = ieee_div(nz * (az - z) + (nx * (ax - x) + ny * (ay - y)), delta)
        if not t > -1e-6:
            return False
        wx, wy, wz = (x + t * 0.0) - ax, (y + t * 0.0) - ay, (z - t) - az
        d00 = e1z * e1z + (e1x * e1x + e1y * e1y)
        d01 = e1z * e2z + (e1y * e2y + e1x * e2x)
        d11 = e2z * e2z + (e2y * e2y + e2x * e2x)
        d20 = wz * e1z + (e1x * wx + e1y * wy)
        d21 = wz * e2z + (e2y * wy + e2x * wx)
        r = ieee_div(1.0, d11 * d00 - d01 * d01)
        wc = (d00 * d21 - d01 * d20) * r
        wb = (d11 * d20 - d01 * d21) * r
        wa = (1 - wb) - wc
        hi, lo = 1.0000000000001, -1e-13
        return (wc < hi and wb < hi and wa < hi and wc > lo and wb > lo and wa > lo
                and math.isfinite(f32(t + 0.01)))


class _Index:
    def __init__(self, candidates):
        self.candidates = candidates
        boxes = []
        gx = gy = hx = hy = NAN
        for c in candidates:
            xs = (c.a[0], c.b[0], c.c[0])
            ys = (c.a[1], c.b[1], c.c[1])
            x0 = nanmin(nanmin(xs[0], xs[1]), xs[2])
            x1 = nanmax(nanmax(xs[0], xs[1]), xs[2])
            y0 = nanmin(nanmin(ys[0], ys[1]), ys[2])
            y1 = nanmax(nanmax(ys[0], ys[1]), ys[2])
            big = 1.0
            for v in (c.a[0], c.a[1], c.b[0], c.b[1], c.c[0], c.c[1]):
                big = nanmax(big, abs(v))
            pad = (1e-9 * nanmax(x1 - x0, y1 - y0) + 1e-6) + 1e-12 * big
            box = (x0 - pad, y0 - pad, x1 + pad, y1 + pad)
            boxes.append(box)
            gx, gy = nanmin(gx, box[0]), nanmin(gy, box[1])
            hx, hy = nanmax(hx, box[2]), nanmax(hy, box[3])
        n = math.ceil(math.sqrt(len(candidates)))
        self.n = min(max(n, 1), 512)
        self.gx, self.gy = gx, gy
        self.cx = nanmax(hx - gx, 1e-9) / self.n
        self.cy = nanmax(hy - gy, 1e-9) / self.n
        self.cells = [[] for _ in range(self.n * self.n)]
        for k, box in enumerate(boxes):
            for row in range(self._row(box[1]), self._row(box[3]) + 1):
                for col in range(self._col(box[0]), self._col(box[2]) + 1):
                    self.cells[row * self.n + col].append(k)

    def _cell(self, q):
        f = math.floor(q) if math.isfinite(q) else q
        if not f >= 0:
            return 0
        return self.n - 1 if f > self.n - 1 else int(f)

    def _col(self, x):
        return self._cell((x - self.gx) / self.cx)

    def _row(self, y):
        return self._cell((y - self.gy) / self.cy)

    def hits(self, x, y, z):
        if (x < self.gx or x > self.gx + float(self.n) * self.cx
                or y < self.gy or y > self.gy + float(self.n) * self.cy):
            return False
        for k in self.cells[self._row(y) * self.n + self._col(x)]:
            if self.candidates[k].hit(x, y, z):
                return True
        return False


def floor_sensor_grid(meshes, grid_size=0.5, analysis_height=0.8, use_obb=True):
    """The floor's sensor points in grid order; raises ValueError with the grid's refusal."""
    if not meshes:
        return []
    bounding = []
    top = -INF
    for positions, _ in meshes:
        zm = -INF
        for p in positions:
            zm = nanmax(zm, p[2])
        floor_z = zm + (-0.01)
        bounding += [(p[0], p[1]) for p in positions if p[2] >= floor_z]
        top = nanmax(top, zm)
    if not bounding:
        raise ValueError("no floor vertices to bound")
    zs = top + analysis_height
    xmin = ymin = xmax = ymax = NAN
    for x, y in bounding:
        xmin, ymin = nanmin(xmin, x), nanmin(ymin, y)
        xmax, ymax = nanmax(xmax, x), nanmax(ymax, y)
    frame = _frame(bounding, (xmin, ymin, xmax, ymax), use_obb)

    s = grid_size
    h = 0.5 * s
    if frame[0] == "A":
        _, ox, oy, theta, ea, eb = frame
        nx, ny = _count((ea - h) / s), _count((eb - h) / s)
        extents = (ea, eb)
    else:
        _, bx0, by0, bx1, by1 = frame
        x0, y0 = bx0 + h, by0 + h
        nx, ny = _count((bx1 - x0) / s), _count((by1 - y0) / s)
        extents = (bx1 - bx0, by1 - by0)
    if nx > MAX_RAW or ny > MAX_RAW or nx * ny > MAX_RAW:
        raise ValueError("too fine: %.3f x %.3f" % extents)
    nx, ny = int(nx), int(ny)
    if nx * ny == 0:
        return []

    candidates = []
    if not any(tris for _, tris in meshes):
        return []
    for positions, tris in meshes:
        for a, b, c in tris:
            cand = _Candidate(positions[a], positions[b], positions[c])
            if abs(cand.n[2]) > 1e-5:
                candidates.append(cand)
    if not candidates:
        return []
    index = _Index(candidates)

    points = []
    if frame[0] == "A":
        c, sn = math.cos(theta), math.sin(theta)
    for j in range(ny):
        for i in range(nx):
            if frame[0] == "A":
                u = i * s + h
                v = j * s + h
                x, y = ox + (u * c - v * sn), oy + (u * sn + v * c)
            else:
                x, y = i * s + x0, j * s + y0
            if index.hits(x, y, zs):
                points.append((x, y, zs))
    return points
