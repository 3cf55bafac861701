"""Daylight-points frames (family 7) written with struct and numpy alone, and the worker's JSON
result turned into such a frame the same way: an oracle that shares none of the kernel's code.
Tests patch what these build to make each fault."""

import json
import math

import numpy as np

from ombf import compact, frame, section
from result_frames import bitmap, string_table

NAN = float("nan")
STATS = ["mean-df", "median-df", "min-df", "max-df", "area-pct-df-ge-2", "window-area",
         "floor-area", "irc"]
LAYOUTS = ["floors", "buildings", "surfaces", "single"]


def group(key="", x=(), y=None, z=None, df=None, room=None, rooms=(), means=(NAN, NAN),
          building=None, sc=None, df_base=None, df_raw=None):
    """One group: columns of equal length; df None marks a sensor without df; room codes are
    indexes into this group's `rooms` (id, name, sensors, eight stats) or None."""
    n = len(x)
    return dict(key=key, x=list(x), y=list(y if y is not None else [0.0] * n),
                z=list(z if z is not None else [0.0] * n),
                df=list(df if df is not None else [1.0] * n), room=room, rooms=list(rooms),
                means=means, building=building, sc=sc, df_base=df_base, df_raw=df_raw)


def daylight_frame(groups=(), layout="floors", legend=(0, 100), chunk=None, buildings=(),
                   warnings=(), metadata=None, sections=None):
    """The frame of the given content; `metadata` and `sections` (a role -> section dict) replace
    what this builds, for faults."""
    groups = list(groups)
    n = sum(len(g["x"]) for g in groups)
    rooms = [r for g in groups for r in g["rooms"]]
    meta = {"schemaVersion": 1, "layout": layout, "sensorCount": n, "groupCount": len(groups),
            "roomCount": len(rooms), "buildingCount": len(buildings),
            "warningCount": len(warnings), "legend": list(legend)}
    if chunk is not None:
        meta["chunk"] = dict(chunk)
    if metadata is not None:
        meta = metadata
    df = [g_df if g_df is not None else 0.0 for g in groups for g_df in g["df"]]
    valid = [d is not None for g in groups for d in g["df"]]
    codes, before = [], 0
    for g in groups:
        for c in (g["room"] if g["room"] is not None else [None] * len(g["x"])):
            codes.append(0xFFFF if c is None else c + before)
        before += len(g["rooms"])
    sensor_offsets = np.cumsum([0] + [len(g["x"]) for g in groups])
    room_offsets = np.cumsum([0] + [len(g["rooms"]) for g in groups])
    keys, key_offsets = string_table([g["key"] for g in groups])
    ids, id_offsets = string_table([r[0] for r in rooms])
    names, name_offsets = string_table([r[1] for r in rooms])
    warn, warn_offsets = string_table(list(warnings))
    bids, bid_offsets = string_table(list(buildings))
    chunked = chunk is not None
    col = lambda name: [v for g in groups for v in (g[name] or [])] if chunked else []
    s = {
        1: section(1, 4, np.asarray(df, dtype="<f4")),
        2: section(2, 1, bitmap(valid)),
        3: section(3, 5, [v for g in groups for v in g["x"]]),
        4: section(4, 5, [v for g in groups for v in g["y"]]),
        5: section(5, 5, [v for g in groups for v in g["z"]]),
        6: section(6, 9, codes),
        7: section(7, 6, sensor_offsets),
        8: section(8, 1, keys),
        9: section(9, 2, key_offsets),
        10: section(10, 1, [1 if g["room"] is not None else 0 for g in groups]),
        11: section(11, 5, [m for g in groups for m in g["means"]]),
        12: section(12, 2, room_offsets),
        13: section(13, 1, ids),
        14: section(14, 2, id_offsets),
        15: section(15, 1, names),
        16: section(16, 2, name_offsets),
        17: section(17, 2, [r[2] for r in rooms]),
        18: section(18, 5, [v for r in rooms for v in r[3]]),
        19: section(19, 1, warn),
        20: section(20, 2, warn_offsets),
        21: section(21, 2, [g["building"] for g in groups] if layout == "buildings" else []),
        22: section(22, 1, bids),
        23: section(23, 2, bid_offsets),
        24: section(24, 5, col("sc")),
        25: section(25, 5, col("df_base")),
        26: section(26, 5, col("df_raw")),
    }
    if sections:
        s.update(sections)
    text = meta if isinstance(meta, str) else compact(meta)
    return frame(7, text, [s[k] for k in sorted(s)])


def canonical_nan(values):
    """NaN as the one quiet NaN the writer stores."""
    return [NAN if (v is None or (isinstance(v, float) and math.isnan(v))) else v for v in values]


def frame_from_worker_json(text):
    """The frame of a worker JSON result that both sides accept (no validation here)."""
    root = json.loads(text)
    warnings = root.pop("warnings", [])
    buildings, groups_in = [], []
    if "floors" in root or "surfaces" in root:
        layout = "floors" if "floors" in root else "surfaces"
        groups_in = [(k, g, None) for k, g in root[layout].items()]
    elif "buildings" in root:
        layout = "buildings"
        for b, (bid, body) in enumerate(root["buildings"].items()):
            buildings.append(bid)
            groups_in += [(k, g, b) for k, g in body["floors"].items()]
    else:
        layout, groups_in = "single", [("", root, None)]
    legend, chunk, groups = (0, 100), None, []
    for key, g, b in groups_in:
        legend = (g["min-legend"], g["max-legend"])
        out = g["output"]
        table = g.get("rooms", g.get("room-meta"))
        ids = list(table) if table is not None else []
        rooms = [(rid, r["name"], r.get("sensors") or 0,
                  [NAN if r.get(k) is None else float(r[k]) for k in STATS])
                 for rid, r in (table or {}).items()]
        get = lambda s, k: float(s[k]) if k in s else NAN
        if "sensor-range" in g:
            sr, irc = g["sensor-range"], g["irc-floor-wide"]
            chunk = {"start": sr["start"], "end": sr["end"], "total": sr["total"],
                     "count": irc["count"], "freeCount": irc["free-count"],
                     "windowArea": float(irc["window-area"]), "floorArea": float(irc["floor-area"]),
                     "rhoAvg": float(irc["rho-avg"]), "sumSc": float(irc["sum-sc"])}
        mean = g.get("mean-df")
        mean_all = g.get("mean-df-all")
        groups.append(group(
            key, [get(s, "x") for s in out], [get(s, "y") for s in out], [get(s, "z") for s in out],
            [float(s["df"]) if "df" in s else None for s in out],
            [ids.index(s["room"]) if s.get("room") is not None else None for s in out]
            if table is not None else None,
            rooms, (NAN if mean is None else float(mean), NAN if mean_all is None else float(mean_all)),
            b, [get(s, "sc") for s in out], [get(s, "df-base") for s in out],
            [get(s, "df-raw") for s in out]))
    return daylight_frame(groups, layout, legend, chunk, buildings, warnings)
