#!/usr/bin/env bash
# Builds every libFuzzer harness under ASan+UBSan with clang, replays its saved corpus and runs it
# for a bounded time. Usage: fuzz.sh SECONDS_PER_HARNESS
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
seconds=${1:-60}
harnesses=$(ls fuzz/*_fuzz.cpp 2>/dev/null || true)
if [ -z "$harnesses" ]; then echo "no fuzz harnesses yet"; exit 0; fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DOMBRIVAL_PYTHON=OFF -DOMBRIVAL_FUZZ=ON -DOMBRIVAL_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build build/fuzz -j "$jobs"
for src in $harnesses; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/${name%_fuzz}"
  work="build/fuzz/work/$name"
  mkdir -p "$work" "$corpus"
  echo "-- $name (${seconds}s)"
  UBSAN_OPTIONS=halt_on_error=1 "build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 \
    -rss_limit_mb=2048 -max_len=65536 "$work" "$corpus" >"build/fuzz/$name.log" 2>&1 \
    || { tail -50 "build/fuzz/$name.log"; echo "fuzz harness $name failed"; exit 1; }
done
