#!/usr/bin/env bash
# Builds and runs a program that uses vintrel from outside the project, in one of three
# ways, and prints what it prints:
#   run.sh installed  BUILD_DIR [FLAGS]   installs BUILD_DIR into a scratch prefix and
#                                         builds the consumer with find_package
#   run.sh pkg-config BUILD_DIR [FLAGS]   the same install, the consumer built with the
#                                         flags of vintrel.pc
#   run.sh subproject BUILD_DIR [FLAGS]   builds a parent project that adds the source
#                                         tree with add_subdirectory
# FLAGS are extra compile and link flags (the sanitizers the build uses).
set -euo pipefail
mode=$1 build_dir=$2 flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch="$build_dir/consumer-test/$mode"
cxx=${CXX:-c++}
rm -rf "$scratch"
configure() { cmake "$@" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null; }

case $mode in
  installed)
    cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
    configure -S "$here" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix"
    cmake --build "$scratch/build" -j "${BUILD_JOBS:-4}" >/dev/null
    "$scratch/build/consumer"
    # The programs are installed, and the fitting library serves a program of its own.
    for program in vintrel-dos vintrel-fit; do
      [ -x "$scratch/prefix/bin/$program" ] || { echo "$program is not installed"; exit 1; }
    done
    "$scratch/prefix/bin/vintrel-fit" --version | head -1
    [ -f "$(find "$scratch/prefix" -name LICENSE | head -1)" ] || { echo "no LICENSE"; exit 1; }
    "$scratch/build/fit_consumer"
    ;;
  pkg-config)
    cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
    pc_dir=$(dirname "$(find "$scratch/prefix" -name vintrel.pc)")
    export PKG_CONFIG_PATH=$pc_dir
    pkg-config --atleast-version=0.2 vintrel || { echo "vintrel.pc: version below 0.2"; exit 1; }
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++20 $flags "$here/consumer.cpp" $(pkg-config --cflags --libs vintrel) \
      -o "$scratch/consumer"
    "$scratch/consumer"
    ;;
  subproject)
    configure -S "$source_dir/tests/subproject" -B "$scratch/build" \
      -DVINTREL_SOURCE_DIR="$source_dir" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$scratch/build" -j "${BUILD_JOBS:-4}" >/dev/null
    cmake --install "$scratch/build" --prefix "$scratch/prefix" >/dev/null
    installed=$(cd "$scratch/prefix" && find . -type f | sort)
    [ "$installed" = "./bin/parent" ] || { echo "the parent installed more: $installed"; exit 1; }
    "$scratch/prefix/bin/parent"
    ;;
  *) echo "usage: run.sh installed|pkg-config|subproject BUILD_DIR [FLAGS]" >&2; exit 2 ;;
esac
