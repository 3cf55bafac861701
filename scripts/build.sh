#!/usr/bin/env bash
# Builds and installs the extension module into the virtualenv (incremental, cached).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
"$venv/bin/python" -m pip install -q --no-build-isolation --no-deps .
