"""The gbXML reading rebuilt over lxml as the contract words it, every stage (units, zones,
constructions, window types, surfaces, openings, the zone checks, assembly and the turn to true
north): an oracle for analytical_from_gbxml that shares none of its code. Plain Python floats in
the written order (no box prefilter: every pair is tested), so a model matches byte for byte.
The benchmark times the same reading (`Reader(data).read()`)."""

import json
import math
import re

from lxml import etree

from float_layouts import float_layout

WHITE_SPACE = set(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
    "\u200a\u2028\u2029\u202f\u205f\u3000"
)
DECIMAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")

LENGTH_UNITS = {"Meters": 1.0, "Feet": 0.3048, "Inches": 0.0254, "Yards": 0.9144,
                "Miles": 1609.344, "Kilometers": 1000.0, "Centimeters": 0.01,
                "Millimeters": 0.001}
CONDITION = {"Heated": True, "Cooled": True, "HeatedAndCooled": True, "Unconditioned": False,
             "Vented": False, "NaturallyVentedOnly": False}
DIMENSIONS = {"InteriorSurface": "internal", "Centerline": "centreline",
              "ExteriorSurface": "external"}
U_UNITS = {None: 1.0, "WPerSquareMeterK": 1.0, "BtuPerHourSquareFtF": 5.6782633408}
R_UNITS = {None: 1.0, "SquareMeterKPerW": 1.0, "HrSquareFtFPerBTU": 0.1761101836920286}
K_UNITS = {None: 1.0, "WPerMeterK": 1.0, "WPerCmC": 100.0, "BtuPerHourFtF": 1.7307346664}

WARNINGS = [
    ("LengthUnitDefault", "no known root lengthUnit; coordinates read as metres"),
    ("NorthRotationApplied", "non-zero CADModelAzimuth: rotation applied clockwise per the XSD "
     "text (direction unverified on a real export)"),
    ("UnitUnknown", "values with an unknown unit attribute ignored"),
]
EXTRA = {
    "ConstructionIncomplete": "constructions with a layer that has no R-value and no "
    "Thickness/Conductivity; no r written",
    "PercentAsFraction": 'unit="Percent" values of at most 1 read as fractions',
    "RectangularGeometryUsed": "objects with no PlanarGeometry read from RectangularGeometry",
    "SurfaceNoGeometry": "surfaces with no usable geometry dropped",
    "SurfaceIgnored": "column or unknown surface types ignored",
    "ShadeWithSpace": "Shade surfaces that name a space (building surfaces exported as Shade?) "
    "read as shades",
    "AdjacencyDangling": "AdjacentSpaceId values that name no Space",
    "SurfaceNoSpace": "surfaces with no valid adjacent space dropped",
    "SurfaceSameSpace": "surfaces with the same space on both sides dropped",
    "SurfaceTooManySpaces": "surfaces with more than 2 AdjacentSpaceId read with the first 2",
    "AdjacencyOneSided": "interior surfaces with one valid space read as adiabatic",
    "ExteriorTwoSpaces": "exterior surface types with two spaces read as interior (ids trusted)",
    "ExposedToSun": 'surfaces with exposedToSun="true" that are not outdoors',
    "Sliver": "surfaces smaller than 0.01 m2 (slivers)",
    "SmallSurfaces": "surfaces smaller than 0.5 m2 (a split curtain wall?)",
    "DuplicateSurface": "duplicate surfaces in one zone",
    "NormalFlipped": "surface normals that pointed into their zone flipped",
    "ZoneUnclosed": "zones whose surfaces do not close",
    "ZoneNoSurfaces": "zones with no surface",
    "FloorAreaMismatch": "zones whose floor-polygon area differs from the Area attribute (used) "
    "by more than 5 %",
    "FloorAreaFromGeometry": "zones with no Area attribute; floor area from the floor polygons",
    "VolumeMismatch": "zones whose shell volume differs from the Volume attribute (used) by more "
    "than 5 %",
    "VolumeFromGeometry": "zones with no Volume attribute; volume from the closed shell",
    "OpeningAirIgnored": "Air openings ignored",
    "OpeningNoGeometry": "openings with no usable geometry dropped",
    "OpeningCoordinatesGuessed": "openings with no coordinatesAbsolute and local coordinates read "
    "as relative to the host",
    "OpeningLargerThanHost": "openings larger than their host surface",
    "OpeningNotCoplanar": "openings not in the plane of their host surface (> 0.05 m)",
    "WindowTypeDangling": "windowTypeIdRef values that name no WindowType",
    "ConstructionDangling": "constructionIdRef values that name no Construction",
}
DESCRIPTIONS = dict(WARNINGS) | EXTRA


def trim(text):
    i, j = 0, len(text)
    while i < j and text[i] in WHITE_SPACE:
        i += 1
    while j > i and text[j - 1] in WHITE_SPACE:
        j -= 1
    return text[i:j]


def local(el):
    return etree.QName(el).localname


CLASSES = {
    "ExteriorWall": ("exterior", "wall", "outdoors"), "Roof": ("exterior", "roof", "outdoors"),
    "ExposedFloor": ("exterior", "floor", "outdoors"), "RaisedFloor": ("exterior", "floor", "outdoors"),
    "SlabOnGrade": ("exterior", "floor", "ground"), "UndergroundWall": ("exterior", "wall", "ground"),
    "UndergroundSlab": ("exterior", "floor", "ground"),
    "UndergroundCeiling": ("exterior", "roof", "ground"),
    "InteriorWall": ("interior",), "Ceiling": ("interior",), "InteriorFloor": ("interior",),
    "Air": ("interior",), "Shade": ("shade",),
}
KINDS = {"ExteriorWall": "wall", "InteriorWall": "wall", "UndergroundWall": "wall", "Roof": "roof",
         "Ceiling": "roof", "UndergroundCeiling": "roof", "SlabOnGrade": "floor",
         "RaisedFloor": "floor", "ExposedFloor": "floor", "InteriorFloor": "floor",
         "UndergroundSlab": "floor"}
OPENING_KINDS = {"FixedWindow": "window", "OperableWindow": "window", "FixedSkylight": "window",
                 "OperableSkylight": "window", "SlidingDoor": "window", "NonSlidingDoor": "door"}


def children(el, name=None):
    return [c for c in el if isinstance(c.tag, str) and (name is None or local(c) == name)]


def first(el, name):
    found = children(el, name)
    return found[0] if found else None


def attr(el, name):
    """The first attribute of that local name (xmlns declarations are not attributes)."""
    for key, value in el.attrib.items():
        if etree.QName(key).localname == name:
            return value
    return None


def text(el):
    return el.text or ""


def number(el):
    t = trim(text(el))
    if not DECIMAL.fullmatch(t):
        return None
    v = float(t)
    return v if math.isfinite(v) else None


# Geometry, in the written order -----------------------------------------------------------------

DEG = 0.017453292519943295
NAN = float("nan")


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def norm(a):
    return math.sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])


def normal_area(points):
    if len(points) < 3:
        return None
    p0 = points[0]
    n = (0.0, 0.0, 0.0)
    for i in range(len(points) - 1):
        c = cross(sub(points[i], p0), sub(points[i + 1], p0))
        n = (n[0] + c[0], n[1] + c[1], n[2] + c[2])
    length = norm(n)
    if not length > 1e-12:
        return None
    return (n[0] / length, n[1] / length, n[2] / length), length / 2


def plane_frame(n):
    c = (-n[1], n[0], 0.0)
    s = norm(c)
    u = (c[0] / s, c[1] / s, c[2] / s) if s > 1e-12 else (1.0, 0.0, 0.0)
    return u, cross(n, u)


def to_world(local, o, u, v):
    return [(o[0] + p[0] * u[0] + p[1] * v[0], o[1] + p[0] * u[1] + p[1] * v[1],
             o[2] + p[0] * u[2] + p[1] * v[2]) for p in local]


def centroid(poly, m):
    n = len(poly)
    if n >= 3:
        p0 = poly[0]
        weight, sx, sy, sz = 0.0, 0.0, 0.0, 0.0
        for i in range(1, n - 1):
            a, b = poly[i], poly[i + 1]
            w = dot(m, cross(sub(a, p0), sub(b, p0))) / 2
            cx, cy, cz = (p0[0] + a[0] + b[0]) / 3, (p0[1] + a[1] + b[1]) / 3, (p0[2] + a[2] + b[2]) / 3
            weight += w
            sx, sy, sz = sx + w * cx, sy + w * cy, sz + w * cz
        if abs(weight) > 1e-12:
            return (sx / weight, sy / weight, sz / weight)
    mx, my, mz = 0.0, 0.0, 0.0
    for p in poly:
        mx, my, mz = mx + p[0], my + p[1], mz + p[2]
    return (mx / n, my / n, mz / n)


def inside(q, poly, m):
    ax, ay, az = abs(m[0]), abs(m[1]), abs(m[2])
    if az <= ax and ay <= ax:
        iu, iv = 1, 2
    elif ay >= az:
        iu, iv = 0, 2
    else:
        iu, iv = 0, 1
    qu, qv = q[iu], q[iv]
    result = False
    prev = poly[-1]
    for cur in poly:
        if (qv < cur[iv]) != (qv < prev[iv]) and \
                qu < cur[iu] + (qv - cur[iv]) * (prev[iu] - cur[iu]) / (prev[iv] - cur[iv]):
            result = not result
        prev = cur
    return result


def rounded_key(x):
    """Nearest integer, halves away from zero, saturating to signed 64 bits, NaN to 0."""
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return 2 ** 63 - 1 if x > 0 else -(2 ** 63)
    a = abs(x)
    f = math.floor(a)
    if a - f >= 0.5:
        f += 1
    r = f if x >= 0 else -f
    return max(-(2 ** 63), min(2 ** 63 - 1, r))


def near(a, b):
    return abs(a[0] - b[0]) < 1e-9 and abs(a[1] - b[1]) < 1e-9 and abs(a[2] - b[2]) < 1e-9


def reversed_poly(poly):
    return list(reversed(poly))


class Warnings:
    def __init__(self):
        self.records = []

    def add(self, name, subject, n=1):
        for r in self.records:
            if r[1] == name:
                r[0] += n
                return
        self.records.append([n, name, subject])

    def lines(self):
        out = []
        for count, name, subject in self.records:
            key = re.sub(r"(?<!^)([A-Z])", r"-\1", name).lower()
            line = f"{key}: {count} {DESCRIPTIONS[name]}"
            if subject:
                line += f" (first: {subject})"
            out.append(line)
        return out


def prefixed_scale(unit, prefix, power):
    if unit is None or not unit.startswith(prefix) or unit[len(prefix):] not in LENGTH_UNITS:
        return None
    f = LENGTH_UNITS[unit[len(prefix):]]
    return f * f if power == 2 else f * f * f


class Reader:
    def __init__(self, data):
        parser = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True)
        self.root = etree.fromstring(data, parser)
        self.w = Warnings()

    def length_scale_of(self, el, subject):
        unit = attr(el, "unit")
        if unit is None:
            return self.length_scale
        if unit in LENGTH_UNITS:
            return LENGTH_UNITS[unit]
        self.w.add("UnitUnknown", subject)
        return self.length_scale

    def quantity(self, space, name, power, doc_scale, sid):
        child = first(space, name)
        if child is None:
            return None
        v = number(child)
        if v is None:
            return None
        unit = attr(child, "unit")
        scale = prefixed_scale(unit, "Square" if power == 2 else "Cubic", power) if unit is not None else doc_scale
        if scale is None:
            self.w.add("UnitUnknown", sid)
            return None
        return v * scale

    def fraction(self, el, subject):
        v = number(el)
        if v is None:
            return None
        if attr(el, "unit") == "Percent":
            if v > 1:
                v = v / 100
            else:
                self.w.add("PercentAsFraction", subject)
        return v

    def valued(self, el, name):
        child = first(el, name)
        if child is None:
            return None
        v = number(child)
        return None if v is None else (v, attr(child, "unit"))

    def glazing(self, el, subject):
        out = {}
        u = self.valued(el, "U-value")
        if u is not None:
            if u[1] in U_UNITS:
                out["u"] = u[0] * U_UNITS[u[1]]
            else:
                self.w.add("UnitUnknown", subject)
        coeffs = children(el, "SolarHeatGainCoeff")
        chosen = next((c for c in coeffs if attr(c, "solarIncidentAngle") is None
                       or trim(attr(c, "solarIncidentAngle")) == "0"), coeffs[0] if coeffs else None)
        if chosen is not None:
            out["shgc"] = self.fraction(chosen, subject)
        visible = next((c for c in children(el, "Transmittance") if attr(c, "type") == "Visible"), None)
        if visible is not None:
            out["vt"] = self.fraction(visible, subject)
        return out

    def construction(self, c, cid, layers, materials):
        u = self.valued(c, "U-value")
        if u is not None:
            if u[1] in U_UNITS:
                return {"id": cid, "u": u[0] * U_UNITS[u[1]]}
            self.w.add("UnitUnknown", cid)
        total, contributed = 0.0, False
        incomplete = {"id": cid}
        for lref in children(c, "LayerId"):
            lid = attr(lref, "layerIdRef")
            if lid is None:
                continue
            if lid not in layers:
                self.w.add("ConstructionIncomplete", cid)
                return incomplete
            for mref in children(layers[lid], "MaterialId"):
                mid = attr(mref, "materialIdRef")
                if mid is None:
                    continue
                if mid not in materials:
                    self.w.add("ConstructionIncomplete", cid)
                    return incomplete
                m = materials[mid]
                r = self.valued(m, "R-value")
                if r is not None:
                    if r[1] in R_UNITS:
                        total += r[0] * R_UNITS[r[1]]
                        contributed = True
                        continue
                    self.w.add("UnitUnknown", cid)
                th_el = first(m, "Thickness")
                th = None if th_el is None else number(th_el)
                if th is None:
                    self.w.add("ConstructionIncomplete", cid)
                    return incomplete
                lf = self.length_scale_of(th_el, cid)
                k = self.valued(m, "Conductivity")
                if k is None:
                    self.w.add("ConstructionIncomplete", cid)
                    return incomplete
                if k[1] not in K_UNITS:
                    self.w.add("UnitUnknown", cid)
                    self.w.add("ConstructionIncomplete", cid)
                    return incomplete
                if not k[0] > 0:
                    self.w.add("ConstructionIncomplete", cid)
                    return incomplete
                total += th * lf / (k[0] * K_UNITS[k[1]])
                contributed = True
        return {"id": cid, "r": total} if contributed else {"id": cid}


    # Geometry readers ---------------------------------------------------------------------

    def poly_loop(self, loop, scale):
        points = []
        for cp in children(loop, "CartesianPoint"):
            coords = children(cp, "Coordinate")[:3]
            if len(coords) < 2:
                continue
            xyz = [NAN if number(c) is None else number(c) * scale for c in coords]
            if len(xyz) == 2:
                xyz.append(0.0)
            p = tuple(xyz)
            if not all(math.isfinite(v) for v in p):
                continue
            if points and near(p, points[-1]):
                continue
            points.append(p)
        while len(points) >= 2 and near(points[-1], points[0]):
            points.pop()
        return points

    def cartesian_point(self, cp, scale):
        xyz = [0.0, 0.0, 0.0]
        for i, c in enumerate(children(cp, "Coordinate")[:3]):
            v = number(c)
            if v is None:
                return None
            xyz[i] = v * scale
        return tuple(xyz)

    def rect_local(self, rect, scale):
        loop = first(rect, "PolyLoop")
        if loop is not None:
            points = self.poly_loop(loop, scale)
            if len(points) >= 3:
                return points
        w, h = first(rect, "Width"), first(rect, "Height")
        if w is None or h is None or number(w) is None or number(h) is None:
            return None
        w, h = number(w) * scale, number(h) * scale
        return [(0.0, 0.0, 0.0), (w, 0.0, 0.0), (w, h, 0.0), (0.0, h, 0.0)]

    def surface_polygon(self, surface, subject):
        planar = first(surface, "PlanarGeometry")
        if planar is not None:
            scale = self.length_scale_of(planar, subject)
            loop = first(planar, "PolyLoop")
            if loop is not None:
                points = self.poly_loop(loop, scale)
                if normal_area(points):
                    return points
        rect = first(surface, "RectangularGeometry")
        if rect is None:
            return None
        scale = self.length_scale_of(rect, subject)
        cp = first(rect, "CartesianPoint")
        origin = None if cp is None else self.cartesian_point(cp, scale)
        az, tilt = first(rect, "Azimuth"), first(rect, "Tilt")
        if origin is None or az is None or tilt is None or number(az) is None or number(tilt) is None:
            return None
        local_poly = self.rect_local(rect, scale)
        if local_poly is None:
            return None
        a, t = number(az) * DEG, number(tilt) * DEG
        n = (math.sin(a) * math.sin(t), math.cos(a) * math.sin(t), math.cos(t))
        u, v = plane_frame(n)
        placed = to_world(local_poly, origin, u, v)
        if not normal_area(placed):
            return None
        self.w.add("RectangularGeometryUsed", subject)
        return placed

    # Surfaces -----------------------------------------------------------------------------

    def side_kind(self, side_type, z):
        if side_type in KINDS:
            return KINDS[side_type]
        if z >= 0.7071067811865476:
            return "roof"
        if z <= -0.7071067811865476:
            return "floor"
        return "wall"

    def side_boundary(self, far):
        return "unconditioned" if self.zones[far].get("conditioned") is False else "surface"

    def surfaces(self, campus):
        records, hosts, shades = [], [], []
        for surface in children(campus, "Surface"):
            sid = attr(surface, "id") or ""
            cls = CLASSES.get(attr(surface, "surfaceType"))
            if cls is None:
                self.w.add("SurfaceIgnored", sid)
                continue
            adjacent = [(attr(a, "spaceIdRef") or "", attr(a, "surfaceType"))
                        for a in children(surface, "AdjacentSpaceId")]
            poly = self.surface_polygon(surface, sid)
            if poly is None:
                self.w.add("SurfaceNoGeometry", sid)
                continue
            n, area = normal_area(poly)
            if cls[0] == "shade":
                if adjacent:
                    self.w.add("ShadeWithSpace", sid)
                shades.append(poly)
                continue
            resolved = []
            for space_id, side_type in adjacent:
                if space_id not in self.zone_index:
                    self.w.add("AdjacencyDangling", sid)
                    continue
                resolved.append((self.zone_index[space_id], side_type))
            if not resolved:
                self.w.add("SurfaceNoSpace", sid)
                continue
            if len(resolved) >= 3:
                self.w.add("SurfaceTooManySpaces", sid)
                resolved = resolved[:2]
            if len(resolved) == 2 and resolved[0][0] == resolved[1][0]:
                self.w.add("SurfaceSameSpace", sid)
                continue
            construction = attr(surface, "constructionIdRef")
            if construction is not None and construction not in self.construction_ids:
                self.w.add("ConstructionDangling", sid)
                construction = None
            exposed = attr(surface, "exposedToSun") == "true"
            cad = first(surface, "CADObjectId")
            ref = trim(text(cad)) if cad is not None else ""
            if not ref:
                ref = attr(surface, "ifcGUID")
            base = {"id": sid, "ref": ref, "zone": resolved[0][0], "construction": construction,
                    "polygon": poly, "normal": n, "area": area, "adjacentZone": None,
                    "pair": None}
            first_record = len(records)
            if len(resolved) == 1 and cls[0] == "exterior":
                if cls[2] == "ground" and exposed:
                    self.w.add("ExposedToSun", sid)
                records.append(base | {"kind": cls[1], "boundary": cls[2]})
            elif len(resolved) == 1:
                self.w.add("AdjacencyOneSided", sid)
                if exposed:
                    self.w.add("ExposedToSun", sid)
                records.append(base | {"kind": self.side_kind(resolved[0][1], n[2]),
                                       "boundary": "adiabatic"})
            else:
                if cls[0] == "exterior":
                    self.w.add("ExteriorTwoSpaces", sid)
                if exposed:
                    self.w.add("ExposedToSun", sid)
                (z0, t0), (z1, t1) = resolved
                m = (-n[0], -n[1], -n[2])
                records.append(base | {"adjacentZone": z1, "pair": sid,
                                       "kind": self.side_kind(t0, n[2]),
                                       "boundary": self.side_boundary(z1)})
                records.append(base | {"id": sid + "#2", "zone": z1, "adjacentZone": z0,
                                       "pair": sid, "polygon": reversed_poly(poly), "normal": m,
                                       "kind": self.side_kind(t1, m[2]),
                                       "boundary": self.side_boundary(z0)})
            hosts.append({"element": surface, "polygon": poly, "normal": n, "area": area,
                          "records": list(range(first_record, len(records)))})
        return records, hosts, shades

    # Openings -----------------------------------------------------------------------------

    def opening_polygon(self, opening, placement, frame, oid):
        n, h0, u, v, base = frame
        planar = first(opening, "PlanarGeometry")
        if planar is not None:
            scale = self.length_scale_of(planar, oid)
            loop = first(planar, "PolyLoop")
            points = [] if loop is None else self.poly_loop(loop, scale)
            if len(points) >= 3:
                relative = placement == "relative"
                if placement is None:
                    flat = all(p[2] == 0 for p in points)
                    off = any(abs(dot(n, sub(p, h0))) > 0.05 for p in points)
                    if flat and off:
                        self.w.add("OpeningCoordinatesGuessed", oid)
                        relative = True
                if relative:
                    points = to_world(points, base, u, v)
                if normal_area(points):
                    return points
        rect = first(opening, "RectangularGeometry")
        if rect is None:
            return None
        scale = self.length_scale_of(rect, oid)
        cp = first(rect, "CartesianPoint")
        o = None if cp is None else self.cartesian_point(cp, scale)
        if o is None:
            o = (0.0, 0.0, 0.0)
        local_poly = self.rect_local(rect, scale)
        if local_poly is None:
            return None
        if placement == "absolute":
            placed = to_world(local_poly, o, u, v)
        else:
            placed = to_world([(o[0] + p[0], o[1] + p[1], 0.0) for p in local_poly], base, u, v)
        if not normal_area(placed):
            return None
        self.w.add("RectangularGeometryUsed", oid)
        return placed

    def openings(self, hosts):
        out = []
        for h, host in enumerate(hosts):
            for opening in children(host["element"], "Opening"):
                oid = attr(opening, "id") or ""
                kind = OPENING_KINDS.get(attr(opening, "openingType"))
                if kind is None:
                    self.w.add("OpeningAirIgnored", oid)
                    continue
                ca = attr(opening, "coordinatesAbsolute")
                placement = None if ca is None else ("absolute" if ca in ("1", "true") else "relative")
                n, poly = host["normal"], host["polygon"]
                u, v = plane_frame(n)
                min_u, min_v = dot(u, poly[0]), dot(v, poly[0])
                for p in poly:
                    if dot(u, p) < min_u:
                        min_u = dot(u, p)
                    if dot(v, p) < min_v:
                        min_v = dot(v, p)
                d = dot(n, poly[0])
                base = tuple(min_u * u[i] + min_v * v[i] + d * n[i] for i in range(3))
                frame = (n, poly[0], u, v, base)
                placed = self.opening_polygon(opening, placement, frame, oid)
                if placed is None:
                    self.w.add("OpeningNoGeometry", oid)
                    continue
                area = normal_area(placed)[1]
                if area > host["area"] * 1.001:
                    self.w.add("OpeningLargerThanHost", oid)
                off = 0.0
                for p in placed:
                    dist = abs(dot(n, sub(p, poly[0])))
                    if off < dist:
                        off = dist
                if off > 0.05:
                    self.w.add("OpeningNotCoplanar", oid)
                own = self.glazing(opening, oid)
                typed = {}
                type_ref = attr(opening, "windowTypeIdRef")
                if type_ref is not None:
                    if type_ref in self.window_types:
                        typed = self.window_types[type_ref]
                    else:
                        self.w.add("WindowTypeDangling", oid)
                construction = attr(opening, "constructionIdRef")
                if construction is not None and construction not in self.construction_ids:
                    self.w.add("ConstructionDangling", oid)
                    construction = None
                cad = first(opening, "CADObjectId")
                ref = trim(text(cad)) if cad is not None else ""
                if not ref:
                    ref = attr(opening, "ifcGUID")
                vt = own.get("vt") if own.get("vt") is not None else typed.get("vt")
                if own.get("u") is not None:
                    u_val, shgc, basis = own["u"], own.get("shgc"), "whole-window"
                elif own.get("shgc") is not None:
                    u_val, shgc, basis = None, own["shgc"], "whole-window"
                else:
                    u_val, shgc = typed.get("u"), typed.get("shgc")
                    basis = "centre-of-glass" if u_val is not None or shgc is not None else None
                out.append({"id": oid, "ref": ref, "kind": kind, "area": area, "u": u_val,
                            "shgc": shgc, "vt": vt, "glazingBasis": basis,
                            "construction": construction, "polygon": placed, "host": h})
        return out

    # Zone checks --------------------------------------------------------------------------

    def reference_point(self, surfs):
        total, sx, sy, sz = 0.0, 0.0, 0.0, 0.0
        for s in surfs:
            c = centroid(s["polygon"], s["normal"])
            total += s["area"]
            sx, sy, sz = sx + s["area"] * c[0], sy + s["area"] * c[1], sz + s["area"] * c[2]
        if not total > 0:
            return None
        return (sx / total, sy / total, sz / total)

    def orient(self, records, lists):
        marked = []
        for members in lists:
            surfs = [records[i] for i in members]
            p = self.reference_point(surfs)
            if p is None:
                continue
            for si, s in enumerate(surfs):
                c = centroid(s["polygon"], s["normal"])
                if not dot(s["normal"], sub(p, c)) > 1e-9:
                    continue
                crossings = 0
                for oi, o in enumerate(surfs):
                    if oi == si:
                        continue
                    facing = dot(s["normal"], o["normal"])
                    if abs(facing) < 1e-9:
                        continue
                    t = dot(o["normal"], sub(o["polygon"][0], c)) / facing
                    if not t > 1e-9:
                        continue
                    n = s["normal"]
                    q = (c[0] + t * n[0], c[1] + t * n[1], c[2] + t * n[2])
                    if inside(q, o["polygon"], o["normal"]):
                        crossings += 1
                if crossings % 2 == 1:
                    marked.append(members[si])
        for i in marked:
            r = records[i]
            r["polygon"] = reversed_poly(r["polygon"])
            r["normal"] = (-r["normal"][0], -r["normal"][1], -r["normal"][2])
            self.w.add("NormalFlipped", r["id"])

    def boundary_areas(self, records, spaces):
        bounds = []
        for z, space in enumerate(spaces):
            for b in children(space, "SpaceBoundary"):
                if attr(b, "isSecondLevelBoundary") != "true":
                    continue
                ref = attr(b, "surfaceIdRef")
                planar = first(b, "PlanarGeometry")
                if ref is None or planar is None:
                    continue
                scale = self.length_scale_of(planar, ref)
                loop = first(planar, "PolyLoop")
                if loop is None:
                    continue
                bounds.append((ref, z, self.poly_loop(loop, scale)))
        floors = set()
        for r in records:
            if r["kind"] == "floor":
                key = r["id"]
                while key.endswith("#2"):
                    key = key[:-2]
                floors.add((r["zone"], key))
        areas = {}
        if not floors:
            return areas
        for ref, z, poly in bounds:
            na = normal_area(poly)
            if (z, ref) in floors and na:
                areas[z] = areas.get(z, 0.0) + na[1]
        return areas

    def ground_perimeter(self, surfs):
        floors = [s for s in surfs if s["kind"] == "floor" and s["boundary"] == "ground"]
        walls = [s for s in surfs if s["kind"] == "wall" and s["boundary"] == "outdoors"]
        if not floors:
            return None
        total = 0.0
        for f in floors:
            poly = f["polygon"]
            for i in range(len(poly)):
                a, b = poly[i], poly[(i + 1) % len(poly)]
                m = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2)
                for w in walls:
                    n, wp = w["normal"], w["polygon"]
                    d = dot(n, sub(m, wp[0]))
                    if abs(d) > 0.05:
                        continue
                    h = (m[0] - d * n[0], m[1] - d * n[1], m[2] - d * n[2])
                    on = inside(h, wp, n)
                    for e in range(len(wp)):
                        if on:
                            break
                        p, q = wp[e], wp[(e + 1) % len(wp)]
                        pq = sub(q, p)
                        len2 = dot(pq, pq)
                        t = 0.0
                        if len2 != 0:
                            t = dot(sub(h, p), pq) / len2
                            t = 0.0 if t < 0.0 else (1.0 if 1.0 < t else t)
                        closest = (p[0] + t * pq[0], p[1] + t * pq[1], p[2] + t * pq[2])
                        on = norm(sub(h, closest)) <= 0.05
                    if on:
                        total += norm(sub(b, a))
                        break
        return total

    def check_zones(self, records, lists, stated, boundary):
        small, first_small = 0, ""
        for z, members in enumerate(lists):
            zone = self.zones[z]
            zid = zone["id"]
            surfs = [records[i] for i in members]
            if not surfs:
                self.w.add("ZoneNoSurfaces", zid)
            keys = set()
            for s in surfs:
                if s["area"] < 0.01:
                    self.w.add("Sliver", s["id"])
                if s["area"] < 0.5:
                    if small == 0:
                        first_small = s["id"]
                    small += 1
                c = centroid(s["polygon"], s["normal"])
                key = (rounded_key(100 * c[0]), rounded_key(100 * c[1]), rounded_key(100 * c[2]),
                       rounded_key(100 * s["area"]))
                if key in keys:
                    self.w.add("DuplicateSurface", s["id"])
                else:
                    keys.add(key)
            area, volume = stated[z]
            g = -0.0
            for s in surfs:
                if s["kind"] == "floor":
                    g += s["area"]
            measured = g > 0
            if z in boundary:
                g, measured = boundary[z], True
            if area is not None:
                zone["floorArea"] = area
                if measured and area > 0 and abs((g - area) / area) > 0.05:
                    self.w.add("FloorAreaMismatch", zid)
            elif measured:
                zone["floorArea"] = g
                self.w.add("FloorAreaFromGeometry", zid)
            if not surfs:
                zone["volume"] = volume
                continue
            p = self.reference_point(surfs)
            closed, v = False, 0.0
            if p is not None:
                acc, total, sv = 0.0, 0.0, (0.0, 0.0, 0.0)
                for s in surfs:
                    c = centroid(s["polygon"], s["normal"])
                    acc += s["area"] * dot(s["normal"], sub(c, p))
                    total += s["area"]
                    n = s["normal"]
                    sv = (sv[0] + s["area"] * n[0], sv[1] + s["area"] * n[1], sv[2] + s["area"] * n[2])
                v = acc / 3
                closed = norm(sv) <= 0.01 * total and v > 0
            if not closed:
                self.w.add("ZoneUnclosed", zid)
                zone["volume"] = volume
            elif volume is not None:
                zone["volume"] = volume
                if volume > 0 and abs((v - volume) / volume) > 0.05:
                    self.w.add("VolumeMismatch", zid)
            else:
                zone["volume"] = v
                self.w.add("VolumeFromGeometry", zid)
            zone["groundPerimeter"] = self.ground_perimeter(surfs)
        if small >= 10:
            self.w.add("SmallSurfaces", first_small, small)

    def read(self):
        """The model as a dict in the writer's key order, or the refusal reason."""
        root = self.root
        if local(root) != "gbXML":
            return "the root element is not gbXML"
        campus = first(root, "Campus")
        if campus is None:
            return "no Campus element"
        lu = attr(root, "lengthUnit")
        if lu in LENGTH_UNITS:
            self.length_scale = LENGTH_UNITS[lu]
        else:
            self.length_scale = 1.0
            self.w.add("LengthUnitDefault", "")
        area_scale = prefixed_scale(attr(root, "areaUnit"), "Square", 2)
        volume_scale = prefixed_scale(attr(root, "volumeUnit"), "Cubic", 3)
        north = 0.0
        loc = first(campus, "Location")
        az = None if loc is None else first(loc, "CADModelAzimuth")
        if az is not None and number(az) is not None:
            north = number(az)
            if north != 0:
                self.w.add("NorthRotationApplied", "")
        model = {"version": 1, "source": "gbxml"}
        dims = DIMENSIONS.get(attr(root, "SurfaceReferenceLocation"))
        if dims:
            model["dimensions"] = dims
        model["northApplied"] = north
        zones, spaces, stated = [], [], []
        for b in children(campus, "Building"):
            for space in b.iterdescendants():
                if not isinstance(space.tag, str) or local(space) != "Space":
                    continue
                sid = attr(space, "id") or ""
                zone = {"id": sid}
                area = self.quantity(space, "Area", 2, area_scale, sid)
                volume = self.quantity(space, "Volume", 3, volume_scale, sid)
                cad = first(space, "CADObjectId")
                ref = trim(text(cad)) if cad is not None else ""
                if not ref:
                    ref = attr(space, "ifcGUID")
                zone["ref"] = ref
                name = first(space, "Name")
                zone["name"] = trim(text(name)) if name is not None and trim(text(name)) else None
                zone["conditioned"] = CONDITION.get(attr(space, "conditionType"))
                zones.append(zone)
                spaces.append(space)
                stated.append((area, volume))
        self.zones = zones
        self.zone_index = {z["id"]: i for i, z in enumerate(zones)}

        def table(name):
            return {attr(e, "id"): e for e in children(root, name) if attr(e, "id") is not None}
        layers, materials = table("Layer"), table("Material")
        constructions = [self.construction(c, attr(c, "id"), layers, materials)
                         for c in children(root, "Construction") if attr(c, "id") is not None]
        self.construction_ids = {c["id"] for c in constructions}
        self.window_types = {}
        for wt in children(root, "WindowType"):
            if attr(wt, "id") is not None:
                self.window_types[attr(wt, "id")] = self.glazing(wt, attr(wt, "id"))

        records, hosts, shades = self.surfaces(campus)
        openings = self.openings(hosts)
        lists = [[] for _ in zones]
        for i, r in enumerate(records):
            lists[r["zone"]].append(i)
        self.orient(records, lists)
        boundary = self.boundary_areas(records, spaces)
        self.check_zones(records, lists, stated, boundary)

        a = north * DEG
        cos_a, sin_a = math.cos(a), math.sin(a)

        def turn(p):
            return [p[0] * cos_a + p[1] * sin_a, p[1] * cos_a - p[0] * sin_a, p[2]]

        def present(d):
            return {k: v for k, v in d.items() if v is not None}

        outdoors = {r["zone"] for r in records if r["boundary"] == "outdoors"}
        surfaces = []
        for r in records:
            has_exterior = None
            if r["boundary"] == "unconditioned" and r["adjacentZone"] is not None:
                has_exterior = r["adjacentZone"] in outdoors
            surfaces.append(present({
                "id": r["id"], "ref": r["ref"], "zone": zones[r["zone"]]["id"], "kind": r["kind"],
                "area": r["area"], "normal": turn(r["normal"]), "boundary": r["boundary"],
                "adjacentZone": None if r["adjacentZone"] is None else zones[r["adjacentZone"]]["id"],
                "pair": r["pair"], "hasExterior": has_exterior, "construction": r["construction"],
                "polygon": [turn(p) for p in r["polygon"]]}))
        model_openings = []
        for o in openings:
            own = normal_area(o["polygon"])
            for k, ri in enumerate(hosts[o["host"]]["records"]):
                side = records[ri]
                poly = o["polygon"]
                if own and dot(own[0], side["normal"]) < 0:
                    poly = reversed_poly(poly)
                model_openings.append(present({
                    "id": o["id"] + ("#2" if k else ""), "ref": o["ref"],
                    "zone": zones[side["zone"]]["id"], "surface": side["id"], "kind": o["kind"],
                    "area": o["area"], "normal": turn(side["normal"]), "boundary": side["boundary"],
                    "adjacentZone": None if side["adjacentZone"] is None
                    else zones[side["adjacentZone"]]["id"],
                    "u": o["u"], "shgc": o["shgc"], "vt": o["vt"], "glazingBasis": o["glazingBasis"],
                    "construction": o["construction"], "polygon": [turn(p) for p in poly]}))
        order = ["id", "ref", "name", "floorArea", "volume", "conditioned", "groundPerimeter"]
        model.update(zones=[present({k: z.get(k) for k in order}) for z in zones],
                     surfaces=surfaces, openings=model_openings, constructions=constructions,
                     shades=[[turn(p) for p in shade] for shade in shades],
                     warnings=self.w.lines())
        return model


def write(value):
    """Compact JSON with the canonical float layout."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_layout(value, True) if math.isfinite(value) else "null"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, list):
        return "[" + ",".join(write(v) for v in value) + "]"
    return "{" + ",".join(json.dumps(k) + ":" + write(v) for k, v in value.items()) + "}"


def model_json(data: bytes) -> bytes:
    """The model's JSON bytes, or ValueError with the not-gbXML refusal text."""
    model = Reader(data).read()
    if isinstance(model, str):
        raise ValueError("not a gbXML document: " + model)
    return write(model).encode()

