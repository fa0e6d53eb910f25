# Sourced by the other scripts: installs the Debian packages a command needs.
#
# require_packages PKG...  installs the missing ones with apt-get when run as root;
# otherwise prints the exact command to run and stops.
require_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  else
    echo "vintrel needs these Debian packages, which are not installed: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
}

# Parallel jobs for builds and tests: JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else every
# core.
build_jobs() {
  local jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}
  if [ -n "$jobs" ]; then
    [[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "JOBS must be a count of jobs, not '$jobs'" >&2; exit 2; }
    echo "$jobs"
    return
  fi
  nproc 2>/dev/null || echo 2
}

# warn_if_short_of_space GIB DIR...  warns where a folder's file system has less than GIB
# GiB free, so that a build that later fails with "No space left on device" has said why
# at its start.
warn_if_short_of_space() {
  local need=$1 dir free
  shift
  for dir in "$@"; do
    free=$(df -Pk "$dir" 2>/dev/null | awk 'NR == 2 { print int($4 / 1048576) }')
    [ -n "$free" ] && [ "$free" -lt "$need" ] &&
      echo "warning: $dir has ${free} GiB free; every build with its tests needs about ${need} GiB" >&2
  done
  return 0
}
