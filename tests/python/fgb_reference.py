"""Plain-Python models of the FlatGeobuf range read, written from the contract: the layout sums,
one packed R-tree search step, the range coalescing and the envelope filter; and GDAL's reading
of a file (through pyogrio) as features to compare with."""

import math
import struct
from collections import deque

DEFAULT_GAP = 262144


def level_sizes(count, node_size):
    """Leaves first."""
    node_size = max(node_size, 2)
    sizes, n = [count], count
    while True:
        n = -(-n // node_size)
        sizes.append(n)
        if n == 1:
            return sizes


def index_len(count, node_size):
    return 0 if count == 0 or node_size < 2 else 40 * sum(level_sizes(count, node_size))


def merge_ranges(ranges, gap):
    out = []
    for o, n in sorted(ranges, key=lambda r: r[0]):
        if out and o <= out[-1][0] + out[-1][1] + gap:
            s, m = out[-1]
            out[-1] = (s, max(s + m, o + n) - s)
        else:
            out.append((o, n))
    return out


def search_step(layout, bbox, file_size, fetched, gap=None):
    gap = DEFAULT_GAP if gap is None else gap
    io, fo = layout["required_prefix_len"], layout["features_offset"]
    ns = max(layout["index_node_size"], 2)
    sizes = level_sizes(layout["features_count"], ns)
    total = sum(sizes)
    ends, end = [], total
    for s in sizes:
        ends.append(end)
        end -= s
    if not fetched:
        e = 1
        for lvl in range(len(sizes) - 2, -1, -1):
            if 40 * ends[lvl] > 262144:
                break
            e = ends[lvl]
        return {"need": [(io, 40 * e)], "features": []}
    queue = deque([(len(sizes) - 1, 0, 1)])
    need, feats = [], []
    while queue:
        lvl, first, last = queue.popleft()
        off, ln = io + 40 * first, 40 * (last - first)
        body = next((b[off - o:off - o + ln] for o, b in fetched
                     if o <= off and o + len(b) >= off + ln), None)
        if body is None:
            need.append((off, ln))
            continue
        items = [struct.unpack_from("<ddddQ", body, 40 * i) for i in range(last - first)]
        for i, (x0, y0, x1, y1, o) in enumerate(items):
            if bbox[0] > x1 or bbox[1] > y1 or x0 > bbox[2] or y0 > bbox[3]:
                continue
            if lvl > 0:
                c = lvl - 1
                cend = min(o + ns + (1 if c == 0 else 0), ends[c])
                if queue and queue[-1][0] == c and (
                        (o >= queue[-1][2] and (o - queue[-1][2]) * 40 <= gap) or o + 1 == queue[-1][2]):
                    queue[-1] = (c, queue[-1][1], max(queue[-1][2], cend))
                else:
                    queue.append((c, o, cend))
            else:
                start = fo + o
                stop = fo + items[i + 1][4] if i + 1 < len(items) else file_size
                feats.append((start, stop - start if stop >= start else 0))
    if need:
        return {"need": merge_ranges(need, gap), "features": []}
    feats.sort(key=lambda r: r[0])
    unique = [r for k, r in enumerate(feats) if k == 0 or r != feats[k - 1]]
    return {"need": [], "features": merge_ranges(unique, gap)}


def positions(coords):
    """Every position of a GeoJSON coordinates value."""
    stack, out = [coords], []
    while stack:
        v = stack.pop()
        if isinstance(v, (list, tuple)):
            if len(v) >= 2 and all(isinstance(e, (int, float)) for e in v):
                out.append((v[0], v[1]))
            else:
                stack.extend(reversed(v))
    return out


def meets(geometry, bbox):
    """The phase-3 filter: no coordinates, no positions, or an envelope meeting the box."""
    if "coordinates" not in geometry:
        return True
    pts = positions(geometry["coordinates"])
    if not pts:
        return True
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return not (bbox[2] < min(xs) or bbox[3] < min(ys) or max(xs) < bbox[0] or max(ys) < bbox[1])


def bits(value):
    """Nested numbers as the bit patterns of their doubles, so -0.0 and 0 differ."""
    if isinstance(value, (list, tuple)):
        return [bits(v) for v in value]
    return struct.pack("<d", float(value))


def gdal_features(path):
    """GDAL's features: (geometry mapping or None, {field: value}, {field: dtype})."""
    import pyogrio.raw
    import shapely

    meta, _, geoms, fields = pyogrio.raw.read(path)
    names, dtypes = list(meta["fields"]), [str(d) for d in meta["dtypes"]]
    out = []
    for i in range(len(fields[0]) if fields else len(geoms)):
        geom = None
        if geoms is not None and geoms[i] is not None:
            geom = shapely.geometry.mapping(shapely.from_wkb(geoms[i]))
        out.append((geom, {n: fields[j][i] for j, n in enumerate(names)}, dict(zip(names, dtypes))))
    return out


def _same_value(ours, theirs, dtype):
    import numpy as np

    if dtype.startswith("datetime"):
        return np.datetime64(ours.rstrip("Z")) == theirs
    if dtype == "float32":
        return np.float32(ours) == theirs
    if isinstance(ours, float) and math.isnan(ours):
        return theirs is None or (isinstance(theirs, float) and math.isnan(theirs))
    return ours == theirs


def same_feature(ours, theirs):
    """Our decoded Feature against GDAL's reading of it: geometry bit for bit, every field."""
    import json

    geom, values, dtypes = theirs
    mine = ours["geometry"]
    if mine["type"] == "GeometryCollection":
        assert geom["type"] == "GeometryCollection"
        assert [g["type"] for g in mine["geometries"]] == [g["type"] for g in geom["geometries"]]
        assert bits([g["coordinates"] for g in mine["geometries"]]) == \
            bits([g["coordinates"] for g in geom["geometries"]])
    else:
        assert mine["type"] == geom["type"]
        assert bits(mine["coordinates"]) == bits(geom["coordinates"])
    props = ours["properties"]
    for name, theirs_value in values.items():
        if isinstance(theirs_value, bytes):  # Binary has no JSON form
            assert name not in props
            continue
        missing = theirs_value is None or (isinstance(theirs_value, float) and math.isnan(theirs_value))
        if name not in props:
            assert missing, name
            continue
        value = props[name]
        if isinstance(theirs_value, str) and not isinstance(value, str):  # a Json column
            theirs_value = json.loads(theirs_value)
        assert _same_value(value, theirs_value, dtypes[name]), (name, value, theirs_value)
