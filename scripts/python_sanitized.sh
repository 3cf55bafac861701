#!/usr/bin/env bash
# Runs the Python suite against the module of the sanitized build (build/asan). The interpreter
# is not instrumented, so the sanitizer runtime is preloaded (then libstdc++, so that C++ code
# loaded later resolves against the one runtime). Reports go to files, out of pytest's capture
# and out of reach of subprocesses' pipes: any report fails the run, and is printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
reports="$root/build/asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
status=0
env LD_PRELOAD="$preload" \
  ASAN_OPTIONS="$asan_options:detect_leaks=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
  PYTHONPATH="$root/build/asan/bindings/python" OMBRIVAL_SANITIZED=1 \
  OMBRIVAL_TEST_HOOKS="$root/build/asan/tests" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  echo "sanitizer reports above" >&2
  exit 1
fi
exit "$status"
