# Installs the header, the two libraries, a CMake package (pakton::pakton)
# and a pkg-config file, in the GNU layout. zlib, minizip and libdeflate stay
# private: nothing of them is installed or needed by a consumer of the shared
# library.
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
# libdeflate among the private libraries where the build uses it.
if(PAKTON_LIBDEFLATE)
  set(PAKTON_PC_LIBDEFLATE " -ldeflate")
else()
  set(PAKTON_PC_LIBDEFLATE "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/pakton.pc.in ${PROJECT_BINARY_DIR}/pakton.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pakton.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# Who answers for the packages: the Maintainer of the Debian packages and the
# contact in their copyright file.
set(PAKTON_PACKAGE_MAINTAINER "pakton authors <pakton@qarv.org>" CACHE STRING
    "Name and mail address of the packages' maintainer")

# The licence. Installed to the prefix /usr on Linux (as by the Debian
# packages) each package's doc folder /usr/share/doc/<package> holds the
# machine-readable copyright file, the Debian changelog and pakton's own
# changelog, gzipped as Debian wants them (gzip -9n: no name, no time, so
# the same sources give the same bytes). Anywhere else LICENSE goes to the
# doc folder, share/doc/pakton.
set(PAKTON_DEBIAN_RUNTIME libpakton${PROJECT_VERSION_MAJOR})
set(PAKTON_DEBIAN_DEVELOPMENT libpakton-dev)
set(PAKTON_DEBIAN_TOOLS paktool)
set(PAKTON_DEBIAN_REVISION 1)
set(PAKTON_DEBIAN_VERSION ${PROJECT_VERSION}-${PAKTON_DEBIAN_REVISION})
# The date of the Debian changelog's entry for this version.
set(PAKTON_RELEASE_DATE "Sat, 19 Dec 2026 00:00:00 +0000")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_program(PAKTON_GZIP gzip)
  if(NOT PAKTON_GZIP)
    message(FATAL_ERROR "gzip is needed for the Debian packages' doc files")
  endif()
  set(_pakton_deb_docs ${PROJECT_BINARY_DIR}/debian/doc)
  # The copyright file quotes LICENSE's terms, without its copyright line,
  # as the folded text of a License paragraph.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE PAKTON_LICENSE_TEXT)
  string(REGEX REPLACE "^Copyright [^\n]*\n\n" "" PAKTON_LICENSE_TEXT "${PAKTON_LICENSE_TEXT}")
  string(REGEX REPLACE "\n+$" "" PAKTON_LICENSE_TEXT "${PAKTON_LICENSE_TEXT}")
  string(REPLACE "\n\n" "\n.\n" PAKTON_LICENSE_TEXT "${PAKTON_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " PAKTON_LICENSE_TEXT " ${PAKTON_LICENSE_TEXT}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${_pakton_deb_docs}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
                 ${_pakton_deb_docs}/changelog.Debian @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_pakton_deb_docs}/changelog COPYONLY)
  foreach(_file changelog.Debian changelog)
    execute_process(COMMAND ${PAKTON_GZIP} -9n -c ${_file} WORKING_DIRECTORY ${_pakton_deb_docs}
                    OUTPUT_FILE ${_pakton_deb_docs}/${_file}.gz RESULT_VARIABLE _pakton_status)
    if(NOT _pakton_status EQUAL 0)
      message(FATAL_ERROR "gzip ${_file}: ${_pakton_status}")
    endif()
  endforeach()
  set(_pakton_components Runtime Development)
  if(PAKTON_INSTALL_TOOLS)
    list(APPEND _pakton_components Tools)
  endif()
  foreach(_component IN LISTS _pakton_components)
    string(TOUPPER ${_component} _upper)
    install(FILES ${_pakton_deb_docs}/copyright ${_pakton_deb_docs}/changelog.Debian.gz
                  ${_pakton_deb_docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PAKTON_DEBIAN_${_upper}}
            COMPONENT ${_component})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT Runtime)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_runtime.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
