#!/usr/bin/env bash
# vintrel-fit across MPI ranks of this machine: R ranks of k islands end exactly as R*k
# islands on threads; a rank that dies ends the job with mpirun's message and a non-zero
# status, and its last checkpoint resumes on another layout of ranks to the same end;
# bad data read at rank 0 ends every rank.
# Usage: mpi_test.sh VINTREL_FIT
set -euo pipefail
fit=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mpirun=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && mpirun+=(--allow-run-as-root)
# No job may hang: a hung one fails the test here rather than at the ctest timeout.
run_mpi() { timeout 300 "${mpirun[@]}" "$@"; }

awk 'BEGIN {
  print "u,v,y"
  for (i = 0; i < 300; i++) {
    u = -1 + 2 * (i % 20) / 19; v = 1 + int(i / 20) / 5
    printf "%.9g,%.9g,%.9g\n", u, v, u * u * v - 2 * u + log(v)
  }
}' > "$dir/data.csv"
opts=("$dir/data.csv" --seed 21 --steps 6000 --population 200 --migrate-every 500 -q --lm-iterations 2
      --ops add,sub,mul,div,log)

"$fit" "${opts[@]}" --islands 4 -o "$dir/threads.json" > "$dir/threads.out"
for ranks in 2 4; do
  run_mpi -np "$ranks" "$fit" "${opts[@]}" --islands $((4 / ranks)) -o "$dir/mpi$ranks.json" \
    > "$dir/mpi$ranks.out"
  cmp "$dir/threads.out" "$dir/mpi$ranks.out" || fail "$ranks ranks: other output"
  cmp "$dir/threads.json" "$dir/mpi$ranks.json" || fail "$ranks ranks: other model"
done
grep -q '^steps: 24000 over 4 islands$' "$dir/mpi2.out" || fail "steps not summed over ranks"
# So do islands that choose parents by lexicase, whose errors on the cases stay in each rank.
"$fit" "${opts[@]}" --selection lexicase --islands 4 -o "$dir/lexicase.json" > "$dir/lexicase.out"
run_mpi -np 2 "$fit" "${opts[@]}" --selection lexicase --islands 2 -o "$dir/lexicase2.json" \
  > "$dir/lexicase2.out"
cmp "$dir/lexicase.out" "$dir/lexicase2.out" || fail "lexicase on 2 ranks: other output"
cmp "$dir/lexicase.json" "$dir/lexicase2.json" || fail "lexicase on 2 ranks: other model"
! cmp -s "$dir/threads.out" "$dir/lexicase.out" || fail "lexicase: the tournament's output"

# Rank 1 dies at its islands' fifth meeting; a checkpoint was written at every one.
status=0
VINTREL_FIT_TEST_KILL_RANK=1:5 run_mpi -x VINTREL_FIT_TEST_KILL_RANK -np 2 "$fit" "${opts[@]}" \
  --islands 2 --checkpoint "$dir/ckpt" --checkpoint-every 0 -o "$dir/dead.json" \
  > "$dir/dead.out" 2> "$dir/dead.err" || status=$?
[ "$status" != 0 ] && [ "$status" != 124 ] || fail "dying rank: status $status"
grep -q 'rank 1 .* exited on signal 9' "$dir/dead.err" || fail "dying rank: no message"
[ ! -e "$dir/dead.json" ] || fail "dying rank: a model was written"
run_mpi -np 4 "$fit" "${opts[@]}" --islands 1 --resume "$dir/ckpt" > "$dir/resumed.out"
cmp "$dir/threads.out" "$dir/resumed.out" || fail "resumed on 4 ranks: other output"

# Data that rank 0 refuses: one line from rank 0, status 2 from the job.
printf 'u,v,y\n1,2,x\n' > "$dir/bad.csv"
status=0
run_mpi -np 2 "$fit" "$dir/bad.csv" -q > "$dir/bad.out" 2> "$dir/bad.err" || status=$?
[ "$status" = 2 ] || fail "bad data: status $status"
[ "$(grep -c '^vintrel-fit: ' "$dir/bad.err")" = 1 ] || fail "bad data: $(cat "$dir/bad.err")"
grep -q "bad.csv:2: .*'x'" "$dir/bad.err" || fail "bad data: $(cat "$dir/bad.err")"
echo "ranks run as threads; a dying rank ends the job"
