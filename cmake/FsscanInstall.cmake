# cmake --install: both libraries, their headers (under include/fsscan and
# include/zusdk, each layer's folder as in the tree), a CMake package
# (find_package(fsscan) gives fsscan::fsscan and fsscan::zusdk) and a
# pkg-config file (pkg-config --cflags --libs fsscan).
include(CMakePackageConfigHelpers)

set(FSSCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fsscan)
install(TARGETS zusdk fsscan EXPORT fsscanTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT fsscan_runtime)
install(EXPORT fsscanTargets NAMESPACE fsscan:: DESTINATION ${FSSCAN_CMAKE_DIR} COMPONENT fsscan_development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fsscanConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/fsscanConfig.cmake
                              INSTALL_DESTINATION ${FSSCAN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fsscanConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fsscanConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/fsscanConfigVersion.cmake
        DESTINATION ${FSSCAN_CMAKE_DIR} COMPONENT fsscan_development)

# The .pc file finds its prefix from its own place, so the install can move.
file(RELATIVE_PATH FSSCAN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fsscan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/fsscan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fsscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT fsscan_development)
