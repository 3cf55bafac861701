"""The site's tile-frame rules written out in Python, shared by the site tests and benchmarks: the
site-to-tile affine in the kernel's order of operations (math.cos), the mesh leaf (binary32
coordinates, u32 indices, hashlib) and the tile roll-up. It shares no code with the kernel."""

import hashlib
import json
import math
import struct
from decimal import Decimal

import numpy as np

K = 0.017453292519943295
R = 6371000.0
D = 57.29577951308232


class Refused(Exception):
    pass


def _valid(lon, lat):
    return math.isfinite(lon) and -90.0 <= lat <= 90.0


def _num(x):
    """A float as the kernel's messages write it: shortest digits, no exponent, no '.0'."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = format(Decimal(repr(x)), "f")
    return text[:-2] if text.endswith(".0") else text


def affine(lon0, lat0, row, col, inference, step):
    """(scale, dx, dy) taking the site frame into tile (row, col)'s frame, or Refused."""
    if not _valid(lon0, lat0):
        raise Refused(f"frame origin must be a finite lon/lat pair with |lat| <= 90, got ({_num(lon0)}, {_num(lat0)})")
    c0 = math.cos(lat0 * K)
    ox = step * (col + 0.5) - inference * 0.5
    oy = step * (row + 0.5) - inference * 0.5
    lon = (lon0 * K + ox / (c0 * R)) * D
    lat = (lat0 * K + oy / R) * D
    if not _valid(lon, lat):
        raise Refused(f"frame origin must be a finite lon/lat pair with |lat| <= 90, got ({_num(lon)}, {_num(lat)})")
    ct = math.cos(lat * K)
    if c0 <= 1e-9:
        raise Refused(f"frame origin latitude {_num(lat0)} is polar: the east-west scale vanishes there")
    if ct <= 1e-9:
        raise Refused(f"frame origin latitude {_num(lat)} is polar: the east-west scale vanishes there")
    return ct / c0, ct * ((lon0 * K - lon * K) * R), R * (lat0 * K - lat * K)


def leaf(xyz, indices):
    """The entity digest of a mesh in the tile frame, or None when it has none."""
    if indices is None or any(i >= len(xyz) // 3 for i in indices):
        return None
    coords = np.asarray(xyz, "<f8").astype("<f4")
    if not np.all(np.isfinite(coords)) or np.any(np.abs(coords) >= 100000):
        return None
    corners = np.asarray(indices, "<u4")
    h = hashlib.sha256(b"om-geo/entity/mesh/v1")
    h.update(struct.pack("<Q", coords.nbytes) + coords.tobytes())
    h.update(struct.pack("<Q", corners.nbytes) + corners.tobytes())
    return h.hexdigest()


def roll_up(leaves):
    """A group's hash: "" for no leaves or a missing one."""
    if not leaves or any(x is None for x in leaves):
        return ""
    h = hashlib.sha256(b"om-geo/tile/v1")
    h.update(struct.pack("<Q", len(leaves)))
    for x in sorted(leaves):
        h.update(x.encode())
    return h.hexdigest()


def pack(entities):
    """(id, xyz) pairs as a site's ids, coordinate bytes and offsets."""
    ids = [e[0] for e in entities]
    flat = [v for e in entities for v in e[1]]
    offsets = [0]
    for e in entities:
        offsets.append(offsets[-1] + len(e[1]))
    return ids, np.asarray(flat, "<f8").tobytes(), offsets


def polygon(lon0, lat0):
    ring = [[lon0, lat0], [lon0 + 0.1, lat0], [lon0 + 0.1, lat0 + 0.1], [lon0, lat0 + 0.1],
            [lon0, lat0]]
    return json.dumps({"type": "Polygon", "coordinates": [ring]})
