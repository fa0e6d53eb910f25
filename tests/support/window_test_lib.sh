# Shell functions the window tests share; sourced, not run.

# fail MESSAGE...: reports the failure and ends the test.
fail() {
  echo "FAIL: $*"
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after
# SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# rerun_under_xvfb ARGS...: runs this script again as `$0 --under-xvfb ARGS...` on a virtual
# X server of its own and ends with its status; skips the test (77) without xvfb-run.
rerun_under_xvfb() {
  if ! command -v xvfb-run >/dev/null; then
    echo "SKIP: xvfb-run is not installed (Debian package xvfb)"
    exit 77
  fi
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" --under-xvfb "$@"
  exit $?
}
