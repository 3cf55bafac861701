"""SurfaceAreaMerger against the same merge in Python: json.loads per job, numpy slicing and
gathering of the cell triangles, json.dumps of the merged document. 200 jobs of 500 surfaces each
are pushed and finished. The peer checks only duplicate ids; it validates nothing else."""

import json
import random
import struct

import numpy as np

import ombrival_core as om
from harness import compare

JOBS, SURFACES, CELLS = 200, 500, 24


def make_job(j):
    rnd = random.Random(j)
    meta, ids, id_off, values, val_off = {}, b"", [0], [], [0]
    tvals, slots, cells, cell_off, present = [], [0], [], [0], b""
    for s in range(SURFACES):
        sid = f"job-{j}/building-{s // 6}/face-{s % 6}"
        ids += sid.encode()
        id_off.append(len(ids))
        meta[sid] = {"origin": [rnd.uniform(0, 500), rnd.uniform(0, 500), 0.0],
                     "u-axis": [1.0, 0.0, 0.0], "v-axis": [0.0, 0.0, 1.0], "grid-size": 1.0,
                     "nu": CELLS, "nv": 1, "mask": "AQ==", "area": float(CELLS),
                     "mean": round(rnd.random(), 6), "peak": 1.0, "total": None,
                     "percentiles": [0.1, 0.3, 0.5, 0.7, 0.9]}
        values += [round(rnd.random(), 6) for _ in range(CELLS)]
        val_off.append(len(values))
        for c in range(CELLS):
            if c % 7 == 6:
                cells.append(-1)
                continue
            cells.append(len(slots) - 1)
            tvals += [rnd.uniform(0, 10) for _ in range(9)]
            slots.append(len(tvals))
        cell_off.append(len(cells))
        present += b"\x01"
    doc = {"surfaces": meta,
           "aggregates": {"buildings": {f"job-{j}/building-{b}": {"area": 10.0, "mean": 0.5,
                                                                   "peak": 1.0}
                                        for b in range(SURFACES // 6 + 1)}},
           "min-legend": 0.0, "max-legend": 1.0, "sensor-count": SURFACES * CELLS,
           "synth-params": {"surfgrid-version": 7}}
    pack = lambda fmt, v: struct.pack(f"<{len(v)}{fmt}", *v)
    tris = (pack("d", tvals), pack("I", slots), pack("i", cells), pack("I", cell_off), present)
    return (f"job-{j}", json.dumps(doc), ids, pack("I", id_off), pack("d", values),
            pack("I", val_off), tris, 1000.0 * j, 500.0)


def ours(jobs):
    m = om.SurfaceAreaMerger()
    for args in jobs:
        m.push_job(*args)
    return m.finish()


def peer(jobs):
    ids_seen, surfaces, entries, aggregates = set(), {}, [], {}
    lo = hi = None
    sensors = 0
    for entry, meta, ids, id_off, values, val_off, tris, sw_x, sw_y in jobs:
        doc = json.loads(meta)
        io = np.frombuffer(id_off, "<u4")
        vo = np.frombuffer(val_off, "<u4")
        vals = np.frombuffer(values, "<f8")
        tv = np.frombuffer(tris[0], "<f8")
        to = np.frombuffer(tris[1], "<u4").astype(np.int64)
        cells = np.frombuffer(tris[2], "<i4")
        co = np.frombuffer(tris[3], "<u4")
        job_surfaces = doc["surfaces"]
        for i in range(len(io) - 1):
            sid = ids[io[i]:io[i + 1]].decode()
            if sid in ids_seen:
                raise ValueError(f"duplicate surface id {sid}")
            ids_seen.add(sid)
            m = job_surfaces[sid]
            o = m.get("origin")
            if isinstance(o, list) and len(o) >= 2:
                o[0] = float(o[0]) + sw_x
                o[1] = float(o[1]) + sw_y
            surfaces[sid] = m
            c = cells[co[i]:co[i + 1]]
            drawn = c >= 0
            starts = to[c[drawn]]
            lengths = to[c[drawn] + 1] - starts
            total = int(lengths.sum())
            ends = np.cumsum(lengths)
            pos = np.arange(total) - np.repeat(ends - lengths, lengths)
            gathered = tv[np.repeat(starts, lengths) + pos].copy()
            full = pos < np.repeat(lengths // 3 * 3, lengths)
            gathered[full & (pos % 3 == 0)] += sw_x
            gathered[full & (pos % 3 == 1)] += sw_y
            per_cell = np.zeros(len(c), np.int64)
            per_cell[drawn] = lengths
            offsets = np.concatenate(([0], np.cumsum(per_cell))).astype("<u4")
            entries.append({"key": sid, "values": vals[vo[i]:vo[i + 1]].tobytes(),
                            "triangle_values": gathered.tobytes(),
                            "triangle_offsets": offsets.tobytes(),
                            "triangle_mask": drawn.astype(np.uint8).tobytes(),
                            "has_cell_tris": True})
        for group, buildings in doc.get("aggregates", {}).items():
            acc = aggregates.setdefault(group, {})
            for b, rec in buildings.items():
                if b in acc:
                    raise ValueError(f"duplicate building id {b}")
                acc[b] = rec
        lo = doc["min-legend"] if lo is None else min(lo, doc["min-legend"])
        hi = doc["max-legend"] if hi is None else max(hi, doc["max-legend"])
        sensors += doc["sensor-count"]
    text = json.dumps({"surfaces": surfaces, "aggregates": aggregates, "min-legend": float(lo),
                       "max-legend": float(hi), "sensor-count": sensors},
                      separators=(",", ":"), ensure_ascii=False)
    return {"metadata_json": text, "entries": entries}


def main():
    jobs = [make_job(j) for j in range(JOBS)]
    a, b = ours(jobs), peer(jobs)
    assert json.loads(a["metadata_json"]) == json.loads(b["metadata_json"])
    assert a["entries"][123] == b["entries"][123]
    compare(f"{JOBS} jobs of {SURFACES} surfaces ({CELLS} cells each), pushed and finished",
            lambda: ours(jobs), {"json + numpy": lambda: peer(jobs)}, repeat=3,
            target=("json + numpy", 3.0))


if __name__ == "__main__":
    main()
