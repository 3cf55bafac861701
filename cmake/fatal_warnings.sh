#!/usr/bin/env bash
# Compiler launcher of a build whose warnings are errors (OMBRIVAL_WERROR=ON). It runs the compile
# it is handed (ccache, then the compiler) unchanged and fails it when the compiler warned. The
# compiler's own command is the same in a lenient and a strict build, so the strict one reuses
# every object the lenient one left in ccache: a cache hit replays the warnings it printed, and
# this launcher judges them as if the compiler had just run.
set -u
# The compiler's messages in English, whatever the caller's language, so that "warning: " below
# finds them. The scripts set the same for every build (scripts/env.sh): the locale is part of
# ccache's key, and a strict build must look up the same key as a lenient one.
export LC_ALL=C
log=$(mktemp "${TMPDIR:-/tmp}/ombrival-compile.XXXXXX")
# The log goes on every exit, also when the build is interrupted.
trap 'rm -f "$log"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
"$@" 2>"$log"
status=$?
cat "$log" >&2
if [ "$status" = 0 ] && grep -q 'warning: ' "$log"; then
  # As with -Werror, no object is left behind, so the next build compiles it again.
  out="" prev=""
  for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
  done
  [ -n "$out" ] && rm -f "$out"
  echo "warnings are errors in this build (OMBRIVAL_WERROR=ON)" >&2
  status=1
fi
exit "$status"
