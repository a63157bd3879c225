# Installs the header, the two libraries, a CMake package (pakton::pakton)
# and a pkg-config file, in the GNU layout. zlib and minizip stay private:
# nothing of them is installed or needed by a consumer of the shared library.
include(CMakePackageConfigHelpers)

set(PAKTON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pakton)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # pakton finds dorane beside itself, wherever the pair is installed, so a
  # program linked with -lpakton alone links and loads. Under /usr (the
  # Debian packages) the loader's own search finds it; no runpath there.
  set_target_properties(pakton PROPERTIES INSTALL_RPATH "\$ORIGIN")
endif()

# Components, one package each: Runtime (the shared libraries), Development
# (header, .so links, import libraries, CMake package, pkg-config file) and
# Tools (paktool, see examples/).
install(TARGETS pakton dorane EXPORT pakton-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/pakton.hpp ${PROJECT_BINARY_DIR}/include/pakton_version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT pakton-targets NAMESPACE pakton:: DESTINATION ${PAKTON_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pakton-config.cmake.in
  ${PROJECT_BINARY_DIR}/pakton-config.cmake
  INSTALL_DESTINATION ${PAKTON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pakton-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pakton-config.cmake
  ${PROJECT_BINARY_DIR}/pakton-config-version.cmake
  DESTINATION ${PAKTON_CMAKE_DIR} COMPONENT Development)

# Installed to the prefix /usr (as by the Debian packages) the .pc file names
# plain absolute paths. For any other prefix it finds its prefix from its own
# place, so that it stays right for `cmake --install --prefix DIR` and for a
# moved install tree.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(PAKTON_PC_PREFIX "/usr")
  set(PAKTON_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(PAKTON_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PAKTON_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(PAKTON_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH _pakton_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" _pakton_pc_up "${_pakton_pc_up}")
    set(PAKTON_PC_PREFIX "\${pcfiledir}/${_pakton_pc_up}")
    set(PAKTON_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PAKTON_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(PAKTON_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/pakton.pc.in ${PROJECT_BINARY_DIR}/pakton.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pakton.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_runtime.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
