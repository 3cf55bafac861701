"""Site assignment: building a `Site` over 400 tiles (20 x 20, solar preset) from 200,000 packed
buildings, against the same membership and ownership computed with numpy (plan boxes with
`reduceat`, centres and core tests vectorised) and shapely's `STRtree` (which buildings meet which
context box). Target: at least 3x faster. Also `tile_coords` of every tile against numpy."""

import json
import math
import random
import struct

import numpy as np
import shapely
from shapely import STRtree

import ombrival_core as om
from harness import compare

K = 0.017453292519943295
R = 6371000.0
D = 57.29577951308232
SIDE = 20
STEP, SIZE, CONTEXT = 512.0, 512.0, 768.0
LON, LAT = 11.5, 48.1
N_BUILDINGS = 200_000


def site_inputs(rng):
    coords, offsets, ids = [], [0], []
    extent = SIDE * STEP
    for i in range(N_BUILDINGS):
        x, y = rng.uniform(-100, extent + 100), rng.uniform(-100, extent + 100)
        w, d, h = rng.uniform(5, 40), rng.uniform(5, 40), rng.uniform(3, 60)
        coords += [x, y, 0.0, x + w, y, 0.0, x + w, y + d, 0.0, x, y + d, 0.0,
                   x, y, h, x + w, y, h, x + w, y + d, h, x, y + d, h]
        offsets.append(len(coords))
        ids.append(f"way/{100000 + i}")
    rows = [r for r in range(SIDE) for _ in range(SIDE)]
    cols = [c for _ in range(SIDE) for c in range(SIDE)]
    tile_ids = [f"tile-{r:02d}-{c:02d}" for r, c in zip(rows, cols)]
    return dict(building_ids=ids, building_coordinates=struct.pack(f"<{len(coords)}d", *coords),
                building_offsets=offsets, context_ids=[], context_coordinates=b"", context_offsets=[0],
                rows=rows, cols=cols, tile_ids=tile_ids, inference_size_m=SIZE, context_size_m=CONTEXT,
                step_m=STEP, site_lon=LON, site_lat=LAT, geometries=None, context_geometry=None,
                ground_geometry=None, vegetation=None, ground_materials=None, polygon="{}")


def affines(rows, cols):
    rows, cols = np.asarray(rows, dtype=np.float64), np.asarray(cols, dtype=np.float64)
    c0 = math.cos(LAT * K)
    ox, oy = STEP * (cols + 0.5) - SIZE * 0.5, STEP * (rows + 0.5) - SIZE * 0.5
    lon, lat = (LON * K + ox / (c0 * R)) * D, (LAT * K + oy / R) * D
    ct = np.cos(lat * K)
    return ct / c0, ct * ((LON * K - lon * K) * R), R * (LAT * K - lat * K)


def peer_assign(site):
    """Membership, centres, core / shrink band / demoted per tile and the unowned ids."""
    xyz = np.frombuffer(site["building_coordinates"], dtype="<f8").reshape(-1, 3)
    starts = np.asarray(site["building_offsets"][:-1], dtype=np.int64) // 3
    min_x, max_x = np.minimum.reduceat(xyz[:, 0], starts), np.maximum.reduceat(xyz[:, 0], starts)
    min_y, max_y = np.minimum.reduceat(xyz[:, 1], starts), np.maximum.reduceat(xyz[:, 1], starts)
    tree = STRtree(shapely.box(min_x, min_y, max_x, max_y))
    rows, cols = np.asarray(site["rows"]), np.asarray(site["cols"])
    margin = (CONTEXT - SIZE) * 0.5
    sx, sy = (cols + 0.5) * STEP - SIZE * 0.5, (rows + 0.5) * STEP - SIZE * 0.5
    tile_boxes = shapely.box(sx - margin, sy - margin, sx + SIZE + margin, sy + SIZE + margin)
    tile_of, building = tree.query(tile_boxes, predicate="intersects")
    order = np.lexsort((building, tile_of))
    tile_of, building = tile_of[order], building[order]
    scale, dx, dy = affines(rows, cols)
    cells = {(r, c) for r, c in zip(rows.tolist(), cols.tolist())}
    core_x = np.where([(r, c + 1) in cells for r, c in zip(rows, cols)], SIZE * scale, SIZE)
    north = affines(rows + 1, cols)[2]
    core_y = np.where([(r + 1, c) in cells for r, c in zip(rows, cols)], dy - north, SIZE)
    s, ddx, ddy = scale[tile_of], dx[tile_of], dy[tile_of]
    cx = ((min_x[building] * s + ddx) + (max_x[building] * s + ddx)) * 0.5
    cy = ((min_y[building] + ddy) + (max_y[building] + ddy)) * 0.5
    in_core = (cx >= 0) & (cy >= 0) & (cy < core_y[tile_of]) & (cx < core_x[tile_of])
    in_band = (cx >= 0) & ~in_core & (cy >= 0) & (cx < SIZE) & (cy < SIZE)
    core_pairs = np.flatnonzero(in_core)
    _, first = np.unique(building[core_pairs], return_index=True)
    owner = np.zeros(len(building), dtype=bool)
    owner[core_pairs[first]] = True
    demoted = in_core & ~owner
    bounds = np.searchsorted(tile_of, np.arange(len(rows) + 1))
    per_tile = lambda mask: [building[a:b][mask[a:b]] for a, b in zip(bounds[:-1], bounds[1:])]
    members = [building[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    shrunk = np.unique(building[in_band])
    owned = np.zeros(len(min_x), dtype=bool)
    owned[building[owner]] = True
    ids = site["building_ids"]
    unowned = [ids[i] for i in shrunk[~owned[shrunk]]]
    return members, per_tile(owner), per_tile(in_band), per_tile(demoted), unowned


def peer_tile_coords(site, members, rows, cols):
    xyz = np.frombuffer(site["building_coordinates"], dtype="<f8").reshape(-1, 3)
    offsets = np.asarray(site["building_offsets"], dtype=np.int64) // 3
    scale, dx, dy = affines(rows, cols)
    out = []
    for t, ms in enumerate(members):
        idx = np.concatenate([np.arange(offsets[b], offsets[b + 1]) for b in ms]) if len(ms) else np.zeros(0, np.int64)
        v = xyz[idx].copy()
        v[:, 0] = v[:, 0] * scale[t] + dx[t]
        v[:, 1] += dy[t]
        counts = (offsets[ms + 1] - offsets[ms]) * 3
        out.append((v.tobytes(), np.concatenate([[0], np.cumsum(counts)]).astype("<u4").tobytes()))
    return out


def main():
    rng = random.Random(30)
    site = site_inputs(rng)
    built = om.Site(**site)
    members, core, band, demoted, unowned = peer_assign(site)
    # The peer's box test is not strict; it could differ only on touching boxes, which random
    # floats miss.
    ids = site["building_ids"]
    for doc, *lists in zip(json.loads(built.all_tile_ids()), members, core, band, demoted):
        for key, lst in zip(("members", "core", "shrink_band", "demoted"), lists):
            assert doc[key] == [ids[i] for i in lst], f"the peer computes another {key} list"
    assert built.unowned() == unowned
    compare(f"Site() over {SIDE * SIDE} tiles, {N_BUILDINGS:,} buildings",
            lambda: om.Site(**site), {"numpy + STRtree": lambda: peer_assign(site)},
            repeat=5, target=("numpy + STRtree", 3.0))
    n = built.tile_count()
    compare(f"tile_coords of all {n} tiles",
            lambda: [built.tile_coords(t) for t in range(n)],
            {"numpy": lambda: peer_tile_coords(site, members, site["rows"], site["cols"])}, repeat=3)


if __name__ == "__main__":
    main()
