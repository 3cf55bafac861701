"""synthesize_surfaces as the host sees it: the legacy text against a writer written here, the
buffer dict against struct and hashlib, the argument rules and the order of refusals."""

import json
import math
import struct

import pytest

import ombrival_core as om
from float_layouts import float_layout
from test_content_hashes import layout_preimage, mesh_leaf, sha


def wall(w, h, x0=0.0, y0=0.0):
    """A wall facing -y, split along its diagonal."""
    return {"coordinates": [x0, y0, 0, x0 + w, y0, 0, x0 + w, y0, h, x0, y0, h], "indices": [0, 1, 2, 0, 2, 3]}


def geometries(**meshes):
    return json.dumps(meshes)


def writer(value):
    """The compact form the legacy text promises: no whitespace, members as inserted, canonical
    floats, null for non-finite values, only the mandatory escapes."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_layout(value, True) if math.isfinite(value) else "null"
    if isinstance(value, str):
        out = []
        for ch in value:
            if ch in '"\\':
                out.append("\\" + ch)
            elif ch in "\b\t\n\f\r":
                out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
            elif ord(ch) < 0x20:
                out.append("\\u%04x" % ord(ch))
            else:
                out.append(ch)
        return '"' + "".join(out) + '"'
    if isinstance(value, list):
        return "[" + ",".join(writer(v) for v in value) + "]"
    return "{" + ",".join(writer(k) + ":" + writer(v) for k, v in value.items()) + "}"


def test_two_by_one_wall_text_byte_for_byte():
    key = 'w"\\\t\x1f\u00e9'
    text = om.synthesize_surfaces(geometries(**{key: wall(2, 1)}), "facades", 1.0, 0.25, 100)
    doc = json.loads(text)
    assert text == writer(doc)
    assert list(doc) == ["points", "normals", "cell_area", "cell_tris", "frames", "warnings", "entity_hashes"]
    assert [[round(x, 12) for x in p] for p in doc["points"]] == [[0.5, -0.25, 0.5], [1.5, -0.25, 0.5]]
    assert doc["normals"] == [[0.0, -1.0, 0.0]] * 2
    assert [round(a, 6) for a in doc["cell_area"]] == [1.0, 1.0]
    assert all(len(t) % 9 == 0 and len(t) >= 18 for t in doc["cell_tris"])
    frame = doc["frames"][0]
    assert list(frame) == ["key", "origin", "u_axis", "v_axis", "grid_size", "nu", "nv", "cells"]
    assert frame["key"] == key + "/0" and (frame["nu"], frame["nv"], frame["cells"]) == (2, 1, [0, 1])
    assert frame["u_axis"] == [1.0, 0.0, 0.0] and frame["v_axis"] == [0.0, 0.0, 1.0]
    assert '"grid_size":1.0,' in text and '"origin":[0.5,-0.25,0.5]' in text
    assert doc["entity_hashes"] == [mesh_leaf(wall(2, 1)["coordinates"], wall(2, 1)["indices"])]


def test_switches_in_the_text():
    g = geometries(w=wall(3, 2))
    off = json.loads(om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, partial_cells=False, emit_cell_tris=False))
    assert off["cell_area"] is None and off["cell_tris"] is None and len(off["points"]) == 6
    centre = json.loads(om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, False, ..., ...))
    assert centre["cell_area"] is None and centre["cell_tris"] == []
    explicit = om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, ..., ..., ...)
    assert explicit == om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, True, 0.05, True)


def test_buffer_dict():
    g = geometries(a=wall(2, 1), b=wall(3, 1, y0=5.0))
    d = om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, return_buffers=True)
    assert list(d) == ["points", "normals", "cell_area", "cell_tris", "cell_tris_offsets", "frames",
                       "entity_hashes", "sensor_layout_hash", "warnings"]
    text = json.loads(om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100))
    n = len(text["points"])
    assert struct.unpack(f"<{3 * n}d", d["points"]) == tuple(x for p in text["points"] for x in p)
    assert struct.unpack(f"<{n}f", d["cell_area"]) == tuple(struct.unpack("<f", struct.pack("<f", a))[0]
                                                           for a in text["cell_area"])
    offsets = struct.unpack(f"<{n + 1}I", d["cell_tris_offsets"])
    assert offsets[0] == 0 and [offsets[i + 1] - offsets[i] for i in range(n)] == [len(t) for t in text["cell_tris"]]
    assert len(d["cell_tris"]) == 4 * offsets[-1]
    assert [f["cells"] for f in d["frames"]] == [f["cells"] for f in text["frames"]]
    assert d["entity_hashes"] == text["entity_hashes"]
    assert d["sensor_layout_hash"] == sha(layout_preimage(d["entity_hashes"], "facades", 1.0, 0.0, 100))
    assert d["warnings"] == []

    compact = om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, return_buffers=True, compact_cells=True)
    assert list(compact)[5:8] == ["frames", "cells_missing", "entity_hashes"]
    assert compact["cells_missing"] == 2**64 - 1
    for f, plain in zip(compact["frames"], d["frames"]):
        assert list(f) == ["key", "origin", "u_axis", "v_axis", "grid_size", "nu", "nv", "cells_u64_le"]
        cells = struct.unpack(f"<{len(f['cells_u64_le']) // 8}Q", f["cells_u64_le"])
        assert list(cells) == [2**64 - 1 if c is None else c for c in plain["cells"]]

    bare = om.synthesize_surfaces(g, "facades", 1.0, 0.0, 100, partial_cells=False, return_buffers=True,
                                  mesh_cleaning="off", surfgrid_version=6)
    assert bare["cell_area"] is None and bare["cell_tris"] == b"" and bare["cell_tris_offsets"] == b"\0" * 4
    assert bare["sensor_layout_hash"] == sha(layout_preimage(bare["entity_hashes"], "facades", 1.0, 0.0, 100,
                                                             partial=False, cleaning="off", version=6))


def test_empty_cells_and_the_cell_count_across_buildings():
    # An L-shaped wall leaves one cell of its 2 x 2 grid empty.
    el = {"coordinates": [0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 0, 2, 1, 0, 2],
          "indices": [0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6]}
    doc = json.loads(om.synthesize_surfaces(geometries(e=el), "facades", 1.0, 0.0, 100))
    assert doc["frames"][0]["cells"] == [0, 1, 2, None]
    d = om.synthesize_surfaces(geometries(e=el), "facades", 1.0, 0.0, 100, return_buffers=True, compact_cells=True)
    assert d["frames"][0]["cells_u64_le"][-8:] == b"\xff" * 8


def test_coarsening_warnings():
    g = geometries(a=wall(5, 2), b=wall(4, 2, y0=9.0))
    doc = json.loads(om.synthesize_surfaces(g, "facades", 0.5, 0.0, 0, min_coverage=0.001))
    assert len(doc["warnings"]) == 2
    assert all(w.endswith("to fit max_sensors=0") and "0.5m \u2192 32m" in w for w in doc["warnings"])
    assert {f["grid_size"] for f in doc["frames"]} == {32.0}
    doc = json.loads(om.synthesize_surfaces(g, "facades", 0.5, 0.0, 39))
    assert doc["warnings"] == ["building a: coarsened grid 0.5m \u2192 1m (10 sensors) to fit max_sensors=39"]


def test_walk_order_does_not_follow_the_map():
    one = om.synthesize_surfaces(geometries(a=wall(2, 1), b=wall(3, 1, y0=4.0)), "all", 0.5, 0.1, 100)
    two = om.synthesize_surfaces(geometries(b=wall(3, 1, y0=4.0), a=wall(2, 1)), "all", 0.5, 0.1, 100)
    assert one == two


@pytest.mark.parametrize("call, exc, text", [
    (lambda: om.synthesize_surfaces("not json", "facades", 1.0, 0.0, 1, return_buffers=False, compact_cells=True),
     ValueError, "compact_cells requires return_buffers=true"),
    (lambda: om.synthesize_surfaces("[]", "Facades", 1.0, 0.0, 1),
     ValueError, "invalid type: sequence, expected a map at line 1 column 0"),
    (lambda: om.synthesize_surfaces("{}", "Facades", 1.0, 0.0, 1, surfgrid_version=4),
     ValueError, "invalid mode 'Facades' (expected one of: facades, roofs, all)"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 2**32),
     ValueError, "max_sensors 4294967296 exceeds 2**32-1"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 1, mesh_cleaning="Off"),
     ValueError, "invalid mesh-cleaning 'Off' (expected one of: auto, off)"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 1, surfgrid_version=4),
     ValueError, "surfgrid-version 4 is not supported (expected 5 to 7)"),
    (lambda: om.synthesize_surfaces('{"a":{}}', "roofs", 0.0, 0.0, 1),
     ValueError, "grid_size must be finite and greater than 0"),
    (lambda: om.synthesize_surfaces('{"a":{}}', "roofs", math.inf, 0.0, 1),
     ValueError, "grid_size must be finite and greater than 0"),
    (lambda: om.synthesize_surfaces('{"a":{}}', "roofs", math.nan, math.nan, 1),
     ValueError, "grid_size must be finite and greater than 0"),
    (lambda: om.synthesize_surfaces('{"a":{}}', "roofs", 1.0, math.nan, 1), ValueError, "offset must be finite"),
    (lambda: om.synthesize_surfaces('{"a":{}}', "roofs", 1.0, -math.inf, 1), ValueError, "offset must be finite"),
    (lambda: om.synthesize_surfaces(geometries(w=wall(2, 1)), "facades", 1.0, math.inf, 100, return_buffers=True),
     ValueError, "offset must be finite"),
    (lambda: om.synthesize_surfaces('{"a":{},"b":{"coordinates":[1e9,0,0],"indices":[]}}', "roofs", 1.0, 0.0, 1),
     ValueError, "mesh a: missing coordinates / coordinates_bin"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 1),
     ValueError, "analysis-surfaces found no matching surfaces in geometries"),
    (lambda: om.synthesize_surfaces(geometries(w=wall(10, 5)), "facades", 1e-5, 0.0, 1),
     ValueError, "surfgrid region grid cells 500000000000 exceed work budget 4294967295"),
    (lambda: om.synthesize_surfaces(b"{}", "roofs", 1.0, 0.0, 1), TypeError, "argument 'geometries_json'"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 2**64), OverflowError, ""),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 1, surfgrid_version=2**32), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: om.synthesize_surfaces("{}", "roofs", 1.0, 0.0, 1, partial_cells=1), TypeError, "argument 'partial_cells'"),
])
def test_refusals_in_order(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(text)
