#!/usr/bin/env bash
# Installs what the build needs, once: Debian packages, then a virtualenv with the PyPI packages.
# Cheap to run again: each step checks first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

debs=(g++ make ccache clang pkg-config libmimalloc-dev libgtest-dev libfast-float-dev
      zlib1g-dev libssl-dev libabsl-dev libeigen3-dev libpolyclipping-dev libflatbuffers-dev
      flatbuffers-compiler libexpat1-dev python3-venv)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# libFuzzer ships in the runtime package of the installed clang's own major version.
clang_major=$(clang -dumpversion | cut -d. -f1)
rt="libclang-rt-${clang_major}-dev"
if ! dpkg-query -W -f='${Status}' "$rt" 2>/dev/null | grep -q "ok installed"; then
  sudo_cmd=""; [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$rt" >/dev/null \
    || { $sudo_cmd apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$rt" >/dev/null; }
fi

[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
req="$root/requirements-dev.txt"
stamp="$venv/.requirements.sha256"
want=$(sha256sum "$req" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r "$req"
  echo "$want" > "$stamp"
fi
