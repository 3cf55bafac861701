"""The calling convention: argument matching, converters, documents, error mapping, panics."""

import json

import pytest

import ombrival_core as om

U64_MAX = 2**64 - 1


@pytest.mark.parametrize("call, text", [
    (lambda: om.zip_payload_json(), "zip_payload_json() missing 1 required positional argument: 'payload'"),
    (lambda: om.zip_payload_json(b"", b""), "zip_payload_json() takes 1 positional argument but 2 were given"),
    (lambda: om.zip_payload_json(data=b""), "zip_payload_json() got an unexpected keyword argument 'data'"),
    (lambda: om.zip_payload_json(b"", payload=b""), "zip_payload_json() got multiple values for argument 'payload'"),
    (lambda: om.terrain_triangle_cap(), "terrain_triangle_cap() missing 1 required positional argument: 'index_lengths'"),
    (lambda: om.terrain_triangle_cap([], []), "terrain_triangle_cap() takes 1 positional argument but 2 were given"),
    (lambda: om.terrain_triangle_cap(lengths=[]), "terrain_triangle_cap() got an unexpected keyword argument 'lengths'"),
    (lambda: om.terrain_triangle_cap([], index_lengths=[]), "terrain_triangle_cap() got multiple values for argument 'index_lengths'"),
    (lambda: om.terrain_triangle_cap("123"), "argument 'index_lengths': Can't extract `str` to `Vec`"),
    (lambda: om.terrain_triangle_cap(7), "argument 'index_lengths': 'int' object cannot be converted to 'Sequence'"),
    (lambda: om.terrain_triangle_cap([1, 2.5]), "argument 'index_lengths': 'float' object cannot be converted to 'int'"),
    (lambda: om.zip_payload_json("{}"), "argument 'payload': 'str' object cannot be converted to 'PyBytes'"),
    (lambda: om.zip_payload_json(bytearray(b"{}")), "argument 'payload': 'bytearray' object cannot be converted to 'PyBytes'"),
])
def test_argument_type_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text


@pytest.mark.parametrize("lengths", [[U64_MAX + 1], [3, -1], (0, 2**70)])
def test_integers_that_do_not_fit_raise_overflow_error(lengths):
    with pytest.raises(OverflowError):
        om.terrain_triangle_cap(lengths)


def test_keyword_arguments_are_accepted():
    assert om.terrain_triangle_cap(index_lengths=(3,)) == om.terrain_triangle_cap([3])
    assert om.zip_payload_json(payload=b"x") == om.zip_payload_json(b"x")


def test_parameter_kinds_and_converters(hooks):
    f = hooks.convert_all
    assert f(1, -2) == (1, -2, None, False, 0.5, None, None)
    assert f(2**32 - 1, 2**15 - 1, "é", d=True, e=3, f=[1, 2, 3], g=(0, 255)) == (
        2**32 - 1, 2**15 - 1, "é", True, 3.0, (1.0, 2.0, 3.0), b"\x00\xff")
    for call, exc, text in [
        (lambda: f(a=1, b=2), TypeError,
         "convert_all() got some positional-only arguments passed as keyword arguments: 'a', 'b'"),
        (lambda: f(1, 2, 3, 4), TypeError,
         "convert_all() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: f(1), TypeError, "convert_all() missing 1 required positional argument: 'b'"),
        (lambda: f(1, 2, d=1), TypeError, "argument 'd': 'int' object cannot be converted to 'bool'"),
        (lambda: f(1, 2, f=[1, 2]), ValueError, "expected a sequence of length 3 (got 2)"),
        (lambda: f(1, 2, g=[256]), OverflowError, None),
        (lambda: f(2**32, 0), OverflowError, None),
        (lambda: f(0, 2**15), OverflowError, None),
        (lambda: f(1, 2, e="x"), TypeError, "argument 'e': 'str' object cannot be converted to 'float'"),
    ]:
        with pytest.raises(exc) as e:
            call()
        assert text is None or str(e.value) == text


# The converter texts the later functions pin, one row per rule.
@pytest.mark.parametrize("call, exc, text", [
    (lambda h: om.zip_payload_json(memoryview(b"{}")), TypeError,
     "argument 'payload': 'memoryview' object cannot be converted to 'PyBytes'"),
    (lambda h: om.pack_coordinates("1.0"), TypeError, "argument 'coordinates': Can't extract `str` to `Vec`"),
    (lambda h: om.pack_mesh("", [0, 1, 2]), TypeError, "argument 'coordinates': Can't extract `str` to `Vec`"),
    (lambda h: om.pack_mesh([0.0] * 9, "012"), TypeError, "argument 'indices': Can't extract `str` to `Vec`"),
    (lambda h: om.compose_hash("ab" * 32), TypeError, "argument 'child_hashes': Can't extract `str` to `Vec`"),
    # below 64 bits: one text for every value out of range, negative or too large
    (lambda h: h.convert_all(2**32, 0), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.convert_all(-1, 0), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.convert_all(0, -2**15 - 1), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.convert_all(0, 2**70), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.convert_all(0, 0, g=[0, 256]), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: h.convert_all(0, 0, g=[-1]), OverflowError, "out of range integral type conversion attempted"),
    (lambda h: om.pack_indices([2**32]), OverflowError, "out of range integral type conversion attempted"),
    # 64 bits: the host's own conversion
    (lambda h: om.terrain_triangle_cap([-1]), OverflowError, "can't convert negative int to unsigned"),
    (lambda h: om.terrain_triangle_cap([2**64]), OverflowError, "int too big to convert"),
])
def test_pinned_converter_texts(hooks, call, exc, text):
    with pytest.raises(exc) as e:
        call(hooks)
    assert type(e.value) is exc and str(e.value) == text


def test_numpy_booleans_only_where_a_parameter_is_open_to_them(hooks):
    np = pytest.importorskip("numpy")
    assert hooks.flags(np.bool_(True))[:2] == (True, False)
    assert hooks.flags(np.bool_(False), True)[:2] == (False, True)
    assert hooks.flags(True)[:2] == (True, False)
    for call, text in [
        (lambda: hooks.flags(1), "argument 'numpy_flag': 'int' object cannot be converted to 'bool'"),
        (lambda: hooks.flags(np.int8(1)), "argument 'numpy_flag': 'int8' object cannot be converted to 'bool'"),
        (lambda: hooks.flags(True, np.bool_(True)),
         f"argument 'plain_flag': '{type(np.bool_(True)).__name__}' object cannot be converted to 'bool'"),
        (lambda: om.resolve_terrain_alignment("m", np.bool_(True), True, True),
         f"argument 'alignment_set': '{type(np.bool_(True)).__name__}' object cannot be converted to 'bool'"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == text


def test_defaults_are_the_objects_the_signature_text_shows(hooks):
    import inspect

    for f in (hooks.flags, hooks.convert_all, om.mask_hash, om.compose_hash, om.clean_mesh):
        shown = {p.name: p.default for p in inspect.signature(f).parameters.values()
                 if p.default is not inspect.Parameter.empty}
        assert shown, f.__name__
        if f is hooks.flags:  # the function hands back the very objects it read
            got = dict(zip(["n", "x", "s", "t", "u"], hooks.flags(True)[2:]))
            assert got == {k: shown[k] for k in got}
            assert all(type(got[k]) is type(shown[k]) for k in got)
    # an omitted argument and its default given explicitly are one call
    assert om.compose_hash(["ab" * 32]) == om.compose_hash(["ab" * 32], "tile")
    assert hooks.convert_all(1, 2) == hooks.convert_all(1, 2, None, d=False, e=0.5)


def test_missing_arguments_are_listed_as_the_host_lists_them(hooks):
    with pytest.raises(TypeError) as e:
        hooks.convert_all()
    assert str(e.value) == "convert_all() missing 2 required positional arguments: 'a' and 'b'"


class StrChild(str):
    pass


class BytesChild(bytes):
    pass


@pytest.mark.parametrize("doc, expected", [
    ('{"a": "é"}', '{"a": "é"}'.encode()),
    (b'{"a": 1}', b'{"a": 1}'),
    ("", b""),
    (StrChild("[1]"), b"[1]"),
    (BytesChild(b"[2]"), b"[2]"),
])
def test_documents_are_str_or_bytes(hooks, doc, expected):
    assert hooks.document_bytes(doc) == expected


@pytest.mark.parametrize("doc", [bytearray(b"{}"), memoryview(b"{}"), 1, None])
def test_other_documents_are_refused(hooks, doc):
    with pytest.raises(TypeError, match="^expected a document as str or bytes$"):
        hooks.document_bytes(doc)


TILING = json.dumps({"inference_size_m": 40, "inference_size_cells": 4, "context_size_m": 40,
                     "step_m": 20, "step_cells": 2, "cell_size_m": 10})
SQUARE = json.dumps({"type": "Polygon", "coordinates": [[[0, 0], [0.01, 0], [0.01, 0.01], [0, 0]]]})
SITE = dict(building_ids=[], building_coordinates=b"", building_offsets=[0], context_ids=[],
            context_coordinates=b"", context_offsets=[0], rows=[0], cols=[0], tile_ids=["t"],
            inference_size_m=512.0, context_size_m=1024.0, step_m=512.0, site_lon=10.0,
            site_lat=50.0, geometries=None, context_geometry=None, ground_geometry=None,
            vegetation=None, ground_materials=None, polygon="{}")

# Every function and constructor with a document argument, the others given valid values.
DOCUMENT_ARGUMENTS = {
    "SiteTerrain": lambda d: om.SiteTerrain(d),
    **{f"Site.{name}": (lambda name: lambda d: om.Site(**dict(SITE, **{name: d})))(name)
       for name in ("geometries", "context_geometry", "ground_geometry", "vegetation",
                    "ground_materials", "polygon")},
    "AreaGridMerger.config_json": lambda d: om.AreaGridMerger(1, 1, d, SQUARE),
    "AreaGridMerger.polygon_json": lambda d: om.AreaGridMerger(1, 1, TILING, d),
    "render_grid_registry": lambda d: om.render_grid_registry(bytes(4), 1, 1, d),
    "frame_reanchor": lambda d: om.frame_reanchor(d, 10.0, 50.0, 10.0, 50.0),
    "daylight_frame_from_json": lambda d: om.daylight_frame_from_json(d),
    "geometry_artifact": lambda d: om.geometry_artifact(d, max_total_bytes=1 << 20,
                                                        max_metadata_bytes=1 << 16,
                                                        max_meshes=8, max_instances=8),
    "merge_tile_layers": lambda d: om.merge_tile_layers(d),
    "dedup_material_features": lambda d: om.dedup_material_features(d),
    "validate_ground_layers": lambda d: om.validate_ground_layers(d),
    "normalize_area_categorical_dense": lambda d: om.normalize_area_categorical_dense(b"", d, 0),
    "normalize_area_categorical_labels": lambda d: om.normalize_area_categorical_labels(d, 0),
    "normalize_area_categorical_mixed.dense_legends_json":
        lambda d: om.normalize_area_categorical_mixed(b"", d, b"", "[]", b"", 0, 0),
    "normalize_area_categorical_mixed.label_tiles_json":
        lambda d: om.normalize_area_categorical_mixed(b"", "[]", b"", d, b"", 0, 0),
}


@pytest.mark.parametrize("wrong", [{}, bytearray(b"{}"), memoryview(b"{}"), 7],
                         ids=["dict", "bytearray", "memoryview", "int"])
@pytest.mark.parametrize("call", DOCUMENT_ARGUMENTS.values(), ids=DOCUMENT_ARGUMENTS.keys())
def test_every_document_argument_refuses_another_type_without_naming_it(call, wrong):
    with pytest.raises(TypeError) as e:
        call(wrong)
    assert str(e.value) == "expected a document as str or bytes"


def test_a_lone_surrogate_raises_the_hosts_unicode_error(hooks):
    with pytest.raises(UnicodeEncodeError):
        hooks.document_bytes("\ud800")


def test_the_hosts_memory_error_while_reading_an_argument_passes_through(hooks):
    # Reading an argument's type name or module is a host call that may run out of memory. Its
    # MemoryError is no answer about the argument: it must not become the conversion's TypeError.
    class Nameless(type):
        @property
        def __name__(cls):
            raise MemoryError

    class Moduleless(type):
        @property
        def __module__(cls):
            raise MemoryError

    with pytest.raises(MemoryError):
        om.zip_payload_json(Nameless("Odd", (), {})())
    with pytest.raises(MemoryError):
        hooks.flags(Moduleless("Odd", (), {})())


def test_a_failed_kernel_allocation_is_a_plain_memory_error(hooks):
    with pytest.raises(Exception) as e:
        hooks.throw_in_kernel("bad_alloc")
    assert type(e.value) is MemoryError and e.value.args == ()


@pytest.mark.parametrize("kind", ["runtime", "int", "bad_array_new_length"])
def test_a_cpp_exception_becomes_the_panic_exception(hooks, kind):
    with pytest.raises(BaseException) as e:
        try:
            hooks.throw_in_kernel(kind)
        except Exception:  # a panic must not be mistaken for a refusal
            pytest.fail("the panic was caught as an Exception")
    panic = type(e.value)
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert panic.__name__ == "KernelPanic"
    assert not hasattr(om, "KernelPanic")
    if kind == "runtime":
        assert str(e.value) == "kernel invariant broken: runtime"
    elif kind == "int":
        assert str(e.value) == "kernel code panicked with an unknown exception"
    elif kind == "bad_array_new_length":  # a size computed wrongly, though it derives from bad_alloc
        assert str(e.value) == "std::bad_array_new_length"


SQUARE = json.dumps({"type": "Polygon", "coordinates": [[[13.4, 52.5], [13.41, 52.5], [13.41, 52.51],
                                                         [13.4, 52.51], [13.4, 52.5]]]})
ZLIB_START = "internal error: a zlib stream did not start (zlib code -2)"
DIGEST_STEP = "internal error: an OpenSSL digest step failed"


# Kernel steps whose faults no input reaches, failed by the hooks' seams: each is an internal
# fault, raised as the panic exception and never as MemoryError (which a retry may cure).
@pytest.mark.parametrize("seam, call, text", [
    ("zlib_start", lambda h: h.package_geometry_artifact(bytes(1 << 18)), ZLIB_START),
    ("zlib_start", lambda h: h.deflate_layout_payload(b"abc" * 100), ZLIB_START),
    ("deflate_finish", lambda h: h.deflate_layout_payload(b"abc" * 100),
     "internal error: deflate did not finish within its bound"),
    ("digest_step", lambda h: h.package_geometry_artifact(b"frame"), DIGEST_STEP),
    ("digest_step", lambda h: h.tiles_for_polygon(SQUARE), DIGEST_STEP),
    ("tile_grid_bound", lambda h: h.tiles_for_polygon(SQUARE), "internal error: the tile grid outgrew its estimate"),
])
def test_internal_faults_of_kernel_steps_raise_the_panic_exception(hooks, seam, call, text):
    hooks.fail_internal(seam, True)
    try:
        with pytest.raises(BaseException) as e:
            call(hooks)
    finally:
        hooks.fail_internal(seam, False)
    assert type(e.value).__name__ == "KernelPanic" and not isinstance(e.value, Exception)
    assert str(e.value) == text
    assert call(hooks)  # with the seam off the same call answers


def test_thread_limit(hooks, threads):
    assert hooks.limit_threads(threads) == threads


@pytest.mark.parametrize("path", ["software", "hardware"])
def test_half_float_widening_matches_numpy_on_every_pattern(hooks, path):
    np = pytest.importorskip("numpy")
    if path == "hardware" and not hooks.half_float_hardware():
        pytest.skip("the processor has no half-float conversion")
    patterns = np.arange(65536, dtype="<u2")
    ours = np.frombuffer(hooks.widen_f16(patterns.tobytes(), path), dtype="<f4")
    theirs = patterns.view("<f2").astype("<f4")
    nan = np.isnan(theirs)
    assert np.array_equal(np.isnan(ours), nan)
    assert ours[~nan].tobytes() == theirs[~nan].tobytes()
    # A NaN keeps its sign and payload bits (quieted).
    assert np.array_equal(ours[nan].view("<u4") | 0x00400000, theirs[nan].view("<u4") | 0x00400000)


def test_every_argument_is_converted_before_a_word_is_judged():
    h = "ab" * 32
    # a bad word and a later argument of the wrong type: the type error comes first
    for call, text in [
        (lambda: om.mask_hash(h, "sideways", 1.0, 0.1, 10, partial_cells=1),
         "argument 'partial_cells': 'int' object cannot be converted to 'bool'"),
        (lambda: om.sensor_layout_hash([h], "sideways", 1.0, 0.1, 10, surfgrid_version="7"),
         "argument 'surfgrid_version': 'str' object cannot be converted to 'int'"),
        (lambda: om.compose_hash("not a list", level="storey"),
         "argument 'child_hashes': Can't extract `str` to `Vec`"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == text
    # then the kernel judges the words and ranges, in its own order and words
    with pytest.raises(ValueError, match=r"^invalid mode 'sideways' \(expected one of: facades, roofs, all\)$"):
        om.mask_hash(h, "sideways", 1.0, 0.1, 2**40, surfgrid_version=9)
    with pytest.raises(ValueError, match=r"^max_sensors 1099511627776 exceeds 2\*\*32-1"):
        om.mask_hash(h, "all", 1.0, 0.1, 2**40, surfgrid_version=9)


def test_keywords_without_a_parameter_go_to_the_options_in_call_order(hooks):
    assert hooks.options_in_order(1) == ((1, 1), [])
    assert hooks.options_in_order(1, z=3, b=2, y=None, a_=4) == ((1, 2), [("z", 3), ("y", None), ("a_", 4)])
    assert hooks.options_in_order(a=1, **{"é": 5}) == ((1, 1), [("é", 5)])
    with pytest.raises(TypeError):
        hooks.options_in_order(1, 2)
    with pytest.raises(TypeError):
        hooks.options_in_order(b=2, z=1)
