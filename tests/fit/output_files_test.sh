#!/usr/bin/env bash
# Where vintrel-fit's model and checkpoint go: through symbolic links to their targets,
# into a FIFO or character device in place, never over a folder; refused before the
# search when they cannot be written, and the report printed even when the model cannot
# be written at the end; temporary files of killed writes cleared, files in use kept; the
# folder synced after the rename.
# Usage: output_files_test.sh VINTREL_FIT
set -euo pipefail
fit=$1
dir=$(mktemp -d)
cleanup() {
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v strace >/dev/null || fail "needs strace (Debian package strace)"
command -v flock >/dev/null || fail "needs flock (Debian package util-linux)"

printf 'x,y\n1,2\n2,4.5\n3,7\n4,8\n5,11\n6,11.5\n7,15\n8,17\n' > "$dir/data.csv"
opts=("$dir/data.csv" --seed 2 --steps 400 --population 20 --islands 1 -q)
"$fit" "${opts[@]}" > "$dir/plain.out"

# Symbolic links, relative ones from their own folder, dangling ones to the file named.
mkdir "$dir/sub"
echo old > "$dir/sub/real.json"
ln -s real.json "$dir/sub/link.json"
ln -s sub/link.json "$dir/chain.json"
ln -s missing.json "$dir/sub/dangling.json"
"$fit" "${opts[@]}" -o "$dir/chain.json" --checkpoint "$dir/sub/dangling.json" > /dev/null
[ -L "$dir/chain.json" ] && [ -L "$dir/sub/link.json" ] || fail "a link was replaced"
grep -q '"infix"' "$dir/sub/real.json" || fail "the link's target does not hold the model"
[ -L "$dir/sub/dangling.json" ] || fail "the dangling link was replaced"
head -c 23 "$dir/sub/missing.json" | grep -q '^vintrel-fit checkpoint' ||
  fail "the dangling link's target does not hold the checkpoint"

# A FIFO is written in place, not replaced.
mkfifo "$dir/model.fifo"
cat "$dir/model.fifo" > "$dir/from_fifo" &
reader=$!
"$fit" "${opts[@]}" -o "$dir/model.fifo" > /dev/null
wait "$reader"
[ -p "$dir/model.fifo" ] || fail "the FIFO was replaced"
grep -q '"infix"' "$dir/from_fifo" || fail "the FIFO's reader got no model"

# Outputs that cannot be written: refused in one line before the search (nothing on
# standard output, nothing written).
mkdir "$dir/folder.json"
mknod "$dir/blocks" b 7 250 2>/dev/null || true  # only root may make one
while IFS='|' read -r name args message; do
  [ "$name" = "a block device" ] && [ ! -b "$dir/blocks" ] && continue
  status=0
  # shellcheck disable=SC2086
  "$fit" "${opts[@]}" $args > "$dir/bad.out" 2> "$dir/bad.err" || status=$?
  [ "$status" = 1 ] || fail "$name: status $status"
  [ ! -s "$dir/bad.out" ] || fail "$name: a report, so the search ran"
  [ "$(wc -l < "$dir/bad.err")" = 1 ] || fail "$name: not one line: $(cat "$dir/bad.err")"
  grep -qF "$message" "$dir/bad.err" || fail "$name: $(cat "$dir/bad.err")"
done <<LIST
model into a folder|-o $dir/folder.json|cannot write the model file '$dir/folder.json': it is a folder
model in a missing folder|-o $dir/none/m.json|cannot write the model file '$dir/none/m.json': No such file or directory
checkpoint in a missing folder|--checkpoint $dir/none/c|cannot write the checkpoint '$dir/none/c': No such file or directory
a block device|-o $dir/blocks|neither a regular file nor a character device or FIFO
LIST
[ ! -e "$dir/none" ] || fail "a refused run made a folder"

# The model's folder gone by the end of the search: the report is printed all the same,
# with one line saying why the model is missing.
mkdir "$dir/going"
"$fit" "$dir/data.csv" --seed 2 --steps 0 --time 2 --population 20 --islands 1 \
  -o "$dir/going/m.json" > "$dir/gone.out" 2> "$dir/gone.err" &
pid=$!
for _ in $(seq 600); do grep -q '^seed ' "$dir/gone.err" && break; sleep 0.1; done
rm -rf "$dir/going"
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "model folder gone: status $status"
grep -q '^formula: ' "$dir/gone.out" || fail "model folder gone: no report"
grep -q "cannot write the model file '$dir/going/m.json'" "$dir/gone.err" ||
  fail "model folder gone: $(cat "$dir/gone.err")"

# Leftovers of killed writes go; a temporary file that a process holds stays, and so
# do files that only look alike.
echo partial > "$dir/m.json.tmp-Ab12Cd"
echo held > "$dir/m.json.tmp-Held00"
echo other > "$dir/m.json.tmp-toolong"
echo other > "$dir/n.json.tmp-Ab12Cd"
exec {held}<"$dir/m.json.tmp-Held00"
flock "$held"
"$fit" "${opts[@]}" -o "$dir/m.json" > /dev/null
[ ! -e "$dir/m.json.tmp-Ab12Cd" ] || fail "a leftover temporary file stayed"
[ -e "$dir/m.json.tmp-Held00" ] || fail "a temporary file in use was removed"
[ -e "$dir/m.json.tmp-toolong" ] && [ -e "$dir/n.json.tmp-Ab12Cd" ] || fail "another file went"
exec {held}<&-

# After the rename, the folder is synced: an fsync of a descriptor opened on the folder.
# LeakSanitizer cannot run under ptrace, so a sanitized build skips its leak check here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -o "$dir/trace" -e trace=openat,rename,renameat,renameat2,fsync,close \
  "$fit" "${opts[@]}" -o "$dir/synced.json" > /dev/null
awk -v dir="$dir" '
  /rename/ && index($0, dir "/synced.json") { renamed = 1 }
  renamed && /openat\(/ && /O_DIRECTORY/ && index($0, "\"" dir "\"") {
    fd = $0; sub(/.*= /, "", fd); folder[fd] = 1
  }
  renamed && /fsync\(/ { n = $0; sub(/.*fsync\(/, "", n); sub(/\).*/, "", n); if (n in folder) synced = 1 }
  END { exit synced ? 0 : 1 }' "$dir/trace" || fail "the folder was not synced after the rename"
echo "outputs go where their paths lead, whole, and the folder is synced"
