#!/usr/bin/env python3
"""Writes the two vegetation registries compiled into the module.

- The archetype registry (a wrapper with `registry-version` and `clientModels`, two-space
  indentation): the four archetype meshes exactly as the built module's `archetype_meshes()`
  writes them, so the registry and the builders cannot disagree. Run it after a build
  (`scripts/build.sh`) whenever the builders change, then build again.
- The legacy registry (a bare model map of eight species, one-space indentation): the species
  table below, each with a low-poly mesh of our own of the listed vertex count and 300 triangles,
  in metres, z up, standing on z = 0. The meshes are a fixed construction (no randomness): an open
  trunk with a bottom cap, a ring-and-pole crown ellipsoid, leaf cards (quads) and single
  triangles, their counts solved so the totals come out exactly.

Each text is written as a raw string literal to simprep/src/vegetation/*.json.inc, ending in one
newline.
"""
import json
import math
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "simprep" / "src" / "vegetation"
DELIMITER = "registry"

ARCHETYPE_VERSION = "archetypes-2026-06-13"
# displayName, archetype, height, crownDiameter, transmissivity, crown-base-fraction, evergreen,
# transmissivity-leaf-off (None: absent), mesh_id
ARCHETYPES = {
    "archetype-broadleaf": ("Broadleaf (archetype)", "broadleaf", 12.0, 10.0, 0.03, 0.4, False, 0.45, 0),
    "archetype-conifer": ("Conifer (archetype)", "conifer", 16.0, 6.0, 0.03, 0.15, True, None, 1),
    "archetype-columnar": ("Columnar (archetype)", "columnar", 14.0, 4.0, 0.03, 0.2, False, 0.45, 2),
    "archetype-palm": ("Palm (archetype)", "palm", 10.0, 6.0, 0.3, 0.8, True, None, 3),
}

# id, displayName, latinName, genusCode, climate, leafType, leafCycles, height, heightRange,
# crownDiameter, crownDiameterRange, vertices
SPECIES = [
    ("3795bb49-f62b-509f-9aa8-66765647c586", "Stone Pine", "Pinus Pinea", "pinus-pinea",
     "mediterranean", "needleleaved", ["evergreen"], 30.0, [12.0, 35.0], 33.2, [15.0, 35.0], 188),
    ("f9ca8f8f-116b-55cf-9fd0-2bda248c5fa4", "Pencil Tree", "Euphorbia Tirucallidis",
     "euphorbia-tirucallidis", "mediterranean", "leafless",
     ["evergreen", "semiDeciduous", "deciduous"], 9.0, [3.0, 15.0], 11.0, [5.0, 15.0], 170),
    ("a755836f-5629-581e-a9a4-ab98bb583a80", "Mediterranean Cypress", "Cupressus Sempervirens",
     "cupressus-sempervirens", "mediterranean", "needleleaved", ["semiEvergreen"], 30.0,
     [20.0, 35.0], 7.5, [3.0, 12.0], 184),
    ("5b27aa70-595f-5891-ba03-1c7955195e4f", "Holm Oak", "Quercus Ilex", "quercus-ilex",
     "mediterranean", "broadleaved", ["evergreen"], 15.0, [15.0, 25.0], 20.0, [15.0, 25.0], 182),
    ("d03f7bfd-c384-54ea-8a99-cc8d8362f63c", "European Larch", "Larix Decidua", "larix-decidua",
     "humidContinental", "needleleaved", ["deciduous"], 40.0, [25.0, 45.0], 30.0, [15.0, 25.0], 240),
    ("588e9740-4128-5397-b634-02d4c6ae42d1", "English Oak", "Quercus Robur", "quercus-robur",
     "oceanic", "broadleaved", ["deciduous"], 30.0, [20.0, 40.0], 27.0, [8.0, 30.0], 180),
    ("25cf7c1b-dd52-579b-a9a5-0443eac1a22a", "Bushwillow", "Combretum Collinum",
     "combretum-collinum", "humidContinental", "broadleaved", ["semiDeciduous", "semiEvergreen"],
     12.0, [4.0, 18.0], 9.7, [8.0, 15.0], 190),
    ("628c5a69-0d26-5a92-9a63-22af8d3ed634", "Bald Cypress", "Taxodium Distichum",
     "taxodium-distichum", "humidContinental", "needleleaved", ["semiDeciduous"], 40.0,
     [25.0, 50.0], 22.2, [15.0, 25.0], 182),
]
LEGACY_TRIANGLES = 300
TRUNK_SHARE = 0.3  # trunk height / tree height
GOLDEN_ANGLE = math.pi * (3.0 - math.sqrt(5.0))


def number(x):
    """Four decimals, never -0.0."""
    return round(x, 4) + 0.0


def solve_parts(vertices):
    """(trunk segments, crown segments, crown rings, quads, triangles) giving `vertices` and 300
    triangles; the roundest crown with the fewest single triangles wins."""
    best = None
    for trunk in (6, 8, 5, 7):
        for singles in range(0, 21):
            for segments in range(6, 21):
                for rings in range(2, 11):
                    crown = rings * segments
                    faces = 3 * trunk + 2 * crown + singles
                    rest = LEGACY_TRIANGLES - faces
                    if rest < 0 or rest % 2:
                        continue
                    quads = rest // 2
                    if 2 * trunk + 1 + crown + 2 + 4 * quads + 3 * singles != vertices:
                        continue
                    key = (singles, quads, abs(segments - 2 * rings), trunk)
                    if best is None or key < best[0]:
                        best = (key, (trunk, segments, rings, quads, singles))
    if best is None:
        raise SystemExit(f"no mesh of {vertices} vertices and {LEGACY_TRIANGLES} triangles")
    return best[1]


def legacy_mesh(height, crown_diameter, vertices):
    trunk_n, segments, rings, quads, singles = solve_parts(vertices)
    trunk_h = height * TRUNK_SHARE
    radius = crown_diameter / 2.0
    half_h = (height - trunk_h) / 2.0
    centre = trunk_h + half_h
    trunk_r = max(0.15, crown_diameter * 0.04)
    pos, tri = [], []

    def vertex(x, y, z):
        pos.append((x, y, z))
        return len(pos) - 1

    for z in (0.0, trunk_h + half_h * 0.2):
        for i in range(trunk_n):
            a = 2.0 * math.pi * i / trunk_n
            vertex(trunk_r * math.cos(a), trunk_r * math.sin(a), z)
    for k in range(trunk_n):
        k1 = (k + 1) % trunk_n
        tri += [(k, k1, trunk_n + k1), (k, trunk_n + k1, trunk_n + k)]
    base = vertex(0.0, 0.0, 0.0)
    for k in range(trunk_n):
        tri.append((base, (k + 1) % trunk_n, k))

    first = len(pos)
    for r in range(1, rings + 1):
        phi = math.pi * r / (rings + 1)
        for s in range(segments):
            a = 2.0 * math.pi * s / segments
            vertex(radius * math.sin(phi) * math.cos(a), radius * math.sin(phi) * math.sin(a),
                   centre + half_h * math.cos(phi))
    top = vertex(0.0, 0.0, centre + half_h)
    bottom = vertex(0.0, 0.0, centre - half_h)
    for s in range(segments):
        tri.append((first + s, first + (s + 1) % segments, top))
    for r in range(rings - 1):
        a0, b0 = first + r * segments, first + (r + 1) * segments
        for s in range(segments):
            s1 = (s + 1) % segments
            tri += [(a0 + s, b0 + s1, a0 + s1), (a0 + s, b0 + s, b0 + s1)]
    last = first + (rings - 1) * segments
    for s in range(segments):
        tri.append((bottom, last + (s + 1) % segments, last + s))

    # Leaf cards on a golden-angle spiral over the crown surface, facing outwards.
    cards = quads + singles
    size = min(crown_diameter * 0.12, half_h * 0.25)  # cards stay within the tree's height
    for c in range(cards):
        t = (c + 0.5) / cards
        z = centre + (half_h - size) * (1.0 - 2.0 * t)
        ring = math.sqrt(max(0.0, 1.0 - ((z - centre) / half_h) ** 2)) * radius * 1.05
        a = c * GOLDEN_ANGLE
        cx, cy = ring * math.cos(a), ring * math.sin(a)
        tx, ty = -math.sin(a) * size, math.cos(a) * size
        v0 = vertex(cx - tx, cy - ty, z - size)
        v1 = vertex(cx + tx, cy + ty, z - size)
        v2 = vertex(cx + tx * 0.2, cy + ty * 0.2, z + size)
        if c < quads:
            v3 = vertex(cx - tx * 0.2, cy - ty * 0.2, z + size)
            tri += [(v0, v1, v2), (v0, v2, v3)]
        else:
            tri.append((v0, v1, v2))

    assert len(pos) == vertices and len(tri) == LEGACY_TRIANGLES, (len(pos), len(tri))
    return {
        "mesh_id": 0,
        "coordinates": [number(x) for p in pos for x in p],
        "indices": [i for t in tri for i in t],
    }


def legacy_registry():
    models = {}
    for (uid, display, latin, genus, climate, leaf_type, cycles, height, height_range, crown,
         crown_range, vertices) in SPECIES:
        models[uid] = {
            "category": "tree",
            "climate": climate,
            "crownDiameter": crown,
            "crownDiameterRange": crown_range,
            "displayName": display,
            "height": height,
            "heightRange": height_range,
            "latinName": latin,
            "leafType": leaf_type,
            "mesh": legacy_mesh(height, crown, vertices),
            "leafCycles": cycles,
            "genusCode": genus,
        }
    return json.dumps(models, indent=1, ensure_ascii=False) + "\n"


def archetype_registry():
    import ombrival_core

    meshes = json.loads(ombrival_core.archetype_meshes())
    models = {}
    for uid, (display, kind, height, crown, trans, cbf, evergreen, leaf_off, mesh_id) in ARCHETYPES.items():
        entry = {
            "category": "tree",
            "displayName": display,
            "height": height,
            "crownDiameter": crown,
            "archetype": kind,
            "transmissivity": trans,
            "crown-base-fraction": cbf,
            "evergreen": evergreen,
            "mesh": {
                "mesh_id": mesh_id,
                "coordinates": meshes[uid]["coordinates"],
                "indices": meshes[uid]["indices"],
            },
        }
        if leaf_off is not None:
            entry["transmissivity-leaf-off"] = leaf_off
        models[uid] = entry
    doc = {"registry-version": ARCHETYPE_VERSION, "clientModels": models}
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def write_inc(name, text):
    assert f'){DELIMITER}"' not in text
    (OUT / name).write_text(f'R"{DELIMITER}({text}){DELIMITER}"\n', encoding="utf-8")
    print(f"{name}: {len(text.encode())} bytes")


def main(argv):
    write_inc("legacy_registry.json.inc", legacy_registry())
    if "--legacy-only" not in argv:
        write_inc("archetype_registry.json.inc", archetype_registry())


if __name__ == "__main__":
    main(sys.argv[1:])
