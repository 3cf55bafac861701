"""Plain-Python models of the tree normalisers, the tree deduplication and the land-use
classification, written from the rules rather than from the kernel: the host's own str.lower(),
'%.1f' formatting, Decimal positional text and dict semantics are the oracles."""

import math
import re
from decimal import Decimal

WHITE_SPACE = "".join(
    chr(c) for c in [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
_WS_SPLIT = re.compile("[" + re.escape(WHITE_SPACE) + "]+")
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z", re.ASCII)
_WORDS = re.compile(r"[+-]?(?:inf|infinity|nan)\Z", re.ASCII | re.IGNORECASE)

GENUS_TABLE = {
    "abies": (13.0, 0.3), "acer": (12.0, 0.65), "acer_campestre": (9.0, 0.7),
    "acer_pseudoplatanus": (13.0, 0.65), "aesculus": (11.0, 0.85), "ailanthus": (14.0, 0.85),
    "alnus": (12.0, 0.55), "amelanchier": (6.0, 0.85), "betula": (12.0, 0.4),
    "carpinus": (8.0, 0.45), "catalpa": (10.0, 0.85), "cedrus": (14.0, 0.85),
    "celtis": (11.0, 0.85), "cercis": (6.0, 0.85), "chamaecyparis": (11.0, 0.3),
    "corylus": (9.0, 0.5), "crataegus": (6.0, 0.85), "cupressus": (12.0, 0.25),
    "fagus": (15.0, 0.75), "fraxinus": (13.0, 0.85), "ginkgo": (11.0, 0.55),
    "gleditsia": (13.0, 0.75), "juglans": (13.0, 0.85), "koelreuteria": (7.0, 0.85),
    "larix": (18.0, 0.45), "liquidambar": (12.0, 0.55), "liriodendron": (14.0, 0.45),
    "magnolia": (7.0, 0.85), "malus": (6.0, 0.85), "metasequoia": (18.0, 0.25),
    "olea": (6.0, 0.95), "ostrya": (8.0, 0.55), "parrotia": (6.0, 0.85),
    "paulownia": (9.0, 0.95), "phoenix": (11.0, 0.6), "picea": (14.0, 0.35),
    "pinus": (13.0, 0.55), "platanus": (14.0, 0.85), "populus": (18.0, 0.45),
    "prunus": (6.0, 0.85), "pyrus": (7.0, 0.55), "quercus": (14.0, 0.95),
    "quercus_palustris": (16.0, 0.7), "quercus_rubra": (16.0, 0.85), "robinia": (13.0, 0.55),
    "salix": (16.0, 0.85), "sorbus": (7.0, 0.55), "styphnolobium": (12.0, 0.85),
    "taxus": (8.0, 0.35), "tetradium": (9.0, 0.85), "thuja": (8.0, 0.35),
    "tilia": (14.0, 0.65), "ulmus": (13.0, 0.8), "washingtonia": (14.0, 0.25),
    "zelkova": (12.0, 0.85),
}
ALIASES = {"sophora": "styphnolobium", "styphlonobium": "styphnolobium"}


def _quoted(s, p):
    n = len(s)
    while p < n and s[p] != '"':
        if s[p] == "=":
            return None
        p += 1
    if p >= n:
        return None
    p += 1
    out = []
    while p < n:
        c = s[p]
        if c == '"':
            return "".join(out), p + 1
        if c == "\\" and p + 1 < n:
            out.append(s[p + 1])
            p += 2
            continue
        out.append(c)
        p += 1
    return None


def hstore_tags(s):
    tags, p, n = {}, 0, len(s)
    while p < n:
        got = _quoted(s, p)
        if got is None:
            break
        key, p = got
        while p < n and s[p] in WHITE_SPACE:
            p += 1
        if s[p:p + 2] != "=>":
            continue
        p += 2
        while p < n and s[p] in WHITE_SPACE:
            p += 1
        if p < n and s[p] == '"':
            got = _quoted(s, p)
            if got is None:
                break
            tags[key], p = got
        elif s[p:p + 4] == "NULL":
            p += 4
    return tags


def parse_decimal(t):
    if _DECIMAL.match(t) or _WORDS.match(t):
        return float(t)
    return None


def parse_height_text(v):
    if not isinstance(v, str) or not v:
        return None
    t = v.lower().replace("meter", "").replace("m", "").replace(" ", "")
    return parse_decimal(t.strip(WHITE_SPACE))


def compact(v):
    import json
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def value_to_text(v):
    if v is None or isinstance(v, bool):
        return str(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        t = format(Decimal(repr(v)), "f")
        return t if "." in t else t + ".0"
    if isinstance(v, str):
        return v
    return compact(v)


def round_tenth(h):
    if not math.isfinite(h):
        return None
    return float("%.1f" % h)


def derive_genus(tags):
    for key in ("genus", "species", "taxon"):
        v = tags.get(key)
        if isinstance(v, str):
            words = [w for w in _WS_SPLIT.split(v) if w]
            if words:
                g = words[0].lower()
                return ALIASES.get(g, g)
    return None


def normalize_osm_tree(feature):
    props = feature.get("properties") if isinstance(feature, dict) else None
    props = props if isinstance(props, dict) else {}
    geometry = feature.get("geometry") if isinstance(feature, dict) else None
    tags = dict(hstore_tags(props["other_tags"])) if isinstance(props.get("other_tags"), str) else {}
    tags.update(props)
    genus = derive_genus(tags)
    row = GENUS_TABLE.get(genus) if genus is not None else None
    h = parse_height_text(tags.get("height"))
    d = parse_height_text(tags.get("diameter_crown"))
    c = parse_height_text(tags.get("circumference"))
    if h is not None and h > 0:
        height, source, conf = h, "osm:height", "high"
    elif d is not None and d > 0:
        height, source, conf = d * 0.9, "osm:diameter_crown", "medium"
    elif c is not None and c > 0:
        height, source, conf = min(max(c / 3.141592653589793 * 4, 3.0), 35.0), "osm:circumference", "medium"
    elif row is not None:
        height, source, conf = row[0], "genus:" + genus, "medium"
    else:
        height, source, conf = 6.0, "default", "low"
    crown = d if d is not None and d > 0 else min(height * (row[1] if row else 0.7), 15.0)
    ident = "0"
    for key in ("osm_id", "@id"):
        v = props.get(key)
        if v is True or (isinstance(v, (int, float)) and not isinstance(v, bool) and v != 0) or (
                isinstance(v, str) and v):
            ident = value_to_text(v)
            break
    return {
        "type": "Feature",
        "id": "node/" + ident,
        "geometry": geometry if geometry is not None else {},
        "properties": {
            "natural": tags["natural"] if "natural" in tags else "tree",
            "height_m": round_tenth(height),
            "diameter_m": round_tenth(crown),
            "height_source": source,
            "height_confidence": conf,
            **{k: tags.get(k) for k in ("height", "circumference", "diameter_crown", "leaf_type",
                                        "leaf_cycle", "species")},
            "genus": genus,
            "source": tags.get("source"),
        },
    }


def overlay_id_hash(text):
    h = 0xCBF29CE484222325
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x10000193) & 0xFFFFFFFFFFFFFFFF
    return ((h >> 32) ^ h) & 0x7FFFFFFF


def overlay_dimension_text(v):
    if v is None or v is False:
        return None
    if v is True:
        return "True"
    if isinstance(v, (int, float)):
        return value_to_text(v) if v > 0 else None
    if isinstance(v, str):
        x = parse_decimal(v.strip(WHITE_SPACE))
        return v if x is None or x > 0 else None
    return compact(v)


def normalize_overlay_tree(feature, prefix, source):
    props = feature.get("properties") if isinstance(feature, dict) else None
    props = props if isinstance(props, dict) else {}
    geometry = feature.get("geometry") if isinstance(feature, dict) else None
    geometry = geometry if geometry is not None else {}
    sid = value_to_text(props["source_id"]) if props.get("source_id") is not None else ""
    if not sid:
        hashed = geometry["coordinates"] if isinstance(geometry, dict) and "coordinates" in geometry else geometry
        sid = "unknown-%d" % overlay_id_hash(compact(hashed))
    return {
        "type": "Feature", "id": prefix + "/" + sid, "geometry": geometry,
        "properties": {
            "natural": "tree", "leaf_type": None, "leaf_cycle": None,
            "height": overlay_dimension_text(props.get("height")), "circumference": None,
            "diameter_crown": overlay_dimension_text(props.get("diameter_crown")),
            "species": props.get("species"), "source": source,
        },
    }


def normalize_trees(fc, source, id_prefix=None):
    feats = fc.get("features") or []
    if source == "osm":
        out = [normalize_osm_tree(f) for f in feats]
    else:
        out = [normalize_overlay_tree(f, id_prefix or "city", source) for f in feats]
    return {"type": "FeatureCollection", "features": out}


# ---- deduplication ------------------------------------------------------------------------

K = 0.017453292519943295


def project_all(features):
    """x, y per feature (None without a position), in the frame of the first positioned one."""
    frame, out = None, []
    for f in features:
        pos = None
        coords = (f.get("geometry") or {}).get("coordinates") if isinstance(f, dict) and isinstance(
            f.get("geometry"), dict) else None
        if isinstance(coords, list) and len(coords) >= 2 and all(
                isinstance(v, (int, float)) and not isinstance(v, bool) for v in coords[:2]):
            lon, lat = float(coords[0]), float(coords[1])
            if frame is None:
                frame = (lon * K, lat * K, math.cos(lat * K))
            pos = (((lon * K - frame[0]) * 6371000.0) * frame[2], (lat * K - frame[1]) * 6371000.0)
        out.append(pos)
    return out


def is_preferred(f, preferred):
    props = f.get("properties") if isinstance(f, dict) else None
    src = props.get("source") if isinstance(props, dict) else None
    return isinstance(src, str) and src in preferred


def dedup_keep(positions, preferred_flags, radius, any_kept, neighbours=None):
    """The rule in visiting order; `neighbours(i)` lists the candidates of tree i (all trees
    when None)."""
    n = len(positions)
    order = [i for i in range(n) if preferred_flags[i]] + [i for i in range(n) if not preferred_flags[i]]
    r2 = radius * radius
    keep = [False] * n
    for i in order:
        p = positions[i]
        if p is None:
            keep[i] = True
            continue
        if not any_kept and preferred_flags[i]:
            keep[i] = True
            continue
        hit = False
        for j in (neighbours(i) if neighbours else range(n)):
            if not keep[j] or positions[j] is None or j == i:
                continue
            if not any_kept and not preferred_flags[j]:
                continue
            dx, dy = p[0] - positions[j][0], p[1] - positions[j][1]
            if dx * dx + dy * dy <= r2:
                hit = True
                break
        keep[i] = not hit
    return keep


# ---- land use -----------------------------------------------------------------------------

LANDUSE = {
    "residential": ["residential"], "commercial": ["retail", "commercial"],
    "industrial": ["quarry", "landfill", "industrial"],
    "institutional": ["government", "institutional"],
    "religious": ["religious", "place_of_worship"], "military": ["military"],
    "mixed_use": ["mixed", "mixed_use"],
    "infrastructure": ["port", "railway", "highway", "airport"],
    "agriculture": ["grass", "meadow", "orchard", "farmland", "farmyard", "vineyard"],
    "recreational": ["pitch", "dog_park", "recreation", "playground", "sports_centre",
                     "recreation_ground"],
    "educational": ["school", "college", "education", "university"],
    "park": ["park", "garden", "allotments"], "cemetery": ["cemetery"],
    "forest": ["wood", "forest"], "construction": ["brownfield", "greenfield", "construction"],
    "natural": ["scrub", "heath", "wetland", "grassland", "nature_reserve"],
    "water": ["basin", "reservoir"],
}
LANDUSE_OF = {e: c for c, es in LANDUSE.items() for e in es}


def landuse_classify(fc):
    feats = fc.get("features") or []
    out, counts, unmapped = [], {}, set()
    for f in feats:
        if not isinstance(f, dict):
            continue
        g = f.get("geometry")
        if g is None or g is False or (not isinstance(g, bool) and g in (0, "", [], {})):
            continue
        props = f.get("properties") if isinstance(f.get("properties"), dict) else {}
        cls = props.get("class") if isinstance(props.get("class"), str) else ""
        sub = props.get("subtype") if isinstance(props.get("subtype"), str) else ""
        cat = LANDUSE_OF.get(cls) or LANDUSE_OF.get(sub)
        if cat is None:
            cat = "other"
            if cls:
                unmapped.add(cls)
        counts[cat] = counts.get(cat, 0) + 1
        name = props.get("name") if isinstance(props.get("name"), str) else ""
        out.append({"type": "Feature", "geometry": g,
                    "properties": {"name": name, "overture_class": cls, "category": cat}})
    return {
        "features": {"type": "FeatureCollection", "features": out},
        "metadata": {
            "total_features": len(feats), "categorized": len(out),
            "unmapped_classes": sorted(unmapped, key=lambda s: s.encode("utf-8"))[:20],
            "category_counts": {k: counts[k] for k in sorted(counts, key=lambda s: s.encode())},
        },
    }
