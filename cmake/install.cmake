# Installs the header, the two libraries, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

set(PAKTON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pakton)

install(TARGETS pakton dorane EXPORT pakton-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pakton.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT pakton-targets NAMESPACE pakton:: DESTINATION ${PAKTON_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pakton-config.cmake.in
  ${PROJECT_BINARY_DIR}/pakton-config.cmake
  INSTALL_DESTINATION ${PAKTON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pakton-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pakton-config.cmake
  ${PROJECT_BINARY_DIR}/pakton-config-version.cmake
  DESTINATION ${PAKTON_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/pakton.pc.in ${PROJECT_BINARY_DIR}/pakton.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pakton.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
