#!/usr/bin/env bash
# Whole vintrel-fit runs of two builds side by side, alternating, so that both see the
# same machine load: one island, fixed seeds, on 1,000 and on 100,000 rows of five inputs
# (y = x0*x1 + sin(x2) - x3/(1 + x4^2)). A third column runs the later build at the
# baseline instruction set (VINTREL_SIMD=baseline), which gives it bit for bit the same
# run, so that its ratio is the instruction set's alone, per evaluation exactly.
# Prints the median wall time over the rounds and seeds, per step (one child scored per
# step, plus the refinement of a new best), and the ratios.
# usage: bench/fit_side_by_side.sh EARLIER_VINTREL_FIT LATER_VINTREL_FIT [ROUNDS] [SEEDS]
set -euo pipefail
earlier=$1 later=$2 rounds=${3:-3} seeds=${4:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

for rows in 1000 100000; do
  awk -v rows="$rows" 'BEGIN {
    srand(5); print "x0,x1,x2,x3,x4,y"
    for (i = 0; i < rows; i++) {
      for (k = 0; k < 5; k++) x[k] = -2 + 4 * rand()
      printf "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", x[0], x[1], x[2], x[3], x[4],
             x[0] * x[1] + sin(x[2]) - x[3] / (1 + x[4] * x[4])
    }
  }' > "$dir/rows$rows.csv"
done

# steps for each row count: about a second per run on one core
steps_for() { if [ "$1" = 1000 ]; then echo 200000; else echo 4000; fi; }

# One run: prints "side,rows,ns per step".
run() {
  local side=$1 fit=$2 rows=$3 seed=$4 simd=$5 steps start end
  steps=$(steps_for "$rows")
  start=$(date +%s%N)
  env ${simd:+VINTREL_SIMD=$simd} "$fit" "$dir/rows$rows.csv" --seed "$seed" --islands 1 \
    --population 1000 --steps "$steps" -q > "$dir/out"
  end=$(date +%s%N)
  grep -q "^steps: $steps over 1 island" "$dir/out" || { echo "run failed" >&2; exit 1; }
  echo "$side,$rows,$(((end - start) / steps))"
}

for ((r = 1; r <= rounds; ++r)); do
  for ((s = 1; s <= seeds; ++s)); do
    for rows in 1000 100000; do
      run earlier "$earlier" "$rows" "$s" "" >> "$dir/results"
      run later "$later" "$rows" "$s" "" >> "$dir/results"
      run baseline "$later" "$rows" "$s" baseline >> "$dir/results"
    done
  done
done

awk -F, '
  { t[$1, $2, ++n[$1, $2]] = $3 }
  function median(side, rows,   m, i, j, v, tmp) {
    m = n[side, rows]
    for (i = 1; i <= m; ++i) v[i] = t[side, rows, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    printf "%-8s %14s %14s %16s %16s %18s\n", "rows", "earlier ns/step", "later ns/step",
           "later/earlier", "later baseline", "baseline/later"
    for (r = 1000; r <= 100000; r *= 100) {
      a = median("earlier", r); b = median("later", r); c = median("baseline", r)
      printf "%-8d %14.0f %14.0f %16.2f %16.0f %18.2f\n", r, a, b, b / a, c, c / b
    }
  }' "$dir/results"
