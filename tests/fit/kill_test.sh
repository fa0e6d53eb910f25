#!/usr/bin/env bash
# vintrel-fit killed with SIGKILL at random moments of checkpointed runs, then resumed:
# every resumed run ends byte for byte as the run never stopped, or, killed before its
# first checkpoint, is refused in one line; the model file of an earlier run is intact
# until a run ends, and no temporary file is left once a later run has written.
# Usage: kill_test.sh VINTREL_FIT [KILLS] [SEED]   (the seed draws the moments)
set -euo pipefail
fit=$1
kills=${2:-6}
RANDOM=${3:-21}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

awk 'BEGIN {
  print "a,b,y"
  for (i = 0; i < 1500; i++) {
    a = -2 + 4 * (i % 50) / 49; b = 0.5 + int(i / 50) / 30
    printf "%.9g,%.9g,%.9g\n", a, b, a * b * b - 1 / b
  }
}' > "$dir/data.csv"
# No local optimisation: the kills need many short steps to land among, and the resumed
# runs with it are checked by the resume and island tests.
opts=("$dir/data.csv" --seed 5 --steps 300000 --islands 3 --population 300 --migrate-every 10000
  --lm-iterations 0 -q)
# The whole run checkpoints as the killed ones do, so that its length is theirs: the
# moments are drawn within it, on a machine of any speed.
started=$(date +%s%N)
"$fit" "${opts[@]}" --checkpoint "$dir/whole.ckpt" --checkpoint-every 0 -o "$dir/whole.json" \
  > "$dir/whole.out"
whole_ms=$((($(date +%s%N) - started) / 1000000))

echo "an earlier model" > "$dir/old.json"
resumed=0 refused=0
for k in $(seq "$kills"); do
  rm -f "$dir/run.ckpt"
  "$fit" "${opts[@]}" --checkpoint "$dir/run.ckpt" --checkpoint-every 0 -o "$dir/old.json" \
    > "$dir/killed.out" &
  pid=$!
  # The first at once, before any checkpoint; the others within the first half of the run,
  # whose length varies by a quarter from run to run: between checkpoints, while one is
  # written.
  ms=0
  [ "$k" = 1 ] || ms=$((RANDOM % (whole_ms / 2 + 1)))
  sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  [ "$status" = 137 ] || fail "kill $k: the run ended by itself (status $status); lengthen it"
  [ "$(cat "$dir/old.json")" = "an earlier model" ] || fail "kill $k: the earlier model was touched"
  status=0
  "$fit" "${opts[@]}" --resume "$dir/run.ckpt" --checkpoint "$dir/run.ckpt" \
    -o "$dir/resumed.json" > "$dir/resumed.out" 2> "$dir/resumed.err" || status=$?
  if [ "$status" = 0 ]; then
    cmp -s "$dir/whole.out" "$dir/resumed.out" || fail "kill $k: the resumed run reported otherwise"
    cmp -s "$dir/whole.json" "$dir/resumed.json" || fail "kill $k: the resumed run's model differs"
    resumed=$((resumed + 1))
  else
    [ "$status" = 2 ] && [ "$(wc -l < "$dir/resumed.err")" = 1 ] ||
      fail "kill $k: not a one-line refusal (status $status): $(cat "$dir/resumed.err")"
    grep -q "run.ckpt: cannot open the checkpoint" "$dir/resumed.err" ||
      fail "kill $k: refused a checkpoint that was there: $(cat "$dir/resumed.err")"
    refused=$((refused + 1))
  fi
  leftovers=$(find "$dir" -name 'run.ckpt.tmp-*' -o -name 'resumed.json.tmp-*' | wc -l)
  [ "$leftovers" = 0 ] || fail "kill $k: $leftovers temporary files left after the resumed run"
done
echo "$kills kills: $resumed resumed byte for byte, $refused refused before a first checkpoint"
