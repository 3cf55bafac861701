#!/usr/bin/env bash
# Installs what the build needs, once: Debian packages, then a virtualenv with the PyPI packages.
# Cheap to run again: each step checks first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

debs=(g++ make ccache clang pkg-config libmimalloc-dev libgtest-dev libfast-float-dev
      zlib1g-dev libssl-dev libabsl-dev libeigen3-dev libpolyclipping-dev libflatbuffers-dev
      flatbuffers-compiler libexpat1-dev python3-venv)
# The build compiles against the headers of the interpreter that makes .venv, where that
# interpreter says they are. Debian's own Python keeps them in a package of their own; another
# Python (built by hand, pyenv) brings its own or has none that any Debian package can give.
py_inc=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
if [ ! -f "$py_inc/Python.h" ]; then
  py_ver=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  py_exe=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
  if dpkg-query -S "$py_exe" >/dev/null 2>&1; then
    debs+=("python$py_ver-dev")
  else
    echo "setup: $py_exe (Python $py_ver) has no headers in $py_inc, and it is not Debian's own" \
         "Python, so no Debian package can give them: install that Python's development headers," \
         "or put Debian's python3 first on PATH" >&2
    exit 1
  fi
fi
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
