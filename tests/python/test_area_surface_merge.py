"""SurfaceAreaMerger: jobs pushed as metadata and raw buffers, merged into one run.

Buffers are built and read back with `struct`; documents are compared byte for byte and through
`json`, which reads them independently of the kernel."""

import json
import struct
import subprocess
import sys

import pytest

import ombrival_core as om

Merger = om.SurfaceAreaMerger


def u32(*v):
    return struct.pack(f"<{len(v)}I", *v)


def i32(*v):
    return struct.pack(f"<{len(v)}i", *v)


def f64(*v):
    return struct.pack(f"<{len(v)}d", *v)


def f64s(b):
    return list(struct.unpack(f"<{len(b) // 8}d", b))


def u32s(b):
    return list(struct.unpack(f"<{len(b) // 4}I", b))


def job(surfaces, root=None, triangles=None, entry="e1", sw=(0.0, 0.0)):
    """The nine push_job arguments of a job: `surfaces` maps id -> (metadata, values) in order;
    `triangles` is (values, slots, per-surface cell lists or None) with slots as offsets."""
    ids, id_off, values, val_off, meta = b"", [0], [], [0], {}
    for sid, (m, vals) in surfaces.items():
        ids += sid.encode()
        id_off.append(len(ids))
        values += vals
        val_off.append(len(values))
        meta[sid] = m
    doc = {"surfaces": meta, **(root or {})}
    tris = None
    if triangles is not None:
        tvals, slots, cells = triangles
        flat, cut, present = [], [0], b""
        for c in cells:
            flat += c or []
            cut.append(len(flat))
            present += b"\x01" if c is not None else b"\x00"
        tris = (f64(*tvals), u32(*slots), i32(*flat), u32(*cut), present)
    return [entry, json.dumps(doc), ids, u32(*id_off), f64(*values), u32(*val_off), tris, *sw]


def run(*jobs):
    m = Merger()
    for j in jobs:
        m.push_job(*j)
    return m.finish()


PUSH_DOC = (
    "push_job($self, entry_id, metadata_json, ids, id_offsets, values, value_offsets, triangles, "
    "sw_x, sw_y)\n--\n\n"
    "Add one whole job.\n"
    "\n"
    "`metadata_json` is the response with `values` and `cell-tris` removed\n"
    "from every surface. `ids` is the surface keys concatenated as UTF-8,\n"
    "cut by `id_offsets`; `values` is every surface's values back to back,\n"
    "cut by `value_offsets`. NaN is a masked cell. `triangles`, when\n"
    "present, is `(values, offsets, cells, cell_offsets, present)` \u2014 job-wide\n"
    "triangle geometry, the slot bounds inside it, the slot each surface\n"
    "cell draws (`-1` masked), the per-surface cut of that index, and one\n"
    "byte per surface saying whether it carried the key at all.")


def test_class_surface():
    assert Merger.__module__ == "builtins"
    assert Merger.__text_signature__ == "()"
    assert not Merger.__doc__
    assert Merger.push_job.__doc__ == PUSH_DOC.split("\n--\n\n")[1]
    assert Merger.push_job.__text_signature__ == (
        "($self, entry_id, metadata_json, ids, id_offsets, values, value_offsets, triangles, "
        "sw_x, sw_y)")
    assert Merger.finish.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        Merger(1)
    m = Merger()
    m.push_job(**dict(zip(["entry_id", "metadata_json", "ids", "id_offsets", "values",
                           "value_offsets", "triangles", "sw_x", "sw_y"], job({"s": ({}, [1.0])}))))
    assert m.finish()["entries"][0]["key"] == "s"


def test_document_byte_for_byte():
    a = job({"s2": ({"origin": [1, 2, 3], "name": "q\"\\\n\x01\x7f\u00e9/\u2028"}, [1.0]),
             "s1": ({"origin": [1]}, [])},
            {"min-legend": 5, "max-legend": 7.25, "sensor-count": 18446744073709551615,
             "aggregates": {"g": {"b1": {"area": 1.0, "n": 2}}}, "other": [1]},
            entry="A", sw=(100, 200.0))
    b = job({"t\t": ({"origin": {"x": 1}}, [2.0])},
            {"min-legend": 2, "sensor-count": 4, "aggregates": {"h": {"b2": [1e-7, 1e16]},
                                                                "g": {"b3": None}}}, entry="B")
    c = job({"u": ({"v": -0.0}, [])}, {"max-legend": "9"}, entry="C")
    out = run(a, b, c)
    assert list(out) == ["metadata_json", "entries"]
    expected = (
        '{"surfaces":{"s2":{"origin":[101.0,202.0,3],"name":"q\\"\\\\\\n\\u0001\x7f\u00e9/\u2028"},'
        '"s1":{"origin":[1]},"t\\t":{"origin":{"x":1}},"u":{"v":-0.0}},'
        '"aggregates":{"g":{"b1":{"area":1.0,"n":2},"b3":null},"h":{"b2":[1e-7,1e+16]}},'
        '"min-legend":2.0,"max-legend":7.25,"sensor-count":18446744073709551615}')
    assert out["metadata_json"] == expected
    doc = json.loads(out["metadata_json"])
    assert list(doc["surfaces"]) == ["s2", "s1", "t\t", "u"]
    assert [e["key"] for e in out["entries"]] == ["s2", "s1", "t\t", "u"]


def test_legends_default_to_zero():
    out = run(job({"s": ({}, [0.5])}))
    assert out["metadata_json"] == (
        '{"surfaces":{"s":{}},"aggregates":{},"min-legend":0.0,"max-legend":0.0,"sensor-count":0}')


def test_entry_buffers():
    # Slots: 0 a full triangle, 1 five values, 2 empty.
    tvals = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]
    slots = [0, 9, 14, 14]
    values = [1.5, float("nan"), -0.0]
    j = job({"cells": ({}, values), "masked": ({}, [1.0]), "none": ({}, [2.0]), "zero": ({}, [])},
            triangles=(tvals, slots, [[0, -1, 1], [-5], None, []]), sw=(100.0, 200.0))
    entries = {e["key"]: e for e in run(j)["entries"]}
    for e in entries.values():
        assert list(e) == ["key", "values", "triangle_values", "triangle_offsets", "triangle_mask",
                           "has_cell_tris"]
    cells = entries["cells"]
    assert cells["values"] == f64(*values)  # bit for bit, NaN and -0.0 included
    assert f64s(cells["triangle_values"]) == [101, 202, 3, 104, 205, 6, 107, 208, 9,
                                              110, 211, 12, 13, 14]
    assert u32s(cells["triangle_offsets"]) == [0, 9, 9, 14]
    assert cells["triangle_mask"] == b"\x01\x00\x01"
    assert cells["has_cell_tris"] is True
    masked = entries["masked"]
    assert (masked["triangle_values"], u32s(masked["triangle_offsets"]), masked["triangle_mask"],
            masked["has_cell_tris"]) == (b"", [0, 0], b"\x00", True)
    none = entries["none"]
    assert (none["triangle_values"], none["triangle_offsets"], none["triangle_mask"],
            none["has_cell_tris"]) == (b"", b"", b"", False)
    zero = entries["zero"]
    assert (zero["values"], zero["triangle_values"], zero["triangle_offsets"],
            zero["triangle_mask"], zero["has_cell_tris"]) == (b"", b"", u32(0), b"", True)


def test_empty_slot_is_drawn():
    j = job({"s": ({}, [1.0, 2.0])}, triangles=([1, 2, 3], [0, 0, 3], [[0, 1]]))
    e = run(j)["entries"][0]
    assert (u32s(e["triangle_offsets"]), e["triangle_mask"]) == ([0, 0, 3], b"\x01\x01")


def with_arg(args, i, value):
    args = list(args)
    args[i] = value
    return args


def with_tri(args, k, value):
    t = list(args[6])
    t[k] = value
    return with_arg(args, 6, tuple(t))


def base_job():
    return job({"a": ({}, [1.0, 2.0]), "b": ({}, [3.0])},
               triangles=([1, 2, 3, 4, 5, 6, 7, 8, 9], [0, 3, 9], [[0, -1, 1], [0]]))


def job_text(text):
    return f'surface "<job>": {text}'


STAGE_A = [
    ("id_offsets", lambda a: with_arg(a, 3, a[3] + b"\0"),
     "surface id offsets must contain complete little-endian u32 values"),
    ("value_offsets", lambda a: with_arg(a, 5, a[5][:-1]),
     "value offsets must contain complete little-endian u32 values"),
    ("triangle_offsets", lambda a: with_tri(a, 1, b"\0" * 6),
     "cell triangle offsets must contain complete little-endian u32 values"),
    ("cells", lambda a: with_tri(a, 2, b"\0\0"),
     "cell indices must contain complete little-endian i32 values"),
    ("cell_offsets", lambda a: with_tri(a, 3, b"\0"),
     "cell index offsets must contain complete little-endian u32 values"),
]

STAGE_B = [
    ("values", lambda a: with_arg(with_arg(a, 4, a[4] + b"\0"), 3, b""),
     "values must contain complete little-endian f64 values"),
    ("id_offsets_empty", lambda a: with_arg(a, 3, b""), "surface id offsets must bound every surface"),
    ("id_not_utf8", lambda a: with_arg(a, 2, b"a\xff"), "surface ids must be UTF-8"),
    ("value_offsets", lambda a: with_arg(a, 5, u32(0, 3)), "value offsets must bound every surface"),
    ("triangle_values", lambda a: with_tri(a, 0, b"\0" * 9),
     "cell triangles must contain complete little-endian f64 values"),
    ("presence", lambda a: with_tri(a, 4, b"\1"), "cell triangle presence must name every surface"),
    ("cell_offsets", lambda a: with_tri(a, 3, u32(0, 3, 3)),
     "cell index offsets must bound every surface"),
    ("triangle_offsets", lambda a: with_tri(a, 1, u32(0, 3, 8)),
     "cell triangle offsets must bound every surface"),
    ("metadata_array", lambda a: with_arg(a, 1, "[1]"),
     "invalid type: sequence, expected a map at line 1 column 0"),
    ("metadata_trailing", lambda a: with_arg(a, 1, "{} x"), "trailing characters at line 1 column 4"),
    ("no_surfaces", lambda a: with_arg(a, 1, "{}"), "job metadata must contain a surfaces object"),
    ("one_too_many", lambda a: with_arg(a, 1, '{"surfaces":{"a":{},"b":{},"c":{}}}'),
     "job metadata must name every surface exactly once"),
    ("same_id_twice", lambda a: with_arg(a, 2, b"aa"), "job metadata is missing a surface"),
    ("value_window", lambda a: with_arg(a, 5, u32(0, 4, 3)), "value offsets must bound every surface"),
    ("slot_out_of_range", lambda a: with_tri(a, 2, i32(0, -1, 2, 0)),
     "cell triangle slot is out of range"),
    ("slot_window", lambda a: with_tri(a, 1, u32(0, 6, 3, 9)),
     "cell triangle offsets must bound every surface"),
    ("aggregates_null", lambda a: with_arg(a, 1, '{"surfaces":{"a":{},"b":{}},"aggregates":null}'),
     "surface aggregates must be an object"),
]


@pytest.mark.parametrize("change,text", [c[1:] for c in STAGE_A], ids=[c[0] for c in STAGE_A])
def test_stage_a_refusals_come_before_the_finished_check(change, text):
    m = Merger()
    with pytest.raises(ValueError, match="^No surface results to merge$"):
        m.finish()
    with pytest.raises(ValueError) as e:
        m.push_job(*change(base_job()))
    assert str(e.value) == text
    with pytest.raises(ValueError, match="^surface merger is finished$"):
        m.push_job(*base_job())
    with pytest.raises(ValueError, match="^surface merger is finished$"):
        m.finish()


@pytest.mark.parametrize("change,text", [c[1:] for c in STAGE_B], ids=[c[0] for c in STAGE_B])
def test_stage_b_refusals(change, text):
    m = Merger()
    with pytest.raises(ValueError) as e:
        m.push_job(*change(base_job()))
    assert str(e.value) == job_text(text)


def test_copies_beyond_the_limit_are_refused():
    # 257 cells naming one slot of 2^20 values would copy 2^28 + 2^20 values (over 2 GiB).
    n = 1 << 20
    args = job({"s": ({}, [])})
    args[6] = (b"\0" * (8 * n), u32(0, n), i32(*[0] * 257), u32(0, 257), b"\1")
    with pytest.raises(ValueError) as e:
        Merger().push_job(*args)
    assert str(e.value) == job_text("cell triangles copy more than 268435456 values")


ARG_TYPES = [
    (0, b"e1", "entry_id"), (1, b"{}", "metadata_json"), (2, bytearray(b"a"), "ids"),
    (2, "a", "ids"), (3, memoryview(u32(0)), "id_offsets"), (4, [1.0], "values"),
    (5, None, "value_offsets"), (6, [b""] * 5, "triangles"), (6, (b"",) * 4 + ("x",), "triangles"),
    (7, "1", "sw_x"), (8, None, "sw_y"),
]


@pytest.mark.parametrize("index,value,name", ARG_TYPES, ids=[f"{n}-{type(v).__name__}" for _, v, n in ARG_TYPES])
def test_argument_types(index, value, name):
    with pytest.raises(TypeError, match=name):
        Merger().push_job(*with_arg(job({"s": ({}, [1.0])}), index, value))


def test_bytes_subclass_and_float_like_offsets():
    class B(bytes):
        pass

    class F:
        def __float__(self):
            return 0.5

    args = job({"s": ({"origin": [0, 0]}, [1.0])})
    args[2] = B(args[2])
    args[7] = F()
    out = run(args)
    assert json.loads(out["metadata_json"])["surfaces"]["s"]["origin"] == [0.5, 0.0]


def test_tuple_of_four():
    args = base_job()
    args[6] = args[6][:4]
    with pytest.raises(ValueError, match=r"^expected tuple of length 5, but got tuple of length 4$"):
        Merger().push_job(*args)


def versioned(entry, sid, version):
    root = {} if version is None else {"synth-params": {"surfgrid-version": version}}
    return job({sid: ({}, [1.0])}, root, entry=entry)


def test_surfgrid_versions():
    m = Merger()
    for entry, sid, v in [("A", "a", 7), ("B", "b", None), ("C", "c", 7)]:
        m.push_job(*versioned(entry, sid, v))
    with pytest.raises(ValueError) as e:
        m.push_job(*versioned("D", "d", 6))
    assert str(e.value) == (
        'mixed surface-grid versions: entry "A" was synthesized with surfgrid-version 7, entry "D" '
        "with 6. The jobs of one result follow different sensor rules (see "
        "docs/surface-grid-versions.md); run the area again instead of merging a retry across the "
        "server upgrade")
    assert [e["key"] for e in m.finish()["entries"]] == ["a", "b", "c"]


REFUSED = [
    ("duplicate_surface", job({"x": ({}, []), "s2": ({}, [])}, {"sensor-count": 9}, entry="B"),
     'duplicate surface id "s2" while merging entry "B"'),
    ("duplicate_building", job({"x": ({}, [])}, {"aggregates": {"h": {"b1": 1}, "g": {"b1": 0}}},
                               entry="B"),
     'duplicate building id "b1" in aggregates group "g" while merging entry "B"'),
    ("group_not_object", job({"x": ({}, [])}, {"aggregates": {"g": [1]}}, entry="B"),
     'Response shape mismatch for entry "B": expected a surface-shaped response'),
    ("origin", job({"x": ({"origin": ["1", 2]}, [])}, {"min-legend": -5}, entry="B"),
     "surface response contains a non-numeric coordinate"),
    ("origin_not_finite", job({"x": ({"origin": [1e308, 2]}, [])}, entry="B", sw=(1e308, 0.0)),
     "surface response contains a non-numeric coordinate"),
    ("version", job({"x": ({}, [])}, {"synth-params": {"surfgrid-version": 6}}, entry="B"),
     None),
]


@pytest.mark.parametrize("refused,text", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_a_refused_job_changes_nothing(refused, text):
    a = job({"s1": ({}, [1.0]), "s2": ({}, [2.0])},
            {"aggregates": {"g": {"b1": {"area": 1}}}, "min-legend": 3, "sensor-count": 5,
             "synth-params": {"surfgrid-version": 7}}, entry="A")
    c = job({"s3": ({}, [3.0])}, {"aggregates": {"g": {"b2": 2}}}, entry="C")
    m = Merger()
    m.push_job(*a)
    with pytest.raises(ValueError) as e:
        m.push_job(*refused)
    if text is not None:
        assert str(e.value) == text
    m.push_job(*c)
    assert m.finish() == run(a, c)


def test_version_of_a_job_refused_for_its_origin_is_not_kept():
    m = Merger()
    with pytest.raises(ValueError, match="non-numeric coordinate"):
        m.push_job(*job({"a": ({"origin": [None, 1]}, [])}, {"synth-params": {"surfgrid-version": 7}}))
    m.push_job(*versioned("B", "b", 6))
    assert [e["key"] for e in m.finish()["entries"]] == ["b"]


def test_finish_needs_a_surface_or_an_aggregate_group():
    assert run(job({}, {"aggregates": {"g": {}}}))["entries"] == []
    m = Merger()
    m.push_job(*job({}))
    m.push_job(*job({}, {"aggregates": {}}))
    with pytest.raises(ValueError, match="^No surface results to merge$"):
        m.finish()
    with pytest.raises(ValueError, match="^surface merger is finished$"):
        m.finish()


# Runs in a process of its own: the large job's memory stays out of the test process, whose size
# other tests measure.
CONCURRENT_CALLS = r"""
import json, struct, threading
import ombrival_core as om

u32 = lambda *v: struct.pack(f"<{len(v)}I", *v)
# A job large enough to keep push_job busy without the interpreter lock for a while; its text is
# one repeated string.
meta = '{"surfaces":{"s":{"big":[' + "0," * 500_000 + "0]}}}"
big = ["big", meta, b"s", u32(0, 1), struct.pack("<d", 1.0), u32(0, 1), None, 0.0, 0.0]
# Refused in its first stage, before the merger is looked at: it touches nothing.
probe = ["p", '{"surfaces":{}}', b"", b"\0" * 5, b"", u32(0), None, 0.0, 0.0]
for _ in range(20):
    m = om.SurfaceAreaMerger()
    t = threading.Thread(target=m.push_job, args=big)
    t.start()
    borrowed = finished = False
    while t.is_alive() and not borrowed:
        try:
            m.push_job(*probe)
        except RuntimeError as e:
            assert str(e) == "Already borrowed", e
            borrowed = True
        except ValueError:
            pass
    if borrowed:
        try:
            m.finish()
            finished = True  # the push ended in between: try again
        except RuntimeError as e:
            assert str(e) == "Already borrowed", e
    t.join()
    if borrowed and not finished:
        out = m.finish()  # the refused finish left the state as it was
        assert [e["key"] for e in out["entries"]] == ["s"], out["entries"]
        print("borrowed")
        break
else:
    print("never concurrent")
"""


def test_concurrent_call_is_already_borrowed():
    out = subprocess.run([sys.executable, "-c", CONCURRENT_CALLS], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "borrowed", out.stderr
