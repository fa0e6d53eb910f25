#!/usr/bin/env bash
# The cost of a migration round between MPI ranks, and between threads of one process.
#
# R ranks of one island each and one process of R islands on threads do exactly the same
# search (same steps, same migrants, byte-identical results); only the transport of the
# meetings differs. So, with T(mode, M) the wall time at --migrate-every M,
#   MPI cost per round = [(T(mpi, M) - T(threads, M)) - (T(mpi, S) - T(threads, S))] / rounds
# where S is the whole step budget (one meeting only: the start-up of mpirun and of the
# ranks cancels out) and rounds = S/M - 1. Small data keeps steps fast, so that thousands
# of rounds fit in a second or two; a round's messages do not depend on the data's size.
# Usage: bench/fit_mpi_rounds.sh VINTREL_FIT [RANKS=2] [STEPS=20000] [EVERY=10] [RUNS=5]
set -euo pipefail
fit=$1
ranks=${2:-2}
steps=${3:-20000}
every=${4:-10}
runs=${5:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mpirun=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && mpirun+=(--allow-run-as-root)

awk 'BEGIN {
  srand(5); print "x,z,y"
  for (i = 0; i < 300; i++) { x = rand() * 4 - 2; z = rand() + 0.5
    printf "%.9g,%.9g,%.9g\n", x, z, x * x * z - x / z }
}' > "$dir/data.csv"
opts="$dir/data.csv --seed 3 --population 200 --steps $steps --migrants 5 -q"

# Mean wall seconds of a command over $runs runs (after one warm-up).
mean() { hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$dir/t.csv" "$1" \
           > /dev/null; awk -F, 'NR == 2 { print $2 }' "$dir/t.csv"; }

threads_m=$(mean "$fit $opts --islands $ranks --migrate-every $every")
threads_s=$(mean "$fit $opts --islands $ranks --migrate-every $steps")
mpi_m=$(mean "${mpirun[*]} -np $ranks $fit $opts --islands 1 --migrate-every $every")
mpi_s=$(mean "${mpirun[*]} -np $ranks $fit $opts --islands 1 --migrate-every $steps")
rounds=$((steps / every - 1))
awk -v tm="$threads_m" -v ts="$threads_s" -v mm="$mpi_m" -v ms="$mpi_s" -v r="$rounds" \
    -v n="$ranks" 'BEGIN {
  printf "%d islands, %d rounds: threads %.3f s (one meeting %.3f s), MPI %.3f s (%.3f s)\n",
         n, r, tm, ts, mm, ms
  printf "a round: %.1f us between threads, %.1f us between MPI ranks (%+.1f us)\n",
         (tm - ts) / r * 1e6, (mm - ms) / r * 1e6, ((mm - tm) - (ms - ts)) / r * 1e6
}'
