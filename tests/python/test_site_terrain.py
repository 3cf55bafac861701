"""SiteTerrain: one terrain document read once. Its group hash is checked against a roll-up of
mesh leaves built with struct and hashlib (the group hash tests' oracle)."""

import json

import pytest

import ombrival_core as oc
from test_geometry_group_hash import mesh_leaf, tile as tile_rollup

HILL = ([-100.0, -100.0, 1.0, 3000.0, -100.0, 2.5, -100.0, 3000.0, 3.25], [0, 1, 2])
FLAT = ([0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0, 10.0, 0.0, 0.0, 10.0, 0.0], [0, 1, 2, 0, 2, 3])
FOUR_VALUES = json.dumps({"t1": {"coordinates": [1, 2, 3, 4], "indices": [0, 0, 0]}})


def document(**meshes):
    return json.dumps({k: {"coordinates": c, "indices": i, "source": "dem"} for k, (c, i) in meshes.items()})


def test_class_surface():
    assert oc.SiteTerrain.__text_signature__ == "(document)"
    assert oc.SiteTerrain.__doc__.endswith("One site terrain, read once. See the module documentation.")
    assert oc.SiteTerrain.__module__ == "ombrival_core.ombrival_core"


def test_group_hash_is_the_ground_geometry_rollup():
    text = document(hill=HILL, flat=FLAT)
    expected = tile_rollup([mesh_leaf(*HILL), mesh_leaf(*FLAT)])
    from_str = oc.SiteTerrain(text)
    from_bytes = oc.SiteTerrain(document=text.encode())
    assert from_str.group_hash() == expected
    assert from_str.group_hash() == expected  # stored, not recomputed differently
    assert from_bytes.group_hash() == expected
    assert oc.SiteTerrain("{}").group_hash() == tile_rollup([])


def test_unreadable_mesh_is_accepted_and_its_hash_follows_the_group_hash():
    terrain = oc.SiteTerrain(FOUR_VALUES)
    try:
        expected = oc.geometry_group_hash("ground-geometry", FOUR_VALUES)
    except ValueError:
        expected = None
    assert terrain.group_hash() == expected


@pytest.mark.parametrize("text, error, message", [
    ("[]", ValueError, "^ground_geometry must be a JSON object$"),
    ("null", ValueError, "^ground_geometry must be a JSON object$"),
    ("{", ValueError, r"^ground_geometry: .* at line 1 column \d+$"),
    ('{"a": {}} x', ValueError, r"^ground_geometry: trailing characters at line 1 column \d+$"),
    (None, TypeError, "^expected a document as str or bytes$"),
    (bytearray(b"{}"), TypeError, "^expected a document as str or bytes$"),
])
def test_refusals(text, error, message):
    with pytest.raises(error, match=message):
        oc.SiteTerrain(text)


def test_missing_and_unexpected_arguments():
    with pytest.raises(TypeError):
        oc.SiteTerrain()
    with pytest.raises(TypeError):
        oc.SiteTerrain("{}", "{}")
    with pytest.raises(TypeError):
        oc.SiteTerrain("{}").group_hash(1)
