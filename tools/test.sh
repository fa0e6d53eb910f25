#!/usr/bin/env bash
# Builds and runs every test: the suite in a normal build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the reader's fuzzer for a
# bounded time. Warnings are errors throughout; any failure, sanitizer report or source
# not formatted as .clang-format says fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/require.sh
require_packages cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev libbenchmark-dev \
  libfltk1.3-dev xvfb xauth xdotool x11-utils imagemagick pkgconf \
  libcli11-dev libcsv-dev nlohmann-json3-dev libopenmpi-dev openmpi-bin
# The kept frozen-clock outputs of the console program are compared under faketime.
require_packages faketime
jobs=$(build_jobs)

echo "== formatting"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "sources formatted as .clang-format says"

echo "== normal build"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== fuzzing the reader"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run.sh build/fuzz
