#!/usr/bin/env bash
# Runs a Windows program under wine, for the build (test discovery) and the tests of a
# mingw-w64 build: wine's own messages off, and the prefix made once, before any program
# runs in it, by whichever run comes first. The prefix is WINEPREFIX when set, else
# wine-prefix in the build folder of PROGRAM (the folder above it that holds
# CMakeCache.txt). Wine's browser and .NET stand-ins are not installed into it: nothing
# here needs them, and their installers would ask on screen.
# usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  build=$(cd "$(dirname "$1")" && pwd)
  while [ ! -e "$build/CMakeCache.txt" ]; do
    [ "$build" != / ] || { echo "wine-run.sh: $1 is in no build folder; set WINEPREFIX" >&2; exit 2; }
    build=$(dirname "$build")
  done
  WINEPREFIX=$build/wine-prefix
fi
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -e "$WINEPREFIX/.made" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Runs that start together wait here for the first to make the prefix. Made without a
  # faked clock, whatever the caller preloads.
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.made" ]; then
      env -u LD_PRELOAD -u FAKETIME wineboot --init >/dev/null 2>&1 </dev/null
      env -u LD_PRELOAD -u FAKETIME wineserver --wait
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The server is started here, detached, unless it runs already (it then exits with 2):
# started by wine, it would keep the caller's standard output open for as long as it
# lives (and a test runner waits for that), and it would run on the caller's faked clock.
env -u LD_PRELOAD -u FAKETIME wineserver </dev/null >/dev/null 2>&1 || true
exec wine "$@"
