# Packages made by CPack from the install rules:
#   cpack -G DEB   (Linux) libpakton1, libpakton-dev and, with
#                  PAKTON_INSTALL_TOOLS, paktool, split as Debian splits a
#                  library; configure with -DCMAKE_INSTALL_PREFIX=/usr
#   cpack -G ZIP   (Windows) one ZIP with the DLLs, import libraries, headers
#                  and CMake package
# scripts/package.sh builds both and tries each on an outside consumer.
set(CPACK_PACKAGE_NAME pakton)
set(CPACK_PACKAGE_VENDOR "qarv")
set(CPACK_PACKAGE_CONTACT "pakton developers <pakton@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP archives for host applications")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(PAKTON_INSTALL_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pakton-${PROJECT_VERSION}-win32)
  # One ZIP holding every component.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/pakton")

  set(_pakton_soname_package libpakton${PROJECT_VERSION_MAJOR})
  set(_pakton_exact "${_pakton_soname_package} (= ${PROJECT_VERSION})")

  # The runtime: libpakton.so.1 and the host file service stand-in it loads;
  # its dependencies (libminizip1, zlib1g, the C and C++ runtimes) come from
  # dpkg-shlibdeps, and its shlibs file lets others depend on it the same way.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_pakton_soname_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # zlib is reached through minizip only, so libpakton.so.1 does not name it
  # and dpkg-shlibdeps cannot see it; the archives' Deflate data needs it.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "zlib1g (>= 1:1.2.0)")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "ZIP archives for host applications (shared library)\n\
pakton writes and reads ZIP archives through a host's file service.")

  # The development files: the header's Boost includes need libboost-dev.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpakton-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_pakton_exact}, libboost-dev")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "ZIP archives for host applications (development files)\n\
The header, the CMake package and the pkg-config file of pakton.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME paktool)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_pakton_exact}")
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
      "ZIP archives for host applications (example tool)\n\
paktool creates ZIP archives and extracts their entries with pakton.")
  # dpkg-shlibdeps finds the libraries the tool and libpakton need in this build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/host)
endif()

include(CPack)
