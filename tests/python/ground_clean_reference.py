"""A plain-Python model of ground cleaning for layers whose Polygon and MultiPolygon features lie
wholly inside the area square (nothing is cut): the square, the precedence order, the heights,
the property keys, the cover rule and the backdrop, written as compact JSON text with the
kernel's canonical float layout. It shares no code with the kernel."""

import json
import math

from float_layouts import float_layout

RANK = {"water": 0, "concrete": 2, "vegetation": 3, "soil": 4, "asphalt": 5}


def square(lat, lon, distance):
    lat_c = min(max(lat, -89.9), 89.9)
    h = distance / 6371009 * 57.29577951308232
    c = math.cos(lat_c * 0.017453292519943295)
    return lon - h / c, lat_c - h, lon + h / c, lat_c + h


def dump(value):
    """Compact JSON: integers as they are, floats in the canonical layout, non-finite as null."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_layout(value, True) if math.isfinite(value) else "null"
    if isinstance(value, list):
        return "[" + ",".join(dump(v) for v in value) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + dump(v) for k, v in value.items()) + "}"


def _inside(coords, box):
    w, s, e, n = box
    if not isinstance(coords, list) or not coords:
        return True
    if isinstance(coords[0], (int, float)) and not isinstance(coords[0], bool):
        if len(coords) < 2 or not isinstance(coords[1], (int, float)):
            return False
        return w <= coords[0] <= e and s <= coords[1] <= n
    return all(_inside(c, box) for c in coords)


def ring_area(ring):
    s = 0.0
    for (x0, y0, *_), (x1, y1, *_) in zip(ring, ring[1:]):
        s += float(x0) * float(y1)
        s -= float(x1) * float(y0)
    return abs(s) / 2.0


def polygon_rule(rings):
    if not rings:
        return 0.0
    holes = 0.0
    for r in rings[1:]:
        holes += ring_area(r)
    return max(ring_area(rings[0]) - holes, 0.0)


def cover_area(geometry):
    if geometry["type"] == "Polygon":
        return polygon_rule(geometry["coordinates"])
    import shapely
    members = [shapely.Polygon(p[0], p[1:]) for p in geometry["coordinates"]]
    if len(members) == 1:
        return polygon_rule(geometry["coordinates"][0])
    return shapely.union_all(members).area


def stamp(coords, z, height):
    if isinstance(coords, list) and coords and isinstance(coords[0], (int, float)):
        if len(coords) == 1:
            return coords
        y = coords[1] if isinstance(coords[1], (int, float)) else 0.0
        return [coords[0], coords[1], z + height(float(coords[0]), float(y))]
    if isinstance(coords, list):
        return [stamp(c, z, height) for c in coords]
    return coords


def clean(layers, lat, lon, distance, default="asphalt", z_step=0.05, height=lambda x, y: 0.0):
    """The cleaned document's text; every polygonal feature must lie inside the square."""
    box = square(lat, lon, distance)
    w, s, e, n = box
    names = list(layers)
    if default not in names:
        names.append(default)
    names.sort(key=lambda k: (RANK.get(k, 1), k.encode()))
    a = (n - s) * (e - w)
    out = {}
    for k, name in enumerate(names, start=1):
        value = layers.get(name)
        features = value.get("features") if isinstance(value, dict) else None
        features = features if isinstance(features, list) else []
        keys = []
        for f in features:
            props = f.get("properties") if isinstance(f, dict) else None
            for key in props if isinstance(props, dict) else ():
                if key not in keys:
                    keys.append(key)
        kept = []
        if name == default:
            ring = [[w, s], [e, s], [e, n], [w, n], [w, s]]
            kept.append({"type": "Feature", "id": "default_bbox", "properties": {},
                         "geometry": {"type": "Polygon", "coordinates": [stamp(ring, 0.0, height)]}})
        for i, f in enumerate(features):
            g = f["geometry"]
            if not isinstance(g, dict) or g.get("type") not in ("Polygon", "MultiPolygon"):
                continue
            assert _inside(g["coordinates"], box), "the model does not cut"
            z = k * z_step
            if name == default and a > 0 and cover_area(g) >= 0.98 * a:
                z = 0.0
            props = f.get("properties")
            props = props if isinstance(props, dict) else {}
            geometry = {m: (stamp(v, z, height) if m == "coordinates" else v) for m, v in g.items()}
            kept.append({"id": str(i), "type": "Feature",
                         "properties": {key: props.get(key) for key in keys}, "geometry": geometry})
        out[name] = {"type": "FeatureCollection", "features": kept}
    return dump(out)
