"""rect_union_decompose against shapely (union, then clip); the sun-context preflight over a whole
year against a numpy evaluation of the same formulas."""

import json
import math
import random

import numpy as np
import shapely
from shapely.geometry import box

import ombrival_core as om
from harness import compare


def rectangles(n, seed=1):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = rng.uniform(0, 1), rng.uniform(0, 1)
        out += [x, y, x + rng.uniform(0.001, 0.02), y + rng.uniform(0.001, 0.02)]
    return out


def shapely_peer(clip, rects):
    boxes = [box(*rects[i:i + 4]) for i in range(0, len(rects), 4)]
    return shapely.clip_by_rect(shapely.union_all(boxes), *clip)


def numpy_sun_year(lat, lon):
    k = 0.017453292519943295
    days = np.arange(1, 366)
    hours = np.arange(24)
    x = lon / 15
    c = x - round(x)
    delta = 23.45 * np.sin((360.0 / 365.0) * (days - 81) * k) * k
    omega = 15.0 * (hours + c - 12.0) * k
    s = (math.sin(lat * k) * np.sin(delta)[:, None]
         + math.cos(lat * k) * np.cos(delta)[:, None] * np.cos(omega)[None, :])
    e = np.arcsin(np.clip(s, -1, 1)) * 57.29577951308232
    useful = np.where(e >= 1.0, e, np.inf)
    i = np.argmin(useful)
    t = math.tan(useful.flat[i] * k)
    return json.dumps({"e": float(useful.flat[i]), "b": 128 * t, "s": 25 / t})


def main():
    clip = [0.0, 0.0, 1.0, 1.0]
    rects = rectangles(10_000)
    compare("rect_union_decompose, 10,000 rectangles",
            lambda: om.rect_union_decompose(clip, rects),
            {"shapely union_all + clip_by_rect": lambda: shapely_peer(clip, rects)},
            repeat=3, target=("shapely union_all + clip_by_rect", 5))
    compare("estimate_sun_context_loss, a whole year",
            lambda: om.estimate_sun_context_loss(52.5, 1, 1, 0, 12, 31, 23, lon=13.4),
            {"numpy, same formulas": lambda: numpy_sun_year(52.5, 13.4)},
            repeat=5, number=5, target=("numpy, same formulas", 1))


if __name__ == "__main__":
    main()
