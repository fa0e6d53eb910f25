#!/usr/bin/env bash
# vintrel.exe end to end under wine, on a virtual X server (xvfb-run) and a frozen
# clock: its window must appear titled "vintrel", show in its edit control exactly the
# reports the console program writes on that clock (with CR LF line ends, which the
# control needs), be retitled "vintrel (Inactive)" when the run is over, stay open until
# closed (kept as a screenshot in ARTIFACTS), close when asked as its close box does,
# and the process must then end with the run's exit status.
#
# usage: vintrel_window_test.sh WINE_RUN VINTREL_EXE WINDOW_PROBE_EXE GOLDEN_DIR ARTIFACTS
# Exits 77 (skipped) when xvfb-run is not installed.
set -u

# The shared fail, wait_for and rerun_under_xvfb.
source "$(dirname "$0")/../support/window_test_lib.sh"

if [ "${1:-}" != --under-xvfb ]; then
  [ $# -eq 5 ] || { echo "usage: $0 WINE_RUN VINTREL_EXE WINDOW_PROBE_EXE GOLDEN_DIR ARTIFACTS" >&2; exit 2; }
  rerun_under_xvfb "$@"
fi

# --- Under xvfb-run, with DISPLAY set ----------------------------------------------
shift
wine_run=$1 program=$2 probe=$3 golden=$4 artifacts=$5
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || fail "needs libfaketime (Debian package faketime)"
# The clock on which the console program reaches the target.
kept=$(ls "$golden"/vintrel-dos_*_status1.out | head -n 1)
[ -n "$kept" ] || fail "no kept output with status 1 in $golden"
seconds=$(basename "$kept" .out); seconds=${seconds#vintrel-dos_}; seconds=${seconds%%_*}
stamp=$(date -u -d "@$seconds" '+%Y-%m-%d %H:%M:%S')

mkdir -p "$artifacts"
work=$(mktemp -d)
# A copy of the prefix, with a server of its own: the desktop of a wine server is made
# by the first program that needs one, on that program's display, and programs of the
# other tests have none.
prefix=$("$wine_run" --prefix "$program")
# The probe's usage message; the run makes the prefix if need be.
"$wine_run" "$probe" >/dev/null 2>&1 </dev/null
[ -e "$prefix/.made" ] || fail "no wine prefix at $prefix"
export WINEPREFIX="$work/prefix"
cp -a "$prefix" "$WINEPREFIX" || fail "cannot copy the wine prefix $prefix"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Watch for the program's window before it starts, so its first title is not missed.
"$wine_run" "$probe" titles 120 "vintrel (Inactive)" >"$work/titles" 2>"$work/probe.err" &
probe_pid=$!
pids+=("$probe_pid")
wait_for 60 grep -qx ready "$work/titles" || fail "window_probe did not start"

# The library rather than the faketime command, which can refuse to start (a semaphore
# named after its process id left behind). The one process wine ends before the
# library's clean-up leaves its shared memory behind.
TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="$stamp" "$wine_run" "$program" </dev/null \
  >"$work/out" 2>"$work/err" &
pid=$!
pids+=("$pid")

wait_for 150 ended "$probe_pid" || fail "the window was not retitled in time"
wait "$probe_pid" ||
  fail "window_probe: $(cat "$work/probe.err"); titles: $(cat "$work/titles"); the program: $(head -c 300 "$work/err")"
# One window, titled "vintrel" while the run goes on, then "vintrel (Inactive)".
id=$(sed -n 2p "$work/titles" | cut -d' ' -f1)
printf 'ready\n%s vintrel\n%s vintrel (Inactive)\n' "$id" "$id" | cmp -s - "$work/titles" ||
  fail "titles seen: $(cat "$work/titles")"
running "$pid" || fail "the program ended before its window was closed"

"$wine_run" "$probe" text "$id" >"$work/text" 2>"$work/style" || fail "cannot read the window's text"
grep -qx 'multi-line yes, read-only yes, vertical scroll bar yes' "$work/style" ||
  fail "the text control is not as it should be: $(cat "$work/style")"
perl -pe 's/\n/\r\n/g' "$kept" >"$work/want"
cmp "$work/text" "$work/want" ||
  fail "the window does not show the reports of the clock $stamp UTC (left: the window)"

x_window=$(xdotool search --name '^vintrel \(Inactive\)$' | head -n 1)
[ -n "$x_window" ] || fail "xdotool finds no window titled \"vintrel (Inactive)\""
shot="$work/vintrel-window-wine.png"
import -window "$x_window" "$shot" || fail "no screenshot"
colours=$(convert "$shot" -format '%k' info:) || fail "unreadable screenshot"
[ "$colours" -gt 2 ] || fail "the screenshot is blank ($colours colours)"
# Renamed into place, so that runs side by side never leave half a file.
cp "$shot" "$artifacts/.vintrel-window-wine.$$.png" &&
  mv -f "$artifacts/.vintrel-window-wine.$$.png" "$artifacts/vintrel-window-wine.png" ||
  fail "cannot keep the screenshot in $artifacts"
echo "ok: screenshot $artifacts/vintrel-window-wine.png"

"$wine_run" "$probe" close "$id" || fail "could not ask the window to close"
wait_for 30 ended "$pid" || fail "the program did not end when its window was closed"
wait "$pid"
status=$?
want=${kept##*_status}; want=${want%.out}
[ "$status" = "$want" ] || fail "exit status $status, the run's is $want"
[ -s "$work/out" ] && fail "wrote to standard output: $(head -c 300 "$work/out")"
[ -s "$work/err" ] && fail "wrote to standard error: $(head -c 300 "$work/err")"
echo "ok: titles, text, close and exit status $status"
