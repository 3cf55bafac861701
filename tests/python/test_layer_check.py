"""scripts/check_layers.py over small planted trees: what it names, and its exit status."""
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"

# A clean kernel of every library: each folder includes its own, those below it in its
# library, and the roots of the libraries below. System headers and bare names are not edges.
CLEAN = {
    "base/src/core/result.h": [],
    "base/src/text/utf8.h": ["core/result.h"],
    "base/src/text/utf8.cpp": ["text/utf8.h", "<string>"],
    "geo/src/tiling/grid.h": ["text/utf8.h", "core/result.h"],
    "geo/src/tiling/grid.cpp": ["tiling/grid.h", "local.h"],
    "geo/src/mesh/weld.cpp": ["tiling/grid.h"],
    "geo/src/frames/affine.h": [],
    "simprep/src/captures/capture.cpp": ["mesh/weld.h", "tiling/grid.h", "core/result.h"],
    "geodata/src/weather/epw.cpp": ["captures/capture.h", "text/utf8.h"],
    "raster/src/raster/encode.cpp": ["core/result.h", "text/utf8.h"],
}


def plant(root, files):
    for rel, includes in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        lines = [f"#include {i}" if i.startswith("<") else f'#include "{i}"' for i in includes]
        path.write_text("\n".join(lines + ["int x;"]) + "\n", encoding="utf-8")


def check(root):
    run = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)],
                         capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout


def test_a_clean_tree_passes(tmp_path):
    plant(tmp_path, CLEAN)
    code, out = check(tmp_path)
    assert code == 0, out
    assert out.strip() == "layers: 8 folders, 11 edges, no loop, nothing upward"


@pytest.mark.parametrize("extra, expected", [
    pytest.param({"base/src/core/message.cpp": ["text/utf8.h"]},
                 ["folder loop: core, text",
                  "  core -> text (base/src/core/message.cpp)",
                  "  text -> core (base/src/text/utf8.h)"], id="two-folder-loop"),
    pytest.param({"geo/src/tiling/clip.cpp": ["mesh/weld.h"]},
                 ["folder loop: mesh, tiling",
                  "  mesh -> tiling (geo/src/mesh/weld.cpp)",
                  "  tiling -> mesh (geo/src/tiling/clip.cpp)"], id="loop-in-geo"),
    pytest.param({"geo/src/frames/a.h": ["hash/b.h"], "geo/src/hash/b.h": ["wire/c.h"],
                  "geo/src/wire/c.h": ["frames/affine.h"]},
                 ["folder loop: frames, hash, wire",
                  "  frames -> hash (geo/src/frames/a.h)",
                  "  hash -> wire (geo/src/hash/b.h)",
                  "  wire -> frames (geo/src/wire/c.h)"], id="three-folder-loop"),
    pytest.param({"base/src/core/parallel.h": ["frames/affine.h"]},
                 ["upward include: base/core -> geo/frames in base/src/core/parallel.h"],
                 id="base-reaches-geo"),
    pytest.param({"geo/src/frames/affine.cpp": ["captures/capture.h"]},
                 ["upward include: geo/frames -> simprep/captures in geo/src/frames/affine.cpp"],
                 id="geo-reaches-simprep"),
    pytest.param({"raster/src/raster/legend.cpp": ["tiling/grid.h"]},
                 ["upward include: raster/raster -> geo/tiling in raster/src/raster/legend.cpp"],
                 id="raster-reaches-across"),
])
def test_a_planted_fault_fails_and_is_named(tmp_path, extra, expected):
    plant(tmp_path, {**CLEAN, **extra})
    code, out = check(tmp_path)
    assert code == 1, out
    assert out.splitlines() == expected


def test_an_upward_include_that_also_closes_a_loop_is_named_twice(tmp_path):
    plant(tmp_path, {**CLEAN, "base/src/text/utf8.cpp": ["tiling/grid.h"]})
    code, out = check(tmp_path)
    assert code == 1
    assert out.splitlines() == [
        "upward include: base/text -> geo/tiling in base/src/text/utf8.cpp",
        "folder loop: text, tiling",
        "  text -> tiling (base/src/text/utf8.cpp)",
        "  tiling -> text (geo/src/tiling/grid.h)",
    ]


def test_a_root_without_a_kernel_is_refused(tmp_path):
    code, _ = check(tmp_path)
    assert code == 2
