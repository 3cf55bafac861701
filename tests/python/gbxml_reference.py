"""The gbXML reading of the document, units, zones, constructions and window types, rebuilt over
lxml as the contract words it: an oracle for analytical_from_gbxml that shares none of its code.
Zones carry their stated Area and Volume (what a zone without surfaces gets), and the surface,
opening and shade arrays stay empty."""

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
        zones = []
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
                if ref is not None:
                    zone["ref"] = ref
                name = first(space, "Name")
                if name is not None and trim(text(name)):
                    zone["name"] = trim(text(name))
                if area is not None:
                    zone["floorArea"] = area
                if volume is not None:
                    zone["volume"] = volume
                if attr(space, "conditionType") in CONDITION:
                    zone["conditioned"] = CONDITION[attr(space, "conditionType")]
                zones.append(zone)
        def table(name):
            return {attr(e, "id"): e for e in children(root, name) if attr(e, "id") is not None}
        layers, materials = table("Layer"), table("Material")
        constructions = [self.construction(c, attr(c, "id"), layers, materials)
                         for c in children(root, "Construction") if attr(c, "id") is not None]
        for wt in children(root, "WindowType"):
            if attr(wt, "id") is not None:
                self.glazing(wt, attr(wt, "id"))
        model.update(zones=zones, surfaces=[], openings=[], constructions=constructions,
                     shades=[], warnings=self.w.lines())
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

