# The installed package: the engine, the platform layer it stands on and the regression
# task, with their headers under include/vintrel, found by find_package(vintrel) and by
# pkg-config (vintrel.pc).
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

install(TARGETS vintrel_platform vintrel_engine vintrel_regression EXPORT vintrel-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY engine/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/engine
        FILES_MATCHING PATTERN "*.h")
install(FILES platform/random.h platform/clock.h platform/number_format.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/platform)
install(FILES demo/regression_task.h demo/driver.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vintrel/demo)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vintrel)
install(EXPORT vintrel-targets NAMESPACE vintrel:: DESTINATION ${config_dir})
file(WRITE ${PROJECT_BINARY_DIR}/vintrel-config.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/vintrel-targets.cmake\")\n")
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
