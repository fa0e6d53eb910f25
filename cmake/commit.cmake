# Writes OUTPUT, a header defining VINTREL_COMMIT as the commit of SOURCE ("unknown" out of
# a git checkout; "-dirty" when files differ from it). The file is replaced only when its
# text changes, so a build recompiles what includes it only after a new commit.
execute_process(COMMAND git -C "${SOURCE}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
endif()
file(WRITE "${OUTPUT}.new" "#define VINTREL_COMMIT \"${commit}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
