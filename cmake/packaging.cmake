# Packages made by CPack from the install rules:
#   cpack -G DEB   (Linux) libpakton1, libpakton-dev and, with
#                  PAKTON_INSTALL_TOOLS, paktool, split as Debian splits a
#                  library; configure with -DCMAKE_INSTALL_PREFIX=/usr, which
#                  also gives each its copyright file and changelogs
#   cpack -G ZIP   (Windows) one ZIP with the DLLs, import libraries, headers,
#                  CMake package, toolchain file and LICENSE, named win32 or
#                  win64 for its architecture
# scripts/package.sh builds both and tries each on an outside consumer.
set(CPACK_PACKAGE_NAME pakton)
set(CPACK_PACKAGE_VENDOR "qarv")
set(CPACK_PACKAGE_CONTACT "${PAKTON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# The zlib License, as zlib's and minizip's.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(PAKTON_INSTALL_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP archives for host applications")
  # Named for its architecture: win32 for the 32-bit DLLs, win64 for the
  # 64-bit ones.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME pakton-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME pakton-${PROJECT_VERSION}-win32)
  endif()
  # One ZIP holding every component.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  # The Debian packages: names, version and the files of their doc folders
  # come from install.cmake (PAKTON_DEBIAN_*).
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${PAKTON_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAKTON_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each package's description has a summary line of its own, so no
  # CPACK_PACKAGE_DESCRIPTION_SUMMARY (which CPack would put in front of all).
  set(_pakton_exact "${PAKTON_DEBIAN_RUNTIME} (= ${PAKTON_DEBIAN_VERSION})")

  # The runtime: libpakton.so.1 and the host file service stand-in it loads.
  # Its dependencies (libminizip1, zlib1g, libdeflate0 where the build uses
  # it, the C and C++ runtimes) come from dpkg-shlibdeps, run by the cpack options file below rather than by CPack,
  # which would add postinst and postrm scripts calling ldconfig; the loader's
  # cache is updated by dpkg's ldconfig trigger instead. Its shlibs file lets
  # others depend on it the same way.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PAKTON_DEBIAN_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in
                 ${PROJECT_BINARY_DIR}/debian/control/shlibs @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers
                 ${PROJECT_BINARY_DIR}/debian/control/triggers COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${PROJECT_BINARY_DIR}/debian/control/shlibs ${PROJECT_BINARY_DIR}/debian/control/triggers)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/cpack_options.cmake.in
                 ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake
       INPUT ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake.in)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack_options.cmake)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "ZIP archives for host applications (shared library)\n\
pakton writes and reads ZIP archives through a host's file service, with\n\
minizip, zlib and libdeflate. This package holds the shared library and the\n\
stand-in for the host file service that it loads.")

  # The development files: the header's Boost includes need libboost-dev.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${PAKTON_DEBIAN_DEVELOPMENT})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_pakton_exact}, libboost-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "ZIP archives for host applications (development files)\n\
pakton writes and reads ZIP archives through a host's file service, with\n\
minizip and zlib. This package holds the header, the CMake package and the\n\
pkg-config file.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${PAKTON_DEBIAN_TOOLS})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_pakton_exact}")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "ZIP archives for host applications (example tool)\n\
paktool creates ZIP archives and extracts their entries with pakton, a\n\
library that writes and reads ZIP archives through a host's file service.")
  # dpkg-shlibdeps finds the libraries the tool needs in this build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/host)
endif()

include(CPack)
