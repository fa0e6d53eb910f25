#!/usr/bin/env bash
# Search quality of islands against one population given the same work: for each formula
# below and seeds 1..SEEDS, one population of 1000 members taking 4*S steps, against 4
# islands of 250 members taking S steps each (the same members and evaluations in all);
# a run succeeds when its formula's R^2 on the test rows is at least 0.9999. Prints the
# successes of each per formula and in all.
# Usage: bench/fit_islands_quality.sh VINTREL_FIT [SEEDS=10] [S=50000]
set -euo pipefail
fit=$1
seeds=${2:-10}
steps=${3:-50000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# name | ops | awk expression of the row number i that prints one CSV row
formulas=(
  "cubic|add,sub,mul,div|x = -2 + 4 * i / 299; print x \",\" x*x*x - 2*x + 0.5"
  "sine-mix|add,sub,mul,div,sin|a = -3 + 6 * (i % 20) / 19; b = 0.5 + int(i / 20) / 10; print a \",\" b \",\" sin(a) * b + a * a"
  "sqrt-ratio|add,sub,mul,div,sqrt|u = 0.1 + 3.9 * (i % 20) / 19; v = 0.5 + int(i / 20) / 10; print u \",\" v \",\" sqrt(u) * v - u / v"
  "log-bump|add,sub,mul,div,log|x = -3 + 6 * i / 299; print x \",\" log(1 + x*x) - 0.5 * x"
  "rational-3|add,sub,mul,div|a = -1 + 2 * (i % 10) / 9; b = -1 + 2 * (int(i / 10) % 6) / 5; c = 0.5 + int(i / 60) / 4; print a \",\" b \",\" c \",\" (a*b - c) / (1 + a*a)"
)
headers=("x,y" "a,b,y" "u,v,y" "x,y" "a,b,c,y")

# Whether the run's test R^2 reaches 0.9999: prints 1 or 0.
success() {
  "$fit" "$@" -q | awk '/^test:/ { for (k = 1; k < NF; k++) if ($k == "R^2") r2 = $(k + 1) }
                        END { print (r2 >= 0.9999) ? 1 : 0 }'
}

total_one=0
total_islands=0
for f in "${!formulas[@]}"; do
  IFS='|' read -r name ops row <<< "${formulas[$f]}"
  { echo "${headers[$f]}"; awk "BEGIN { for (i = 0; i < 300; i++) { $row } }"; } > "$dir/$name.csv"
  one=0
  islands=0
  for seed in $(seq "$seeds"); do
    common=("$dir/$name.csv" --ops "$ops" --seed "$seed")
    one=$((one + $(success "${common[@]}" --islands 1 --population 1000 --steps $((4 * steps)))))
    islands=$((islands + $(success "${common[@]}" --islands 4 --population 250 --steps "$steps")))
  done
  printf '%-11s one population %2d/%d   4 islands %2d/%d\n' "$name" "$one" "$seeds" "$islands" \
    "$seeds"
  total_one=$((total_one + one))
  total_islands=$((total_islands + islands))
done
all=$((seeds * ${#formulas[@]}))
printf '%-11s one population %2d/%d   4 islands %2d/%d\n' "in all" "$total_one" "$all" \
  "$total_islands" "$all"
