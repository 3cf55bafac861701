"""A plain-Python reader of JSON surface results, written from the contract alone: the oracle of
the kernel's JSON route in the property test. It reads documents whose raw value texts are what
`dumps` writes (compact, ensure_ascii off), so a member's raw text is `dumps(value)`."""

import json
import math
import struct

HEADER = ["origin", "u-axis", "v-axis", "grid-size", "nu", "nv", "area", "mean", "peak"]
RETIRED_ROOT = ["output_bin", "output_bin_dtype", "output_bin_shape", "output_bin_encoding",
                "values_bin", "values_bin_dtype", "values_bin_shape", "values_bin_encoding"]
RETIRED_SURFACE = ["values_bin", "values_bin_dtype", "values_bin_encoding", "cell-tris_bin",
                   "cell-tris_bin_dtype", "cell-tris_offsets_bin", "cell-tris_bin_encoding",
                   "cell-tris_offsets_bin_encoding"]


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


ABSENT = object()


class Refused(Exception):
    pass


def f32(x):
    """x narrowed to binary32 as the hardware rounds it: past the largest finite value, infinity."""
    if not math.isfinite(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def _number(v):
    return float(v) if is_number(v) else None


def _header(sid, members):
    def vector(name):
        v = members.get(name)
        if not isinstance(v, list) or len(v) != 3:
            raise Refused(f"surface {sid} {name} must be a finite three-component vector")
        out = []
        for i, x in enumerate(v):
            x = _number(x)
            if x is None or not math.isfinite(x):
                raise Refused(f"surface {sid} {name}[{i}] must be a finite number")
            out.append(x)
        return out

    def finite(name):
        x = _number(members.get(name))
        if x is None or not math.isfinite(x):
            raise Refused(f"surface {sid} {name} must be a finite number")
        return x

    h = {n: vector(n) for n in HEADER[:3]}
    g = finite("grid-size")
    if not g > 0:
        raise Refused(f"surface {sid} grid-size must be positive")
    h["grid-size"] = g
    for n in ("nu", "nv"):
        x = finite(n)
        if x != math.floor(x) or x < 0 or x > 4294967295:
            raise Refused(f"surface {sid} {n} must be an unsigned 32-bit integer")
        h[n] = int(x)
    if h["nu"] * h["nv"] >= 2**53:
        raise Refused(f"surface {sid} cell count is not representable")
    for n in ("area", "mean", "peak"):
        h[n] = finite(n)
    return h


def _list_state(v):
    if v is None:
        return "null", None
    if not isinstance(v, list):
        return "wrong", None
    bad = next((i for i, x in enumerate(v) if not (x is None or is_number(x))), None)
    return "list", bad


def read(doc_text):
    """(route, columns) or raises Refused with the message."""
    root = json.loads(doc_text, object_pairs_hook=lambda pairs: ("obj", pairs))
    if not (isinstance(root, tuple) and root[0] == "obj"):
        return "not-surface", None
    pairs = root[1]
    retired, grid, surfaces, root_parts = None, False, None, []
    for name, value in pairs:
        if name == "surfaces":
            surfaces = value
            continue
        if name in ("output", "values"):
            grid = True
        if name in RETIRED_ROOT:
            retired = name
        root_parts.append(dumps(name) + ":" + dumps(_plain(value)))
    if retired is not None:
        raise Refused(f"malformed JSON result document: retired mixed-result field `{retired}` "
                      "is not accepted")
    if not (isinstance(surfaces, tuple) and surfaces[0] == "obj") or grid:
        return "not-surface", None
    entries = {}
    for sid, value in surfaces[1]:
        entries[sid] = value  # a repeated id keeps its first position, takes the later content
    for sid, value in entries.items():
        if isinstance(value, tuple) and value[0] == "obj":
            names = [n for n, _ in value[1]]
            bits = [i for i, r in enumerate(RETIRED_SURFACE) if r in names]
            if bits:
                raise Refused(f"surface {sid} contains retired result field {RETIRED_SURFACE[bits[0]]}")
    out = dict(ids=[], values=[], cell_area=[], offsets=[0], area_state=[], tris_state=[],
               fields=[], tri_values=[], tri_offsets=[0], tri_mask=[], any_tris=False)
    for sid, value in entries.items():
        if not (isinstance(value, tuple) and value[0] == "obj"):
            raise Refused(f"surface {sid} must be an object")
        members = {}
        for n, v in value[1]:
            members[n] = _plain(v)
        h = _header(sid, members)
        n = h["nu"] * h["nv"]
        values = members.get("values", ABSENT)
        state, bad = ("absent", None) if values is ABSENT else _list_state(values)
        if state != "list" or len(values) != n:
            raise Refused(f"surface {sid} values must contain exactly {n} cells")
        if bad is not None:
            raise Refused(f"surface {sid} values[{bad}] must be a finite number")
        area = members.get("cell-area", ABSENT)
        astate, abad = ("absent", None) if area is ABSENT else _list_state(area)
        if astate == "wrong" or (astate == "list" and len(area) != n):
            raise Refused(f"surface {sid} cell-area must contain exactly {n} cells")
        if abad is not None:
            raise Refused(f"surface {sid} cell-area[{abad}] must be a finite number")
        tris = members.get("cell-tris", ABSENT)
        if tris is not ABSENT and tris is not None:
            if not isinstance(tris, list) or len(tris) != n:
                raise Refused(f"surface {sid} cell-tris must contain exactly {n} cells")
            for ci, cell in enumerate(tris):
                if cell is None:
                    continue
                if not isinstance(cell, list) or len(cell) % 9:
                    raise Refused(f"surface {sid} cell-tris[{ci}] must contain complete triangles")
                for ei, x in enumerate(cell):
                    if not is_number(x):
                        raise Refused(f"surface {sid} cell-tris[{ci}][{ei}] must be a finite number")
        # Columns.
        out["ids"].append(sid)
        out["values"] += [math.nan if x is None else float(x) for x in values]
        if astate == "list":
            out["cell_area"] += [math.nan if x is None else f32(float(x)) for x in area]
        else:
            out["cell_area"] += [math.nan] * n
        out["offsets"].append(out["offsets"][-1] + n)
        out["area_state"].append({"absent": 0, "null": 1, "list": 2}[astate])
        tstate = 0 if tris is ABSENT else 1 if tris is None else 2
        out["tris_state"].append(tstate)
        fields = []
        for name, v in value[1]:
            if name in ("values", "cell-tris"):
                continue
            if name == "cell-area":
                fields.append('"cell-area":' + ("null" if v is None else "0"))
            else:
                fields.append(dumps(name) + ":" + dumps(_plain(v)))
        out["fields"].append("[" + dumps(sid) + ",{" + ",".join(fields) + "}]")
        out["origin"] = out.get("origin", []) + [[0.0 if x == 0 else x for x in h["origin"]]]
        if tstate == 2:
            out["any_tris"] = True
            for cell in tris:
                out["tri_values"] += [float(x) for x in (cell or [])]
                out["tri_offsets"].append(len(out["tri_values"]))
                out["tri_mask"].append(0 if cell is None else 1)
        else:
            out["tri_offsets"] += [len(out["tri_values"])] * n
            out["tri_mask"] += [0] * n
    out["root_json"] = "{" + ",".join(root_parts) + "}"
    out["fields_json"] = "[" + ",".join(out["fields"]) + "]"
    return "surface", out


def _plain(v):
    """A value read with the pair hook back as plain Python (last of repeated keys wins)."""
    if isinstance(v, tuple) and v[0] == "obj":
        return {k: _plain(x) for k, x in v[1]}
    if isinstance(v, list):
        return [_plain(x) for x in v]
    return v
