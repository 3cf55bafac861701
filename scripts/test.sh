#!/usr/bin/env bash
# Every test: a lint of every Python file, the module and the Python suite, the C++ suite, the C++
# suite under ASan+UBSan, and the fuzz harnesses within one shared time budget. Stops at the first
# failure. Every build here treats warnings as errors.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
bash scripts/setup.sh

step() { echo; echo "== $*"; }

# Before the builds, so that an undefined or unused name fails in seconds (rules in pyproject.toml).
step "Python lint"
"$venv/bin/ruff" check --no-cache "$root"

OMBRIVAL_WERROR=ON bash scripts/build.sh
PATH="$venv/bin:$PATH"

step "C++ tests"
cmake -S . -B build/cpp -DCMAKE_BUILD_TYPE=Release -DOMBRIVAL_PYTHON=OFF -DOMBRIVAL_TESTS=ON \
  -DOMBRIVAL_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure -j "$jobs" --timeout 600

step "Python tests"
OMBRIVAL_TEST_HOOKS="$root/build/cpp/tests" "$venv/bin/python" -m pytest -q tests/python

step "C++ tests under ASan+UBSan"
# One sanitized build serves the C++ suite and a module (with the hooks module) for the Python one.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DOMBRIVAL_PYTHON=ON -DOMBRIVAL_TESTS=ON -DOMBRIVAL_SANITIZE=ON -DOMBRIVAL_WERROR=ON \
  -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build build/asan -j "$jobs" --target om_tests ombrival_core _ombrival_test_hooks
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS="$asan_options:detect_leaks=1" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

step "Python tests under ASan+UBSan"
bash scripts/python_sanitized.sh

step "Fuzz harnesses"
bash scripts/fuzz.sh "${OMBRIVAL_FUZZ_SECONDS:-360}"

echo; echo "all tests passed"
