#!/usr/bin/env bash
# Sets up, builds the module and runs the demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
bash scripts/setup.sh
echo "demo: building the ombrival_core extension module (C++, $jobs jobs): the first build takes about 4 minutes on 8 cores, later ones seconds"
bash scripts/build.sh
"$venv/bin/python" examples/demo.py
