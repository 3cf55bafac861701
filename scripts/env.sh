# Sourced by the scripts: one place for the folders and the compiler cache settings.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
# CI builds a fresh clone in another folder: relative paths let it hit the cache this one filled.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CMAKE_GENERATOR=Ninja
# One compiler for every build: pip's build backend otherwise takes the interpreter's own compiler
# name (g++, x86_64-linux-gnu-g++, ...) where a plain CMake build takes c++, and ccache, which
# hashes the name, would share no object between the module and the C++ suite.
export CC="${CC:-gcc}" CXX="${CXX:-g++}"
# The compilers' messages in English whatever the user's language: the launcher that makes warnings
# fatal (cmake/fatal_warnings.sh) looks for "warning: ". ccache hashes the locale variables, so
# every build sets the same value here and the test build still reuses the demo build's objects.
export LC_ALL=C
# Options every sanitized run starts from. Debian's abseil libraries are built without the
# sanitizers while our sanitized code inlines abseil's helpers instrumented; from 20240722 those
# poison a table's empty slots on one side and unpoison them on the other, so a slot the library
# filled still reads as poisoned. The kernel poisons nothing itself, so manual poisoning is off.
asan_options="allow_user_poisoning=0"
# OMBRIVAL_JOBS caps the parallel jobs of every build (also inside pip's) and of ctest.
jobs=${OMBRIVAL_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "OMBRIVAL_JOBS must be a positive whole number, not \"$jobs\"" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"
