"""join_surface_jobs as the host sees it: zipped JSON results joined in canonical job order, the
value dtypes, the argument refusals in their order, and what a join does to a CaptureStore."""

import io
import json
import struct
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
        z.writestr("result.json", doc if isinstance(doc, str) else json.dumps(doc))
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


def test_argument_checks_in_order():
    a = zipped(result({"s": surface([1])}))
    with pytest.raises(ValueError, match="must name the same jobs"):
        core.join_surface_jobs([a, a, a], ["x", "y", "z"], [0.0] * 5, **LIMITS)
    with pytest.raises(ValueError, match="must name the same jobs"):
        core.join_surface_jobs([a], ["x"], [0.0, 0.0], job_ids=["j", "k"], **LIMITS)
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
    join(good, ["e0", "e1"], store=store, job_ids=["j0", None])
    assert len(store) == 1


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
