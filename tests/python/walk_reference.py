"""A plain-Python reading of the walk graph rules, for the tests: the connector lookup, the
references, the cut of a polyline between two fractions, the projection and the counts."""

import json
import math

K = 0.017453292519943295
R = 6371000.0
WALKABLE = {"footway", "path", "pedestrian", "steps", "living_street", "residential", "service",
            "track", "cycleway", "unclassified", "tertiary", "secondary", "primary", "trunk"}


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def truthy(v):
    return bool(v)


def number_text(v):
    if isinstance(v, int):
        return str(v)
    return json.dumps(v)  # shortest round trip with a fraction part for the values tested


def quoted(s):
    q = '"' if ("'" in s and '"' not in s) else "'"
    out = s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
    return q + out.replace(q, "\\" + q) + q


def nested(v):
    if v is None:
        return "None"
    if v is True:
        return "True"
    if v is False:
        return "False"
    if isinstance(v, str):
        return quoted(v)
    if isinstance(v, list):
        return "[" + ", ".join(nested(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(quoted(k) + ": " + nested(x) for k, x in v.items()) + "}"
    return number_text(v)


def connector_id_of(v):
    if v is None:
        return None
    if isinstance(v, str):
        return v
    return nested(v)


def read_at(present, at):
    if not present:
        return 0.0
    if at is True:
        return 1.0
    if at is False:
        return 0.0
    if is_number(at):
        return float(at)
    if isinstance(at, str):
        try:
            return float(at.strip())
        except ValueError:
            return None
    return None


def references(conns):
    out = []
    if not isinstance(conns, list):
        return out
    for el in conns:
        if isinstance(el, dict):
            if "connector_id" in el and truthy(el["connector_id"]):
                present, idv = True, el["connector_id"]
            else:
                present, idv = "connectorId" in el, el.get("connectorId")
            at_present, at = "at" in el, el.get("at")
        elif isinstance(el, list) and len(el) >= 2:
            present, idv, at_present, at = True, el[0], True, el[1]
        else:
            continue
        if not present:
            continue
        text = connector_id_of(idv)
        if text is None:
            continue
        a = read_at(at_present, at)
        if a is None:
            continue
        out.append((text, a))
    return out


def seg_len(a, b):
    return math.sqrt((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2)


def point_at(p, length, d):
    if d < 0:
        d += length
    if d <= 0:
        return p[0]
    if d >= length:
        return p[-1]
    walked = 0.0
    for i in range(len(p) - 1):
        s = seg_len(p[i], p[i + 1])
        if s == 0.0:
            continue
        if walked + s >= d:
            f = (d - walked) / s
            return (p[i][0] + (p[i + 1][0] - p[i][0]) * f, p[i][1] + (p[i + 1][1] - p[i][1]) * f)
        walked += s
    return p[-1]


def planar_length(p):
    total = 0.0
    for i in range(len(p) - 1):
        total += seg_len(p[i], p[i + 1])
    return total


def split_polyline(p, a, b):
    """A list of positions, or a tuple (a single point)."""
    L = planar_length(p)
    if a == b or (a >= 1 and b >= 1) or (a <= -1 and b <= -1):
        return tuple(point_at(p, L, a * L))
    s, e = a * L, b * L
    if (s < 0 < e and abs(s) + e == L) or (e < 0 < s and abs(e) + s == L):
        return tuple(point_at(p, L, s))
    start, end = point_at(p, L, s), point_at(p, L, e)
    s1 = s + L if s < 0 else s
    e1 = e + L if e < 0 else e
    reverse = s1 > e1
    lo, hi = max(min(s1, e1), 0.0), max(s1, e1)
    piece = [end if reverse else start]
    w = 0.0
    for i in range(len(p) - 1):
        if lo < w < hi:
            piece.append(p[i])
        elif w >= hi:
            break
        w += seg_len(p[i], p[i + 1])
    piece.append(start if reverse else end)
    return piece[::-1] if reverse else piece


def position(c):
    if isinstance(c, list) and len(c) >= 2 and is_number(c[0]) and is_number(c[1]):
        return (float(c[0]), float(c[1]))
    return None


def walk_graph(segments, connectors, lon0, lat0, speed):
    seg_f = segments.get("features") or []
    con_f = connectors.get("features") or []
    lookup = {}
    for f in con_f:
        if not isinstance(f, dict):
            continue
        if "id" in f:
            idv = f["id"]
        elif isinstance(f.get("properties"), dict) and "id" in f["properties"]:
            idv = f["properties"]["id"]
        else:
            continue
        g = f.get("geometry")
        if not isinstance(g, dict) or g.get("type") != "Point":
            continue
        if not isinstance(idv, str) or not idv:
            continue
        pos = position(g.get("coordinates"))
        if pos is None:
            continue
        lookup[idv] = pos
    records = []
    for f in seg_f:
        if not isinstance(f, dict) or not isinstance(f.get("properties"), dict):
            continue
        props = f["properties"]
        cls = props.get("class")
        if not isinstance(cls, str) or cls not in WALKABLE:
            continue
        g = f.get("geometry")
        if not isinstance(g, dict) or g.get("type") != "LineString":
            continue
        coords = g.get("coordinates")
        if not isinstance(coords, list) or len(coords) < 2:
            continue
        pts = [q for q in map(position, coords) if q is not None]
        if len(pts) < 2:
            continue
        rs = props.get("road_surface")
        if isinstance(rs, str):
            surface = rs
        elif isinstance(rs, dict) and isinstance(rs.get("value"), str):
            surface = rs["value"]
        else:
            surface = ""
        refs = references(props.get("connectors"))
        if len(refs) < 2:
            continue
        refs.sort(key=lambda r: (math.isnan(r[1]), 0.0 if math.isnan(r[1]) else r[1]))
        for r, s in zip(refs, refs[1:]):
            if not lookup or r[0] not in lookup or s[0] not in lookup:
                continue
            if abs(s[1] - r[1]) < 1e-9:
                continue
            piece = split_polyline(pts, r[1], s[1])
            if isinstance(piece, tuple) or planar_length(piece) < 1e-9:
                continue
            records.append((r[0], s[0], piece, cls, surface))
    lat0r, lon0r = lat0 * K, lon0 * K
    c = math.cos(lat0r)
    v = (1000 * speed) / 3600

    def proj(lon, lat):
        return [((lon * K - lon0r) * R) * c, (lat * K - lat0r) * R]

    nodes, edges, pairs = {}, [], set()
    for a, b, piece, cls, surface in records:
        for ident in (a, b):
            if ident not in nodes:
                x, y = proj(*lookup[ident])
                nodes[ident] = {"x": x, "y": y}
        xy = [proj(*q) for q in piece]
        length = 0.0
        for i in range(len(xy) - 1):
            length += math.sqrt((xy[i + 1][0] - xy[i][0]) ** 2 + (xy[i + 1][1] - xy[i][1]) ** 2)
        tt = length / v if v > 0 else 0.0
        pairs.add((min(a.encode(), b.encode()), max(a.encode(), b.encode())))
        edges.append({"from": a, "to": b, "length": length, "travel_time": tt, "road_class": cls,
                      "surface": surface, "coordinates": xy})
    return {"nodes": nodes, "edges": edges, "metadata": {
        "raw_segments": len(seg_f), "raw_connectors": len(con_f),
        "reachable_connectors": len(lookup), "edges": len(edges), "distinct_pairs": len(pairs),
        "nodes": len(nodes), "walk_speed_kph": float(speed), "origin": [float(lon0), float(lat0)]}}
