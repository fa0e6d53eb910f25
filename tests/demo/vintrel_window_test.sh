#!/usr/bin/env bash
# The windowed program end to end.
#
# Without a display it must say so in one line on standard error and run on the
# console. Under a virtual X server (xvfb-run) its window must appear titled
# "vintrel", show the reports (kept as a screenshot in ARTIFACTS), hold them for
# copying, be retitled "vintrel (Inactive)" when the run is over, stay open until
# closed, and then the process must end with the run's exit status: 1 exactly when
# the last reported error is at least -4.
#
# usage: vintrel_window_test.sh VINTREL WINDOW_PROBE REPORT_CHECKER ARTIFACTS
# Exits 77 (skipped) when xvfb-run is not installed.
set -u

# The shared fail, wait_for and rerun_under_xvfb.
source "$(dirname "$0")/../support/window_test_lib.sh"

# check_reports FILE STATUS: FILE holds a whole run's reports and STATUS is the exit
# status that goes with them.
check_reports() {
  "$checker" "$1" "$2" || fail "reports in $1"
}

if [ "${1:-}" != --under-xvfb ]; then
  [ $# -eq 4 ] || { echo "usage: $0 VINTREL WINDOW_PROBE REPORT_CHECKER ARTIFACTS" >&2; exit 2; }
  program=$1 checker=$3
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT

  # No display: one line on standard error, the reports on standard output.
  env -u DISPLAY "$program" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q 'DISPLAY is not set' "$work/err" ||
    fail "standard error without a display: $(head -c 300 "$work/err")"
  check_reports "$work/out" "$status"

  rerun_under_xvfb "$@"
fi

# --- Under xvfb-run, with DISPLAY set ----------------------------------------------
shift
program=$1 probe=$2 checker=$3 artifacts=$4
mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Watch for the program's window before it starts, so its first title is not missed.
"$probe" titles 120 "vintrel (Inactive)" >"$work/titles" 2>"$work/probe.err" &
probe_pid=$!
pids+=("$probe_pid")
wait_for 20 grep -qx ready "$work/titles" || fail "window_probe did not start"

"$program" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
pids+=("$pid")

wait_for 120 ended "$probe_pid" || fail "the window was not retitled in time"
wait "$probe_pid" || fail "window_probe: $(cat "$work/probe.err"); titles: $(cat "$work/titles")"
# One window, titled "vintrel" while the run goes on, then "vintrel (Inactive)".
id=$(sed -n 2p "$work/titles" | cut -d' ' -f1)
printf 'ready\n%s vintrel\n%s vintrel (Inactive)\n' "$id" "$id" | cmp -s - "$work/titles" ||
  fail "titles seen: $(cat "$work/titles")"
xdotool search --name '^vintrel \(Inactive\)$' | grep -qx "$id" ||
  fail "xdotool finds no window titled \"vintrel (Inactive)\""
xwininfo -id "$id" | grep -q 'Map State: IsViewable' || fail "the window is not shown"
running "$pid" || fail "the program ended before its window was closed"

shot="$work/vintrel-window.png"
import -window "$id" "$shot" || fail "no screenshot"
colours=$(convert "$shot" -format '%k' info:) || fail "unreadable screenshot"
[ "$colours" -gt 2 ] || fail "the screenshot is blank ($colours colours)"
# Renamed into place, so that runs side by side never leave half a file.
cp "$shot" "$artifacts/.vintrel-window.$$.png" &&
  mv -f "$artifacts/.vintrel-window.$$.png" "$artifacts/vintrel-window.png" ||
  fail "cannot keep the screenshot in $artifacts"
echo "ok: screenshot $artifacts/vintrel-window.png"

# Select everything and copy it, as a user would; the clipboard must hold the reports.
xdotool key --window "$id" ctrl+a ctrl+c 2>/dev/null
clipboard_has_text() { "$probe" clipboard 5 >"$work/text" 2>/dev/null && [ -s "$work/text" ]; }
wait_for 20 clipboard_has_text || fail "nothing copied from the window"

"$probe" close "$id" || fail "could not ask the window to close"
wait_for 30 ended "$pid" || fail "the program did not end when its window was closed"
wait "$pid"
status=$?
[ -s "$work/out" ] && fail "wrote to standard output: $(head -c 300 "$work/out")"
[ -s "$work/err" ] && fail "wrote to standard error: $(head -c 300 "$work/err")"
check_reports "$work/text" "$status"
