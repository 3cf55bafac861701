"""The JSON reader and the config dialect through config_hash, against json and orjson.

config_hash parses the text, writes its canonical config text and hashes it, so its time is an
upper bound of the reader's. The reader alone is timed through parse_json of the test-only hooks
module (built by the C++ test build into build/cpp/tests) when it is there. Peak memory is
measured in a fresh process as the growth of the resident set during one call, against the
document's size."""

import json
import os
import random
import subprocess
import sys
import tempfile

import ombrival_core as om
from harness import HOOKS_DIR, best_time, compare, load_hooks

try:
    import orjson
except ImportError:  # pragma: no cover - the benchmark says what it could not measure
    orjson = None




def mesh_document(target):
    """Long number arrays, as the mesh documents carry them."""
    rnd = random.Random(11)
    meshes, size = [], 0
    while size < target:
        n = 3000
        coords = [round(rnd.uniform(-500, 500), 6) for _ in range(3 * n)]
        indices = [rnd.randrange(n) for _ in range(3 * n)]
        m = {"id": f"m{len(meshes)}", "coordinates": coords, "indices": indices}
        meshes.append(m)
        size += len(json.dumps(m))
    return json.dumps({"meshes": meshes})


def geojson_document(target):
    rnd = random.Random(5)
    features, size = [], 0
    while size < target:
        x, y = rnd.uniform(-180, 170), rnd.uniform(-80, 80)
        ring = [[round(x + rnd.uniform(0, 0.01), 7), round(y + rnd.uniform(0, 0.01), 7)] for _ in range(9)]
        ring.append(ring[0])
        f = {"type": "Feature", "id": len(features),
             "properties": {"name": f"building {len(features)}", "height": round(rnd.uniform(3, 90), 1),
                            "levels": rnd.randrange(1, 30), "class": rnd.choice(["house", "office", None])},
             "geometry": {"type": "Polygon", "coordinates": [ring]}}
        features.append(f)
        size += len(json.dumps(f))
    return json.dumps({"type": "FeatureCollection", "features": features})


def timestamps_document(target):
    """Doubles beyond 1e9 (times in milliseconds, large coordinates), many of them repeated:
    the config dialect's shortest-digits path and its float memo."""
    rnd = random.Random(3)
    pool = [rnd.uniform(1e9, 1e13) for _ in range(20000)]
    values, size = [], 2
    while size < target:
        v = rnd.choice(pool) if rnd.random() < 0.7 else rnd.uniform(-1e15, 1e15)
        values.append(v)
        size += len(repr(v)) + 2
    return json.dumps({"samples": values})


def peak_growth(doc):
    """Peak resident-set growth during one config_hash call, in a fresh process (Linux)."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(doc)
    code = f"""
import ombrival_core as om
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
doc = open({f.name!r}).read()
open("/proc/self/clear_refs", "w").write("5")  # resets the peak to the current resident set
before = status("VmRSS:")
om.config_hash(doc)
print(status("VmHWM:") - before)
"""
    try:
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    finally:
        os.unlink(f.name)
    return int(out.stdout)


def parse_targets(ratios):
    if "orjson.loads" in ratios:
        verdict = "met" if ratios["orjson.loads"] >= 1 / 1.5 else "MISSED"
        print(f"  target: no slower than 1.5x orjson.loads: {verdict}")


def main():
    hooks = load_hooks()
    if hooks:
        print(f"reader alone: parse_json of the test hooks module ({os.path.normpath(HOOKS_DIR)})")
    else:
        print("reader alone: not measured (build the C++ tests for the hooks module: "
              "scripts/test.sh or the cmake line of the brief)")
    # The reader alone from bytes, at most this many seconds; config_hash of the mesh-like
    # document at least these ratios against the peers alone.
    reader_targets = {"mesh-like document": 0.060, "GeoJSON feature collection": 0.021}
    hash_targets = {"mesh-like document": {"json.loads": 3.5, "orjson.loads": 2.0}}
    for title, make, mb in [("mesh-like document", mesh_document, 50),
                            ("GeoJSON feature collection", geojson_document, 20)]:
        doc = make(mb * 1_000_000)
        peers = {"json.loads": lambda: json.loads(doc)}
        if orjson:
            peers["orjson.loads"] = lambda: orjson.loads(doc)
        if hooks:
            ratios = compare(f"{title}, {len(doc) / 1e6:.1f} MB: reader alone (str argument)",
                             lambda: hooks.parse_json(doc), peers, repeat=3,
                             target=("json.loads", 3.0))
            parse_targets(ratios)
            raw = doc.encode()
            t_bytes = best_time(lambda: hooks.parse_json(raw), repeat=3)
            print(f"  reader alone from bytes (no UTF-8 copy): {t_bytes * 1e3:10.3f} ms "
                  f"= {len(raw) / t_bytes / 1e9:.2f} GB/s (target at most "
                  f"{reader_targets[title] * 1e3:.0f} ms: "
                  f"{'met' if t_bytes <= reader_targets[title] else 'MISSED'})")
        ratios = compare(f"{title}, {len(doc) / 1e6:.1f} MB: config_hash (parse + canonical text + SHA-256)",
                         lambda: om.config_hash(doc), peers, repeat=3, target=("json.loads", 3.0))
        parse_targets(ratios)
        for peer, minimum in hash_targets.get(title, {}).items():
            if peer in ratios:
                print(f"  target: config_hash at least {minimum}x against {peer}: "
                      f"{'met' if ratios[peer] >= minimum else 'MISSED'}")
        size, grown = len(doc), peak_growth(doc)
        print(f"  peak memory growth {grown / 1e6:.1f} MB = {grown / size:.2f}x the document "
              f"(target at most 3x: {'met' if grown <= 3 * size else 'MISSED'})")

    # The target is set on the GeoJSON document; the memo path is reported for comparison.
    for title, make, target in [("GeoJSON", geojson_document, ("json.dumps(sort_keys)", 5.0)),
                                ("doubles beyond 1e9, memo path", timestamps_document, None)]:
        doc = make(10_000_000)
        obj = json.loads(doc)
        compare(f"canonical config text, {title}, {len(doc) / 1e6:.1f} MB: config_hash from text vs "
                f"json.dumps(sort_keys=True) of the loaded object",
                lambda: om.config_hash(doc),
                {"json.dumps(sort_keys)": lambda: json.dumps(obj, sort_keys=True, separators=(",", ":")),
                 "json.loads+dumps": lambda: json.dumps(json.loads(doc), sort_keys=True, separators=(",", ":"))},
                repeat=3, target=target)


if __name__ == "__main__":
    main()
