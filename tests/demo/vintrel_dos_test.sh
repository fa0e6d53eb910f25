#!/usr/bin/env bash
# The console program end to end: the shape of its whole output, its exit status
# against its last reported error, and that it ignores its arguments.
set -u
program=$1 checker=$2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$program" --help -x 42 </dev/null >"$out" 2>"$err"
status=$?
fail() { echo "FAIL: $*"; echo "--- output (tail):"; tail -c 600 "$out"; exit 1; }

[ -s "$err" ] && fail "wrote to standard error: $(head -c 200 "$err")"
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "exit status $status"

# The reports, their format and the exit status that goes with them.
"$checker" "$out" "$status" || fail "reports"
