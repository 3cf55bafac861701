"""Rectangle union decomposition: the contract's cases, a plain transcription of the sweep as an
oracle on random sets, and shapely's union for the areas of exact (tolerance 0) sets."""

import math
import random

import pytest
import shapely
from shapely.geometry import box

import ombrival_core as oc

CASES = [
    ("empty", [0, 0, 10, 10], [], []),
    ("inside", [0, 0, 10, 10], [2, 2, 4, 4], [2, 2, 4, 4]),
    ("clipped", [0, 0, 10, 10], [-5, 2, 4, 20], [0, 2, 4, 10]),
    ("side_by_side", [0, 0, 10, 10], [0, 0, 1, 1, 1, 0, 2, 1], [0, 0, 2, 1]),
    ("stacked", [0, 0, 10, 10], [0, 0, 1, 1, 0, 1, 1, 2], [0, 0, 1, 2]),
    ("l_shape", [0, 0, 10, 10], [0, 0, 2, 1, 0, 1, 1, 2], [0, 0, 1, 2, 1, 0, 2, 1]),
    ("thin_strip", [0, 0, 2, 2], [0, 0, 1, 1, 0.5, 0.25, 1.00003, 0.75], [0, 0, 1.00003, 1]),
    ("thin_previous", [-1, -1, 2, 2], [0, 0, 1, 1, -0.00003, 0.25, 0.5, 0.75], [-0.00003, 0, 1, 1]),
    ("gap_open", [0, 0, 2, 2], [0, 0, 1, 1, 1.00005, 0, 2, 1], [0, 0, 1, 1, 1.00005, 0, 2, 1]),
    ("snapped", [0, 0, 1, 1], [0.00002, 0.00001, 0.99999, 0.99998, 0.3, 0.3, 0.6, 0.6000001],
     [0, 0, 1, 1]),
]


@pytest.mark.parametrize("clip,rects,pieces", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_contract_cases(clip, rects, pieces):
    assert oc.rect_union_decompose(clip, rects) == pieces
    assert oc.rect_union_decompose(clip=tuple(clip), rectangles=tuple(rects)) == pieces


def test_tolerances():
    assert oc.rect_union_slab_tolerance_deg([]) == 0.0
    assert oc.rect_union_slab_tolerance_deg([0, 0, 1, 1, 0, 0, 1.5, 1]) == 1e-4
    assert oc.rect_union_slab_tolerance_deg([0, 0, 1, 1, 0, 0, 1.00002, 1]) == pytest.approx(2e-5)


def test_argument_refusals():
    text = "rectangle buffer length 3 is not a multiple of 4 (west, south, east, north)"
    with pytest.raises(ValueError, match=r"^rectangle buffer length 3 is not a multiple"):
        oc.rect_union_decompose([0, 0, 10, 10], [1, 2, 3])
    with pytest.raises(ValueError) as e:
        oc.rect_union_slab_tolerance_deg([1, 2, 3])
    assert str(e.value) == text
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        oc.rect_union_decompose([0, 0, 1, 1], "0011")
    with pytest.raises(ValueError, match=r"expected a sequence of length 4 \(got 3\)"):
        oc.rect_union_decompose([0, 0, 1], [])
    with pytest.raises(TypeError):
        oc.rect_union_decompose(5, [])
    with pytest.raises(TypeError):
        oc.rect_union_decompose([0, 0, 1, 1], [0, 0, "a", 1])


# A plain transcription of the sweep as the contract writes it.
def _key(v):
    return (v, math.copysign(1.0, v))


def _merge(intervals):
    out = []
    for lo, hi in sorted(intervals, key=lambda iv: (_key(iv[0]), _key(iv[1]))):
        if out and out[-1][1] >= lo:
            out[-1][1] = max(out[-1][1], hi)
        else:
            out.append([lo, hi])
    return out


def _inside(inner, outer):
    j = 0
    for lo, hi in inner:
        while j < len(outer) and hi > outer[j][1]:
            j += 1
        if j == len(outer) or outer[j][0] > lo:
            return False
    return True


def _tolerance(rects):
    widths = [rects[i + 2] - rects[i] for i in range(0, len(rects), 4)]
    widths = [w for w in widths if not math.isnan(w)]
    if not rects:
        return 0.0
    if not widths:
        return -math.inf
    spread = max(widths) - min(widths)
    return 1e-4 if math.isnan(spread) or math.isinf(spread) else min(spread, 1e-4)


def reference(clip, rects):
    cw, cs, ce, cn = clip
    kept = []
    for i in range(0, len(rects), 4):
        w, s, e, n = rects[i:i + 4]
        r = (max(cw, w), max(cs, s), min(ce, e), min(cn, n))
        if r[2] > r[0] and r[3] > r[1]:
            kept.append(r)
    if not kept:
        return []
    tol = _tolerance(rects)
    xs = sorted({x for r in kept for x in (r[0], r[2])}, key=_key)
    kept.sort(key=lambda r: _key(r[0]))
    slabs, active, nxt = [], [], 0
    for q, r in zip(xs, xs[1:]):
        while nxt < len(kept) and kept[nxt][0] <= q:
            active.append(kept[nxt])
            nxt += 1
        active = [a for a in active if not a[2] <= q]
        if not active:
            continue
        cov = _merge([(a[1], a[3]) for a in active])
        if slabs and slabs[-1][1] == q:
            p = slabs[-1]
            if (p[2] == cov or (tol > r - q and _inside(cov, p[2]))
                    or (tol > p[1] - p[0] and _inside(p[2], cov))):
                p[1] = r
                p[2] = _merge(p[2] + cov)
                continue
        slabs.append([q, r, cov])
    if slabs:
        if tol > slabs[0][0] - cw:
            slabs[0][0] = cw
        if tol > ce - slabs[-1][1]:
            slabs[-1][1] = ce
        for s in slabs:
            if tol > s[2][0][0] - cs:
                s[2][0][0] = cs
            if tol > cn - s[2][-1][1]:
                s[2][-1][1] = cn
    return [v for x0, x1, cov in slabs for lo, hi in cov for v in (x0, lo, x1, hi)]


def _random_set(rng, equal_widths):
    rects = []
    width = rng.choice([0.5, 1.0, 2.0])
    for _ in range(rng.randrange(0, 12)):
        w = width if equal_widths else rng.choice([width, width + rng.choice([1e-5, 3e-5, 0.2])])
        x = rng.randrange(-4, 16) * 0.5 + (0 if equal_widths else rng.choice([0, 0, 2e-5]))
        y = rng.randrange(-4, 16) * 0.5
        rects += [x, y, x + w, y + rng.choice([0.5, 1.0, 1.5])]
    return rects


def test_random_sets_match_the_transcription():
    rng = random.Random(11)
    for trial in range(200):
        clip = [rng.choice([-1, 0, 0.5]), rng.choice([-1, 0, 0.5]), rng.choice([6, 9.5, 12]),
                rng.choice([6, 9.5, 12])]
        rects = _random_set(rng, equal_widths=trial % 2 == 0)
        assert oc.rect_union_decompose(clip, rects) == reference(clip, rects), (clip, rects)


def test_exact_sets_partition_the_clipped_union():
    rng = random.Random(5)
    for _ in range(100):
        clip = [0, 0, 7.5, 7.5]
        rects = _random_set(rng, equal_widths=True)
        assert oc.rect_union_slab_tolerance_deg(rects) == 0.0
        pieces = oc.rect_union_decompose(clip, rects)
        boxes = [box(*pieces[i:i + 4]) for i in range(0, len(pieces), 4)]
        union = shapely.union_all([box(*rects[i:i + 4]) for i in range(0, len(rects), 4)])
        expected = union.intersection(box(*clip)).area if rects else 0.0
        assert sum(b.area for b in boxes) == pytest.approx(expected, abs=1e-12)
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                assert a.intersection(b).area == 0.0
