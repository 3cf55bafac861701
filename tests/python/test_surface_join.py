"""join_surface_jobs as the host sees it: zipped JSON results joined in canonical job order, the
value dtypes, the argument refusals in their order, and what a join does to a CaptureStore."""

import io
import json
import threading
import zipfile

import numpy as np
import pytest

import ombrival_core as core

LIMITS = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
              max_triangle_values=2**64 - 1)


def zipped(doc):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("result.json", doc if isinstance(doc, (str, bytes)) else json.dumps(doc))
    return buf.getvalue()


def surface(values, **extra):
    s = {"origin": [1, 2, 3], "u-axis": [1, 0, 0], "v-axis": [0, 0, 1], "grid-size": 1.0,
         "nu": len(values), "nv": 1, "area": 2.0, "mean": 1.0, "peak": 2.0, "values": values}
    s.update(extra)
    return s


def result(surfaces, **root):
    d = dict(root)
    d["surfaces"] = surfaces
    return d


def join(docs, entries, anchors=None, **kw):
    anchors = anchors if anchors is not None else [0.0] * (2 * len(docs))
    return core.join_surface_jobs([zipped(d) for d in docs], entries, anchors, **LIMITS, **kw)


def test_canonical_order_and_columns():
    a = result({"a1": surface([1, 2]), "a2": surface([3])}, **{"sensor-count": 3, "min-legend": 1})
    b = result({"b1": surface([4])}, **{"aggregates": {"buildings": {"x": {"v": 1}}}})
    fwd = join([a, b], ["e10", "e9"], [10, 20, 30, 40])
    rev = join([b, a], ["e9", "e10"], [30, 40, 10, 20])
    assert fwd["job_order"] == [1, 0] and rev["job_order"] == [0, 1]
    assert fwd["ids"] == ["b1", "a1", "a2"] and fwd["surface_count"] == 3
    for key in ("ids", "origin", "values", "cell_offsets", "nu"):
        assert fwd[key] == rev[key]
    assert np.frombuffer(fwd["origin"], "<f8").tolist() == [31, 42, 3, 11, 22, 3, 11, 22, 3]
    assert np.frombuffer(fwd["cell_offsets"], "<u4").tolist() == [0, 1, 3, 4]
    assert fwd["values_dtype"] == "f8" and fwd["value_divisor"] == 1 and fwd["values_valid"] is None
    assert np.frombuffer(fwd["values"], "<f8").tolist() == [4, 1, 2, 3]
    assert json.loads(fwd["aggregates_json"]) == {"buildings": {"x": {"v": 1}}}
    assert fwd["sensor_count"] == 3 and fwd["min_legend"] == 1.0 and fwd["max_legend"] == 0.0
    assert fwd["outline"] is None and fwd["outline_offsets"] is None and fwd["triangles"] is None
    assert fwd["fallbacks"] == [] and fwd["fallback_reasons"] == [] and fwd["extra_json"] == "{}"
    assert fwd["cell_area"] == b""


def test_extras_are_named_by_row():
    surfaces = {f"s{i}": surface([i]) for i in range(13)}
    surfaces["s3"]["label"] = "three"
    surfaces["s12"]["label"] = "twelve"
    out = join([result(surfaces)], ["e"])
    assert out["extra_json"] == '{"3":{"label":"three"},"12":{"label":"twelve"}}'


@pytest.mark.parametrize("docs,entries,text", [
    ([], [], "No surface results to merge"),
    ([result({"s1": surface([1])}), result({"s1": surface([2])})], ["e1", "e10"],
     'duplicate surface id "s1" while merging entry "e10"'),
    ([result({"s": surface([1])}, aggregates=None)], ["e1"],
     'Response shape mismatch for entry "e1": expected a surface-shaped response'),
    ([result({"s": surface([1])}), {"output": [[1]]}, "not json"], ["e0", "e1", "e2"],
     "surface entry e1 returned a non-surface result"),
])
def test_refusals(docs, entries, text):
    with pytest.raises(ValueError) as e:
        join(docs, entries)
    assert str(e.value) == text


# Jobs, entry ids, anchors and job ids of each row: the counts given for n archives. An empty
# job_ids list is a list of the wrong length, never "no ids"; the store is not touched.
@pytest.mark.parametrize("n,entries,anchors,job_ids", [
    (3, 3, 5, None),
    (1, 2, 2, None),
    (1, 1, 2, ["j0", "k"]),
    (1, 1, 2, []),
    (2, 2, 4, []),
    (2, 2, 4, ()),
], ids=["anchors", "entry-ids", "job-ids-longer", "job-ids-empty", "job-ids-empty-two",
        "job-ids-empty-tuple"])
def test_jobs_are_named_alike(n, entries, anchors, job_ids):
    store = core.CaptureStore()
    store.remember("j0", b'{"v":1,"geometries":{},"ground-geometry":null}')
    a = zipped(result({"s": surface([1])}))
    with pytest.raises(ValueError) as e:
        core.join_surface_jobs([a] * n, [f"e{i}" for i in range(entries)], [0.0] * anchors,
                               store=store, job_ids=job_ids, **LIMITS)
    assert str(e.value) == "archives, entry_ids, anchors and job_ids must name the same jobs"
    assert len(store) == 1


def test_argument_checks_in_order():
    a = zipped(result({"s": surface([1])}))
    with pytest.raises(TypeError, match="^argument 'archives': "):
        core.join_surface_jobs([bytearray(a)], ["x"], [0.0, 0.0], **LIMITS)
    with pytest.raises(TypeError, match="^argument 'entry_ids': "):
        core.join_surface_jobs([a], "x", [0.0, 0.0], **LIMITS)
    with pytest.raises(OverflowError):
        core.join_surface_jobs([a], ["x"], [0.0, 0.0], **dict(LIMITS, max_metadata_bytes=2**32))


def test_the_store_is_kept_after_a_refusal_and_released_after_a_join():
    store = core.CaptureStore()
    store.remember("j0", b'{"v":1,"geometries":{},"ground-geometry":null}')
    store.remember("j1", b'{"v":1,"geometries":{},"ground-geometry":null}')
    dup = [result({"s": surface([1])}), result({"s": surface([2])})]
    with pytest.raises(ValueError):
        join(dup, ["e0", "e1"], store=store, job_ids=["j0", "j1"])
    assert len(store) == 2
    good = [result({"s": surface([1])}), result({"t": surface([2])})]
    join(good, ["e0", "e1"], store=store, job_ids=None)  # None: no ids, nothing consumed
    assert len(store) == 2
    join(good, ["e0", "e1"], store=store, job_ids=["j0", None])
    assert len(store) == 1


def test_the_store_is_kept_when_the_dict_fails_to_build(hooks):
    # The hooks module's own copy of the join and of the store: its seam makes the dict fail.
    store = hooks.CaptureStore()
    store.remember("j0", b'{"v":1,"geometries":{},"ground-geometry":null}')
    docs = [zipped(result({"s": surface([1])})), zipped(result({"t": surface([2])}))]
    hooks.fail_join_dicts(True)
    try:
        with pytest.raises(MemoryError):
            hooks.join_surface_jobs(docs, ["e0", "e1"], [0.0] * 4, **LIMITS, store=store,
                                    job_ids=["j0", None])
    finally:
        hooks.fail_join_dicts(False)
    assert len(store) == 1
    out = hooks.join_surface_jobs(docs, ["e0", "e1"], [0.0] * 4, **LIMITS, store=store,
                                  job_ids=["j0", None])
    assert out["surface_count"] == 2 and len(store) == 0


def test_a_thread_replacing_archives_during_a_join():
    docs = [zipped(result({f"s{i}": surface([float(i)] * 2000)})) for i in range(40)]
    archives = list(docs)
    stop = threading.Event()

    def churn():
        k = 0
        while not stop.is_set():
            archives[k % len(archives)] = bytes(docs[k % len(docs)])
            k += 1

    t = threading.Thread(target=churn)
    t.start()
    try:
        for _ in range(5):
            out = core.join_surface_jobs(archives, [f"e{i}" for i in range(40)], [0.0] * 80, **LIMITS)
            assert out["surface_count"] == 40
    finally:
        stop.set()
        t.join()


# ---- the columns blob functions


def blob_columns(**changes):
    """Two surfaces, "a" of 2 x 1 cells and "é" of 1 x 1; f64 values."""
    c = dict(ids=["a", "é"],
             origin=np.array([0, 0, 0, 1, 2, 3], np.float64),
             u_axis=np.array([1, 0, 0, 1, 0, 0], np.float64),
             v_axis=np.array([0, 0, 1, 0, 0, 1], np.float64),
             grid_size=np.array([0.5, 1.0]), area=np.array([1.0, 2.0]),
             mean=np.array([3.0, 4.0]), peak=np.array([5.0, 6.0]),
             nu=np.array([2, 1], np.uint32), nv=np.array([1, 1], np.uint32),
             cell_offsets=np.array([0, 2, 3], np.uint32),
             values=np.array([1.5, 2.5, -2.0]),
             cell_area_state=np.array([2, 0], np.uint8),
             cell_area=np.array([0.25, 0.5, np.nan], np.float32))
    c.update(changes)
    return c


ORDER = ["ids", "origin", "u_axis", "v_axis", "grid_size", "area", "mean", "peak", "nu", "nv",
         "cell_offsets", "values", "cell_area_state", "cell_area"]


def to_bytes(c, **kw):
    return core.surface_columns_to_bytes(*[c[k] for k in ORDER], **kw)


def test_blob_round_trip_with_layout_key():
    c = blob_columns()
    d = core.surface_columns_from_bytes(to_bytes(c, layout_key="layout-1"))
    assert list(d)[-1] == "layout_key" and d["layout_key"] == "layout-1" and len(d) == 30
    assert d["ids"] == c["ids"]
    for k in ("origin", "u_axis", "v_axis", "grid_size", "area", "mean", "peak"):
        assert np.frombuffer(d[k], "<f8").tolist() == c[k].tolist(), k
    for k in ("nu", "nv", "cell_offsets"):
        assert np.frombuffer(d[k], "<u4").tolist() == c[k].tolist(), k
    assert d["values_dtype"] == "f8" and np.frombuffer(d["values"], "<f8").tolist() == [1.5, 2.5, -2.0]
    assert d["cell_area_state"] == bytes([2, 0])
    assert np.array_equal(np.frombuffer(d["cell_area"], "<f4"), c["cell_area"], equal_nan=True)
    assert d["aggregates_json"] == "{}" and d["job_order"] == [0] and d["fallbacks"] == []
    assert d["triangles"] is None and d["outline"] is None and d["outline_offsets"] is None
    assert d["min_legend"] == 0.0 and d["max_legend"] == 0.0 and d["sensor_count"] == 0
    assert core.surface_columns_from_bytes(to_bytes(c))["layout_key"] is None


def test_blob_i2_with_bitmap_and_zipped_blobs_join():
    i2 = blob_columns(values=np.array([150, -7, 3], np.int16))
    d = core.surface_columns_from_bytes(to_bytes(i2, value_divisor=100, valid=np.array([0b101], np.uint8)))
    assert d["values_dtype"] == "i2" and d["value_divisor"] == 100 and d["values_valid"] == bytes([0b101])
    stored = np.frombuffer(d["values"], "<i2")
    assert stored[0] == 150 and stored[2] == 3  # the invalid cell's integer carries nothing

    def renamed(c, p):
        return dict(c, ids=[p + i for i in c["ids"]])

    f4 = blob_columns(values=np.array([1, 2, 3], np.float32))
    blob_i2 = to_bytes(renamed(i2, "x"), value_divisor=100, valid=np.array([0b101], np.uint8))
    blob_i2b = to_bytes(renamed(i2, "y"), value_divisor=100, valid=np.array([0b111], np.uint8))
    both_i2 = core.join_surface_jobs([zipped(blob_i2), zipped(blob_i2b)], ["e1", "e2"], [0.0] * 4, **LIMITS)
    assert both_i2["values_dtype"] == "i2" and both_i2["value_divisor"] == 100
    assert both_i2["values_valid"] == bytes([0b111101])
    mixed = core.join_surface_jobs([zipped(to_bytes(f4)), zipped(blob_i2)], ["e1", "e2"], [0.0] * 4, **LIMITS)
    assert mixed["values_dtype"] == "f8"
    v = np.frombuffer(mixed["values"], "<f8")
    assert v[:3].tolist() == [1, 2, 3] and v[3] == 1.5 and np.isnan(v[4]) and v[5] == 0.03


def zipped_bytes(b):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("r", b)
    return buf.getvalue()


@pytest.mark.parametrize("change,text", [
    (dict(origin=np.arange(12, dtype=np.float64)[::2]), "origin must be C-contiguous (use numpy.ascontiguousarray)"),
    (dict(origin=np.zeros(6, np.float32)), "origin must be a numpy array of float64"),
    (dict(origin=[0.0] * 6), "origin must be a numpy array of float64"),
    (dict(values=np.array([1, 2, 3], ">f8")), "values must be float16, float32, float64 or int16"),
])
def test_blob_numpy_refusals(change, text):
    with pytest.raises(ValueError) as e:
        to_bytes(blob_columns(**change))
    assert str(e.value) == text


def test_blob_bytes_the_host_cannot_make_raise_its_memory_error(hooks):
    # The hooks module's own copy of the function: its seam fails the bytes object as the host
    # does when out of memory. That is no limit of the frame: the host's MemoryError comes back.
    c = blob_columns()
    hooks.fail_columns_bytes(True)
    try:
        with pytest.raises(Exception) as e:
            hooks.surface_columns_to_bytes(*[c[k] for k in ORDER], layout_key="k")
    finally:
        hooks.fail_columns_bytes(False)
    assert type(e.value) is MemoryError
    assert hooks.surface_columns_to_bytes(*[c[k] for k in ORDER], layout_key="k") == to_bytes(c, layout_key="k")


def test_blob_companion_refusals_and_short_columns():
    with pytest.raises(ValueError, match="^value_divisor and valid are for int16 values only$"):
        to_bytes(blob_columns(values=np.array([1, 2, 3], np.float32)), value_divisor=10)
    with pytest.raises(ValueError, match="^int16 values need value_divisor and valid$"):
        to_bytes(blob_columns(values=np.array([1, 2, 3], np.int16)), value_divisor=10)
    with pytest.raises(ValueError):
        to_bytes(blob_columns(origin=np.zeros(2, np.float64)))
    with pytest.raises(TypeError, match="^argument 'ids': "):
        to_bytes(blob_columns(ids="ab"))


def test_blob_reader_refuses_archives():
    import gzip
    blob = to_bytes(blob_columns())
    for packed in (gzip.compress(blob), zipped_bytes(blob)):
        with pytest.raises(ValueError):
            core.surface_columns_from_bytes(packed)
    with pytest.raises(ValueError, match="^the blob holds no surface result$"):
        core.surface_columns_from_bytes(b'{"output":[[1]]}')
    with pytest.raises(TypeError, match="^argument 'data': "):
        core.surface_columns_from_bytes(bytearray(blob))
    doc = json.dumps(result({"s": surface([1.0])}, **{"layout-key": "k"})).encode()
    assert core.surface_columns_from_bytes(doc)["layout_key"] == "k"


# ---- captures through a CaptureStore


def box(x0, sx=4.0):
    c = []
    for i in range(8):
        c += [x0 + (sx if i & 1 else 0), 3.0 if i & 2 else 0.0, 3.0 if i & 4 else 0.0]
    return {"coordinates": c,
            "indices": [0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2,
                        1, 3, 7, 1, 7, 5]}


ECHO = {"mode": "facades", "grid-size": 1.0, "offset": 0.1, "max-sensors": 1000, "partial-cells": True,
        "min-coverage": 0.05, "emit-cell-tris": False, "surfgrid-version": 7}


def captured_job(name, x0=0.0, **echo):
    cap = json.dumps({"v": 1, "geometries": {name: box(x0)}, "ground-geometry": None}).encode()
    layout = core.synthesize_surfaces_from_capture(cap, "facades", 1.0, 0.1, 1000, partial_cells=True,
                                                   min_coverage=0.05, emit_cell_tris=True)
    surfaces = {f["key"]: surface([1.0] * (f["nu"] * f["nv"])) for f in layout["frames"]}
    for f in layout["frames"]:
        surfaces[f["key"]]["nu"] = f["nu"]
        surfaces[f["key"]]["nv"] = f["nv"]
    root = {"sensor-layout-hash": layout["sensor_layout_hash"], "synth-params": dict(ECHO, **echo)}
    return cap, result(surfaces, **root), layout


def test_captured_jobs_get_outlines_and_positions():
    store = core.CaptureStore()
    cap_a, doc_a, layout_a = captured_job("a")
    cap_b, doc_b, _ = captured_job("b", 10.0)
    doc_b["sensor-layout-hash"] = ""
    store.remember("ja", cap_a)
    store.remember("jb", cap_b)
    out = join([doc_a, doc_b], ["e1", "e2"], store=store, job_ids=["ja", "jb"], emit_cell_tris=True)
    assert out["fallbacks"] == [(1, "no_hash", None)] and out["fallback_reasons"] == ["no_hash"]
    assert out["outline"] is not None and len(out["outline"]) > 0
    offsets = np.frombuffer(out["outline_offsets"], "<u4")
    assert offsets[0] == 0 and len(offsets) == out["surface_count"] + 1
    t = out["triangles"]
    assert list(t) == ["cell_offsets", "drawn", "group_surfaces", "group_triangles", "group_engaged",
                       "anchors", "positions"]
    assert t["group_engaged"] == bytes([1, 0]) and t["positions"][1] == b""
    assert t["positions"][0] == layout_a["cell_tris"]
    assert len(store) == 0  # both consumed jobs released after the dict was built
