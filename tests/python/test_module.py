"""What importing the module gives the host: names, order, signatures, the once-only init, the
exported symbols and the allocator options."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import ombrival_core

FIXTURES = pathlib.Path(__file__).parent / "fixtures"
REGISTRATION_ORDER = json.loads((FIXTURES / "registration_order.json").read_text())


def run_python(code, env=None, *args):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, env=env, timeout=120)


def test_version():
    assert ombrival_core.__core_version__ == "0.4.0"
    assert ombrival_core.__doc__ == ""


def test_all_follows_the_registration_order():
    names = ombrival_core.__all__
    assert names[-1] == "__core_version__"
    assert len(set(names)) == len(names)
    assert all(hasattr(ombrival_core, n) for n in names)
    positions = [REGISTRATION_ORDER.index(n) for n in names]  # raises for an unknown name
    assert positions == sorted(positions)


def test_functions_are_bound_builtins_with_text_signatures():
    for name in ombrival_core.__all__[:-1]:
        fn = getattr(ombrival_core, name)
        if isinstance(fn, type):
            continue
        assert type(fn).__name__ == "builtin_function_or_method"
        assert fn.__self__ is ombrival_core
        assert fn.__module__ == "ombrival_core"
        assert fn.__name__ == name
        assert fn.__text_signature__ is not None and fn.__text_signature__.startswith("(")


def test_second_initialisation_raises_import_error():
    r = run_python("""
        import sys, ombrival_core
        del sys.modules["ombrival_core"]
        try:
            import ombrival_core
        except ImportError as e:
            print("ImportError:", e)
    """)
    assert r.returncode == 0, r.stderr
    assert "ImportError:" in r.stdout and "once per interpreter process" in r.stdout


def test_only_the_init_function_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", ombrival_core.__file__],
                         capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_ombrival_core"]


@pytest.fixture(scope="module")
def allocator_path():
    """The mimalloc file the module opens on import, seen in a process that loads nothing else:
    the one it was built against (libmimalloc.so.2 on Debian 12, libmimalloc.so.3 on Debian 13)."""
    r = run_python("""
        import os, ombrival_core
        for line in open("/proc/self/maps"):
            path = line.split(None, 5)[5:]
            if path and os.path.basename(path[0].strip()).startswith("libmimalloc"):
                print(path[0].strip())
    """)
    assert r.returncode == 0, r.stderr
    paths = set(r.stdout.splitlines())
    assert len(paths) == 1, r.stdout
    return paths.pop()


# The purge delay of the allocator: mimalloc 2.0 calls it decommit_delay; 2.0 to 3 keep it at
# index 15 of the option enumeration. The probe opens the module's allocator before the import,
# which then finds it loaded already (same file, same soname).
ALLOCATOR_PROBE = """
    import ctypes, sys
    mi = ctypes.CDLL(sys.argv[1])
    mi.mi_option_get.restype = ctypes.c_long
    before = mi.mi_option_get(15)
    import ombrival_core
    print(before, mi.mi_option_get(15))
"""


@pytest.mark.parametrize("value", [None, "", "7"], ids=["absent", "empty", "set"])
def test_allocator_purge_delay_follows_the_environment(value, allocator_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIMALLOC_")}
    if value is not None:
        env["MIMALLOC_PURGE_DELAY"] = value
    r = run_python(ALLOCATOR_PROBE, env, allocator_path)
    assert r.returncode == 0, r.stderr
    before, after = map(int, r.stdout.split())
    if value is None:
        assert after == 0
    else:
        assert after == before  # left to what the allocator read itself


def test_other_extensions_keep_their_allocator():
    # The allocator must never take over operator new/delete of libraries loaded after us.
    r = run_python("""
        import ombrival_core
        import numpy
        numpy.arange(1000).astype("<f2").sum()
        print("ok")
    """)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


DOCUMENTED = ["config_hash", "sensor_layout_hash", "mask_hash", "merge_terrain_leaf",
              "merge_terrain_mesh", "decode_surface_identity", "field_registry_json", "inert_keys",
              "config_hash_v2", "config_group_hash", "energy_balance_year",
              "terrain_handle_hash_applies", "resolve_terrain_alignment", "clean_mesh",
              "clean_meshes"]


@pytest.mark.parametrize("name", DOCUMENTED)
def test_documented_functions_keep_their_signature_line(name):
    fn = getattr(ombrival_core, name)
    assert fn.__doc__ and not fn.__doc__.startswith(name)
    assert fn.__text_signature__.startswith("(")


SITE_DOC = "\n".join([
    "One area site, read once, answering per tile range.",
    "",
    "Built from the same packed site as `SiteAssignment`, plus the five group",
    "documents (`str | bytes` JSON, `None` for a group the run does not carry),",
    "the source polygon and the terrain margin; `terrain=` a `SiteTerrain` read",
    "once, in place of the `ground_geometry` document. The tile list is ALWAYS the",
    "whole grid: the whole-site steps run here, once, and a range is then the",
    "whole answer cut at tile boundaries.",
])
NESTED = "ombrival_core.ombrival_core"


# The classes built so far, as the host sees them. SiteTerrain.group_hash stays a method.
@pytest.mark.parametrize("name, module, signature, doc", [
    ("Site", NESTED,
     "(building_ids, building_coordinates, building_offsets, context_ids, context_coordinates, "
     "context_offsets, rows, cols, tile_ids, inference_size_m, context_size_m, step_m, site_lon, "
     "site_lat, geometries, context_geometry, ground_geometry, vegetation, ground_materials, "
     "polygon, terrain_margin_m=None, terrain=None)", SITE_DOC),
    ("SiteTerrain", NESTED, "(document)", "One site terrain, read once. See the module documentation."),
    ("TerrainSlicer", "ombrival_core",
     "(keys, coordinates, coordinate_offsets, indices, index_offsets, siblings_json, verbatim_json)",
     "One site's `ground-geometry`, parsed and indexed once."),
    ("AreaGridMerger", NESTED,
     "(num_rows, num_cols, config_json, polygon_json, strategy='default', wind_direction_deg=None, "
     "block=None)", "The incremental merge of one area run's grid tiles."),
    ("SurfaceAreaMerger", "builtins", "()", ""),
])
def test_class_facts(name, module, signature, doc):
    cls = getattr(ombrival_core, name)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == (module, name, name)
    assert repr(cls) == f"<class '{module}.{name}'>"
    assert cls.__text_signature__ == signature
    assert (cls.__doc__ or "") == doc
