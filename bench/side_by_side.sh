#!/usr/bin/env bash
# Times two release builds of vintrel side by side, alternating, so that both see the
# same machine load: the steady-state step and the whole demo run of bench_evolution,
# and the whole vintrel-dos program on a frozen clock. Prints each benchmark's median
# over the rounds for both builds and how many times faster the second is.
# usage: bench/side_by_side.sh EARLIER_BUILD LATER_BUILD [ROUNDS]
#   (each BUILD a release tree holding bench/bench_evolution and demo/vintrel-dos)
set -euo pipefail
earlier=$1 later=$2 rounds=${3:-5}
command -v faketime >/dev/null || { echo "needs faketime" >&2; exit 2; }
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# name,real_time in ns of every benchmark of one run, tagged with the build.
# (One family per run: the CSV output wants the same counters in every row.)
run_benchmarks() {
  local family
  for family in BM_SteadyStateStep BM_DemoRun; do
    "$2/bench/bench_evolution" --benchmark_filter="$family" --benchmark_format=csv 2>/dev/null |
      awk -F, -v tag="$1" 'NR > 1 {
        gsub(/"/, "", $1); t = $3
        if ($5 == "ms") t *= 1e6; else if ($5 == "us") t *= 1e3
        print tag "," $1 "," t }'
  done
}
# The whole program on the frozen clock of the first kept output (a full 80000-step run).
run_program() {
  local start end
  start=$(date +%s%N)
  TZ=UTC faketime -f '2021-03-04 05:06:07' "$2/demo/vintrel-dos" >/dev/null || true
  end=$(date +%s%N)
  echo "$1,vintrel-dos (whole program),$((end - start))"
}

for ((r = 1; r <= rounds; ++r)); do
  for side in earlier later; do
    build=${!side}
    run_benchmarks "$side" "$build" >>"$results"
    run_program "$side" "$build" >>"$results"
  done
done

awk -F, '
  { key = $2; t[$1, key, ++n[$1, key]] = $3; if (!(key in seen)) { seen[key] = 1; order[++keys] = key } }
  function median(side, key,   m, i, j, v, tmp) {
    m = n[side, key]
    for (i = 1; i <= m; ++i) v[i] = t[side, key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    printf "%-46s %14s %14s %8s\n", "median over rounds (ns)", "earlier", "later", "faster"
    for (k = 1; k <= keys; ++k) {
      a = median("earlier", order[k]); b = median("later", order[k])
      printf "%-46s %14.0f %14.0f %7.2fx\n", order[k], a, b, a / b
    }
  }' "$results"
