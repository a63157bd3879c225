# The DLLs a Windows program using pakton loads besides pakton's own: the
# MinGW runtimes the DLL is linked with (shared libgcc and libstdc++, see the
# toolchain file), zlib1.dll and libdeflate.dll. Installed into bin/ with the
# Runtime component, so that the Windows ZIP is complete, all of them
# stripped of their debug sections and symbol tables, which Windows
# does not load (Debian's libstdc++-6.dll is ten times the size with them);
# the toolchain file a program is built with goes with the development files.
# libgcc unwinds with DWARF tables on 32-bit Windows and with SEH on 64-bit.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_pakton_libgcc_dll libgcc_s_seh-1.dll)
else()
  set(_pakton_libgcc_dll libgcc_s_dw2-1.dll)
endif()
set(_pakton_runtime_dlls "")
foreach(dll ${_pakton_libgcc_dll} libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _pakton_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_pakton_dll}" OR NOT EXISTS "${_pakton_dll}")
    message(FATAL_ERROR "the MinGW runtime ${dll} was not found")
  endif()
  get_filename_component(_pakton_dll "${_pakton_dll}" REALPATH)
  list(APPEND _pakton_runtime_dlls "${_pakton_dll}")
endforeach()
# zlib1.dll lies beside zlib's import library (Debian's libz-mingw-w64) or
# in the bin folder next to it.
list(GET ZLIB_LIBRARIES 0 _pakton_zlib_import)
get_filename_component(_pakton_zlib_dir "${_pakton_zlib_import}" DIRECTORY)
find_file(PAKTON_ZLIB_DLL zlib1.dll HINTS ${_pakton_zlib_dir} ${_pakton_zlib_dir}/../bin
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH DOC "zlib1.dll that libpakton.dll loads")
if(NOT PAKTON_ZLIB_DLL)
  message(FATAL_ERROR "zlib1.dll was not found")
endif()
# libdeflate.dll, built from Debian's source package
# (scripts/build-libdeflate-mingw.sh), lies in the bin folder beside the lib
# folder of its import library; its licence, Debian's copyright file for it,
# in share/doc/libdeflate there. No package owns either. The DLL is
# stripped below with the others.
if(PAKTON_LIBDEFLATE)
  get_filename_component(_pakton_libdeflate_dir "${Libdeflate_LIBRARY}" DIRECTORY)
  find_file(PAKTON_LIBDEFLATE_DLL libdeflate.dll HINTS ${_pakton_libdeflate_dir}/../bin
            ${_pakton_libdeflate_dir} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
            DOC "libdeflate.dll that libpakton.dll loads")
  find_file(PAKTON_LIBDEFLATE_LICENCE copyright
            HINTS ${_pakton_libdeflate_dir}/../share/doc/libdeflate NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH DOC "libdeflate's licence, shipped with its DLL")
  if(NOT PAKTON_LIBDEFLATE_DLL OR NOT PAKTON_LIBDEFLATE_LICENCE)
    message(FATAL_ERROR "libdeflate.dll or its licence was not found beside ${Libdeflate_LIBRARY}")
  endif()
  install(FILES ${PAKTON_LIBDEFLATE_LICENCE} RENAME libdeflate
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party COMPONENT Runtime)
endif()

if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "no strip program for the MinGW runtime DLLs")
endif()
set(_pakton_stripped_dlls "")
foreach(_pakton_dll IN LISTS _pakton_runtime_dlls PAKTON_ZLIB_DLL PAKTON_LIBDEFLATE_DLL)
  get_filename_component(_pakton_name "${_pakton_dll}" NAME)
  set(_pakton_stripped ${PROJECT_BINARY_DIR}/runtime-stripped/${_pakton_name})
  add_custom_command(OUTPUT ${_pakton_stripped}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/runtime-stripped
                     COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${_pakton_stripped} ${_pakton_dll}
                     DEPENDS ${_pakton_dll} VERBATIM)
  list(APPEND _pakton_stripped_dlls ${_pakton_stripped})
endforeach()
add_custom_target(pakton_runtime_dlls ALL DEPENDS ${_pakton_stripped_dlls})
install(FILES ${_pakton_stripped_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The toolchain file of this target and the logic it includes, so that a
# program is built against the ZIP with CMake from the ZIP alone.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_pakton_toolchain x86_64-w64-mingw32.cmake)
else()
  set(_pakton_toolchain i686-w64-mingw32.cmake)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchains/${_pakton_toolchain}
              ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-w64.cmake
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pakton/toolchains COMPONENT Development)

# The licences of those DLLs go with them: each one's copyright file from the
# Debian package it came from, as share/doc/pakton/third-party/<package>.
# Without dpkg (not a Debian build machine) they are left out, and said so.
find_program(PAKTON_DPKG dpkg)
set(_pakton_owners "")
foreach(_pakton_dll IN LISTS _pakton_runtime_dlls PAKTON_ZLIB_DLL)
  set(_pakton_owner "")
  if(PAKTON_DPKG)
    get_filename_component(_pakton_dll_real "${_pakton_dll}" REALPATH)
    execute_process(COMMAND ${PAKTON_DPKG} -S "${_pakton_dll_real}"
                    OUTPUT_VARIABLE _pakton_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" _pakton_owner "${_pakton_owner}")
  endif()
  set(_pakton_copyright /usr/share/doc/${_pakton_owner}/copyright)
  if(_pakton_owner IN_LIST _pakton_owners)
    continue()  # libgcc and libstdc++ come in one package
  elseif(_pakton_owner AND EXISTS ${_pakton_copyright})
    list(APPEND _pakton_owners ${_pakton_owner})
    install(FILES ${_pakton_copyright} RENAME ${_pakton_owner}
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party COMPONENT Runtime)
  else()
    get_filename_component(_pakton_name "${_pakton_dll}" NAME)
    message(STATUS "No copyright file found for ${_pakton_name}: its licence is not installed")
  endif()
endforeach()
