"""A plain Python transcription of the polygon rules, the tile grid and the building assignment:
the oracle of the tiling tests. It shares no code with the kernel; identifiers come from
`uuid.uuid5`, float text from Python's own shortest digits."""

import math
import uuid

from ombf import compact as dumps  # noqa: F401  (the kernel writer's JSON text)

TILE_NAMESPACE = uuid.uuid5(uuid.NAMESPACE_DNS, "tiles.ombrival.invalid")
HALF_LAT = 0.0023022633111519503
K = 0.017453292519943295
D = 57.29577951308232
R = 6371000.0


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _orient(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def _in_box(p, a, b):
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def segments_meet(p1, p2, q1, q2):
    o1, o2, o3, o4 = _orient(p1, p2, q1), _orient(p1, p2, q2), _orient(q1, q2, p1), _orient(q1, q2, p2)
    if ((o1 > 0 and o2 < 0) or (o1 < 0 and o2 > 0)) and ((o3 > 0 and o4 < 0) or (o3 < 0 and o4 > 0)):
        return True
    return ((o1 == 0 and _in_box(q1, p1, p2)) or (o2 == 0 and _in_box(q2, p1, p2))
            or (o3 == 0 and _in_box(p1, q1, q2)) or (o4 == 0 and _in_box(p2, q1, q2)))


def self_intersection(pos):
    n = len(pos) - 1
    edges = [(pos[k], pos[k + 1] if k + 1 < n else pos[0]) for k in range(n)]
    boxes = [(min(a[0], b[0]), max(a[0], b[0]), min(a[1], b[1]), max(a[1], b[1])) for a, b in edges]
    for i in range(n):
        for j in range(i + 2, n):
            if i == 0 and j == n - 1:
                continue
            bi, bj = boxes[i], boxes[j]
            if bi[1] < bj[0] or bj[1] < bi[0] or bi[3] < bj[2] or bj[3] < bi[2]:
                continue
            if segments_meet(*edges[i], *edges[j]):
                return i, j
    return None


def signed_area(pos):
    n = len(pos) - 1
    s = 0.0
    for k in range(n):
        a, b = pos[k], pos[(k + 1) % n]
        s += a[0] * b[1] - b[0] * a[1]
    return 0.5 * s


def verdict(doc):
    """(verdict dict with keys in order, accepted ccw positions or None)."""
    def no(kind, **detail):
        return {"kind": kind, **detail, "ok": False}, None
    if not isinstance(doc, dict):
        return no("not_object")
    if "type" not in doc:
        return no("missing_type")
    if "coordinates" not in doc:
        return no("missing_coordinates")
    if doc["type"] != "Polygon" or not isinstance(doc["type"], str):
        return no("wrong_type")
    coords = doc["coordinates"]
    if not isinstance(coords, list):
        return no("coordinates_not_list")
    if len(coords) != 1:
        return no("multiple_rings")
    ring = coords[0]
    if not isinstance(ring, list):
        return no("ring_not_list")
    if len(ring) < 4:
        return no("too_few_positions")
    pos = []
    for k, p in enumerate(ring):
        if not isinstance(p, list) or len(p) < 2:
            return no("position_not_pair", index=k)
        pos.append(tuple(float(e) if _number(e) else math.nan for e in p[:2]))
    if not (pos[0][0] == pos[-1][0] and pos[0][1] == pos[-1][1]):
        return no("not_closed")
    for k, (lon, lat) in enumerate(pos):
        if not abs(lon) <= 180:
            return no("lon_out_of_range", index=k)
        if not abs(lat) <= 90:
            return no("lat_out_of_range", index=k)
    hit = self_intersection(pos)
    if hit:
        return no("self_intersection", i=hit[0], j=hit[1])
    area = signed_area(pos)
    if area == 0:
        return no("zero_area")
    rev = area < 0
    return {"ok": True, "reversed": rev}, (pos[::-1] if rev else pos)


def _inside(v, lat, lon):
    inside = False
    n = len(v)
    for i in range(n):
        a, g = v[i], v[i - 1]
        if (lat < a[0]) != (lat < g[0]):
            x = ((lat - a[0]) * (g[1] - a[1])) / ((g[0] - a[0]) + 1e-12) + a[1]
            if x > lon:
                inside = not inside
    return inside


def tile_touches(v, lat_c, lon_c, box):
    lat_lo, lat_hi, lon_lo, lon_hi = box
    if _inside(v, lat_c, lon_c):
        return True
    if any(lat_lo <= la <= lat_hi and lon_lo <= lo <= lon_hi for la, lo in v):
        return True
    corners = [(lat_lo, lon_lo), (lat_lo, lon_hi), (lat_hi, lon_hi), (lat_hi, lon_lo)]
    if any(_inside(v, la, lo) for la, lo in corners):
        return True
    n = len(v)
    for k in range(1, n + 1):
        a, b = v[k - 1], v[k % n]
        for e in range(4):
            if segments_meet(a, b, corners[e], corners[(e + 1) % 4]):
                return True
    return False


def fixed5(x):
    return format(x, ".5f")  # correctly rounded from the exact binary value; keeps "-0.00000"


def family_of(analysis_type):
    return "wind" if analysis_type in (None, "", "wind-speed", "pedestrian-wind-comfort") else "solar"


def generate(doc, analysis_type=None, max_tiles=None):
    """The whole verdict as a dict with keys in the kernel's order."""
    v, pos = verdict(doc)
    if not v["ok"]:
        return v
    family = family_of(analysis_type)
    step = 256.0 if family == "wind" else 512.0
    limit = 100 if max_tiles is None else max_tiles
    verts = [(lat, lon) for lon, lat in pos[:-1]]
    lats, lons = [p[0] for p in verts], [p[1] for p in verts]
    dlat = step / R * D
    est = max(math.ceil((max(lats) - min(lats)) / dlat), 1) * max(math.ceil((max(lons) - min(lons)) / dlat), 1)
    estimate = min(est, 2**64 - 1)
    if estimate > min(100 * limit, 2**64 - 1) or estimate > 2**22:
        return {"kind": "bbox_too_large", "estimate": estimate, "limit": limit, "family": family,
                "step_m": step, "min_override": -(-estimate // 100), "ok": False}
    lat0, lon0 = min(lats), min(lons)
    scale = math.cos(lat0 * K) * R
    rows = max(math.ceil((max(lats) - lat0) / dlat), 1)
    dlon = step / scale * D
    cols = max(math.ceil((max(lons) - lon0) / dlon), 1)
    h = 256 / scale * D
    ring_text = ";".join(f"{fixed5(la)},{fixed5(lo)}" for la, lo in verts)
    grid, count = [], 0
    for r in range(rows):
        lat_c = (r + 0.5) * dlat + lat0
        row = []
        for c in range(cols):
            lon_c = (c + 0.5) * dlon + lon0
            touches = tile_touches(verts, lat_c, lon_c, (lat_c - HALF_LAT, lat_c + HALF_LAT, lon_c - h, lon_c + h))
            count += touches
            row.append({"tileId": str(uuid.uuid5(TILE_NAMESPACE, f"{ring_text}:{r}:{c}")),
                        "empty": not touches,
                        "centroid": {"latitude": lat_c, "longitude": lon_c},
                        "size": {"x": 512.0, "y": 512.0}})
        grid.append(row)
    if count > limit:
        return {"kind": "too_many_non_empty", "count": count, "limit": limit, "family": family,
                "step_m": step, "ok": False}
    return {"ok": True, "tiles": grid}


def assign(buildings, tiles, analysis_type=None):
    """Brute force over every tile: tileId (byte order) to building key to shifted building."""
    wind = family_of(analysis_type) == "wind"
    step, context = (256.0, 512.0) if wind else (512.0, 768.0)
    m = (context - 512.0) / 2
    out = {t["tileId"]: {} for t in tiles}
    for key, b in buildings.items():
        if not isinstance(b, dict) or not isinstance(b.get("coordinates"), list):
            continue
        xyz = b["coordinates"]
        if not xyz or len(xyz) % 3 or not all(_number(e) for e in xyz):
            continue
        xyz = [float(e) for e in xyz]
        xs, ys = xyz[0::3], xyz[1::3]
        for t in tiles:
            sx = (t["col"] + 0.5) * step - 512.0 * 0.5
            sy = (t["row"] + 0.5) * step - 512.0 * 0.5
            if min(xs) < sx + 512.0 + m and max(xs) > sx - m and min(ys) < sy + 512.0 + m and max(ys) > sy - m:
                shifted = [e - (sx if k % 3 == 0 else sy if k % 3 == 1 else 0.0) if k % 3 < 2 else e
                           for k, e in enumerate(xyz)]
                out[t["tileId"]][key] = {k: (shifted if k == "coordinates" else v) for k, v in b.items()}
    return {k: out[k] for k in sorted(out, key=lambda s: s.encode())}
