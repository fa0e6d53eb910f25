#!/usr/bin/env bash
# The console program on frozen clocks gives, byte for byte and with the same exit
# status, the outputs kept in the golden folder: vintrel-dos_<seconds>_status<s>.out.
#
# With --windows RUNNER, PROGRAM is vintrel-dos.exe, run by RUNNER (wine). Its C runtime
# writes standard output in text mode, which turns every LF into CR LF; that is the one
# difference allowed, so the kept output with each LF written as CR LF must match.
# The faked clock is read through wine's system calls, so it reaches the program.
# usage: vintrel_dos_golden_test.sh [--windows RUNNER] PROGRAM GOLDEN_DIR
set -u
shopt -s nullglob
runner=()
if [ "${1:-}" = --windows ]; then
  runner=("$2")
  shift 2
fi
program=$1 golden=$2
# The library rather than the faketime command: the command keeps a semaphore named after
# its process id, which a process killed by another test can leave behind for a later
# run that gets the same id ("sem_open: File exists").
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || { echo "FAIL: needs libfaketime (Debian package faketime)"; exit 1; }
# libfaketime is preloaded ahead of a sanitized program's runtime, which is then not first.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
got=$(mktemp)
want_text=$(mktemp)
err=$(mktemp)
trap 'rm -f "$got" "$want_text" "$err"' EXIT
checked=0 failed=0
if [ ${#runner[@]} -gt 0 ]; then
  # The shared memory of faketime commands whose processes are gone: a later command given
  # the same process id stops on it, and process ids come round again in sequence, so
  # retries can meet a whole run of them.
  for left in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
    [ -d "/proc/${left##*_}" ] || rm -f "$left"
  done
fi
for kept in "$golden"/vintrel-dos_*_status*.out; do
  name=$(basename "$kept" .out)
  seconds=${name#vintrel-dos_}; seconds=${seconds%%_*}; want=${name##*_status}
  stamp=$(date -u -d "@$seconds" '+%Y-%m-%d %H:%M:%S')
  if [ ${#runner[@]} -gt 0 ]; then
    perl -pe 's/\n/\r\n/g' "$kept" >"$want_text"
    # Through the command, which shares one clock among the processes wine starts and
    # removes its shared memory afterwards; processes that wine ends skip libfaketime's
    # own clean-up, and each would leave its shared memory behind. The command stops
    # ("sem_open: File exists", status 1) where a semaphore named after its process id
    # was left behind; another try gets another id.
    for _ in 1 2 3; do
      TZ=UTC faketime -f "$stamp" "${runner[@]}" "$program" >"$got" 2>"$err"
      status=$?
      grep -q '^sem_open: ' "$err" || break
    done
  else
    cp "$kept" "$want_text"
    TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="$stamp" "$program" >"$got"
    status=$?
  fi
  checked=$((checked + 1))
  if [ "$status" != "$want" ] || ! cmp -s "$got" "$want_text"; then
    failed=$((failed + 1))
    echo "FAIL: clock $stamp UTC: status $status (kept $want); $(cmp "$got" "$want_text" 2>&1 | head -n 1)"
    [ ${#runner[@]} -eq 0 ] || [ ! -s "$err" ] || echo "  its standard error began: $(head -n 1 "$err")"
  fi
done
[ "$checked" -gt 0 ] || { echo "FAIL: no kept outputs in $golden"; exit 1; }
echo "$((checked - failed)) of $checked frozen-clock outputs identical"
[ "$failed" -eq 0 ]
