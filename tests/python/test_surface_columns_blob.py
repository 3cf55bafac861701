"""The surface columns blob (through the hooks until the join's functions land): a schema 2 frame
written from a run's columns with its layout key, read back by decode_surface_archive; the
column checks that come before anything is copied."""

import io
import json
import math
import struct
import zipfile

import numpy as np
import pytest

import ombrival_core as core

ANY = dict(max_total_bytes=2**64 - 1, max_metadata_bytes=2**32 - 1, max_cells=2**64 - 1,
           max_triangle_values=2**64 - 1)


def columns(**changes):
    """Two surfaces, "a" of 2 x 1 cells with cell areas and "é" of 1 x 1; f64 values."""
    c = dict(ids=["a", "é"],
             origin=np.array([0, 0, 0, 1, 2, 3], np.float64),
             u_axis=np.array([1, 0, 0, 1, 0, 0], np.float64),
             v_axis=np.array([0, 0, 1, 0, 0, 1], np.float64),
             grid_size=np.array([0.5, 1.0]), area=np.array([1.0, 2.0]),
             mean=np.array([3.0, 4.0]), peak=np.array([5.0, 6.0]),
             nu=np.array([2, 1], np.uint32), nv=np.array([1, 1], np.uint32),
             cell_offsets=np.array([0, 2, 3], np.uint32),
             values=np.array([1.5, np.nan, -2.0]),
             cell_area_state=np.array([2, 0], np.uint8),
             cell_area=np.array([0.25, np.nan, np.nan], np.float32))
    c.update(changes)
    return c


def blob(hooks, **changes):
    c = columns(**changes)
    keywords = {k: c.pop(k) for k in list(c) if k in (
        "value_divisor", "valid", "layout_key", "id_ends", "extras", "aggregates", "min_legend",
        "max_legend", "sensor_count")}
    order = ["ids", "origin", "u_axis", "v_axis", "grid_size", "area", "mean", "peak", "nu", "nv",
             "cell_offsets", "values", "cell_area_state", "cell_area"]
    return hooks.surface_columns_blob(*[c[k] for k in order], **keywords)


def refusal(hooks, **changes):
    with pytest.raises(ValueError) as e:
        blob(hooks, **changes)
    return str(e.value)


def read(data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("result.bin", data)
    return core.decode_surface_archive(buf.getvalue(), **ANY)


def metadata_and_sections(data):
    n, m = struct.unpack_from("<I", data, 20)[0], struct.unpack_from("<I", data, 16)[0]
    sections = {}
    for i in range(n):
        role, dtype, _, _, count, _, _ = struct.unpack_from("<HBBIQQQ", data, 32 + 32 * i)
        sections[role] = (dtype, count)
    return json.loads(data[32 + 32 * n:32 + 32 * n + m]), sections


def test_layout_key_attributes_and_columns_read_back(hooks):
    plain = blob(hooks)
    meta, sections = metadata_and_sections(plain)
    assert meta == {"schemaVersion": 2, "surfaceCount": 2, "aggregates": True, "buildingCount": 0,
                    "warningCount": 0,
                    "attributes": {"max-legend": 0.0, "min-legend": 0.0, "sensor-count": 0}}
    assert sorted(sections) == [1, 2, 3, 4] + list(range(8, 19))
    assert json.loads(read(plain)["root_json"]) == {"max-legend": 0.0, "min-legend": 0.0,
                                                    "sensor-count": 0, "aggregates": {"buildings": {}}}

    keyed = blob(hooks, layout_key="k\u00e9", min_legend=-1.5, max_legend=math.inf, sensor_count=7)
    meta, _ = metadata_and_sections(keyed)
    assert meta["attributes"] == {"layout-key": "k\u00e9", "max-legend": None, "min-legend": -1.5,
                                  "sensor-count": 7}
    d = read(keyed)
    assert json.loads(d["root_json"])["layout-key"] == "k\u00e9"
    assert [sid for sid, _ in json.loads(d["fields_json"])] == ["a", "é"]
    v = struct.unpack("<3d", d["values"])
    assert v[0] == 1.5 and math.isnan(v[1]) and v[2] == -2.0
    assert struct.unpack("<3d", d["cell_area"])[0] == 0.25
    assert d["cell_area_state"] == b"\x02\x00"


def test_value_kinds_stay_their_own(hooks):
    meta, sections = metadata_and_sections(blob(
        hooks, values=np.array([250, 7, -3], np.int16), value_divisor=100,
        valid=np.array([0b101], np.uint8)))
    assert meta["valueDivisor"] == 100 and sections[1] == (7, 3)
    _, sections = metadata_and_sections(blob(hooks, values=np.array([1, 2, 3], np.float16)))
    assert sections[1] == (8, 3)


def test_cell_offsets_are_not_stored_and_state_zero_drops_the_areas(hooks):
    d = read(blob(hooks, cell_offsets=np.array([5, 0, 9, 1], np.uint32),
                  cell_area_state=np.array([0, 0], np.uint8), cell_area=np.zeros(0, np.float32)))
    assert struct.unpack("<3I", d["value_offsets"]) == (0, 2, 3)
    assert all(math.isnan(a) for a in struct.unpack("<3d", d["cell_area"]))
    _, sections = metadata_and_sections(blob(hooks, cell_area_state=np.array([0, 0], np.uint8)))
    assert 3 not in sections and 4 not in sections


def test_aggregates_are_written_unchanged(hooks):
    d = read(blob(hooks, aggregates='{"buildings":{"b1":{"area":1,"mean":null,"peak":2.5}}}'))
    assert json.loads(d["root_json"])["aggregates"] == {
        "buildings": {"b1": {"area": 1.0, "mean": None, "peak": 2.5}}}


@pytest.mark.parametrize("changes, message", [
    (dict(extras=1, origin=np.zeros(0)),
     "columns carry extra surface fields; a values blob has no place for them"),
    (dict(ids=["a"]), "column `ids` has 1 entries, expected 2"),
    (dict(ids=b"a\xc3\xa9", id_ends=np.array([0, 2, 3], np.uint32)),
     "column `ids` has 0 entries, expected 2"),
    (dict(ids=b"abc", id_ends=np.array([0, 2, 1], np.uint32)),
     "column `ids` has 1 entries, expected 2"),
    (dict(origin=np.zeros(5)), "column `origin` has 5 entries, expected 6"),
    (dict(u_axis=np.zeros(3)), "column `u_axis` has 3 entries, expected 6"),
    (dict(grid_size=np.ones(1)), "column `grid_size` has 1 entries, expected 2"),
    (dict(area=np.ones(0)), "column `area` has 0 entries, expected 2"),
    (dict(nv=np.ones(1, np.uint32)), "column `nv` has 1 entries, expected 2"),
    (dict(cell_area_state=np.zeros(1, np.uint8)), "column `cell_area_state` has 1 entries, expected 2"),
    (dict(cell_area=np.zeros(2, np.float32)), "column `cell_area` has 2 entries, expected 3"),
    (dict(values=np.zeros(9, np.int16), value_divisor=1, valid=np.zeros(1, np.uint8)),
     "column `valid` has 1 entries, expected 2"),
    (dict(cell_area_state=np.array([0, 3], np.uint8)), "cell-area state 3 is not 0, 1 or 2"),
    (dict(cell_area_state=np.array([1, 0], np.uint8)),
     "surface a cell-area is null; surface schema 2 carries an array or nothing"),
    # A row the frame route refuses is refused here, so no blob reads back only as an error.
    (dict(area=np.array([1.0, np.nan])), "surface é area must be a finite number"),
    (dict(grid_size=np.array([0.0, 1.0])), "surface a grid-size must be positive"),
    # Lengths the encoder takes from its own columns: the self-check gives the reader's text.
    (dict(values=np.zeros(4), cell_area_state=np.zeros(2, np.uint8)), None),
])
def test_refusals(hooks, changes, message):
    text = refusal(hooks, **changes)
    if message is not None:
        assert text == message
    else:
        assert text.startswith("binary surface result is invalid: "), text
