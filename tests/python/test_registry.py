"""The request field registry: the document against the tables transcribed by hand into
fixtures/field_registry.json, and the inert keys per model."""

import json
import pathlib

import pytest

import ombrival_core as om

FIXTURE = json.loads((pathlib.Path(__file__).parent / "fixtures" / "field_registry.json").read_text())

FIELD_KEY_ORDER = ["key", "type", "itemType", "enum", "internal", "minimum", "maximum",
                   "exclusiveMinimum", "rejectedValues", "deprecatedValues", "group", "doc", "hash",
                   "serverDefault"]


class Number(str):
    """A JSON number kept as the exact text the document wrote."""


def read_exact(text):
    """The document with every number as its literal text and objects as ordered pairs."""
    return json.loads(text, parse_float=Number, parse_int=Number, object_pairs_hook=list)


def compact(value):
    """Compact JSON of a value read by read_exact, numbers as written."""
    if isinstance(value, Number):
        return str(value)
    if isinstance(value, list) and all(isinstance(p, tuple) for p in value) and value:
        return "{" + ",".join(json.dumps(k) + ":" + compact(v) for k, v in value) + "}"
    if isinstance(value, list):
        return "[" + ",".join(compact(v) for v in value) + "]"
    return json.dumps(value)


@pytest.fixture(scope="module")
def document():
    return om.field_registry_json()


def test_document_shape(document):
    assert document == om.field_registry_json()
    assert document.endswith("}\n") and document.count("\n") == 1
    assert document.isascii()
    assert document[:-1] == json.dumps(json.loads(document), separators=(",", ":"), ensure_ascii=True)
    top = read_exact(document)
    assert [k for k, _ in top] == ["registryVersion", "models"]
    assert top[0][1] == "1" and not isinstance(json.loads(document)["registryVersion"], bool)
    assert [name for name, _ in top[1][1]] == list(FIXTURE["models"])
    assert sum(len(m["fields"]) for m in json.loads(document)["models"].values()) == 231


def test_every_model_and_field_matches_the_tables(document):
    models = dict(read_exact(document)[1][1])
    for name, expected in FIXTURE["models"].items():
        model = dict(models[name])
        assert list(dict(models[name])) == ["requestType", "fields"], name
        assert model["requestType"] == expected["requestType"], name
        got_fields = model["fields"]
        assert [dict(f)["key"] for f in got_fields] == [f["key"] for f in expected["fields"]], name
        for pairs, want in zip(got_fields, expected["fields"]):
            where = f"{name}.{want['key']}"
            keys = [k for k, _ in pairs]
            assert keys == [k for k in FIELD_KEY_ORDER if k in keys], where
            got = dict(pairs)
            assert isinstance(got["doc"], str) and "\n" not in got["doc"], where
            assert got["hash"] == want["hash"], where
            default = got["serverDefault"]
            assert (None if default is None else compact(default)) == want["serverDefault"], where
            assert got["type"] == want["type"], where
            assert got.get("itemType") == want.get("itemType"), where
            assert got.get("enum") == want.get("enum"), where
            assert got.get("internal") is want.get("internal"), where
            assert got.get("group") == want.get("group"), where
            for bound in ("minimum", "maximum", "exclusiveMinimum"):
                assert got.get(bound) == want.get(bound), (where, bound)
            for notes in ("rejectedValues", "deprecatedValues"):
                assert dict(got.get(notes, [])) == want.get(notes, {}), (where, notes)


def test_server_defaults_are_valid_json(document):
    for model in json.loads(document)["models"].values():
        for field in model["fields"]:
            assert field["serverDefault"] is None or field["serverDefault"] == json.loads(
                json.dumps(field["serverDefault"]))


@pytest.mark.parametrize("model", list(FIXTURE["inertKeys"]))
def test_inert_keys(model):
    assert om.inert_keys(model) == FIXTURE["inertKeys"][model]
    fields = {f["key"] for f in FIXTURE["models"][model]["fields"]}
    assert not fields & set(om.inert_keys(model))


@pytest.mark.parametrize("model", ["", "Sky-View-Factors", "sky-view-factors ", "wind"])
def test_inert_keys_of_unknown_models_are_empty(model):
    assert om.inert_keys(model) == []


def test_inert_keys_returns_a_new_list():
    keys = om.inert_keys("energy-balance")
    keys.append("x")
    assert om.inert_keys("energy-balance") == ["geometries", "ground-materials", "vegetation"]


def test_argument_types():
    with pytest.raises(TypeError):
        om.inert_keys(b"wind-speed")
    with pytest.raises(TypeError):
        om.field_registry_json(1)
