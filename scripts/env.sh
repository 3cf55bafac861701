# Sourced by the scripts: one place for the folders and the compiler cache settings.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
# CI builds a fresh clone in another folder: relative paths let it hit the cache this one filled.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CMAKE_GENERATOR=Ninja
jobs=$(nproc)
