#!/usr/bin/env bash
# Fuzzes, side by side and each for a bounded time, the expression reader, the CSV
# reader, the model loader with predict, and the checkpoint loader with a resumed run,
# and fails on any finding: a trap of a fuzzer's own checks, a sanitizer report, a leak,
# a timeout or running out of memory. The reader's seeds are written afresh at every run
# from the writer's output; the others' seeds and dictionaries are in fuzz/seeds and
# fuzz/*.dict. The corpora the fuzzers grow are kept in the build folder for the next run.
#
# Usage: bash fuzz/run.sh BUILD_DIR [SECONDS]   (BUILD_DIR as made by the fuzz preset)
set -euo pipefail

build=${1:?usage: bash fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(read csv model checkpoint)
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/${target}_fuzzer" ]; then
    echo "fuzz/run.sh: no $build/fuzz/${target}_fuzzer; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    exit 2
  fi
done

# The fuzzers' scratch files, in memory where there is a /dev/shm; the workers that the
# fork mode stops at the end cannot remove their own.
shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
VINTREL_FUZZ_SCRATCH=$(mktemp -d "$shm/vintrel-fuzz.XXXXXX")
export VINTREL_FUZZ_SCRATCH
trap 'rm -rf "$VINTREL_FUZZ_SCRATCH"' EXIT

cpus=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 1)}}
# The four share the cores: three workers each on 15 cores, one at least.
workers=$((cpus / ${#targets[@]}))
workers=$((workers < 1 ? 1 : workers > 3 ? 3 : workers))

# Runs fuzzer `target` in the background; its folder is $build/fuzz-$target.
start() {
  local target=$1 work=$build/fuzz-$1 seeds dict max_len
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  if [ "$target" = read ]; then
    rm -rf "$work/seeds"
    mkdir -p "$work/seeds"
    "$build/fuzz/read_fuzzer" -write_seeds="$work/seeds" -write_dict="$work/reader.dict" >/dev/null
    seeds=$work/seeds dict=$work/reader.dict
    # The largest seed, a raw list for 1000 nodes, is about 4 KB; leave room to grow it.
    max_len=16384
  else
    seeds=$here/seeds/$target dict=$here/$target.dict
    # Room for the largest seed (a model of about 21 KB) to grow.
    max_len=65536
  fi
  "$build/fuzz/${target}_fuzzer" -fork="$workers" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=10 -rss_limit_mb=2048 -dict="$dict" -artifact_prefix="$work/findings/" \
    -print_final_stats=1 "$work/corpus" "$seeds" >"$work/fuzz.log" 2>&1 &
}

pids=()
for target in "${targets[@]}"; do
  start "$target"
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]} work=$build/fuzz-${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  findings=$(find "$work/findings" -type f | wc -l)
  last=$(grep -E '^#[0-9]+: cov:' "$work/fuzz.log" | tail -n 1 || true)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  corpus=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
  rate=$(( ${runs:-0} / seconds ))
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    grep -E 'fuzz:|read_fuzzer:|ERROR:|SUMMARY:|runtime error' "$work/fuzz.log" | head -n 20 >&2 || true
    echo "$target fuzzing: FAILED (exit status $status, $findings findings in $work/findings, log $work/fuzz.log)"
    failed=1
  else
    echo "$target fuzzing: ok, ${runs:-?} inputs in ${seconds} s (${rate}/s) on $workers workers, corpus ${corpus:-?} inputs, no findings"
  fi
done
exit "$failed"
