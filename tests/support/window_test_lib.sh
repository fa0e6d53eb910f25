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
