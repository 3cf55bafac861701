#!/usr/bin/env bash
# Builds every libFuzzer harness under ASan+UBSan with clang, replays each one's whole saved
# corpus, then fuzzes them in turn within one total time budget. Usage: fuzz.sh [TOTAL_SECONDS]
# (default 360). The budget is shared: each harness gets an equal part of what is left when its
# turn comes, so adding a harness does not lengthen the run. Corpus replays are outside the
# budget: a saved input is always replayed, however little time is left.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
total=${1:-360}
harnesses=$(ls fuzz/*_fuzz.cpp 2>/dev/null || true)
if [ -z "$harnesses" ]; then echo "no fuzz harnesses yet"; exit 0; fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DOMBRIVAL_PYTHON=OFF -DOMBRIVAL_FUZZ=ON -DOMBRIVAL_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build build/fuzz -j "$jobs"
export ASAN_OPTIONS="$asan_options${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
flags=(-print_final_stats=0 -rss_limit_mb=2048 -max_len=65536)
failed() { tail -50 "$2"; echo "fuzz harness $1 failed"; exit 1; }

for src in $harnesses; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/${name%_fuzz}"
  mkdir -p "build/fuzz/work/$name" "$corpus"
  echo "-- $name: replaying $(ls "$corpus" | wc -l) saved inputs"
  "build/fuzz/$name" -runs=0 "${flags[@]}" "$corpus" >"build/fuzz/$name.replay.log" 2>&1 \
    || failed "$name" "build/fuzz/$name.replay.log"
done

count=$(echo "$harnesses" | wc -w)
deadline=$(( $(date +%s) + total ))
for src in $harnesses; do
  name=$(basename "$src" .cpp)
  left=$(( deadline - $(date +%s) ))
  share=$(( left / count ))
  (( share >= 1 )) || share=1
  count=$(( count - 1 ))
  echo "-- $name (${share}s)"
  # New inputs go to the work folder; the saved corpus is read, never written.
  "build/fuzz/$name" -max_total_time="$share" "${flags[@]}" "build/fuzz/work/$name" "fuzz/corpus/${name%_fuzz}" \
    >"build/fuzz/$name.log" 2>&1 || failed "$name" "build/fuzz/$name.log"
done
