#!/usr/bin/env bash
# The console program end to end: the shape of its whole output, its exit status
# against its last reported error, and that it ignores its arguments.
set -u
program=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$program" --help -x 42 </dev/null >"$out" 2>"$err"
status=$?
fail() { echo "FAIL: $*"; echo "--- output (tail):"; tail -c 600 "$out"; exit 1; }

[ -s "$err" ] && fail "wrote to standard error: $(head -c 200 "$err")"
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "exit status $status"

# Progress reports, then the final report; every expression on one line after a blank.
number='-?[0-9]+([.][0-9]+)?(e[-+][0-9][0-9]+)?'
expression=' [^ ].*'
awk -v number="^$number\$" -v expression="^$expression\$" '
  function bad(why) { printf "line %d: %s: %s\n", NR, why, $0; failed = 1; exit 1 }
  # The text is "\n\nAfter ..." reports, each followed by its expression on one line,
  # then "\n\nFINAL RESULTS...\nAfter ..." and the last expression, with no final newline.
  NR == 1 { if ($0 != "") bad("expected an empty line"); state = "gap"; next }
  state == "gap" { if ($0 != "") bad("expected an empty line"); state = "head"; next }
  state == "head" && $0 == "FINAL RESULTS..." { state = "final"; next }
  state == "head" || state == "final" {
    if ($0 !~ /^After [0-9]+ generates, error = /) bad("report line")
    split($0, parts, " = "); if (parts[2] !~ number) bad("number format")
    if (state == "head") { last_progress = $0; reports++; state = "expr" }
    else { last_final = $0; state = "final expr" }
    next
  }
  state == "expr" || state == "final expr" {
    if ($0 !~ expression) bad("expression")
    if (state == "expr") { last_expr = $0; state = "gap" } else { final_expr = $0; state = "end" }
    next
  }
  { bad("text after the final report") }
  END {
    if (failed) exit 1
    if (state != "end" || reports == 0) { print "no final report or no progress report"; exit 1 }
    if (last_final != last_progress || final_expr != last_expr) { print "final report differs from the last progress report"; exit 1 }
  }' "$out" || fail "output shape"

last_error=$(grep -o 'error = [^ ]*$' "$out" | tail -n 1 | cut -d' ' -f3)
reached=$(awk -v e="$last_error" 'BEGIN { print (e + 0 >= -4.0) ? 1 : 0 }')
[ "$reached" -eq "$status" ] || fail "exit status $status but last error $last_error"
echo "ok: exit status $status, last error $last_error"
