"""decode_surface_identity against json.loads (and orjson.loads when installed) followed by
picking the three echoes: the peers only parse, they validate nothing."""

import json
import random

import ombrival_core as om
from harness import compare

try:
    import orjson
except ImportError:
    orjson = None

PARAMS = {"mode": "all", "grid-size": 1, "offset": 0.25, "max-sensors": 100, "partial-cells": True,
          "min-coverage": 0.5, "emit-cell-tris": False, "surfgrid-version": 7}


def response(surfaces, cells):
    rnd = random.Random(3)
    entries = {}
    for s in range(surfaces):
        n = cells
        entries[f"building-{s // 6}/face-{s % 6}"] = {
            "origin": [rnd.uniform(0, 500), rnd.uniform(0, 500), 0.0], "u-axis": [1.0, 0.0, 0.0],
            "v-axis": [0.0, 0.0, 1.0], "grid-size": 1.0, "nu": n, "nv": 1,
            "values": [round(rnd.uniform(0, 1), 6) if rnd.random() > 0.05 else None for _ in range(n)],
            "mask": "AQ==", "area": float(n), "mean": 0.5, "peak": 1.0, "total": None,
            "percentiles": [0.1, 0.3, 0.5, 0.7, 0.9]}
    doc = {"surfaces": entries,
           "aggregates": {"buildings": {f"building-{b}": {"area": 10.0, "mean": 0.5, "peak": 1.0}
                                        for b in range(surfaces // 6 + 1)}},
           "min-legend": 0.0, "max-legend": 1.0, "sensor-count": surfaces * cells,
           "sensor-layout-hash": "ab" * 32,
           "geometry-hashes": {"buildings": "cd" * 32, "composed": "ef" * 32},
           "synth-params": PARAMS}
    return json.dumps(doc)


def peer(loads, text):
    d = loads(text)
    return json.dumps({k: d.get(k) for k in ("sensor-layout-hash", "geometry-hashes", "synth-params")},
                      separators=(",", ":"))


def main():
    for surfaces, cells, number in [(6, 50, 2000), (3000, 600, 1)]:
        text = response(surfaces, cells)
        peers = {"json.loads": lambda: peer(json.loads, text)}
        if orjson:
            peers["orjson.loads"] = lambda: peer(orjson.loads, text)
        compare(f"decode_surface_identity, {surfaces} surfaces x {cells} cells, "
                f"{len(text) / 1e6:.2f} MB", lambda: om.decode_surface_identity(text), peers,
                repeat=5, number=number)


if __name__ == "__main__":
    main()
