#!/usr/bin/env bash
# The console program when its output fails or it is stopped from outside.
#
# Output that cannot be written (standard output closed, a full disk, a broken pipe
# with SIGPIPE ignored) must stop the run with status 2 and one line on standard error
# saying why. A run stopped by SIGINT or SIGTERM right after a write, or by SIGKILL as it
# starts one, must leave in its file exactly the reports it wrote, whole.
#
# The clock is frozen with libfaketime, so that every run here is the same run; strace
# stops a run at a chosen write.
#
# usage: vintrel_dos_output_test.sh VINTREL_DOS
set -u
program=${1:?usage: vintrel_dos_output_test.sh VINTREL_DOS}
command -v strace >/dev/null || { echo "FAIL: needs strace (Debian package strace)"; exit 1; }
# The library itself rather than the faketime command, which would stand between the
# program and its standard output.
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || { echo "FAIL: needs libfaketime (Debian package faketime)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# A second at which the run goes on to 80000 steps: 81 reports.
export TZ=UTC
frozen=(env LD_PRELOAD="$faketime_lib" FAKETIME='2021-03-04 05:06:07')

"${frozen[@]}" "$program" >"$work/whole" 2>"$work/whole.err"
[ $? -eq 0 ] && [ ! -s "$work/whole.err" ] || fail "the reference run did not end cleanly"
[ "$(grep -c 'generates, error = ' "$work/whole")" -eq 81 ] ||
  fail "the reference run has no 81 reports"

# The first N reports of the reference run: everything before its (N+1)th "\n\n".
first_reports() {
  awk -v n="$1" 'BEGIN { RS = "\n\n"; ORS = "" } NR > 1 && NR - 1 <= n { print "\n\n" $0 }' \
    "$work/whole"
}

# --- Output that cannot be written ------------------------------------------------
# libfaketime opens a file as it starts, which would become the closed standard output:
# this case runs on the real clock.
closed() { "$program" >&-; }
full_disk() { "$@" >/dev/full; }
broken_pipe() {
  # A FIFO whose only reader is gone before the program starts.
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
  (trap '' PIPE; exec "$@" >&4)
  local status=$?
  exec 4>&-
  return $status
}
# what | how standard output is set up | the reason the message gives
cases=(
  "standard output closed|closed|Bad file descriptor"
  "a full disk|full_disk|No space left on device"
  "a broken pipe, SIGPIPE ignored|broken_pipe|Broken pipe"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what setup reason <<<"$row"
  "$setup" "${frozen[@]}" "$program" 2>"$work/err"
  status=$?
  expected="vintrel: cannot write the reports \\($reason\\); stopped after [0-9]+ steps"
  if [ "$status" -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -Eqx "$expected" "$work/err"
  then
    echo "ok: $what: status 2, \"$(cat "$work/err")\""
  else
    fail "$what: exit status $status (not 2), standard error: $(head -c 300 "$work/err")"
  fi
done

# --- Stopped from outside ---------------------------------------------------------
# signal : the write at which it arrives : the reports the file keeps. SIGINT and
# SIGTERM end the process once that write is done; SIGKILL stops the write itself.
for row in INT:1:1 TERM:1:1 KILL:1:0 INT:7:7 TERM:40:40 KILL:2:1 KILL:81:80 TERM:81:81; do
  IFS=: read -r signal when reports <<<"$row"
  # -P: only the writes to the file count (a sanitizer's runtime writes elsewhere too).
  : >"$work/stopped"
  "${frozen[@]}" strace -o /dev/null -P "$work/stopped" -e trace=write \
    -e inject=write:signal="$signal":when="$when" "$program" >"$work/stopped" 2>/dev/null
  first_reports "$reports" >"$work/expected"
  if cmp -s "$work/stopped" "$work/expected"; then
    echo "ok: SIG$signal at write $when: the first $reports reports, whole"
  else
    fail "SIG$signal at write $when: $(wc -c <"$work/stopped") bytes, not the" \
      "$(wc -c <"$work/expected") of the first $reports reports"
  fi
done
exit "$failed"
