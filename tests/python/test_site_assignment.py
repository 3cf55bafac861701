"""Site construction and its tile membership answers: the assignment evaluated in Python (math.cos,
the written order of operations) must give the same documents and bit-identical tile coordinates;
the constructor's refusals come in a fixed order; the queries hold their texts."""

import json
import math
import random
import struct
import threading

import pytest

import ombrival_core as oc
from float_layouts import float_layout
from site_reference import Refused, affine

NAN = float("nan")
INF = float("inf")


# --- the oracle -----------------------------------------------------------------------------


def plan_box(xyz):
    if not xyz or len(xyz) % 3:
        return None
    xs, ys = xyz[0::3], xyz[1::3]
    box = [min(xs), max(xs), min(ys), max(ys)]  # min/max keep the first of equal values
    if any(math.isnan(x) for x in xs):
        box[0] = box[1] = NAN
    if any(math.isnan(y) for y in ys):
        box[2] = box[3] = NAN
    return box


def assign(site):
    """The assignment of a site given as the constructor's arguments (a dict), by its definition:
    every tile tested against every entity."""
    I, C, S = site["inference_size_m"], site["context_size_m"], site["step_m"]
    lon0, lat0 = site["site_lon"], site["site_lat"]
    m = (C - I) * 0.5
    tiles = list(zip(site["rows"], site["cols"], site["tile_ids"]))
    cells = {(r, c) for r, c, _ in tiles}
    recs = []
    for r, c, tid in tiles:
        sc, dx, dy = affine(lon0, lat0, r, c, I, S)

        def span(i):
            s = (float(i) + 0.5) * S - I * 0.5
            return s - m, (I + s) + m

        core_x = I * sc if (r, c + 1) in cells else I
        core_y = dy - affine(lon0, lat0, r + 1, c, I, S)[2] if (r + 1, c) in cells else I
        recs.append(dict(id=tid, x=span(c), y=span(r), a=(sc, dx, dy), core=(core_x, core_y)))

    def meets(t, b):
        return t["x"][1] > b[0] and b[1] > t["x"][0] and t["y"][1] > b[2] and b[3] > t["y"][0]

    b_ids, b_xyz = site["building_ids"], site["_buildings"]
    n = len(recs)
    members, centres, bbox = [[] for _ in range(n)], [[] for _ in range(n)], [None] * n
    for i, xyz in enumerate(b_xyz):
        b = plan_box(xyz)
        if b is None:
            continue
        for t, rec in enumerate(recs):
            if not meets(rec, b):
                continue
            sc, dx, dy = rec["a"]
            members[t].append(i)
            centres[t].append((((b[0] * sc + dx) + (b[1] * sc + dx)) * 0.5, ((b[2] + dy) + (b[3] + dy)) * 0.5))
            if bbox[t] is None:
                bbox[t] = [b[0], b[2], b[1], b[3]]
            else:
                bb = bbox[t]
                if b[0] < bb[0]: bb[0] = b[0]
                if b[2] < bb[1]: bb[1] = b[2]
                if b[1] > bb[2]: bb[2] = b[1]
                if b[3] > bb[3]: bb[3] = b[3]
    member_ids = {b_ids[i] for ms in members for i in ms}
    context, undecidable = [[] for _ in range(n)], []
    for e, xyz in enumerate(site["_context"]):
        if site["context_ids"][e] in member_ids:
            continue
        b = plan_box(xyz)
        if b is None or not all(math.isfinite(v) for v in b):
            undecidable.append(e)
            for lst in context:
                lst.append(e)
            continue
        for t, rec in enumerate(recs):
            if meets(rec, b):
                context[t].append(e)
    core, shrink, demoted = [[] for _ in range(n)], [[] for _ in range(n)], [[] for _ in range(n)]
    owned, shrunk = set(), set()
    for t, rec in enumerate(recs):
        core_x, core_y = rec["core"]
        for i, (cx, cy) in zip(members[t], centres[t]):
            if not cx >= 0:
                continue
            if cy >= 0 and cy < core_y and cx < core_x:
                (demoted if i in owned else core)[t].append(i)
                owned.add(i)
            elif cy >= 0 and cx < I and cy < I:
                shrink[t].append(i)
                shrunk.add(i)
    return dict(tiles=recs, members=members, core=core, shrink=shrink, demoted=demoted,
                context=context, bbox=bbox, undecidable=undecidable,
                unowned=[b_ids[i] for i in sorted(shrunk - owned)])


def tile_ids_text(site, a, t):
    ids = lambda lst: "[" + ",".join(json.dumps(site["building_ids"][i], ensure_ascii=False) for i in lst) + "]"
    ctx = "[" + ",".join(json.dumps(site["context_ids"][e], ensure_ascii=False) for e in a["context"][t]) + "]"
    box = a["bbox"][t]
    box_text = "null" if box is None else "[" + ",".join(float_layout(v, True) if math.isfinite(v) else "null" for v in box) + "]"
    return (f'{{"tile_id":{json.dumps(a["tiles"][t]["id"], ensure_ascii=False)},"members":{ids(a["members"][t])},'
            f'"core":{ids(a["core"][t])},"shrink_band":{ids(a["shrink"][t])},"demoted":{ids(a["demoted"][t])},'
            f'"context":{ctx},"solids_bbox":{box_text}}}')


def tile_coords_bytes(site, a, t):
    sc, dx, dy = a["tiles"][t]["a"]
    out, offsets = [], [0]
    for i in a["members"][t]:
        xyz = site["_buildings"][i]
        for k in range(0, len(xyz) - len(xyz) % 3, 3):
            x, y, z = xyz[k:k + 3]
            x = x if sc == 1.0 else sc * x
            x = x if dx == 0.0 else x + dx
            out += [x, y if dy == 0.0 else y + dy, z]
        offsets.append(len(out))
    return struct.pack(f"<{len(out)}d", *out), struct.pack(f"<{len(offsets)}I", *offsets)


# --- building sites ---------------------------------------------------------------------------

def pack(entities):
    flat, offsets = [], [0]
    for xyz in entities:
        flat += xyz
        offsets.append(len(flat))
    return struct.pack(f"<{len(flat)}d", *flat), offsets


def make_site(buildings=(), context=(), tiles=(), inference=512.0, context_size=1024.0, step=512.0,
              lon=10.0, lat=50.0, **overrides):
    """Constructor arguments; `buildings` and `context` are (id, [x, y, z, ...]) pairs and `tiles`
    (row, col) pairs named "r{row}c{col}" or (row, col, id) triples."""
    tiles = [t if len(t) == 3 else (t[0], t[1], f"r{t[0]}c{t[1]}") for t in tiles]
    b_bytes, b_off = pack([xyz for _, xyz in buildings])
    c_bytes, c_off = pack([xyz for _, xyz in context])
    site = dict(building_ids=[i for i, _ in buildings], building_coordinates=b_bytes, building_offsets=b_off,
                context_ids=[i for i, _ in context], context_coordinates=c_bytes, context_offsets=c_off,
                rows=[t[0] for t in tiles], cols=[t[1] for t in tiles], tile_ids=[t[2] for t in tiles],
                inference_size_m=inference, context_size_m=context_size, step_m=step, site_lon=lon, site_lat=lat,
                geometries=None, context_geometry=None, ground_geometry=None, vegetation=None,
                ground_materials=None, polygon="{}")
    site.update(overrides)
    site["_buildings"] = [list(xyz) for _, xyz in buildings]
    site["_context"] = [list(xyz) for _, xyz in context]
    return site


def build(site):
    return oc.Site(**{k: v for k, v in site.items() if not k.startswith("_")})


def box(x0, y0, x1, y1, z=0.0):
    return [x0, y0, z, x1, y0, z, x1, y1, z + 3.0, x0, y1, z]


def random_site(rng, lat, step, n_rows, n_cols, n_buildings):
    cells = [(r, c) for r in range(n_rows) for c in range(n_cols)]
    rng.shuffle(cells)
    cells = cells[: max(1, int(len(cells) * rng.uniform(0.6, 1.0)))]
    span_x, span_y = n_cols * step + 600, n_rows * step + 600
    buildings = []
    for i in range(n_buildings):
        x, y = rng.uniform(-600, span_x), rng.uniform(-600, span_y)
        w, h = rng.uniform(1, 90), rng.uniform(1, 90)
        pts = []
        for _ in range(rng.randint(1, 6)):
            pts += [rng.uniform(x, x + w), rng.uniform(y, y + h), rng.uniform(-5, 40)]
        buildings.append((f"b{i}" if i % 37 else "b0", pts))  # a few repeated ids
    buildings += [("nan", [NAN, 1.0, 0.0]), ("empty", []), ("two", [1.0, 2.0]), ("inf", [5.0, 5.0, 0.0, INF, 6.0, 0.0])]
    context = [(f"c{i}", box(*(lambda x, y: (x, y, x + 30, y + 30))(rng.uniform(-900, span_x), rng.uniform(-900, span_y))))
               for i in range(60)]
    context += [("b3", box(10, 10, 20, 20)), ("u_nan", [1.0, NAN, 0.0]), ("u_inf", [-INF, 0.0, 0.0]), ("u_empty", [])]
    return make_site(buildings, context, cells, step=step, lon=rng.uniform(-170, 170), lat=lat)


LATITUDES = [-66.5, -41.3, -0.2, 0.0, 23.4, 47.9, 59.0, 70.1]


@pytest.mark.parametrize("lat", LATITUDES)
@pytest.mark.parametrize("step", [512.0, 256.0], ids=["solar", "wind"])
def test_matches_the_assignment_evaluated_in_python(lat, step):
    rng = random.Random(f"{lat}/{step}")
    site = random_site(rng, lat, step, rng.randint(2, 5), rng.randint(2, 6), 500)
    s, a = build(site), assign(site)
    n = len(site["tile_ids"])
    assert s.tile_count() == n
    texts = [tile_ids_text(site, a, t) for t in range(n)]
    assert s.all_tile_ids() == "[" + ",".join(texts) + "]"
    for t in range(n):
        assert s.tile_ids(t) == texts[t]
        assert s.tile_coords(t) == tile_coords_bytes(site, a, t)
    assert s.unowned() == a["unowned"]
    assert s.undecidable_context() == [site["context_ids"][e] for e in a["undecidable"]] == ["u_nan", "u_inf", "u_empty"]


def test_wind_grids_demote_and_shrink_and_give_buildings_up():
    """The overlapping wind cores demote and the re-anchored north edges shrink: the comparison
    above sees both lists filled."""
    seen = dict(demoted=0, shrink=0)
    for lat in LATITUDES:
        rng = random.Random(f"wind/{lat}")
        site = random_site(rng, lat, 256.0, 4, 4, 1500)
        s, a = build(site), assign(site)
        assert s.all_tile_ids() == "[" + ",".join(tile_ids_text(site, a, t) for t in range(len(site["rows"]))) + "]"
        assert s.unowned() == a["unowned"]
        seen["demoted"] += sum(map(len, a["demoted"]))
        seen["shrink"] += sum(map(len, a["shrink"]))
    assert all(seen.values()), seen


def test_a_shrink_band_can_give_a_building_up_to_nobody():
    # South of the equator the northern row is nearer it, so its east-west scale is larger: a
    # centre just west of 512 m in the southern tile lies just east of 512 m in the northern one.
    (s0, dx0, dy0), (s1, dx1, _) = (affine(10.0, -60.0, r, 0, 512.0, 256.0) for r in (0, 1))
    x_south, x_north = (512.0 - dx0) / s0, (512.0 - dx1) / s1
    assert x_north < x_south
    y = 300.0 - dy0
    site = make_site([("kept", [x_north - 1, y, 0.0]), ("lost", [(x_south + x_north) / 2, y, 0.0])], [],
                     [(0, 0), (1, 0)], step=256.0, lat=-60.0)
    s, a = build(site), assign(site)
    assert s.unowned() == a["unowned"] == ["lost"]
    docs = json.loads(s.all_tile_ids())
    assert docs[0]["shrink_band"] == ["kept", "lost"] and docs[1]["core"] == ["kept"]


def test_one_tile_has_no_shrink_band():
    rng = random.Random(3)
    site = random_site(rng, 52.0, 512.0, 1, 1, 400)
    s, a = build(site), assign(site)
    docs = json.loads(s.all_tile_ids())
    assert len(docs) == 1 and docs[0]["shrink_band"] == [] and docs[0]["demoted"] == []
    assert docs[0]["core"] and s.unowned() == []
    assert s.all_tile_ids() == "[" + tile_ids_text(site, a, 0) + "]"


# --- edge cases ---------------------------------------------------------------------------------

def test_empty_grid_lists_undecidable_context_and_never_judges_the_origin():
    s = build(make_site([("a", box(0, 0, 5, 5))], [("u", []), ("c", box(0, 0, 1, 1))], [], lat=NAN))
    assert (s.tile_count(), s.all_tile_ids(), s.unowned(), s.undecidable_context()) == (0, "[]", [], ["u"])
    with pytest.raises(ValueError, match=r"^tile index 0 is outside the 0 tiles$"):
        s.tile_coords(0)


@pytest.mark.parametrize("lat, rows, text", [
    (91.0, [0], "frame origin must be a finite lon/lat pair with |lat| <= 90, got (10, 91)"),
    (90.0, [0], "frame origin latitude 90 is polar: the east-west scale vanishes there"),
    (90.0, [1], None),  # the tile origin, past 90, is named
    (-90.0, [0], "frame origin latitude -90 is polar: the east-west scale vanishes there"),
])
def test_polar_and_invalid_origins(lat, rows, text):
    site = make_site([], [], [(r, 0) for r in rows], lat=lat)
    with pytest.raises(ValueError) as e:
        build(site)
    with pytest.raises(Refused) as want:
        assign(site)
    assert str(e.value) == str(want.value)
    if text is not None:
        assert str(e.value) == text
    else:
        assert str(e.value).startswith("frame origin must be a finite lon/lat pair") and "(10, 90)" not in str(e.value)


@pytest.mark.parametrize("sizes, text", [
    ((NAN, 1024.0, 512.0), "frame origin must be a finite lon/lat pair with |lat| <= 90, got (NaN, NaN)"),
    ((512.0, 1024.0, INF), "frame origin must be a finite lon/lat pair with |lat| <= 90, got (inf, inf)"),
    ((512.0, NAN, 512.0), None),  # accepted: every context box is NaN
])
def test_unjudged_sizes(sizes, text):
    site = make_site([("a", box(1, 1, 2, 2))], [("u", [NAN, 0.0, 0.0]), ("c", box(1, 1, 2, 2))], [(0, 0), (0, 1)],
                     inference=sizes[0], context_size=sizes[1], step=sizes[2])
    if text:
        with pytest.raises(ValueError, match=f"^{text.replace('|', '[|]').replace('(', '[(]').replace(')', '[)]')}$"):
            build(site)
        return
    docs = json.loads(build(site).all_tile_ids())
    assert [(d["members"], d["context"], d["solids_bbox"]) for d in docs] == [([], ["u"], None)] * 2


def test_entities_that_join_nothing_or_every_tile():
    site = make_site(
        [("empty", []), ("short", [1.0, 2.0]), ("nan", [NAN, 3.0, 0.0, 5.0, 3.0, 0.0]), ("a", box(10, 10, 20, 20)),
         ("gap", [])],
        [("c_inf", [1.0, 1.0, 0.0, 1.0, INF, 0.0]), ("a", box(1, 1, 2, 2)), ("c", box(1, 1, 2, 2)), ("c_nan", [NAN, 1.0, 2.0])],
        [(0, 0), (0, 1)], building_offsets=[0, 0, 2, 8, 20, 20])
    s = build(site)
    docs = json.loads(s.all_tile_ids())
    assert docs[0]["members"] == ["a"] and docs[1]["members"] == []
    assert [d["context"] for d in docs] == [["c_inf", "c", "c_nan"], ["c_inf", "c_nan"]]
    assert s.undecidable_context() == ["c_inf", "c_nan"] and s.unowned() == []


def test_tile_coords_keep_negative_zero_and_count_values():
    # At (0, 0) tile (0, 0) of a grid without overlap is the site frame itself.
    site = make_site([("a", [-0.0, 1.5, -0.0, 2.0, -0.0, 0.25]), ("b", box(3, 3, 4, 4))], [], [(0, 0), (5, 5)], lon=0.0, lat=0.0)
    s = build(site)
    coords, offsets = s.tile_coords(0)
    assert coords == struct.pack("<6d", -0.0, 1.5, -0.0, 2.0, -0.0, 0.25) + struct.pack("<12d", *box(3, 3, 4, 4))
    assert offsets == struct.pack("<3I", 0, 6, 18)
    assert s.tile_coords(1) == (b"", b"\x00\x00\x00\x00")
    assert json.loads(s.tile_ids(1))["solids_bbox"] is None


def test_queries_refuse_tiles_past_the_end():
    s = build(make_site([], [], [(0, 0), (0, 1)]))
    for method in (s.tile_ids, s.tile_coords):
        with pytest.raises(ValueError, match=r"^tile index 2 is outside the 2 tiles$"):
            method(2)
        with pytest.raises(OverflowError):
            method(-1)
    with pytest.raises(ValueError, match=r"^tile index 18446744073709551615 is outside the 2 tiles$"):
        s.tile_ids(2**64 - 1)


def test_tile_coords_from_many_threads():
    rng = random.Random(5)
    site = random_site(rng, 45.0, 256.0, 3, 3, 3000)
    s = build(site)
    want = [s.tile_coords(t) for t in range(s.tile_count())]
    got, errors = {}, []

    def run(k):
        try:
            for _ in range(20):
                for t in range(s.tile_count()):
                    if s.tile_coords(t) != want[t]:
                        errors.append((k, t))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)
        got[k] = True

    threads = [threading.Thread(target=run, args=(k,)) for k in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors and len(got) == 6


# --- the constructor --------------------------------------------------------------------------

def test_signature_and_methods():
    assert oc.Site.__text_signature__ == (
        "(building_ids, building_coordinates, building_offsets, context_ids, context_coordinates, "
        "context_offsets, rows, cols, tile_ids, inference_size_m, context_size_m, step_m, site_lon, "
        "site_lat, geometries, context_geometry, ground_geometry, vegetation, ground_materials, polygon, "
        "terrain_margin_m=None, terrain=None)")
    for name, sig in [("tile_count", "($self)"), ("all_tile_ids", "($self)"), ("tile_ids", "($self, tile)"),
                      ("unowned", "($self)"), ("undecidable_context", "($self)"), ("tile_coords", "($self, tile)")]:
        assert getattr(oc.Site, name).__text_signature__ == sig


def _refusal(**changes):
    base = make_site([("a", box(10, 10, 20, 20))], [("c", box(1, 1, 2, 2))], [(0, 0), (0, 1)])
    base.update(changes)
    return base


ORIGIN = "frame origin must be a finite lon/lat pair with |lat| <= 90, got (10, 95)"
DOC = "expected a document as str or bytes"


# Each row carries the faults of every later row it can, so the first one in the order wins.
@pytest.mark.parametrize("changes, exc, text", [
    (dict(building_ids="ab", rows=[0]), TypeError, "argument 'building_ids': Can't extract `str` to `Vec`"),
    (dict(building_coordinates=bytearray(8), rows=[0]), TypeError, "argument 'building_coordinates': "),
    (dict(building_offsets=[0, -1], rows=[0]), OverflowError, "out of range integral type conversion attempted"),
    (dict(building_offsets=[0, 2**32], rows=[0]), OverflowError, "out of range integral type conversion attempted"),
    (dict(rows=[0, -1], cols=[0]), OverflowError, None),
    (dict(tile_ids=["a", 1], cols=[0]), TypeError, "argument 'tile_ids': "),
    (dict(site_lat="50", cols=[0]), TypeError, "argument 'site_lat': "),
    (dict(terrain_margin_m="1", cols=[0]), TypeError, "argument 'terrain_margin_m': "),
    (dict(terrain=3, cols=[0]), TypeError, "argument 'terrain': 'int' object cannot be converted to 'SiteTerrain'"),
    (dict(cols=[0], building_coordinates=bytes(12)), ValueError, "rows, cols and tile_ids must be the same length (2, 1, 2)"),
    (dict(building_coordinates=bytes(12), context_coordinates=bytes(4)), ValueError,
     "buildings: the coordinate buffer must be whole little-endian f64 values, got 12 bytes"),
    (dict(context_coordinates=bytes(4), building_offsets=[0]), ValueError,
     "context_geometry: the coordinate buffer must be whole little-endian f64 values, got 4 bytes"),
    (dict(building_offsets=[0], context_offsets=[1, 12]), ValueError, "buildings: offsets must have one more entry than ids (1 ids, 1 offsets)"),
    (dict(building_offsets=[0, 11], context_offsets=[1, 12]), ValueError, "buildings: offsets must run from 0 to the buffer length 12"),
    (dict(building_ids=["a", "b"], building_offsets=[0, 13, 12], context_offsets=[1, 12]), ValueError,
     "buildings: offsets must not decrease"),
    (dict(context_offsets=[1, 12], rows=[0, 0], cols=[1, 1], site_lat=95.0), ValueError, "context_geometry: offsets must run from 0 to the buffer length 12"),
    (dict(context_offsets=[0, 12, 12], site_lat=95.0), ValueError, "context_geometry: offsets must have one more entry than ids (1 ids, 3 offsets)"),
    (dict(rows=[0, 0], cols=[1, 1], site_lat=95.0), ValueError, "tile (row 0, col 1) is listed more than once"),
    (dict(site_lat=95.0, geometries=3, polygon=None), ValueError, ORIGIN),
    # The group documents' own refusals wait until every document has been read.
    (dict(site_lat=95.0, geometries="[", ground_geometry="{}", terrain="handle"), ValueError, ORIGIN),
    (dict(polygon=None, geometries="[", ground_geometry="{}", terrain="handle"), TypeError, DOC),
    (dict(geometries=3, context_geometry="\ud800", polygon=None), TypeError, DOC),
    (dict(context_geometry="\ud800", vegetation=3.0, polygon=None), UnicodeEncodeError, None),
    (dict(ground_materials=b"{}".decode().encode(), vegetation=[], polygon=None), TypeError, DOC),
    (dict(polygon=None), TypeError, DOC),
    (dict(polygon=bytearray(b"{}")), TypeError, DOC),
])
def test_constructor_refusal_order(changes, exc, text):
    if changes.get("terrain") == "handle":
        changes = dict(changes, terrain=oc.SiteTerrain("{}"))
    with pytest.raises(exc) as e:
        build(_refusal(**changes))
    assert type(e.value) is exc
    if text is not None:
        assert str(e.value).startswith(text) if text.endswith(": ") else str(e.value) == text


def test_documents_as_str_or_bytes_and_keywords():
    site = _refusal(geometries=b'{"a": {}}', context_geometry='{"c": {}}', polygon=b"{}", terrain_margin_m=2)
    s = build(site)
    assert s.tile_count() == 2
    args = [v for k, v in site.items() if not k.startswith("_")]
    assert oc.Site(*args).all_tile_ids() == s.all_tile_ids()
