import importlib
import os
import sys

import pytest


def _load_hooks():
    """The test-only module of the C++ test build (see tests/hooks), or None when not built."""
    folder = os.environ.get("OMBRIVAL_TEST_HOOKS")
    if not folder:
        return None
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("_ombrival_test_hooks")
    except ImportError:
        return None
    finally:
        sys.path.remove(folder)


_HOOKS = _load_hooks()


@pytest.fixture(scope="session")
def hooks():
    if _HOOKS is None:
        pytest.skip("the test hooks module is not built (run scripts/test.sh)")
    return _HOOKS


@pytest.fixture(params=[1, max(2, os.cpu_count() or 2)], ids=lambda n: f"threads={n}")
def threads(request, hooks):
    """Runs the test once on one worker thread and once on all of them."""
    hooks.limit_threads(request.param)
    yield request.param
    hooks.limit_threads(0)
