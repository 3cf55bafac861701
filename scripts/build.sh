#!/usr/bin/env bash
# Builds and installs the extension module into the virtualenv (incremental, cached).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
# OMBRIVAL_WERROR=ON (the test command sets it) makes every warning an error without changing the
# compiler command, so it reuses the objects of a build without it (the demo's) from ccache.
# OMBRIVAL_JOBS caps the compile jobs (env.sh hands it to cmake --build).
"$venv/bin/python" -m pip install -q --no-build-isolation --no-deps \
  --config-settings=cmake.define.OMBRIVAL_WERROR="${OMBRIVAL_WERROR:-OFF}" .
