#!/usr/bin/env bash
# The Windows programs need no DLL beyond those every Windows has (the C and C++
# runtimes and winpthread are linked in), and each has the subsystem it should: the
# console for vintrel-dos.exe, the GUI for vintrel.exe.
# usage: stand_alone_test.sh OBJDUMP VINTREL_DOS_EXE [VINTREL_EXE]
set -u
objdump=$1 dos=$2 gui=${3:-}
# The system's own DLLs, in the case the linker writes them.
system_dlls='^(KERNEL32|USER32|GDI32|msvcrt|ADVAPI32|api-ms-win-crt-[a-z0-9-]+)\.dll$'
failed=0

# check EXE SUBSYSTEM: the DLLs EXE imports and the subsystem it was linked for.
check() {
  local exe=$1 subsystem=$2 headers dlls extra
  headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump cannot read $exe"; failed=1; return; }
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  [ -n "$dlls" ] || { echo "FAIL: $exe imports no DLL at all"; failed=1; return; }
  extra=$(grep -Ev "$system_dlls" <<<"$dlls")
  [ -z "$extra" ] || { echo "FAIL: $exe needs $(echo $extra)"; failed=1; }
  grep -Eq "^Subsystem[[:space:]]+[0-9a-f]+[[:space:]]+\($subsystem\)" <<<"$headers" ||
    { echo "FAIL: $exe is not a $subsystem program: $(grep '^Subsystem' <<<"$headers")"; failed=1; }
  echo "$(basename "$exe"): $subsystem; imports $(echo $dlls)"
}

check "$dos" "Windows CUI"
[ -z "$gui" ] || check "$gui" "Windows GUI"
exit "$failed"
