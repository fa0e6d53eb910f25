#!/usr/bin/env bash
# Builds and runs every test: the suite in a normal build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, then the fuzzers for a bounded time. Warnings are errors throughout;
# any failure, sanitizer report or source not formatted as .clang-format says fails.
# JOBS=N (or CMAKE_BUILD_PARALLEL_LEVEL=N) runs N build and test jobs at a time instead
# of one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/require.sh
require_packages cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev libbenchmark-dev \
  libfltk1.3-dev xvfb xauth xdotool x11-utils imagemagick pkgconf faketime strace \
  libcli11-dev libcsv-dev nlohmann-json3-dev libeigen3-dev libopenmpi-dev openmpi-bin
# The Python package, its tests and its installation (Debian's own Python).
require_packages python3-dev pybind11-dev python3-pybind11 python3-numpy python3-sklearn \
  python3-pytest python3-pandas python3-sympy python3-pip python3-venv python3-jsonschema
# The HTML report in a real browser, and its well-formedness.
require_packages chromium python3-html5lib python3-lxml python3-pil python3-matplotlib
# The Windows programs, cross-built and run under wine.
require_packages g++-mingw-w64-x86-64-posix wine wine64
jobs=$(build_jobs)
# The five build trees come to about 3.5 GB, and the compilers' temporary files need room.
warn_if_short_of_space 5 . "${TMPDIR:-/tmp}"

echo "== formatting"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "sources formatted as .clang-format says"

echo "== normal build"
# The Python tests run with Debian's python3, which has NumPy and scikit-learn; the
# python3 on PATH may be another.
cmake --preset dev -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== the Windows programs, cross-built with mingw-w64, their tests under wine"
# In a wine prefix of its own, made afresh and removed after, its server ended with it.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
end_wine() { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"; }
trap end_wine EXIT
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
end_wine
trap - EXIT
unset WINEPREFIX

echo "== the Python package installed with pip, offline, into a scratch environment"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" bash tests/python/install_test.sh /usr/bin/python3

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer: the islands, and Python fits on two threads at once"
# Only what runs threads: a bounded share of the suite. The extension is loaded into
# Debian's Python with the sanitizer's runtime preloaded.
cmake --preset tsan -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build --preset tsan -j "$jobs" --target islands_test task_test population_test \
  regression_task_test _vintrel
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -j "$jobs" --output-on-failure \
  -R '^(IslandsTest\.(ASeed|TheThreadCount|Migrants)|TaskTest\.Threads|PopulationTest\.PopulationsOnTwoThreads|RegressionTaskInputsTest)'
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/python/tsan.supp" \
  LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" \
  PYTHONPATH=build/tsan/python /usr/bin/python3 tests/python/threaded_fits.py

echo "== fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run.sh build/fuzz
