#!/usr/bin/env bash
# vintrel-fit reads its data in one pass where it can be read only once: from standard
# input as "-" or /dev/stdin, a pipe, a FIFO, each giving the run of the plain file; a
# stop signal while it waits for a FIFO's writer ends it at once, writing nothing.
# Usage: inputs_test.sh VINTREL_FIT
set -euo pipefail
fit=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'a,b,y\n1,2,3.5\n2,1,4\n3,5,17\n4,2,10\n5,5,31\n6,1,8.5\n7,3,24\n8,8,72\n' > "$dir/data.csv"
opts=(--steps 300 --population 20 --seed 1 --islands 1 -q)
"$fit" "$dir/data.csv" "${opts[@]}" > "$dir/plain.out"
cat "$dir/data.csv" | "$fit" - "${opts[@]}" > "$dir/dash.out" || fail "- (standard input)"
cat "$dir/data.csv" | "$fit" /dev/stdin "${opts[@]}" > "$dir/stdin.out" || fail "/dev/stdin"
"$fit" <(cat "$dir/data.csv") "${opts[@]}" > "$dir/pipe.out" || fail "a pipe"
mkfifo "$dir/fifo"
cat "$dir/data.csv" > "$dir/fifo" &
"$fit" "$dir/fifo" "${opts[@]}" > "$dir/fifo.out" || fail "a FIFO"
for each in dash stdin pipe fifo; do
  cmp -s "$dir/plain.out" "$dir/$each.out" || fail "$each: another run than the file's"
done

# SIGTERM while the FIFO has no writer: the open never returns, so the signal must end it.
mkfifo "$dir/silent"
echo "an earlier model" > "$dir/old.json"
"$fit" "$dir/silent" "${opts[@]}" -o "$dir/old.json" > /dev/null 2>&1 &
pid=$!
# Until it waits in the open (system call 257, openat, on x86-64; any call elsewhere).
for _ in $(seq 600); do
  read -r call _ < "/proc/$pid/syscall" 2>/dev/null || true
  [ "${call:-}" = 257 ] && break
  sleep 0.05
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 143 ] || fail "SIGTERM while waiting for a FIFO: status $status"
[ "$(cat "$dir/old.json")" = "an earlier model" ] || fail "SIGTERM before the search wrote a model"
echo "standard input, pipes and FIFOs give the file's run; SIGTERM ends a wait"
