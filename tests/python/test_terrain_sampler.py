"""The terrain height sampler, reached through the test hooks, against a plain transcription
that tests every triangle whose box touches the point's cell."""

import math

import pytest
from hypothesis import given, settings, strategies as st

from terrain_reference import ReferenceSampler, f64, u32, unpack_f64

TRIANGLE = [0, 0, 0, 10, 0, 0, 0, 10, 5]


def sample(hooks, coords, indices, points, budget=None):
    out = hooks.terrain_sample(f64(coords), u32(indices), f64([c for p in points for c in p]), budget)
    if out is None:
        return None
    heights, found, ceilings, ceiling_found, shape = out
    hs = [h if f else None for h, f in zip(unpack_f64(heights), found)]
    cs = [c if f else None for c, f in zip(unpack_f64(ceilings), ceiling_found)]
    names = ("cell_size", "dense", "min_cell_x", "min_cell_y", "cells_x", "cells_y", "side", "listings")
    return hs, cs, dict(zip(names, shape))


def same(a, b):
    if a is None or b is None:
        return a is b
    return math.copysign(1, a) == math.copysign(1, b) and (a == b or (a != a and b != b))


def test_worked_triangle(hooks):
    points = [(2, 2), (5, 5), (6, 6), (-1, 5), (25, 25)]
    hs, cs, shape = sample(hooks, TRIANGLE, [0, 1, 2], points)
    assert shape["cell_size"] == 10.0 and shape["dense"]
    assert (shape["min_cell_x"], shape["min_cell_y"], shape["cells_x"], shape["cells_y"]) == (0, 0, 2, 2)
    assert shape["listings"] == 4 and shape["side"] == 0
    assert hs == [1.0, 2.5, None, None, None]
    assert cs[0] == 5 + (5 + 1) * 1e-6
    assert cs[4] is None


@pytest.mark.parametrize(
    "coords,indices",
    [
        ([0.0] * 10, [0, 0, 0]),
        (TRIANGLE, [0, 1, 2, 0]),
        (TRIANGLE, [0, 1, 3]),
        (TRIANGLE[:8] + [math.nan], [0, 1, 2]),
        (TRIANGLE[:8] + [math.inf], [0, 1, 2]),
    ],
    ids=["ten coordinates", "four indices", "index at vertex count", "nan z", "infinite z"],
)
def test_malformed_meshes_build_nothing(hooks, coords, indices):
    assert sample(hooks, coords, indices, [(0, 0)]) is None


def test_empty_mesh_answers_absent(hooks):
    hs, cs, shape = sample(hooks, [], [], [(0, 0), (5, 5)])
    assert shape["cell_size"] == 8.0 and not shape["dense"]
    assert hs == [None, None] and cs == [None, None]


@pytest.mark.parametrize("delta,inside", [(1e-10, True), (1e-8, False)])
def test_barycentric_margin(hooks, delta, inside):
    # Beyond the long edge x + y = 10 by a barycentric margin delta: w = -delta.
    p = (5 * (1 + delta), 5 * (1 + delta))
    hs, _, _ = sample(hooks, TRIANGLE, [0, 1, 2], [p])
    assert (hs[0] is not None) == inside
    assert same(hs[0], ReferenceSampler(TRIANGLE, [0, 1, 2]).height(*p))


@pytest.mark.parametrize("order", [(0, 1), (1, 0)])
def test_overlap_answers_the_highest(hooks, order):
    low = [0, 0, 1, 10, 0, 1, 0, 10, 1]
    high = [0, 0, 3, 10, 0, 3, 0, 10, 3]
    coords = (low + high) if order == (0, 1) else (high + low)
    hs, _, _ = sample(hooks, coords, [0, 1, 2, 3, 4, 5], [(1, 1), (3, 4), (0, 0)])
    assert hs == [3.0, 3.0, 3.0]


def test_shared_edge_and_vertical_triangle(hooks):
    # A square of two triangles on a tilted plane z = x + 2y, and a vertical triangle over it.
    coords = [0, 0, 0, 4, 0, 4, 4, 4, 12, 0, 4, 8, 1, 1, 50, 3, 3, 60, 2, 2, 99]
    indices = [0, 1, 2, 0, 2, 3, 4, 5, 6]
    points = [(1.5, 1.5), (2.0, 2.0), (3.0, 1.0), (1.0, 3.0)]
    hs, _, _ = sample(hooks, coords, indices, points)
    assert hs == [4.5, 6.0, 5.0, 7.0]


def test_cell_boundary_belongs_to_the_larger_cell(hooks):
    coords = TRIANGLE + [10, 0, 7, 20, 0, 7, 10, 10, 7]
    hs, _, shape = sample(hooks, coords, [0, 1, 2, 3, 4, 5], [(10.0, 0.0), (10.0, 0.5)])
    assert shape["cell_size"] == 10.0
    # (10, 0) lies in cell (1, 0), where both triangles are listed: the shared corner's higher z.
    assert hs[0] == 7.0
    assert hs == [ReferenceSampler(coords, [0, 1, 2, 3, 4, 5]).height(*p) for p in [(10.0, 0.0), (10.0, 0.5)]]


@pytest.mark.parametrize("gap,dense", [(10000.0, False), (20.0, True)])
def test_scattered_pair_forms(hooks, gap, dense):
    tri = [0, 0, 1, 2, 0, 2, 0, 2, 3]
    coords = tri + [tri[i] + (gap if i % 3 != 2 else 0) for i in range(9)]
    points = [(0.5, 0.5), (1.0, 0.9), (gap + 0.5, gap + 0.5), (gap + 1.0, gap + 0.9), (gap / 2, gap / 2)]
    hs, _, shape = sample(hooks, coords, [0, 1, 2, 3, 4, 5], points)
    assert shape["cell_size"] == 2.0 and shape["dense"] == dense
    # The plane z = 1 + x / 2 + y under both triangles; nothing between them.
    assert hs[:2] == [1.75, 2.4000000000000004] and hs[4] is None
    assert hs[2:4] == pytest.approx(hs[:2], abs=1e-9)
    ref = ReferenceSampler(coords, [0, 1, 2, 3, 4, 5])
    assert hs == [ref.height(*p) for p in points]


def test_wide_triangle_is_listed_once(hooks):
    # One 10 km sheet among centimetre facets: full listing would give it ~10^12 cells.
    coords, indices = [], []
    for k in range(100_000):
        x, y = 0.01 * (k % 1000), 0.01 * (k // 1000)
        base = len(coords) // 3
        coords += [x, y, 1.0, x + 0.01, y, 1.0, x, y + 0.01, 1.0]
        indices += [base, base + 1, base + 2]
    base = len(coords) // 3
    coords += [-5000, -5000, 0.5, 5000, -5000, 0.5, -5000, 5000, 0.5]
    indices += [base, base + 1, base + 2]
    points = [(0.002, 0.002), (1.0, 0.004), (-100.0, -100.0), (-4000.0, 4000.0), (4999.0, 4999.0)]
    hs, _, shape = sample(hooks, coords, indices, points)
    assert shape["side"] == 1 and shape["listings"] <= 1 << 20
    ref = ReferenceSampler(coords, indices)
    assert [ref.height(*p) for p in points] == hs
    assert hs[0] == 1.0 and hs[2] == 0.5 and hs[4] is None


coordinate = st.sampled_from([0.0, -0.0, 1.0, 2.5, 3.0, -2.0, 0.1, 7.75, 10.0])
z_value = st.sampled_from([0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1e-9])


@st.composite
def meshes(draw):
    n = draw(st.integers(1, 9))
    coords = []
    for _ in range(n):
        coords += [draw(coordinate) * draw(st.sampled_from([1, 1, 3, 40])), draw(coordinate), draw(z_value)]
    t = draw(st.integers(0, 10))
    indices = [draw(st.integers(0, n - 1)) for _ in range(3 * t)]
    return coords, indices


@settings(max_examples=300, deadline=None)
@given(mesh=meshes(), budget=st.sampled_from([None, 0, 1, 3, 8]),
       points=st.lists(st.tuples(coordinate, coordinate), min_size=1, max_size=12))
def test_against_every_listed_triangle(hooks, mesh, budget, points):
    coords, indices = mesh
    points = points + [(coords[0], coords[1]), (coords[-3], coords[-2])]
    hs, cs, shape = sample(hooks, coords, indices, points, budget)
    ref = ReferenceSampler(coords, indices)
    assert shape["cell_size"] == ref.cell
    for p, h, c in zip(points, hs, cs):
        assert same(h, ref.height(*p)), p
        if shape["dense"]:
            cx, cy = math.floor(p[0] / ref.cell), math.floor(p[1] / ref.cell)
            inside = 0 <= cx - shape["min_cell_x"] < shape["cells_x"] and 0 <= cy - shape["min_cell_y"] < shape["cells_y"]
            assert (c is not None) == inside
            if inside:
                assert c == ref.ceiling_of_cell(*p)
        else:
            assert c is None


def test_saturated_cell_far_outside_the_grid(hooks):
    # A triangle of cell size ~1e-50: a point at y = 912 lies in a saturated cell (2^63 - 1),
    # far past the grid, whose offset from the grid's first row overflows a subtraction.
    coords = [0.0, 0.0, 0.0, 3.56e-322, -5.801778708898485e-50, 0.0, 0.0, 5.31664595e-315, 0.0]
    for budget in (None, 0):
        hs, cs, shape = sample(hooks, coords, [2, 1, 0], [(0.0, 912.0), (0.0, -912.0)], budget)
        assert shape["dense"] and hs == [None, None] and cs == [None, None]
