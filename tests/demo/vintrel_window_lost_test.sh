#!/usr/bin/env bash
# The windowed program when its display fails it.
#
#   - Its X server ends mid-run, or the client is killed (xkill) once the run is over:
#     one line on standard error, the text the window held on standard output (all of
#     what the run wrote up to then, as a console run writes it), exit status 3.
#   - Its display accepts the connection and never answers: after 5 seconds, one line
#     on standard error and the run on the console, with the run's own status.
#
# Every run is the same run: the clock is frozen with libfaketime (the monotonic clock,
# which paces the window's pauses, is left alone). To end the server mid-run, strace
# holds the program for a few seconds in its first pause while the run is writing, and
# the server is killed meanwhile.
#
# usage: vintrel_window_lost_test.sh VINTREL VINTREL_DOS WINDOW_PROBE
# Exits 77 (skipped) when Xvfb is not installed.
set -u
[ $# -eq 3 ] || { echo "usage: $0 VINTREL VINTREL_DOS WINDOW_PROBE" >&2; exit 2; }
program=$1 console=$2 probe=$3
if ! command -v Xvfb >/dev/null; then
  echo "SKIP: Xvfb is not installed (Debian package xvfb)"
  exit 77
fi
for tool in strace xkill; do
  command -v "$tool" >/dev/null || { echo "FAIL: needs $tool"; exit 1; }
done
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || { echo "FAIL: needs libfaketime (Debian package faketime)"; exit 1; }
export TZ=UTC
frozen=(env LD_PRELOAD="$faketime_lib" FAKETIME='2021-03-04 05:06:07'
  FAKETIME_DONT_FAKE_MONOTONIC=1)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../support/window_test_lib.sh"
# Every case runs: a failure is noted, and the test fails at the end.
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The same run on the console: what the window must have held.
"${frozen[@]}" "$console" >"$work/whole"
whole_status=$?

# start_server: a virtual X server of our own on a free display; sets DISPLAY and
# server_pid.
start_server() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  server_pid=$!
  pids+=("$server_pid")
  wait_for 20 test -s "$work/display" || { fail "Xvfb did not start"; return 1; }
  export DISPLAY=:$(cat "$work/display")
}

# check_lost WHAT: the program's standard output, error and status after losing its
# display; `whole` when all the text must be there, else a part of it.
check_lost() {
  local what=$1 status=$2 expect=$3
  local line="vintrel: lost the display; the window's text follows on standard output"
  [ "$status" -eq 3 ] || fail "$what: exit status $status, not 3"
  [ "$(cat "$work/err")" = "$line" ] || fail "$what: standard error: $(head -c 300 "$work/err")"
  local got whole
  got=$(wc -c <"$work/out")
  whole=$(wc -c <"$work/whole")
  cmp -s -n "$got" "$work/out" "$work/whole" || fail "$what: the text is not what the run wrote"
  if [ "$expect" = whole ]; then
    [ "$got" -eq "$whole" ] || fail "$what: $got of the run's $whole bytes"
  else
    [ "$got" -gt 0 ] && [ "$got" -lt "$whole" ] || fail "$what: $got of $whole bytes: not mid-run"
  fi
  [ "$failed" -eq 0 ] && echo "ok: $what: status 3, $got of the run's $whole bytes on standard output"
}

# --- The server ends mid-run ------------------------------------------------------
start_server || exit 1
"$probe" titles 60 vintrel >"$work/titles" 2>&1 &
probe_pid=$!
pids+=("$probe_pid")
wait_for 20 grep -qx ready "$work/titles" || fail "window_probe did not start"
# The window's first select is its first pause in the run, a third of the text in; the
# second can come after the last line, so it is the first that is held.
"${frozen[@]}" strace -f -o /dev/null -e trace=pselect6 \
  -e inject=pselect6:delay_exit=4000000:when=1 "$program" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
pids+=("$pid")
wait "$probe_pid" || fail "no window appeared: $(cat "$work/titles")"
sleep 1
kill "$server_pid"
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "the program did not end with its server"
wait "$pid"
check_lost "the server ended mid-run" $? part

# --- The client is killed after the run --------------------------------------------
start_server || exit 1
"$probe" titles 60 "vintrel (Inactive)" >"$work/titles" 2>&1 &
probe_pid=$!
pids+=("$probe_pid")
wait_for 20 grep -qx ready "$work/titles" || fail "window_probe did not start"
"${frozen[@]}" "$program" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
pids+=("$pid")
wait "$probe_pid" || fail "the window was not retitled: $(cat "$work/titles")"
xkill -id "$(sed -n 2p "$work/titles" | cut -d' ' -f1)" >/dev/null || fail "xkill failed"
wait_for 30 eval '! kill -0 "$pid" 2>/dev/null' || fail "the program did not end when killed"
wait "$pid"
check_lost "the client was killed after the run" $? whole
kill "$server_pid"

# --- A display that never answers ----------------------------------------------------
"$probe" mute >"$work/mute" &
pids+=("$!")
wait_for 20 test -s "$work/mute" || fail "no mute display"
mute=$(cat "$work/mute")
start=$SECONDS
DISPLAY=$mute timeout 60 "${frozen[@]}" "$program" </dev/null >"$work/out" 2>"$work/err"
status=$?
took=$((SECONDS - start))
line="vintrel: no window (display $mute did not answer within 5 s); writing to the console"
if [ "$status" -eq "$whole_status" ] && [ "$(cat "$work/err")" = "$line" ] &&
  cmp -s "$work/out" "$work/whole" && [ "$took" -lt 30 ]; then
  echo "ok: a mute display: \"$line\", the run on the console, status $status, ${took} s"
else
  fail "a mute display: status $status, ${took} s, standard error: $(head -c 300 "$work/err")"
fi
exit "$failed"
