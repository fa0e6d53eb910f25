#!/usr/bin/env bash
# Fuzzes the expression reader for a bounded time and fails on any finding: a trap of
# the fuzzer's own checks, a sanitizer report, a leak, a timeout or running out of
# memory. Seeds are written afresh at every run from the writer's output; the corpus the
# fuzzer grows is kept in the build folder for the next run.
#
# Usage: bash fuzz/run.sh BUILD_DIR [SECONDS]   (BUILD_DIR as made by the fuzz preset)
set -euo pipefail

build=${1:?usage: bash fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
fuzzer=$build/fuzz/read_fuzzer
if [ ! -x "$fuzzer" ]; then
  echo "fuzz/run.sh: no $fuzzer; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 2
fi

work=$build/fuzz-reader
rm -rf "$work/seeds" "$work/findings"
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
"$fuzzer" -write_seeds="$work/seeds" -write_dict="$work/reader.dict" >/dev/null

cpus=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 1)}}
workers=$((cpus < 4 ? cpus : 4))
log=$work/fuzz.log
status=0
# The largest seed, a raw list for 1000 nodes, is about 4 KB; leave room to grow it.
"$fuzzer" -fork="$workers" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -dict="$work/reader.dict" -artifact_prefix="$work/findings/" \
  -print_final_stats=1 "$work/corpus" "$work/seeds" >"$log" 2>&1 || status=$?

findings=$(find "$work/findings" -type f | wc -l)
last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
corpus=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")

if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E 'read_fuzzer:|ERROR:|SUMMARY:|runtime error' "$log" | head -n 20 >&2 || true
  echo "reader fuzzing: FAILED (exit status $status, $findings findings in $work/findings, log $log)"
  exit 1
fi
echo "reader fuzzing: ok, ${runs:-?} inputs in ${seconds} s on $workers workers, corpus ${corpus:-?} inputs, no findings"
