"""Polygon layers to meshes over a fixed corpus, against the SHA-256 of the output text that the
triangulator gave before its hole bridges and ear test went through spatial indexes: the real
building outlines of tests/data (each alone, and all as the holes of one block), a square
with a lattice of square holes, and random hole sets. Any change of a single index shows."""

import hashlib
import json
import math
import random

import pytest

import ombrival_core as oc

from real_data import data_path


def feature(rings):
    return {"type": "Feature", "properties": {},
            "geometry": {"type": "Polygon", "coordinates": rings}}


def square_ring(x, y, w, h, ccw=True):
    ring = [[x, y], [x + w, y], [x + w, y + h], [x, y + h]]
    if not ccw:
        ring.reverse()
    return ring + [ring[0]]


def lattice_document(holes, lon=16.3, lat=48.2, cell=1e-4):
    side = math.ceil(math.sqrt(holes))
    rings = [square_ring(lon, lat, side * cell, side * cell)]
    for k in range(holes):
        i, j = divmod(k, side)
        rings.append(square_ring(lon + (i + 0.25) * cell, lat + (j + 0.25) * cell,
                                 0.5 * cell, 0.5 * cell, ccw=False))
    return json.dumps({"block": {"type": "FeatureCollection", "features": [feature(rings)]}})


def random_holes_document(seed):
    """Stars, triangles and squares in the cells of a grid, coordinates cut to 6 decimals so that
    neighbours share rows and corners."""
    rng = random.Random(seed)
    side = rng.randrange(8, 40)
    cell = 1e-4
    lon, lat = 7.4, 43.7
    n = rng.randrange(12, 80)
    outer = []
    for k in range(n):
        a = 2 * math.pi * k / n
        r = cell * side * (0.75 + 0.05 * rng.random())
        outer.append([round(lon + r * math.cos(a), 6), round(lat + r * math.sin(a), 6)])
    rings = [outer + [outer[0]]]
    for i in range(side):
        for j in range(side):
            kind = rng.randrange(4)
            if kind == 0:
                continue
            cx = lon + (i - side / 2 + 0.5) * cell
            cy = lat + (j - side / 2 + 0.5) * cell
            if kind == 1:
                ring = square_ring(round(cx - cell / 2, 6), round(cy - cell / 2, 6), cell, cell,
                                   ccw=rng.random() < 0.5)[:-1]
            elif kind == 2:
                ring = [[cx - 0.4 * cell, cy - 0.3 * cell], [cx + 0.4 * cell, cy],
                        [cx - 0.4 * cell, cy + 0.3 * cell]]
            else:
                m = rng.randrange(3, 12)
                ring = []
                for k in range(m):
                    a = 2 * math.pi * (k + 0.5 * rng.random()) / m
                    r = 0.45 * cell * (0.5 + 0.5 * rng.random())
                    ring.append([cx + r * math.cos(a), cy + r * math.sin(a)])
            rings.append([[round(x, 6), round(y, 6)] for x, y in ring])
    return json.dumps({"holes": {"type": "FeatureCollection", "features": [feature(rings)]}})


def real_text(relative):
    with open(data_path(relative), encoding="utf-8") as f:
        return f.read()


def buildings_document(relative):
    return json.dumps({"buildings": json.loads(real_text(relative))})


def block_document(relative):
    """One block whose holes are the outer rings of every building in the file."""
    polygons = []
    for f in json.loads(real_text(relative))["features"]:
        g = f["geometry"]
        polygons += [g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]
    xs = [p[0] for poly in polygons for p in poly[0]]
    ys = [p[1] for poly in polygons for p in poly[0]]
    margin = 1e-4
    outer = square_ring(min(xs) - margin, min(ys) - margin,
                        max(xs) - min(xs) + 2 * margin, max(ys) - min(ys) + 2 * margin)
    rings = [outer] + [poly[0] for poly in polygons if poly and poly[0]]
    return json.dumps({"block": {"type": "FeatureCollection", "features": [feature(rings)]}})


# Output text SHA-256 of geojson_layers_to_dotbim before the indexes (same documents as built here).
EXPECTED = {
    "osm buildings": "d43c39853636a06e180f7aa4ec761d641aebe679e8d68b1b69c8e81118b845b5",
    "overture buildings": "a28303cb42e9049b59d1c1edfdbf4a0f892546df5194e70453be06196190e1b1",
    "osm block": "7ceabed4aba2491510071262da1386cabe4eccbd80dc1fccad02d77e9b8dd5a5",
    "overture block": "902c2fc4fa9892425d236e7707edfad860cd9f90a67001085119e3ecd524732b",
    "lattice 2500": "e78c544a195aa6ec38da0f21f462bc2a18f27e105b4823f14b7bba70f899082b",
    "random 1": "81ac84a718b03f49d5f48d66df8abb2090ffb2283fed7a70c97ebdbfcea0368a",
    "random 2": "943660b46c5465105765d4e8f083113ef38b3e832dd827ffcb302f6c84e6c99a",
    "random 3": "a8e9defc6e69f66668ebe8cc58fe6c00433a743cf404f6c4e4139452d495da5a",
    "random 4": "171a6771ecac4954a923a3c9245fa9e9ab5b342622710caec2841a1c5fe750c2",
    "random 5": "d939c52ff2dfae2507f7531fe701539d106805072b705bfa239f4bfd4ced3288",
}

DOCUMENTS = {
    "osm buildings": lambda: buildings_document("osm/buildings.geojson"),
    "overture buildings": lambda: buildings_document("mapdata/overture_buildings.geojson"),
    "osm block": lambda: block_document("osm/buildings.geojson"),
    "overture block": lambda: block_document("mapdata/overture_buildings.geojson"),
    "lattice 2500": lambda: lattice_document(2500),
    **{f"random {s}": (lambda s=s: random_holes_document(s)) for s in range(1, 6)},
}


@pytest.mark.parametrize("name", list(DOCUMENTS))
def test_meshes_are_those_of_the_scanning_triangulator(name):
    text = DOCUMENTS[name]()
    out = oc.geojson_layers_to_dotbim(text)
    assert hashlib.sha256(out.encode()).hexdigest() == EXPECTED[name]
