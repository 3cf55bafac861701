"""CaptureStore and synthesize_surfaces_from_capture as the host sees them: keys against hashlib,
the store's counts through its edge cases, and a capture's layout hash against a preimage built
here."""

import hashlib
import inspect
import json
import struct

import pytest

import ombrival_core as om
from test_content_hashes import layout_preimage, mesh_leaf, sha

# -- the store -----------------------------------------------------------------------------------


def test_class_facts():
    S = om.CaptureStore
    assert S.__module__ == "ombrival_core.ombrival_core" and S.__name__ == "CaptureStore"
    assert S.__text_signature__ == "()" and S.__doc__ == "See the module documentation."
    assert S.forget.__doc__.endswith("Drop job ``job_id``'s reference. An unknown id does nothing.")
    assert S.clear.__doc__.endswith("Drop everything. The store can be used again.")
    assert S.held_bytes.__doc__ == "The bytes held: the distinct captures and the syntheses cached for them."
    assert str(inspect.signature(S().__exit__)) == "(_kind=None, _value=None, _traceback=None)"
    with pytest.raises(TypeError):
        S(1)
    s = S()
    with pytest.raises(AttributeError):
        s.held_bytes = 1


def test_one_copy_per_content():
    s = om.CaptureStore()
    x = s.remember("j1", b"x" * 100)
    assert x == hashlib.sha256(b"x" * 100).hexdigest()
    assert s.remember("j1", b"x" * 100) == x and len(s) == 1 and s.held_bytes == 100
    assert s.remember("j2", b"x" * 100) == x and len(s) == 2 and s.held_bytes == 100
    assert s.forget("j1") is None and s.held_bytes == 100  # j2 still holds it
    s.forget("j2")
    assert len(s) == 0 and s.held_bytes == 0

    s.remember("j", b"X" * 10)
    s.remember("k", b"X" * 10)
    s.remember("j", b"Y" * 7)  # re-pointed: X stays for k
    assert (len(s), s.held_bytes) == (2, 17)
    s.remember("k", b"Y" * 7)  # X has no job left
    assert (len(s), s.held_bytes) == (2, 7)

    assert s.remember("e", b"") == hashlib.sha256(b"").hexdigest() and s.held_bytes == 7
    s.forget("unknown")
    assert len(s) == 3
    s.clear()
    assert (len(s), s.held_bytes) == (0, 0)
    assert s.remember("j", b"again") == hashlib.sha256(b"again").hexdigest() and len(s) == 1

    class B(bytes):
        pass

    assert s.remember("b", B(b"sub")) == hashlib.sha256(b"sub").hexdigest()


@pytest.mark.parametrize("args, name", [
    ((1, b"x"), "job_id"), ((b"j", b"x"), "job_id"), (("j", "x"), "data"), (("j", bytearray(b"x")), "data"),
    (("j", memoryview(b"x")), "data"),
])
def test_wrong_types_change_nothing(args, name):
    s = om.CaptureStore()
    s.remember("kept", b"k")
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        s.remember(*args)
    with pytest.raises(TypeError, match="argument 'job_id'"):
        s.forget(5)
    assert (len(s), s.held_bytes) == (1, 1)


def test_with_block_clears_and_lets_the_exception_through():
    with om.CaptureStore() as s:
        s.remember("a", b"abc")
        assert len(s) == 1
    assert len(s) == 0
    store = om.CaptureStore()
    with pytest.raises(KeyError, match="boom"):
        with store as t:
            assert t is store
            t.remember("a", b"abc")
            raise KeyError("boom")
    assert (len(store), store.held_bytes) == (0, 0)
    assert store.__exit__(object(), "any", 3) is None


def test_threads_remember_with_the_lock_released():
    import threading
    s = om.CaptureStore()
    blobs = [bytes([i]) * 200_000 for i in range(4)]

    def work(t):
        for r in range(50):
            s.remember(f"{t}/{r % 5}", blobs[(t + r) % 4])

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(s) == 40
    held = {(t + r) % 4 for t in range(8) for r in range(45, 50)}
    assert s.held_bytes == 200_000 * len(held)


# -- synthesis from a capture ----------------------------------------------------------------


def box(x0=0.0, y0=0.0, z0=0.0, sx=4.0, sy=3.0, sz=3.0):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), y0 + (sy if i & 2 else 0), z0 + (sz if i & 4 else 0)]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


GROUND = {"t": {"coordinates": [-50, -50, -1, 50, -50, -1, 50, 50, -1, -50, 50, -1], "indices": [0, 1, 2, 0, 2, 3]}}


def capture(geometries, ground=None, **alignment):
    doc = {"v": 1, "geometries": geometries, "ground-geometry": ground}
    if "alignment" in alignment:
        doc["terrain-alignment"] = alignment["alignment"]
    return json.dumps(doc, separators=(",", ":")).encode()


def run(c, *args, **kwargs):
    kwargs.setdefault("partial_cells", True)
    kwargs.setdefault("min_coverage", 0.05)
    return om.synthesize_surfaces_from_capture(c, *(args or ("facades", 1.0, 0.1, 1000)), **kwargs)


def test_signature_and_docstring():
    f = om.synthesize_surfaces_from_capture
    assert f.__doc__ == (
        "Rebuild one accepted facade sensor layout from the final submitted batch.\n\n"
        "`capture` is borrowed immutable bytes. Parsing, terrain merge, synthesis,\n"
        "buffer conversion and drop run with the GIL released. The result has the\n"
        "same owned-buffer shape as `synthesize_surfaces_on_terrain`.")
    assert str(inspect.signature(f)) == (
        "(capture, mode, grid_size, offset, max_sensors, *, partial_cells, min_coverage, emit_cell_tris=True, "
        "return_buffers=True, compact_cells=False, mesh_cleaning=None, surfgrid_version=None)")


def test_dict_or_text():
    c = capture({"b": box()})
    d = run(c)
    assert isinstance(d, dict) and "culled_below_terrain" not in d
    text = run(c, return_buffers=False)
    assert isinstance(text, str)
    doc = json.loads(text)
    assert "culled_below_terrain" not in doc
    n = len(doc["points"])
    assert struct.unpack(f"<{3 * n}d", d["points"]) == tuple(x for p in doc["points"] for x in p)
    assert run(c, return_buffers=False, surfgrid_version=7) == text

    with_ground = run(capture({"b": box()}, GROUND))
    assert with_ground["culled_below_terrain"] >= 0
    assert "culled_below_terrain" in json.loads(run(capture({"b": box()}, GROUND), return_buffers=False))
    assert "culled_below_terrain" not in run(capture({"b": box()}, {}))

    compact = run(c, compact_cells=True)
    assert "cells_missing" in compact and "cells_u64_le" in compact["frames"][0]


def test_layout_hash_against_the_preimage():
    c = capture({"b": box()})
    d = run(c, mesh_cleaning="off")
    leaf = mesh_leaf(box()["coordinates"], box()["indices"])
    assert d["entity_hashes"] == [leaf]
    assert d["sensor_layout_hash"] == sha(layout_preimage([leaf], "facades", 1.0, 0.1, 1000, cleaning="off"))

    g = run(capture({"b": box()}, GROUND), mesh_cleaning="off")
    terrain = mesh_leaf(GROUND["t"]["coordinates"], GROUND["t"]["indices"])
    assert g["sensor_layout_hash"] == sha(layout_preimage([leaf], "facades", 1.0, 0.1, 1000, terrain=terrain,
                                                          cleaning="off"))
    # Seating moves the box, and with it its mesh leaf.
    seated = run(capture({"b": box(z0=5)}, GROUND, alignment="auto-align"), mesh_cleaning="off")
    assert seated["entity_hashes"] != [mesh_leaf(box(z0=5)["coordinates"], box()["indices"])]
    assert seated["sensor_layout_hash"] == sha(layout_preimage(seated["entity_hashes"], "facades", 1.0, 0.1,
                                                               1000, terrain=terrain, cleaning="off"))


@pytest.mark.parametrize("capture_bytes, kwargs, exc, text", [
    (b"not a capture", dict(compact_cells=True, return_buffers=False), ValueError,
     "compact_cells requires return_buffers=true"),
    (capture({}), dict(return_buffers=False, surfgrid_version=6), ValueError,
     "surfgrid_version requires return_buffers=True"),
    (capture({}), dict(surfgrid_version=8), ValueError, "surfgrid-version 8 is not supported (expected 5 to 7)"),
    (capture({"b": box()}), dict(mesh_cleaning="none"), ValueError,
     "invalid mesh-cleaning 'none' (expected one of: auto, off)"),
    (b'{"v":1,"geometries":{},"ground-geometry":null,"x":[}', dict(), ValueError,
     "expected value at line 1 column 52"),
    (b'{"v":2}', dict(), ValueError, "unsupported facade capture version"),
    # A syntax error anywhere, the ground included, comes before the version.
    (b'{"v":2,"geometries":{},"ground-geometry":{"t":{"coordinates":[1e400]}}}', dict(), ValueError,
     "number out of range at line 1 column 67"),
    (b'{"v":1,"geometries":{},"ground-geometry":{"t":{"coordinates":[1e400]}}}', dict(), ValueError,
     "number out of range at line 1 column 67"),
])
def test_refusals(capture_bytes, kwargs, exc, text):
    with pytest.raises(exc) as e:
        run(capture_bytes, **kwargs)
    assert str(e.value) == text


def test_argument_types():
    c = capture({"b": box()})
    with pytest.raises(ValueError, match=r"^max_sensors 4294967296 exceeds 2\*\*32-1"):
        run(c, "facades", 1.0, 0.1, 2**32)
    with pytest.raises(OverflowError):
        run(c, "facades", 1.0, 0.1, -1)
    for bad in (c.decode(), bytearray(c)):
        with pytest.raises(TypeError, match="argument 'capture'"):
            run(bad)
    with pytest.raises(TypeError, match="missing 1 required keyword argument: 'min_coverage'"):
        om.synthesize_surfaces_from_capture(c, "facades", 1.0, 0.1, 10, partial_cells=True)
    with pytest.raises(OverflowError):
        run(c, surfgrid_version=2**32)
