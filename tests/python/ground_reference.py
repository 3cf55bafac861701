"""Plain-Python models of road normalisation, road buffering pieces and the ground cut, used as
oracles with shapely 2 doing the polygon work."""

import json
import math

import shapely
from shapely.geometry import Polygon, MultiPolygon

K = 0.017453292519943295
D = 57.29577951308232
R = 6371000.0
STEP = 0.19634954084936207

WIDTHS = {
    "motorway": 9.0, "motorway_link": 5.0, "trunk": 7.0, "trunk_link": 4.5, "primary": 6.0,
    "primary_link": 3.5, "secondary": 5.0, "secondary_link": 3.0, "tertiary": 4.0,
    "tertiary_link": 2.5, "residential": 3.5, "living_street": 3.0, "service": 2.5,
    "unclassified": 3.5, "pedestrian": 3.0, "footway": 1.5, "cycleway": 2.0, "path": 1.5,
    "track": 2.0,
}
MOTOR = {"motorway", "motorway_link", "trunk", "trunk_link", "primary", "primary_link",
         "secondary", "secondary_link", "tertiary", "tertiary_link", "residential",
         "living_street", "service", "unclassified"}


def normalize_roads(fc):
    out = []
    for f in fc.get("features") or []:
        props = f.get("properties") if isinstance(f, dict) else None
        if not isinstance(props, dict):
            props = None
        if props is None or "@id" not in props:
            ident = "0"
        else:
            v = props["@id"]
            if v is None:
                ident = "None"
            elif isinstance(v, str):
                ident = v
            else:
                ident = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
        geom = f.get("geometry") if isinstance(f, dict) else None
        out.append({
            "type": "Feature", "id": "way/" + ident,
            "geometry": geom if geom is not None else {},
            "properties": {k: (props or {}).get(k) for k in ("surface", "highway", "name", "lanes")},
        })
    return {"type": "FeatureCollection", "features": out}


class Frame:
    def __init__(self, lon0, lat0):
        self.lon0r = lon0 * K
        self.lat0r = lat0 * K
        self.c = math.cos(self.lat0r)

    def project(self, lon, lat):
        return ((lon * K - self.lon0r) * R) * self.c, (lat * K - self.lat0r) * R

    def unproject(self, x, y):
        return (x / (R * self.c) + self.lon0r) * D, (y / R + self.lat0r) * D


def pieces(line, d):
    """The written rectangles then wedges of one projected line."""
    segs = []
    for p, q in zip(line, line[1:]):
        length = math.hypot(q[0] - p[0], q[1] - p[1])
        if length > 0 and math.isfinite(length):
            segs.append((p, q, (q[0] - p[0]) / length, (q[1] - p[1]) / length))
    rects, wedges = [], []
    for a, b, ux, uy in segs:
        nx, ny = -uy * d, ux * d
        rects.append(Polygon([(a[0] - nx, a[1] - ny), (b[0] - nx, b[1] - ny),
                              (b[0] + nx, b[1] + ny), (a[0] + nx, a[1] + ny)]))
    for s, t in zip(segs, segs[1:]):
        cross = s[2] * t[3] - s[3] * t[2]
        if cross == 0:
            continue
        sigma = -1.0 if cross > 0 else 1.0
        a1 = math.atan2(sigma * s[2], -sigma * s[3])
        a2 = math.atan2(sigma * t[2], -sigma * t[3])
        delta = a2 - a1
        while delta > math.pi:
            delta -= 2 * math.pi
        while delta < -math.pi:
            delta += 2 * math.pi
        if delta == 0:
            continue
        m = max(1, math.ceil(abs(delta) / STEP))
        P = s[1]
        ring = [P] + [(P[0] + d * math.cos(k * delta / m + a1), P[1] + d * math.sin(k * delta / m + a1))
                      for k in range(m + 1)]
        if delta < 0:
            ring.reverse()
        wedges.append(Polygon(ring))
    return rects + wedges


def buffer_metres(lines_deg, d, frame):
    ps = []
    for line in lines_deg:
        ps += pieces([frame.project(*p[:2]) for p in line], d)
    return shapely.union_all(ps) if ps else None


def geometry_metres(geom, frame):
    def ring(r):
        return [frame.project(*p[:2]) for p in r]
    if geom["type"] == "Polygon":
        polys = [geom["coordinates"]]
    else:
        polys = geom["coordinates"]
    return MultiPolygon([Polygon(ring(p[0]), [ring(h) for h in p[1:]]) for p in polys]) if polys else None


def lines_of(geometry):
    if not isinstance(geometry, dict):
        return None
    if geometry.get("type") == "LineString":
        return [geometry["coordinates"]]
    if geometry.get("type") == "MultiLineString":
        return geometry["coordinates"]
    return []
