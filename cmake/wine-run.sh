#!/usr/bin/env bash
# Runs a Windows program under wine, for the build (test discovery) and the tests of a
# mingw-w64 build: wine's own messages off, and the prefix made once, before any program
# runs in it, by whichever run comes first. The prefix is WINEPREFIX when set, else
# wine-prefix in the build folder of PROGRAM (the folder above it that holds
# CMakeCache.txt). Wine's browser and .NET stand-ins are not installed into it: nothing
# here needs them, and their installers would ask on screen.
# usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]
#        wine-run.sh --prefix PROGRAM.exe    (prints the prefix PROGRAM would run in)
set -euo pipefail
print_prefix=false
if [ "${1:-}" = --prefix ]; then
  print_prefix=true
  shift
fi
if [ -z "${WINEPREFIX:-}" ]; then
  build=$(cd "$(dirname "$1")" && pwd)
  while [ ! -e "$build/CMakeCache.txt" ]; do
    [ "$build" != / ] || { echo "wine-run.sh: $1 is in no build folder; set WINEPREFIX" >&2; exit 2; }
    build=$(dirname "$build")
  done
  WINEPREFIX=$build/wine-prefix
fi
if $print_prefix; then
  echo "$WINEPREFIX"
  exit 0
fi
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# A program run on a frozen clock (libfaketime preloaded) may be the one that starts the
# wine server, which would then inherit the frozen clock: its timers would never fire and
# it would never end. The server keeps the real clock.
export FAKETIME_SKIP_CMDS=${FAKETIME_SKIP_CMDS:-wineserver64,wineserver}
# Nor does a faked clock reach the dates of files, by which wine decides whether its
# prefix is up to date.
export NO_FAKE_STAT=1
if [ ! -e "$WINEPREFIX/.made" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Runs that start together wait here for the first to make the prefix.
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.made" ]; then
      env -u LD_PRELOAD -u FAKETIME wineboot --init >/dev/null 2>&1 </dev/null
      wineserver --wait
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
