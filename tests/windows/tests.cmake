# The Windows programs under wine (the toolchain's emulator), end to end.
set(wine_run ${CMAKE_CROSSCOMPILING_EMULATOR})

# Each program runs on a Windows without extra DLLs (the runtimes are linked in), and
# vintrel is a GUI program, vintrel-dos a console one.
find_program(VINTREL_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME windows_programs_stand_alone
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/stand_alone_test.sh
                 ${VINTREL_MINGW_OBJDUMP} $<TARGET_FILE:vintrel-dos>
                 $<$<TARGET_EXISTS:vintrel>:$<TARGET_FILE:vintrel>>)

# The console program on ten frozen clocks, byte for byte against the kept outputs but
# for the C runtime's text mode, which writes every LF as CR LF.
add_test(NAME vintrel_dos_golden_wine
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo/vintrel_dos_golden_test.sh
                 --windows ${wine_run} $<TARGET_FILE:vintrel-dos>
                 ${CMAKE_CURRENT_SOURCE_DIR}/demo/golden)
set_tests_properties(vintrel_dos_golden_wine PROPERTIES TIMEOUT 600)

# The windowed program under a virtual X server, driven by a Win32 probe that reads
# its window's title and text; the screenshot is kept in artifacts/ of the build
# folder.
if(TARGET vintrel)
  add_executable(window_probe windows/window_probe.cpp)
  target_link_libraries(window_probe PRIVATE vintrel_options user32)
  add_test(NAME vintrel_window_wine
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/vintrel_window_test.sh ${wine_run}
                   $<TARGET_FILE:vintrel> $<TARGET_FILE:window_probe>
                   ${CMAKE_CURRENT_SOURCE_DIR}/demo/golden ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(vintrel_window_wine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
