#!/usr/bin/env bash
# Sets up, builds the module and runs the demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
"$venv/bin/python" examples/demo.py
