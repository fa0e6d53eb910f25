# The installed package: the programs; the engine, the platform layer it stands on, the
# regression task and (when built) the fitting library, with their headers under
# include/vintrel, found by find_package(vintrel) (vintrel::fit among them) and, but
# for the fitting library, by pkg-config (vintrel.pc); the licence.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(exported vintrel_platform vintrel_engine vintrel_regression)
set(programs vintrel-dos)
if(TARGET vintrel)
  list(APPEND programs vintrel)
endif()
if(TARGET vintrel_fit)
  list(APPEND exported vintrel_fit)
  list(APPEND programs vintrel-fit)
  file(GLOB fit_headers ${PROJECT_SOURCE_DIR}/fit/*.h)
  list(FILTER fit_headers EXCLUDE REGEX "(mpi_ring|least_squares)\\.h$")
  install(FILES ${fit_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/fit)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${exported} EXPORT vintrel-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY engine/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/engine
        FILES_MATCHING PATTERN "*.h")
install(FILES platform/random.h platform/clock.h platform/number_format.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/platform)
install(FILES demo/regression_task.h demo/driver.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/demo)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vintrel)
install(EXPORT vintrel-targets NAMESPACE vintrel:: DESTINATION ${config_dir})
# The fitting library's users need what it links publicly.
set(config_text "include(CMakeFindDependencyMacro)\n")
if(TARGET vintrel_fit)
  string(APPEND config_text "find_dependency(nlohmann_json CONFIG)\nfind_dependency(Threads)\n")
endif()
string(APPEND config_text "include(\"\${CMAKE_CURRENT_LIST_DIR}/vintrel-targets.cmake\")\n")
file(WRITE ${PROJECT_BINARY_DIR}/vintrel-config.cmake "${config_text}")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vintrel-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vintrel-config.cmake
              ${PROJECT_BINARY_DIR}/vintrel-config-version.cmake
        DESTINATION ${config_dir})

# pkg-config users name the C++20 mode themselves: a -std flag in Cflags would override
# theirs. The prefix is found from the file's own place, so that an install moved or made
# with `cmake --install --prefix` still points at itself.
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/vintrel.pc.in ${PROJECT_BINARY_DIR}/vintrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vintrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
