"""The demo run as a user runs it (a fresh interpreter, its PNG into a temp folder), and its area
PNG read back by Pillow against the scene computed here in one piece: tile placement, clip,
trimmed legend and colours checked together."""

import io
import json
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest
from matplotlib import colormaps
from matplotlib.path import Path
from PIL import Image

import ombrival_core as om

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
import area_result  # noqa: E402

MAGMA_R = colormaps["magma_r"](np.arange(256), bytes=True)[:, :3]


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    out = tmp_path_factory.mktemp("demo")
    done = subprocess.run([sys.executable, str(EXAMPLES / "demo.py"), "--out", str(out)],
                          capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    return out, done.stdout


def polygon_inside(rows, cols, shift):
    """Cells whose centre, moved by `shift` metres each way, is inside the area ring."""
    ring = json.loads(om.project_polygon_to_meters(area_result.POLYGON))["polygon_meters"]
    path = Path(ring + ring[:1])
    ys, xs = np.mgrid[0:rows, 0:cols] + 0.5
    out = []
    for dx, dy in [(0, 0), (shift, 0), (-shift, 0), (0, shift), (0, -shift)]:
        pts = np.column_stack([(xs + dx).ravel(), (ys + dy).ravel()])
        out.append(path.contains_points(pts).reshape(rows, cols))
    return np.logical_and.reduce(out), ~np.logical_or.reduce(out)


def test_demo_prints_the_png_it_wrote(demo):
    out, stdout = demo
    path = out / "wind-speed.png"
    assert f"{path}: 768 × 512 px, {path.stat().st_size} bytes" in stdout
    assert "not usable: result ZIP archive is malformed" in stdout
    assert re.search(r"legend \(2nd to 98th percentile\): \d+\.\d\d to \d+\.\d\d m/s", stdout)


def test_demo_png_is_the_scene(demo):
    out, stdout = demo
    image = Image.open(io.BytesIO((out / "wind-speed.png").read_bytes()))
    assert image.mode == "RGBA" and image.size == (768, 512)
    got = np.asarray(image)[::-1]  # the image has north up; row 0 of the grid is south

    field = np.asarray(area_result.wind_field(0, 0, 512, 768), np.float32).reshape(512, 768)
    shown = (got != 255).any(axis=2)  # no-data is opaque white, which magma_r never is
    surely_in, surely_out = polygon_inside(512, 768, 1.0)
    np.testing.assert_array_equal(shown[surely_in], np.isfinite(field[surely_in]))
    assert not shown[surely_out].any()
    assert np.count_nonzero(~(surely_in | surely_out)) < 6000  # a band about two cells wide along the ring

    # The trimmed legend of what the area keeps, exactly as numpy computes it.
    lo, hi = np.percentile(field[shown].astype(np.float64), [2, 98])
    assert f"legend (2nd to 98th percentile): {lo:.2f} to {hi:.2f} m/s" in stdout
    assert np.nanmax(field[shown]) == 40.0  # the spikes are in the grid, not in the legend
    t = np.clip((field[shown].astype(np.float64) - lo) / (hi - lo), 0, 1)
    idx = np.minimum(np.floor(t * 256), 255).astype(int)
    np.testing.assert_array_equal(got[shown][:, :3], MAGMA_R[idx])
    assert (got[..., 3] == 255).all()
