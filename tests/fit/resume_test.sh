#!/usr/bin/env bash
# vintrel-fit killed with SIGKILL and resumed from its last checkpoint ends byte for byte
# as the same run never stopped; SIGTERM leaves a checkpoint and the best model so far,
# and the run resumed from that checkpoint ends the same way too.
# Usage: resume_test.sh VINTREL_FIT
set -euo pipefail
fit=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

awk 'BEGIN {
  print "a,b,c,y"
  for (i = 0; i < 2000; i++) {
    a = -2 + 4 * (i % 50) / 49; b = 0.5 + int(i / 50) / 40; c = sin(i)
    printf "%.9g,%.9g,%.9g,%.9g\n", a, b, c, a * b * b - cos(a) * c + 1 / b
  }
}' > "$dir/data.csv"
opts=("$dir/data.csv" --seed 7 --steps 400000 --islands 4 --population 500 --migrate-every 1000
  --lm-iterations 2)

"$fit" "${opts[@]}" -q -o "$dir/whole.json" > "$dir/whole.out"

# Waits until `file` exists (up to a minute).
await() {
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "$1 did not appear"
}

# SIGKILL once a few checkpoints (one per migration round) have been written.
"$fit" "${opts[@]}" -q --checkpoint "$dir/killed.ckpt" --checkpoint-every 0 \
  -o "$dir/killed.json" > "$dir/killed.out" &
pid=$!
await "$dir/killed.ckpt"
sleep 0.3
kill -KILL "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 137 ] || fail "the run to be killed ended by itself (status $status); lengthen it"
[ ! -s "$dir/killed.out" ] && [ ! -e "$dir/killed.json" ] || fail "the killed run wrote results"
"$fit" "${opts[@]}" -q --resume "$dir/killed.ckpt" -o "$dir/resumed.json" > "$dir/resumed.out"
cmp "$dir/whole.out" "$dir/resumed.out" || fail "resumed after SIGKILL: other output"
cmp "$dir/whole.json" "$dir/resumed.json" || fail "resumed after SIGKILL: other model"

# SIGTERM once the search runs (its progress shows a step past the first): a checkpoint,
# the model so far. The seed's line alone comes before the start's fits, and a signal then
# stops the run before its first step; the progress line comes once a second, so the run
# lasts a few seconds.
"$fit" "${opts[@]}" --checkpoint "$dir/term.ckpt" --checkpoint-every 1000 \
  -o "$dir/term.json" > "$dir/term.out" 2> "$dir/term.err" &
pid=$!
for _ in $(seq 600); do grep -q 'step [1-9]' "$dir/term.err" && break; sleep 0.1; done
sleep 0.2
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "SIGTERM: status $status"
grep -q '^steps: .* (stopped early)$' "$dir/term.out" || fail "SIGTERM: no early stop reported"
grep -q '"infix"' "$dir/term.json" || fail "SIGTERM: no model"
[ -s "$dir/term.ckpt" ] || fail "SIGTERM: no checkpoint"
"$fit" "${opts[@]}" -q --resume "$dir/term.ckpt" -o "$dir/resumed2.json" > "$dir/resumed2.out"
cmp "$dir/whole.out" "$dir/resumed2.out" || fail "resumed after SIGTERM: other output"
cmp "$dir/whole.json" "$dir/resumed2.json" || fail "resumed after SIGTERM: other model"
echo "resumed runs end as the run never stopped"
