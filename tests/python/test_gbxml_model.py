"""gbXML surfaces, openings, zone checks and the turn to true north, through
analytical_from_gbxml: every model is also checked byte for byte against the lxml reference
(gbxml_reference.py), and areas, normals and volumes against numpy's vector area and the
divergence theorem."""

import json
import math

import numpy as np
import pytest

import ombrival_core as oc
from gbxml_reference import model_json as reference_json
from real_data import read_data

REAL_FILES = ["11_Jay_St.xml", "seb.xml", "simpleBox_vasari.xml", "TestCubeAlternateUnits.xml",
              "detached_house.gbxml"]


def num(v):
    return repr(float(v))


def loop(points):
    return "<PolyLoop>" + "".join(
        "<CartesianPoint>" + "".join(f"<Coordinate>{num(c)}</Coordinate>" for c in p)
        + "</CartesianPoint>" for p in points) + "</PolyLoop>"


def planar(points, unit=None):
    u = f' unit="{unit}"' if unit else ""
    return f"<PlanarGeometry{u}>{loop(points)}</PlanarGeometry>"


def surface(sid, stype, spaces, points, inner="", attrs=""):
    adj = "".join(
        f'<AdjacentSpaceId spaceIdRef="{s}"/>' if isinstance(s, str)
        else f'<AdjacentSpaceId spaceIdRef="{s[0]}" surfaceType="{s[1]}"/>' for s in spaces)
    geometry = planar(points) if points is not None else ""
    return f'<Surface id="{sid}" surfaceType="{stype}" {attrs}>{adj}{geometry}{inner}</Surface>'


def space(sid, inner="", attrs=""):
    return f'<Space id="{sid}" {attrs}>{inner}</Space>'


def document(spaces, surfaces, root='lengthUnit="Meters" areaUnit="SquareMeters" '
             'volumeUnit="CubicMeters"', campus_extra="", after=""):
    return (f'<gbXML {root}><Campus>{campus_extra}<Building id="b">{"".join(spaces)}</Building>'
            f'{"".join(surfaces)}</Campus>{after}</gbXML>')


def read(doc):
    """The model, after checking that the reference writes the same bytes."""
    data = doc.encode()
    got = oc.analytical_from_gbxml(data)
    assert got == reference_json(data)
    return json.loads(got)


def box_faces(x0=0.0, y0=0.0, z0=0.0, dx=10.0, dy=10.0, dz=3.0):
    """The six outward-wound faces of a box: floor, roof, south, east, north, west."""
    x1, y1, z1 = x0 + dx, y0 + dy, z0 + dz
    return {
        "floor": [(x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (x1, y0, z0)],
        "roof": [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)],
        "south": [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)],
        "east": [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)],
        "north": [(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)],
        "west": [(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)],
    }


BOX_TYPES = {"floor": "SlabOnGrade", "roof": "Roof", "south": "ExteriorWall",
             "east": "ExteriorWall", "north": "ExteriorWall", "west": "ExteriorWall"}


def box(zone="z", prefix="", types=None, faces=None, skip=(), reverse=(), **size):
    faces = faces or box_faces(**size)
    types = BOX_TYPES | (types or {})
    return [surface(prefix + name, types[name], [zone],
                    list(reversed(pts)) if name in reverse else pts)
            for name, pts in faces.items() if name not in skip]


def warning_keys(model):
    return [w.split(":")[0] for w in model["warnings"]]


def vector_area(points):
    """numpy's vector area: half the sum of consecutive cross products (not the fan)."""
    p = np.array(points, dtype=float)
    return 0.5 * np.cross(p, np.roll(p, -1, axis=0)).sum(axis=0)


def divergence_volume(surfaces):
    return sum(float(np.dot(np.array(s["polygon"][0]), vector_area(s["polygon"])) / 3)
               for s in surfaces)


# Zone checks ----------------------------------------------------------------------------------

def test_box_zone():
    m = read(document([space("z")], box()))
    zone = m["zones"][0]
    assert zone == {"id": "z", "floorArea": 100.0, "volume": 300.0, "groundPerimeter": 40.0}
    assert m["warnings"] == [
        "floor-area-from-geometry: 1 zones with no Area attribute; floor area from the floor "
        "polygons (first: z)",
        "volume-from-geometry: 1 zones with no Volume attribute; volume from the closed shell "
        "(first: z)"]
    assert math.isclose(divergence_volume(m["surfaces"]), 300.0, rel_tol=1e-12)
    for s in m["surfaces"]:
        va = vector_area(s["polygon"])
        assert math.isclose(np.linalg.norm(va), s["area"], rel_tol=1e-12)
        assert np.allclose(va / np.linalg.norm(va), s["normal"], atol=1e-12)
    assert [(s["kind"], s["boundary"]) for s in m["surfaces"]] == [
        ("floor", "ground"), ("roof", "outdoors")] + [("wall", "outdoors")] * 4


def test_l_shaped_prism_by_the_divergence_theorem():
    # An L footprint (100 - 25 m²) extruded 3 m and turned 30 degrees about z; the floor wound
    # down, the roof up, each wall outward (counter-clockwise footprint).
    a = math.radians(30)
    foot = [(0, 0), (10, 0), (10, 5), (5, 5), (5, 10), (0, 10)]
    foot = [(x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)) for x, y in foot]
    surfaces = [surface("floor", "SlabOnGrade", ["z"], [(x, y, 0.0) for x, y in reversed(foot)]),
                surface("roof", "Roof", ["z"], [(x, y, 3.0) for x, y in foot])]
    for i, (p, q) in enumerate(zip(foot, foot[1:] + foot[:1])):
        surfaces.append(surface(f"w{i}", "ExteriorWall", ["z"],
                                [(p[0], p[1], 0.0), (q[0], q[1], 0.0), (q[0], q[1], 3.0),
                                 (p[0], p[1], 3.0)]))
    m = read(document([space("z")], surfaces))
    zone = m["zones"][0]
    assert math.isclose(zone["volume"], divergence_volume(m["surfaces"]), rel_tol=1e-12)
    assert math.isclose(zone["volume"], 225.0, rel_tol=1e-12)
    assert math.isclose(zone["floorArea"], 75.0, rel_tol=1e-12)
    assert math.isclose(zone["groundPerimeter"], 40.0, rel_tol=1e-12)
    assert "normal-flipped" not in warning_keys(m)


def test_inward_roof_is_flipped():
    m = read(document([space("z", "<Volume>300</Volume>")], box(reverse={"roof"})))
    roof = m["surfaces"][1]
    assert roof["normal"] == [0.0, 0.0, 1.0]
    assert vector_area(roof["polygon"])[2] > 0
    assert m["warnings"][0] == ("normal-flipped: 1 surface normals that pointed into their zone "
                                "flipped (first: roof)")
    assert m["zones"][0]["volume"] == 300.0 and "volume-mismatch" not in warning_keys(m)


@pytest.mark.parametrize("stated, warned", [(310, False), (280, True), (0, False)])
def test_stated_volume(stated, warned):
    m = read(document([space("z", f"<Volume>{stated}</Volume>")], box()))
    assert m["zones"][0]["volume"] == float(stated)
    assert ("volume-mismatch" in warning_keys(m)) == warned
    assert "volume-from-geometry" not in warning_keys(m)


def test_open_zone():
    m = read(document([space("z")], box(skip={"roof"})))
    assert "volume" not in m["zones"][0]
    assert "zone-unclosed: 1 zones whose surfaces do not close (first: z)" in m["warnings"]
    m = read(document([space("z", "<Volume>12</Volume>")], box(skip={"roof"})))
    assert m["zones"][0]["volume"] == 12.0


@pytest.mark.parametrize("types, perimeter", [
    ({}, 40.0),
    ({"east": "UndergroundWall"}, 30.0),
    ({w: "UndergroundWall" for w in ("south", "east", "north", "west")}, 0.0),
    ({"floor": "RaisedFloor"}, None),
])
def test_ground_perimeter(types, perimeter):
    m = read(document([space("z")], box(types=types)))
    assert m["zones"][0].get("groundPerimeter") == perimeter


@pytest.mark.parametrize("floor, warned", [(104.0, False), (106.0, True)])
def test_stated_floor_area(floor, warned):
    side = math.sqrt(floor)
    m = read(document([space("z", "<Area>100</Area>")], box(dx=side, dy=side)))
    assert m["zones"][0]["floorArea"] == 100.0
    assert ("floor-area-mismatch" in warning_keys(m)) == warned


def test_second_level_boundary_over_a_second_side():
    # S1 is the floor of the upper zone "up" as its second side (S1#2, kind floor by its normal).
    upper = box_faces(z0=3.0, dx=6.0)
    floor = list(reversed(upper["floor"]))  # wound up: side A (below) sees a roof
    def boundary(flag, ref="S1"):
        square = [(0, 0, 3), (8, 0, 3), (8, 6, 3), (0, 6, 3)]
        return (f'<SpaceBoundary isSecondLevelBoundary="{flag}" surfaceIdRef="{ref}">'
                f"{planar(square)}</SpaceBoundary>")
    surfaces = [surface("S1", "InteriorFloor", ["down", "up"], floor)] + box(
        "up", "u-", skip={"floor"}, faces=upper)
    for flag, want in [("true", 48.0), ("false", 60.0), ("True", 60.0)]:
        m = read(document([space("down"), space("up", boundary(flag))], surfaces))
        assert m["zones"][1]["floorArea"] == want, flag
        assert m["surfaces"][1]["id"] == "S1#2" and m["surfaces"][1]["kind"] == "floor"
        assert m["surfaces"][1]["zone"] == "up"


def test_slivers_small_surfaces_and_duplicates():
    sliver = [(0, 0, 0), (0.18, 0, 0), (0.18, 0.1, 0)]    # 0.009 m²
    m = read(document([space("z")], [surface("s", "ExteriorWall", ["z"], sliver)]))
    assert warning_keys(m)[:1] == ["sliver"]
    def smalls(n):
        return [surface(f"w{i}", "ExteriorWall", ["z"],
                        [(i, 0, 0), (i + 0.5, 0, 0), (i + 0.5, 0, 0.9)]) for i in range(n)]
    for n, line in [(9, None), (10, "small-surfaces: 10 surfaces smaller than 0.5 m2 (a split "
                                      "curtain wall?) (first: w0)")]:
        m = read(document([space("z")], smalls(n)))
        assert ([w for w in m["warnings"] if w.startswith("small")] or [None])[0] == line

    wall = [(0, 0, 0), (4, 0, 0), (4, 0, 3), (0, 0, 3)]
    m = read(document([space("a")], [surface("w1", "ExteriorWall", ["a"], wall),
                                      surface("w2", "ExteriorWall", ["a"], wall)]))
    assert "duplicate-surface: 1 duplicate surfaces in one zone (first: w2)" in m["warnings"]
    assert len(m["surfaces"]) == 2
    m = read(document([space("a"), space("b")], [surface("w1", "ExteriorWall", ["a"], wall),
                                                  surface("w2", "ExteriorWall", ["b"], wall)]))
    assert "duplicate-surface" not in warning_keys(m)
    # Centroids 0.004 m and 0.006 m along x: keys 0 and 1, no duplicate; 0.004 and 0.0049: one.
    for shift, dup in [(0.006, False), (0.0049, True)]:
        moved = [(x + shift - 2, y, z) for x, y, z in wall]
        shifted = [(x + 0.004 - 2, y, z) for x, y, z in wall]
        m = read(document([space("a")], [surface("w1", "ExteriorWall", ["a"], shifted),
                                          surface("w2", "ExteriorWall", ["a"], moved)]))
        assert ("duplicate-surface" in warning_keys(m)) == dup, shift


def test_zone_without_surfaces():
    m = read(document([space("e", "<Area>5</Area><Volume>15</Volume>")], []))
    assert m["zones"] == [{"id": "e", "floorArea": 5.0, "volume": 15.0}]
    assert m["warnings"] == ["zone-no-surfaces: 1 zones with no surface (first: e)"]


# Surfaces -------------------------------------------------------------------------------------

WALL = [(0, 0, 0), (4, 0, 0), (4, 0, 3), (0, 0, 3)]          # normal -y
FLOOR_UP = [(0, 0, 3), (4, 0, 3), (4, 4, 3), (0, 4, 3)]      # normal +z


@pytest.mark.parametrize("stype, kind, boundary", [
    ("ExteriorWall", "wall", "outdoors"), ("Roof", "roof", "outdoors"),
    ("ExposedFloor", "floor", "outdoors"), ("RaisedFloor", "floor", "outdoors"),
    ("SlabOnGrade", "floor", "ground"), ("UndergroundWall", "wall", "ground"),
    ("UndergroundSlab", "floor", "ground"), ("UndergroundCeiling", "roof", "ground"),
    ("InteriorWall", "wall", "adiabatic"), ("Ceiling", "wall", "adiabatic"),
    ("InteriorFloor", "wall", "adiabatic"), ("Air", "wall", "adiabatic"),
])
def test_every_class_with_one_space(stype, kind, boundary):
    m = read(document([space("a")], [surface("s", stype, ["a"], WALL,
                                             attrs='exposedToSun="true"')]))
    (s,) = m["surfaces"]
    assert (s["kind"], s["boundary"]) == (kind, boundary)
    assert "adjacentZone" not in s and "pair" not in s
    keys = warning_keys(m)
    assert ("adjacency-one-sided" in keys) == (boundary == "adiabatic")
    assert ("exposed-to-sun" in keys) == (boundary != "outdoors")


@pytest.mark.parametrize("stype", ["Column", "SlantedColumn", "", None, "exteriorWall"])
def test_ignored_types(stype):
    attrs = "" if stype is None else f'surfaceType="{stype}"'
    doc = document([space("a")], [f'<Surface id="c" {attrs}><AdjacentSpaceId spaceIdRef="a"/>'
                                   f"{planar(WALL)}</Surface>"])
    m = read(doc)
    assert m["surfaces"] == [] and "surface-ignored: 1 " in m["warnings"][0]


def test_adjacency_resolution_and_warning_order():
    spaces = [space("a"), space("b"), space("c")]
    surfaces = [
        surface("s1", "InteriorWall", ["a", "ghost"], WALL),          # dangling, one-sided
        surface("s2", "InteriorWall", ["a", "a"], WALL),              # same space
        surface("s3", "InteriorWall", ["a", "b", "c"], WALL),         # three: first two
        surface("s4", "InteriorWall", ["ghost", "b", "c"], WALL),     # dangling then two
        surface("s5", "Roof", [], WALL),                              # no space
        surface("s6", "ExteriorWall", ["a", "b"], WALL),              # exterior with two
        surface("s7", "Shade", ["a"], WALL),                          # shade naming a space
        surface("s8", "Shade", [], FLOOR_UP),
        surface("s9", "ExteriorWall", ["a"], WALL, attrs='constructionIdRef="nope"'),
        surface("s10", "Roof", ["a"], None),                          # no geometry
    ]
    m = read(document(spaces, surfaces))
    assert [s["id"] for s in m["surfaces"]] == ["s1", "s3", "s3#2", "s4", "s4#2", "s6", "s6#2", "s9"]
    assert [(s["zone"], s.get("adjacentZone")) for s in m["surfaces"][1:3]] == [("b", "a"), ("a", "b")][::-1]
    assert m["shades"] == [[list(map(float, p)) for p in WALL], [list(map(float, p)) for p in FLOOR_UP]]
    assert "construction" not in m["surfaces"][-1]
    head = [w.split(" (first: ")[0].split(":")[0] + "@" + w.split(" (first: ")[1][:-1]
            for w in m["warnings"][:9]]
    assert head == ["adjacency-dangling@s1", "adjacency-one-sided@s1", "surface-same-space@s2",
                    "surface-too-many-spaces@s3", "surface-no-space@s5",
                    "exterior-two-spaces@s6", "shade-with-space@s7", "construction-dangling@s9",
                    "surface-no-geometry@s10"]
    assert m["warnings"][0].startswith("adjacency-dangling: 2 ")


def test_two_sided_kinds_by_normal_and_side_type():
    m = read(document([space("a"), space("b")],
                      [surface("f", "InteriorFloor", ["a", "b"], FLOOR_UP)]))
    a, b = m["surfaces"]
    assert (a["id"], a["zone"], a["kind"], a["normal"], a["adjacentZone"], a["pair"]) == (
        "f", "a", "roof", [0.0, 0.0, 1.0], "b", "f")
    assert (b["id"], b["zone"], b["kind"], b["normal"], b["adjacentZone"], b["pair"]) == (
        "f#2", "b", "floor", [-0.0, -0.0, -1.0], "a", "f")
    assert b["polygon"] == [list(map(float, p)) for p in reversed(FLOOR_UP)]
    m = read(document([space("a"), space("b")],
                      [surface("w", "InteriorWall", [("a", "Ceiling"), "b"], WALL)]))
    assert [s["kind"] for s in m["surfaces"]] == ["roof", "wall"]
    m = read(document([space("a"), space("b")],
                      [surface("w", "InteriorWall", ["a", ("b", "SlabOnGrade")], WALL)]))
    assert [s["kind"] for s in m["surfaces"]] == ["wall", "floor"]


@pytest.mark.parametrize("cond_b, outdoor_b, boundary_a, exterior", [
    ('conditionType="Unconditioned"', True, "unconditioned", True),
    ('conditionType="Vented"', False, "unconditioned", False),
    ("", True, "surface", None),
    ('conditionType="Heated"', True, "surface", None),
])
def test_boundaries_and_has_exterior(cond_b, outdoor_b, boundary_a, exterior):
    surfaces = [surface("w", "InteriorWall", ["a", "b"], WALL)]
    if outdoor_b:
        surfaces.append(surface("o", "ExteriorWall", ["b"], [(0, 9, 0), (0, 9, 3), (4, 9, 3)]))
    m = read(document([space("a", attrs='conditionType="Heated"'), space("b", attrs=cond_b)],
                      surfaces))
    a, b = m["surfaces"][:2]
    assert a["boundary"] == boundary_a and a.get("hasExterior") == exterior
    assert b["boundary"] == "surface" and "hasExterior" not in b


# Openings -------------------------------------------------------------------------------------

HOST = [(5, 2, 0), (9, 2, 0), (9, 2, 3), (5, 2, 3)]   # wall y = 2, normal -y, U = (1, 0, 0)


def opening(oid, inner, attrs='openingType="FixedWindow"'):
    return f'<Opening id="{oid}" {attrs}>{inner}</Opening>'


def wall_with(openings_xml, host=HOST, spaces=("a",), stype="ExteriorWall"):
    return read(document([space(s) for s in spaces] + [],
                         [surface("h", stype, list(spaces), host, inner="".join(openings_xml))]))


def test_opening_placements():
    local_points = [(0, 0, 0), (1, 0, 0), (1, 2, 0), (0, 2, 0)]
    m = wall_with([opening("g", planar(local_points))])
    assert m["openings"][0]["polygon"] == [[5.0, 2.0, 0.0], [6.0, 2.0, 0.0], [6.0, 2.0, 2.0],
                                           [5.0, 2.0, 2.0]]
    assert "opening-coordinates-guessed: 1 " in m["warnings"][0]
    far = [(50, 50, 7), (51, 50, 7), (51, 50, 9)]
    m = wall_with([opening("abs", planar(far), 'openingType="FixedWindow" coordinatesAbsolute="true"')])
    assert m["openings"][0]["polygon"] == [list(map(float, p)) for p in far]
    assert [k for k in warning_keys(m) if k.startswith("opening")] == ["opening-not-coplanar"]
    rect = "<RectangularGeometry><Width>1</Width><Height>2</Height></RectangularGeometry>"
    m = wall_with([opening("r", rect)])
    assert m["openings"][0]["polygon"] == [[5.0, 2.0, 0.0], [6.0, 2.0, 0.0], [6.0, 2.0, 2.0],
                                           [5.0, 2.0, 2.0]]
    assert warning_keys(m)[0] == "rectangular-geometry-used" and len(m["openings"]) == 1
    m = wall_with([opening("r", rect, 'openingType="FixedWindow" coordinatesAbsolute="1"')])
    assert m["openings"][0]["polygon"] == [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 0.0, 2.0],
                                           [0.0, 0.0, 2.0]]
    # On a floor at z = 0 the same local points lie on the plane: read as absolute, no guess.
    floor = [(0, 0, 0), (0, 4, 0), (4, 4, 0), (4, 0, 0)]
    m = wall_with([opening("f", planar(local_points))], host=floor, stype="SlabOnGrade")
    # (rewound like the floor, whose outward normal points down)
    assert m["openings"][0]["polygon"] == [list(map(float, p)) for p in reversed(local_points)]
    assert "opening-coordinates-guessed" not in warning_keys(m)


@pytest.mark.parametrize("factor, warned", [(1.0005, False), (1.002, True)])
def test_opening_larger_than_host(factor, warned):
    width = 4 * factor
    m = wall_with([opening("big", planar([(5, 2, 0), (5 + width, 2, 0), (5 + width, 2, 3),
                                          (5, 2, 3)]))])
    assert ("opening-larger-than-host" in warning_keys(m)) == warned


@pytest.mark.parametrize("off, warned", [(0.049, False), (0.051, True)])
def test_opening_coplanarity(off, warned):
    m = wall_with([opening("o", planar([(6, 2, 1), (7, 2, 1), (7, 2 + off, 2)]))])
    assert ("opening-not-coplanar" in warning_keys(m)) == warned


def test_glazing_sources():
    window_type = ('<WindowType id="wt"><U-value>2.5</U-value><SolarHeatGainCoeff>0.4'
                   '</SolarHeatGainCoeff><Transmittance type="Visible">0.6</Transmittance>'
                   '</WindowType><WindowType id="vt-only"><Transmittance type="Visible">0.5'
                   "</Transmittance></WindowType>")
    geo = planar([(6, 2, 1), (7, 2, 1), (7, 2, 2), (6, 2, 2)])
    cases = [
        ("own-u", '<U-value>1.1</U-value>', 'windowTypeIdRef="wt"',
         {"u": 1.1, "vt": 0.6, "glazingBasis": "whole-window"}),
        ("own-shgc", '<SolarHeatGainCoeff>0.3</SolarHeatGainCoeff>', 'windowTypeIdRef="wt"',
         {"shgc": 0.3, "vt": 0.6, "glazingBasis": "whole-window"}),
        ("typed", '<Transmittance type="Visible">0.7</Transmittance>', 'windowTypeIdRef="wt"',
         {"u": 2.5, "shgc": 0.4, "vt": 0.7, "glazingBasis": "centre-of-glass"}),
        ("vt-only", "", 'windowTypeIdRef="vt-only"', {"vt": 0.5}),
        ("dangling", "", 'windowTypeIdRef="nope"', {}),
    ]
    doc = document([space("a")], [surface("h", "ExteriorWall", ["a"], HOST, inner="".join(
        opening(oid, geo + inner, f'openingType="OperableWindow" {attrs}')
        for oid, inner, attrs, _ in cases))], after=window_type)
    m = read(doc)
    for o, (oid, _, _, want) in zip(m["openings"], cases):
        got = {k: o[k] for k in ("u", "shgc", "vt", "glazingBasis") if k in o}
        assert got == want, oid
    assert "window-type-dangling: 1 windowTypeIdRef values that name no WindowType (first: " \
           "dangling)" in m["warnings"]


def test_opening_kinds():
    geo = planar([(6, 2, 1), (7, 2, 1), (7, 2, 2), (6, 2, 2)])
    m = wall_with([opening(t, geo, f'openingType="{t}"') for t in
                   ("SlidingDoor", "NonSlidingDoor", "Air", "Skylight")]
                  + [opening("none", geo, "")])
    assert [(o["id"], o["kind"]) for o in m["openings"]] == [("SlidingDoor", "window"),
                                                             ("NonSlidingDoor", "door")]
    assert m["warnings"][0] == "opening-air-ignored: 3 Air openings ignored (first: Air)"


def test_interior_window_and_floor_skylight_wind_like_their_sides():
    geo = planar([(6, 2, 1), (7, 2, 1), (7, 2, 2), (6, 2, 2)])
    m = wall_with([opening("W", geo)], spaces=("a", "b"), stype="InteriorWall")
    w1, w2 = m["openings"]
    assert (w1["id"], w1["zone"], w1["surface"], w1["adjacentZone"]) == ("W", "a", "h", "b")
    assert (w2["id"], w2["zone"], w2["surface"], w2["adjacentZone"]) == ("W#2", "b", "h#2", "a")
    assert w1["polygon"] == list(reversed(w2["polygon"]))
    for o, s in zip((w1, w2), m["surfaces"]):
        assert o["normal"] == s["normal"] and o["boundary"] == s["boundary"] == "surface"
        va = vector_area(o["polygon"])
        assert np.dot(va, s["normal"]) > 0 and "frameFraction" not in o
    floor = [(0, 0, 0), (0, 4, 0), (4, 4, 0), (4, 0, 0)]           # wound down, outward
    up = [(1, 1, 0), (2, 1, 0), (2, 2, 0), (1, 2, 0)]               # wound up
    m = wall_with([opening("sky", planar(up), 'openingType="FixedSkylight" coordinatesAbsolute="true"')],
                  host=floor, stype="SlabOnGrade")
    assert m["openings"][0]["polygon"] == [list(map(float, p)) for p in reversed(up)]


# Geometry reading through a whole read --------------------------------------------------------

def test_rectangles_repeats_and_units():
    rect = ('<RectangularGeometry unit="Feet"><CartesianPoint><Coordinate>10</Coordinate>'
            "<Coordinate>0</Coordinate><Coordinate>0</Coordinate></CartesianPoint>"
            "<Azimuth>90</Azimuth><Tilt>{tilt}</Tilt><Width>2</Width><Height>3</Height>"
            "</RectangularGeometry>")
    for tilt, want in [(90, [(10, 0, 0), (10, 2, 0), (10, 2, 3), (10, 0, 3)]),
                       (0, [(10, 0, 0), (12, 0, 0), (12, 3, 0), (10, 3, 0)])]:
        m = read(document([space("a")], [surface("r", "ExteriorWall", ["a"], None,
                                                 inner=rect.format(tilt=tilt))]))
        (s,) = m["surfaces"]
        assert np.allclose(s["polygon"], np.array(want) * 0.3048, atol=1e-12)
        assert math.isclose(s["area"], 6 * 0.3048 ** 2, rel_tol=1e-12)
        assert "rectangular-geometry-used: 1 " in m["warnings"][0]
    repeats = [(0, 0, 0), (0, 0, 1e-10), (4, 0, 0), (4, 0, 3), (0, 0, 3), (0, 0, 0), (0, 0, 0)]
    m = read(document([space("a")], [surface("p", "ExteriorWall", ["a"], repeats)]))
    assert m["surfaces"][0]["polygon"] == [[0.0, 0.0, 0.0], [4.0, 0.0, 0.0], [4.0, 0.0, 3.0],
                                           [0.0, 0.0, 3.0]]
    feet = read(document([space("a")], [surface("p", "ExteriorWall", ["a"], None,
                                                 inner=planar(WALL, "Feet"))]))
    assert feet["surfaces"][0]["area"] == pytest.approx(12 * 0.3048 ** 2, rel=1e-12)
    furlongs = read(document([space("a")], [surface("p", "ExteriorWall", ["a"], None,
                                                     inner=planar(WALL, "Furlongs"))],
                             root='lengthUnit="Millimeters"'))
    assert furlongs["surfaces"][0]["area"] == pytest.approx(12e-6, rel=1e-12)
    assert "unit-unknown: 1 values with an unknown unit attribute ignored (first: p)" in \
        furlongs["warnings"]


# North ----------------------------------------------------------------------------------------

def test_turn_to_true_north():
    azimuth = '<Location><CADModelAzimuth>90</CADModelAzimuth></Location>'
    wall = [(0, 10, 0), (0, 0, 0), (0, 0, 3), (0, 10, 3)]  # x = 0, normal -x
    m = read(document([space("a")], [surface("w", "ExteriorWall", ["a"], wall)],
                      campus_extra=azimuth))
    s = m["surfaces"][0]
    assert np.allclose(s["polygon"][0], [10, 0, 0], atol=1e-15)
    assert np.allclose(s["polygon"][3], [10, 0, 3], atol=1e-15)
    assert np.allclose(s["normal"], [0, 1, 0], atol=1e-15)
    assert m["northApplied"] == 90.0 and m["warnings"][0].startswith("north-rotation-applied: 1 ")
    plain = read(document([space("a")], [surface("w", "ExteriorWall", ["a"], wall)]))
    assert plain["surfaces"][0]["polygon"] == [list(map(float, p)) for p in wall]


# Real exports ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name", REAL_FILES)
def test_real_exports(name):
    data = read_data("gbxml", name)
    got = oc.analytical_from_gbxml(data)
    assert got == reference_json(data)
    text = data.decode("utf-8-sig")
    assert oc.analytical_from_gbxml(b"\xff\xfe" + text.encode("utf-16-le")) == got
    assert oc.analytical_from_gbxml(b"\xfe\xff" + text.encode("utf-16-be")) == got
    m = json.loads(got)
    for s in m["surfaces"] + m["openings"]:
        va = vector_area(s["polygon"])
        assert math.isclose(np.linalg.norm(va), s["area"], rel_tol=1e-9, abs_tol=1e-9)
    for s in m["surfaces"]:
        va = vector_area(s["polygon"])
        assert np.allclose(va / np.linalg.norm(va), s["normal"], atol=1e-6)
