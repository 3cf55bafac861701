"""The geometry-group registry and the constants the host queries."""

import pytest

import ombrival_core as om

GROUPS = [
    ("geometries", "flat-mesh-map", True, "mesh-leaf", True),
    ("context-geometry", "flat-mesh-map", True, "mesh-leaf", True),
    ("ground-geometry", "flat-mesh-map", True, "mesh-leaf", True),
    ("vegetation", "mesh-or-geo-json", False, "none", True),
    ("vegetation-instances", "instances", False, "instances", True),
    ("ground-materials", "materials-object", False, "ground-layer", True),
]


def test_geometry_groups_in_table_order():
    groups = om.geometry_groups()
    assert [tuple(g.values()) for g in groups] == GROUPS
    assert all(list(g) == ["name", "shape", "per_id", "hashed", "referenceable"] for g in groups)
    assert all(type(g["per_id"]) is bool and type(g["hashed"]) is str for g in groups)
    again = om.geometry_groups()
    assert again == groups and again is not groups and again[0] is not groups[0]


def test_constants():
    assert om.binary_geometry_fields() == [g[0] for g in GROUPS] + ["sensor-points", "sensor-normals"]
    assert om.geometry_schema_version() == 2
    assert om.max_sensors_per_job() == 300000


@pytest.mark.parametrize("fn", [om.geometry_groups, om.binary_geometry_fields,
                                om.geometry_schema_version, om.max_sensors_per_job])
def test_no_argument_functions_refuse_arguments(fn):
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        fn(1)
    assert fn.__text_signature__ == "()"
