"""TerrainSlicer: construction checks, per-tile windows, affines, slicing, fallback tiles and the
index layout, against plain evaluations of the formulas."""

import json
import math
import threading

import pytest

import ombrival_core as oc
from terrain_reference import f64, move, tile_affine, tile_corner, u32, unpack_f64, unpack_u32

SOLAR = (512.0, 768.0, 512.0)
WIND = (512.0, 512.0, 256.0)


def slicer(entries):
    """entries: (key, coordinates, indices, siblings, verbatim)."""
    keys, coords, idx, coff, ioff = [], [], [], [0], [0]
    for key, c, i, *_ in entries:
        keys.append(key)
        coords += c
        idx += i
        coff.append(len(coords))
        ioff.append(len(idx))
    siblings = json.dumps([e[3] if len(e) > 3 else {} for e in entries])
    verbatim = json.dumps([e[4] if len(e) > 4 else None for e in entries])
    return oc.TerrainSlicer(keys, f64(coords), coff, u32(idx), ioff, siblings, verbatim)


def run(s, tiles, solids=None, config=SOLAR, **kw):
    tiles_json = json.dumps([{"row": r, "col": c, "tileId": t} for r, c, t in tiles])
    solids_json = json.dumps(solids if solids is not None else [None] * len(tiles))
    index, coords, indices = s.slice(tiles_json, solids_json, *config, **kw)
    doc = json.loads(index)
    cs, ix = unpack_f64(coords), unpack_u32(indices)
    out = []
    for tile in doc["tiles"]:
        items = []
        for item in tile:
            a, b = item["coordinates"]
            p, q = item["indices"]
            items.append(dict(item, xyz=cs[a:b], tri=ix[p:q]))
        out.append(items)
    assert list(doc) == ["tiles", "tile_ids", "fallback_tile_ids"]
    return out, doc


def tri_at(x, y, size=1.0, z=0.0):
    return [x, y, z, x + size, y, z, x, y + size, z]


def mesh_of(triangles):
    coords, idx = [], []
    for t in triangles:
        base = len(coords) // 3
        coords += t
        idx += [base, base + 1, base + 2]
    return coords, idx


def kept_triangles(item):
    """The kept triangles of an item as corner tuples (tile frame)."""
    xyz, tri = item["xyz"], item["tri"]
    return [tuple(tuple(xyz[3 * v : 3 * v + 3]) for v in tri[k : k + 3]) for k in range(0, len(tri), 3)]


@pytest.mark.parametrize(
    "config,margin,solids,window",
    [
        (SOLAR, None, None, (-148.0, -148.0, 660.0, 660.0)),
        (WIND, None, None, (-148.0, -148.0, 404.0, 404.0)),
        (SOLAR, 300.0, None, (-320.0, -320.0, 832.0, 832.0)),
        (SOLAR, -0.0, None, (-148.0, -148.0, 660.0, 660.0)),
        (SOLAR, None, [100, 100, 900, 200], (-148.0, -148.0, 920.0, 660.0)),
    ],
    ids=["solar r=148", "wind r=20", "margin 300", "margin -0.0", "solids widen"],
)
def test_window_edges_are_closed(config, margin, solids, window):
    lo_x, lo_y, hi_x, hi_y = window
    mid = (lo_y + hi_y) / 2
    probes = [  # (triangle, kept)
        (tri_at(hi_x, mid), True),              # touches max x
        (tri_at(hi_x + 0.001, mid), False),
        (tri_at(lo_x - 1.0, mid), True),        # its max x touches min x
        (tri_at(lo_x - 1.001, mid), False),
        (tri_at(mid, hi_y), True),
        (tri_at(mid, lo_y - 1.001), False),
        (tri_at(mid, mid), True),
    ]
    coords, idx = mesh_of([p[0] for p in probes] + [tri_at(5000, 5000)])
    s = slicer([("t", coords, idx)])
    out, doc = run(s, [(0, 0, "a")], [solids], config, margin_m=margin)
    [[item]] = out
    assert not item["whole"]
    sw = tile_corner(0, 0, config[2], config[0])
    want = [tuple(tuple(v) for v in [(t[0] - sw[0], t[1] - sw[1], 0.0), (t[3] - sw[0], t[4] - sw[1], 0.0),
                                      (t[6] - sw[0], t[7] - sw[1], 0.0)]) for t, kept in probes if kept]
    assert kept_triangles(item) == want
    assert doc["fallback_tile_ids"] == []


def test_translation_of_tile_1_2():
    coords = [1100, 600, 7, 1101, 600, 7, 1100, 601, 7, 0, 0, 0, 5000, 5000, 0]
    s = slicer([("t", coords, [0, 1, 2, 4, 4, 4])])
    out, _ = run(s, [(1, 2, "b")])
    [[item]] = out
    assert tile_corner(1, 2, 512.0, 512.0) == (1024.0, 512.0)
    # Sliced: the unused vertex 3 is dropped.
    assert item["xyz"][:3] == [76.0, 88.0, 7.0] and len(item["xyz"]) == 9 and item["tri"] == [0, 1, 2]


def test_whole_entry_keeps_unused_vertices_and_passes_identity_bits():
    coords = [-0.0, 5.0, 1.0, 10.0, 5.0, 2.0, 0.0, 15.0, 3.0, 9999.0, -0.0, 4.0]
    s = slicer([("t", coords, [0, 1, 2], {"mesh_id": 3, "f": 0.5})])
    # The wind preset's tile (0, 0) has sw (-128, -128); tile (0, 0) with step 512 and
    # inference 512 has sw (0, 0): its affine is the identity.
    out, doc = run(s, [(0, 0, "z")])
    [[item]] = out
    assert item["whole"] and item["siblings"] == {"mesh_id": 3, "f": 0.5} and item["verbatim"] is None
    assert f64(item["xyz"]) == f64(coords)  # -0.0 survives
    assert item["tri"] == [0, 1, 2]


@pytest.mark.parametrize("origin", [(10.0, 45.0), (-122.4, 37.8), (151.2, -33.9)])
def test_reanchored_buffers_match_the_formulas(origin):
    coords, idx = mesh_of([tri_at(x, y, 30.0, z=float(x % 7)) for x in range(-100, 1700, 90) for y in range(-100, 1200, 130)])
    s = slicer([("t", coords, idx)])
    tiles = [(0, 0, "a"), (0, 1, "b"), (1, 2, "c"), (2, 3, "d")]
    tiles.append((9, 9, "e"))
    out, doc = run(s, tiles, site_origin=origin)
    assert doc["fallback_tile_ids"] == ["e"] and out[4][0]["whole"]
    assert any(not items[0]["whole"] for items in out)
    for (row, col, _), [item] in zip(tiles, out):
        affine = tile_affine(row, col, 512.0, 512.0, origin)
        xyz = item["xyz"]
        # Every kept vertex is the moved image of some mesh vertex, bit for bit.
        moved = f64(move(coords, affine))
        images = {moved[24 * v : 24 * v + 24] for v in range(len(coords) // 3)}
        assert all(f64(xyz[3 * v : 3 * v + 3]) in images for v in range(len(xyz) // 3))
        if item["whole"]:
            assert f64(xyz) == moved


def test_fallback_and_passthrough_buffer_entries():
    covered = tri_at(10, 10)
    s = slicer([
        ("ground", covered + [0, 0, 0], [0, 1, 2], {"id": "g"}),
        ("odd", [1, 2, 3, 4, math.nan], [0, 1], {"src": True}),
        ("bad", tri_at(600, 600), [0, 1, 5], {}, {"ignored": 1}),
        ("empty", [], [], {}),
    ])
    out, doc = run(s, [(0, 0, "A"), (3, 3, "B")])
    assert doc["tile_ids"] == ["A", "B"] and doc["fallback_tile_ids"] == ["B"]
    a, b = out
    assert [i["key"] for i in a] == ["ground", "odd", "bad", "empty"]
    # Its one triangle meets A's window: A gets the mesh whole, unused vertex included.
    assert a[0]["whole"] and a[0]["tri"] == [0, 1, 2] and len(a[0]["xyz"]) == 12
    assert b[0]["whole"] and len(b[0]["xyz"]) == 12 and b[0]["siblings"] == {"id": "g"}
    for items in out:
        for item in items[1:]:
            assert item["xyz"] == [] and item["tri"] == [] and item["siblings"] == {} and not item["whole"]
    # A count that is not whole triples is handed on unmoved; a whole one is moved (tile B: sw 1536).
    assert a[1]["verbatim"] == {"src": True, "coordinates": [1.0, 2.0, 3.0, 4.0, None], "indices": [0, 1]}
    assert b[2]["verbatim"] == {"coordinates": [600 - 1536.0, 600 - 1536.0, 0.0, 601 - 1536.0, 600 - 1536.0, 0.0,
                                                600 - 1536.0, 601 - 1536.0, 0.0], "indices": [0, 1, 5]}
    assert a[3]["verbatim"] == {"coordinates": [], "indices": []}


def test_only_unsliceable_meshes_make_no_fallback():
    s = slicer([("bad", tri_at(0, 0), [0, 1, 3])])
    _, doc = run(s, [(0, 0, "A"), (5, 5, "B")])
    assert doc["fallback_tile_ids"] == []


def test_nan_bounds_meet_no_window():
    s = slicer([("t", [math.nan, 0, 0, 1, 0, 0, 0, 1, 0] + tri_at(5, 5), [0, 1, 2, 3, 4, 5])])
    out, _ = run(s, [(0, 0, "A")])
    [[item]] = out
    assert not item["whole"] and item["tri"] == [0, 1, 2] and item["xyz"] == tri_at(5, 5)


def test_empty_tiles_and_array_form():
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    assert s.slice("[]", "[]", *SOLAR, margin_m=-5.0, site_origin=(0.0, 95.0)) == (
        '{"tiles":[],"tile_ids":[],"fallback_tile_ids":[]}', b"", b"")
    a = s.slice('[[2, 3, "id"]]', "[null]", *SOLAR)
    b = s.slice('[{"tileId": "id", "extra": [1], "col": 3, "row": 2}]', "[null]", *SOLAR)
    assert a == b


@pytest.mark.parametrize(
    "tiles,solids,config,kw,message",
    [
        ([[0, 0, "a"], [0, 1, "b"]], [None], SOLAR, {},
         "Terrain 'solids_bbox': one entry per tile is required (2 tiles, 1 entries)"),
        ([[0, 0, "a"]], [None], SOLAR, {"margin_m": -1.0},
         "Terrain 'terrain_context_margin_m': must be a finite, non-negative number of metres, got -1. "
         "Use 0 (or omit it) for the default seating-only reach; `inf` is not a way to disable slicing."),
        ([[0, 0, "a"]], [None], SOLAR, {"margin_m": math.inf},
         "Terrain 'terrain_context_margin_m': must be a finite, non-negative number of metres, got inf."),
        ([[0, 0, "a"]], [None], SOLAR, {"margin_m": math.nan},
         "Terrain 'terrain_context_margin_m': must be a finite, non-negative number of metres, got NaN."),
        ([[0, 0, "a"]], [None], SOLAR, {"margin_m": -1.0, "site_origin": (0.0, 91.0)},
         "Terrain 'terrain_context_margin_m'"),
        ([[0, 0, "a"]], [None], SOLAR, {"site_origin": (10.0, 89.99999999999)},
         "Terrain 'site_origin': frame origin latitude 89.99999999999 is polar: the east-west scale vanishes there"),
        ([[0, 0, "a"]], [None], SOLAR, {"site_origin": (math.nan, 0.0)},
         "Terrain 'site_origin': frame origin must be a finite lon/lat pair with |lat| <= 90, got (NaN, 0)"),
        ([[0, 0, "a"], [3, 1, "b"], [0, 0, "c"]], [None] * 3, SOLAR, {},
         "tile (row 0, col 0) is listed more than once"),
        ([[0, 0, "a"]], [None], (0.5, 768.0, 512.0), {}, "inference_size_cells must be > 0"),
        ([[0, 0, "a"]], [None], (-3.0, 768.0, 512.0), {}, "inference_size_cells must be > 0"),
        ([[0, 0, "a"]], [None], (math.nan, 768.0, 512.0), {}, "inference_size_cells must be > 0"),
        ([[0, 0, "a"]], [None], (512.0, 768.0, 0.0), {},
         "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells=0 > inference_size_cells=512"),
        ([[0, 0, "a"]], [None], (512.0, 768.0, 513.0), {},
         "step_cells must satisfy 0 < step_cells <= inference_size_cells, got step_cells=513 > inference_size_cells=512"),
    ],
    ids=["solids count", "negative margin", "infinite margin", "nan margin", "margin before origin",
         "polar origin", "nan origin", "repeated tile", "half metre", "negative", "nan", "zero step", "step above"],
)
def test_refusals(tiles, solids, config, kw, message):
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    with pytest.raises(ValueError) as e:
        s.slice(json.dumps(tiles), json.dumps(solids), *config, **kw)
    assert str(e.value).startswith(message)


def test_origin_past_the_pole_names_the_tile():
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    # 89.999 degrees north, tiles up to 30 km further: the first tile beyond 90 is refused.
    with pytest.raises(ValueError, match=r"^Terrain 'site_origin': frame origin must be a finite lon/lat pair "
                                         r"with \|lat\| <= 90, got \(\S+, 90\.\d+\)$"):
        s.slice(json.dumps([[0, 0, "a"], [60, 0, "b"]]), "[null, null]", *SOLAR, site_origin=(0.0, 89.999))


def test_step_truncation_is_accepted():
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    s.slice('[[0, 0, "a"]]', "[null]", 512.0, 768.0, 512.9)


@pytest.mark.parametrize(
    "tiles,solids",
    [('[{"row": -1, "col": 0, "tileId": "a"}]', "[null]"), ('[{"row": 1.5, "col": 0, "tileId": "a"}]', "[null]"),
     ('[{"row": 0, "col": 0}]', "[null]"), ('[[0, 0]]', "[null]"), ('[{"row": 0, "row": 1, "col": 0, "tileId": "a"}]', "[null]"),
     ('[[0, 0, "a"]]', "[[1, 2, 3]]"), ('[[0, 0, "a"]]', '[[1, 2, 3, "x"]]'), ("{", "[]")],
    ids=["negative row", "fraction", "missing id", "short array", "key twice", "three numbers", "string", "not json"],
)
def test_json_refusals_carry_positions(tiles, solids):
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    with pytest.raises(ValueError, match=r" at line \d+ column \d+$"):
        s.slice(tiles, solids, *SOLAR)


@pytest.mark.parametrize(
    "args,message",
    [
        ((["a", "b"], b"", [0, 0, 0], b"", [0, 0, 0], "[{}]", "[null, null]"),
         "terrain: keys, offsets and siblings must describe the same entries"),
        ((["a"], b"", [0, 0], b"", [0], "[{}]", "[null]"),
         "terrain: keys, offsets and siblings must describe the same entries"),
        ((["a"], bytes(12), [0, 0], b"", [0, 0], "[{}]", "[null]"),
         "terrain: the buffers must be whole little-endian f64 / u32 values"),
        ((["a"], b"", [0, 0], bytes(6), [0, 0], "[{}]", "[null]"),
         "terrain: the buffers must be whole little-endian f64 / u32 values"),
        ((["ok", "far"], bytes(64), [0, 0, 9], b"", [0, 0, 0], "[{}, {}]", "[null, null]"),
         "terrain: entry far names a range outside its buffer"),
        ((["rev"], bytes(64), [5, 2], b"", [0, 0], "[{}]", "[null]"),
         "terrain: entry rev names a range outside its buffer"),
        ((["rev"], bytes(64), [0, 3], bytes(8), [2, 1], "[{}]", "[null]"),
         "terrain: entry rev names a range outside its buffer"),
    ],
    ids=["siblings short", "index offsets short", "coordinate bytes", "index bytes", "past the end",
         "reversed coordinates", "reversed indices"],
)
def test_constructor_refusals(args, message):
    with pytest.raises(ValueError) as e:
        oc.TerrainSlicer(*args)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "args,error",
    [
        (("ab", b"", [0], b"", [0], "[]", "[]"), TypeError),
        (([], bytearray(), [0], b"", [0], "[]", "[]"), TypeError),
        (([], b"", [2**32], b"", [0], "[]", "[]"), OverflowError),
        (([], b"", [0], b"", [-1], "[]", "[]"), OverflowError),
        (([], b"", [0], b"", [0], b"[]", "[]"), TypeError),
        (([], b"", [0], b"", [0], "[1]", "[]"), ValueError),
        (([], b"", [0], b"", [0], "[]", "[1"), ValueError),
    ],
    ids=["str keys", "bytearray", "offset too big", "negative offset", "bytes json", "sibling not object", "bad json"],
)
def test_constructor_argument_types(args, error):
    with pytest.raises(error):
        oc.TerrainSlicer(*args)


def test_empty_slicer_and_offsets_inside_buffers():
    empty = oc.TerrainSlicer([], bytes(16), [0], bytes(8), [0], "[]", "[]")
    assert empty.slice('[[0, 0, "a"]]', "[null]", *SOLAR)[0] == \
        '{"tiles":[[]],"tile_ids":["a"],"fallback_tile_ids":[]}'
    coords = [99.0] * 3 + tri_at(1, 1) + [77.0]
    s = oc.TerrainSlicer(["m"], f64(coords), [3, 12], u32([7, 0, 1, 2, 7]), [1, 4], '[{"a": 1}]', '[{"v": 2}]')
    out, _ = run(s, [(0, 0, "a")])
    assert out[0][0]["xyz"] == tri_at(1, 1) and out[0][0]["whole"] and out[0][0]["verbatim"] is None


def test_site_origin_argument_shapes():
    s = slicer([("t", tri_at(0, 0), [0, 1, 2])])
    with pytest.raises(TypeError):
        s.slice('[]', '[]', *SOLAR, site_origin=[0.0, 0.0])
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        s.slice('[]', '[]', *SOLAR, site_origin=(0.0, 0.0, 0.0))
    with pytest.raises(TypeError):
        s.slice('[]', '[]', *SOLAR, extra=1)


def test_two_threads_share_one_instance():
    coords, idx = mesh_of([tri_at(x, y, 40.0) for x in range(-200, 2000, 50) for y in range(-200, 2000, 50)])
    s = slicer([("t", coords, idx)])
    jobs = [([(r, c, f"{r}-{c}") for r in range(3) for c in range(3)], None),
            ([(r, c, f"{r}/{c}") for r in range(4) for c in range(2)], (4.0, 50.0))]
    alone = [s.slice(json.dumps([[r, c, t] for r, c, t in tiles]), json.dumps([None] * len(tiles)), *SOLAR,
                     site_origin=o) for tiles, o in jobs]
    results = [[] for _ in jobs]

    def work(k):
        tiles, o = jobs[k]
        for _ in range(20):
            results[k].append(s.slice(json.dumps([[r, c, t] for r, c, t in tiles]), json.dumps([None] * len(tiles)),
                                      *SOLAR, site_origin=o))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(2):
        assert all(r == alone[k] for r in results[k])


def test_class_surface():
    assert oc.TerrainSlicer.__doc__.endswith("One site's `ground-geometry`, parsed and indexed once.")
    assert oc.TerrainSlicer.slice.__doc__.startswith("Slice for the given tiles.")
    assert oc.TerrainSlicer.__module__ == "ombrival_core"
