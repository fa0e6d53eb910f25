#!/usr/bin/env bash
# Whole runs of vintrel-dos (Linux) and vintrel-dos.exe (under wine) on one frozen clock,
# side by side, alternating; prints each run's wall time, the medians and their ratio,
# and the size of each program. Once as the runs meet wine ("cold": the first starts its
# server, which may outlive a run into the next), once with a server kept running
# ("warm").
# usage: bench/wine_overhead.sh LINUX_VINTREL_DOS WINDOWS_BUILD_DIR [RUNS] [SECONDS]
set -euo pipefail
linux=$1 windows=$2 runs=${3:-7} seconds=${4:-1615525671}
here=$(cd "$(dirname "$0")/.." && pwd)
wine_run=$here/cmake/wine-run.sh
exe=$windows/demo/vintrel-dos.exe
stamp=$(date -u -d "@$seconds" '+%Y-%m-%d %H:%M:%S')
lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n 1)
export WINEPREFIX=${WINEPREFIX:-$("$wine_run" --prefix "$exe")}

# The demo exits 1 when it reaches the target; only the time counts here.
wall() { { /usr/bin/time -f %e "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

measure() {
  local label=$1 linux_times="" wine_times="" a b
  for _ in $(seq "$runs"); do
    a=$(wall env TZ=UTC LD_PRELOAD="$lib" FAKETIME="$stamp" "$linux")
    b=$(wall env TZ=UTC faketime -f "$stamp" "$wine_run" "$exe")
    linux_times+="$a"$'\n' wine_times+="$b"$'\n'
    echo "$label: linux $a s, wine $b s"
  done
  a=$(printf '%s' "$linux_times" | median) b=$(printf '%s' "$wine_times" | median)
  echo "$label: medians linux $a s, wine $b s, ratio $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.1f", b / a}')"
}

echo "clock $stamp UTC, $runs runs each"
measure cold
wineserver -p || true  # already running: kept as it is
measure warm
wineserver -k || true
for f in "$linux" "$exe" "$windows/demo/vintrel.exe"; do
  [ -e "$f" ] && echo "size $(stat -c %s "$f") bytes: $f"
done
