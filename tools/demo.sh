#!/usr/bin/env bash
# Builds the programs (the demo's two and vintrel-fit) and runs the regression demo on
# the console. JOBS=N (or CMAKE_BUILD_PARALLEL_LEVEL=N) builds with N jobs instead of one
# per core.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/require.sh
require_packages cmake make g++ libfltk1.3-dev libcli11-dev libcsv-dev nlohmann-json3-dev libeigen3-dev

jobs=$(build_jobs)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target vintrel-dos vintrel vintrel-fit
exec ./build/release/demo/vintrel-dos
