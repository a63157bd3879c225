# Builds and runs the consumer program against pakton in one of three ways;
# see consumer_tests.cmake. Run with cmake -P and the -D values it passes.
cmake_minimum_required(VERSION 3.16)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
set(run ${WORK_DIR}/run)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${run})

# The sanitizer build's libraries need the sanitizer runtimes in the program.
set(ENV{CXXFLAGS} "${EXTRA_FLAGS}")
set(ENV{LDFLAGS} "${EXTRA_FLAGS}")

if(NOT MODE STREQUAL "subdirectory")
  run_step("cmake --install" ${CMAKE_COMMAND} --install ${PAKTON_BINARY_DIR} --prefix ${prefix})
  foreach(f include/pakton.hpp include/pakton_version.hpp ${LIBDIR}/libpakton.so ${LIBDIR}/libpakton.so.1
            ${LIBDIR}/libdorane.so.1 ${LIBDIR}/cmake/pakton/pakton-config.cmake
            ${LIBDIR}/cmake/pakton/pakton-config-version.cmake
            ${LIBDIR}/cmake/pakton/pakton-targets.cmake ${LIBDIR}/pkgconfig/pakton.pc)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the install tree lacks ${f}")
    endif()
  endforeach()
  # The installed stand-in is the shipped one, also from a build with tests.
  run_step("the installed stand-in's exports" ${PAKTON_SOURCE_DIR}/tests/check_host_exports.sh
           ${prefix}/${LIBDIR}/libdorane.so.1)
  file(GLOB_RECURSE test_builds ${prefix}/*dorane_testing*)
  if(test_builds)
    message(FATAL_ERROR "the test build of the stand-in was installed: ${test_builds}")
  endif()
  # Nothing of zlib or minizip is installed or named for the consumer; the
  # .pc file names them for static linking only.
  file(GLOB_RECURSE cmake_files ${prefix}/${LIBDIR}/cmake/pakton/*.cmake)
  foreach(f ${cmake_files} ${prefix}/${LIBDIR}/pkgconfig/pakton.pc)
    file(STRINGS ${f} private_deps REGEX "^[^#]*([Mm]inizip|ZLIB|-lz)")
    list(FILTER private_deps EXCLUDE REGEX "^Libs.private:")
    if(private_deps)
      message(FATAL_ERROR "${f} names a private dependency: ${private_deps}")
    endif()
  endforeach()
  file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/pakton.pc libs_private REGEX "^Libs.private:")
  if(NOT libs_private MATCHES "-lminizip" OR NOT libs_private MATCHES "-lz( |$)")
    message(FATAL_ERROR "pakton.pc does not name minizip and zlib for static links: ${libs_private}")
  endif()
endif()

set(program ${build}/consumer)
if(MODE STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run_step("pkg-config" ${PKG_CONFIG} --modversion pakton)
  string(STRIP "${step_output}" pc_version)
  run_step("pkg-config" ${PKG_CONFIG} --cflags --libs pakton)
  string(STRIP "${step_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${EXTRA_FLAGS}")
  file(MAKE_DIRECTORY ${build})
  run_step("compiling with pkg-config's flags" ${CXX_COMPILER} ${cxx_flags} -std=c++17
           "-DPAKTON_EXPECTED_VERSION=\"${pc_version}\""
           ${PAKTON_SOURCE_DIR}/tests/consumer/main.cpp ${pc_flags}
           -Wl,-rpath,${prefix}/${LIBDIR} -o ${program})
else()
  set(configure ${CMAKE_COMMAND} -S ${PAKTON_SOURCE_DIR}/tests/consumer -B ${build}
      -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  if(MAKE_PROGRAM)
    list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN_FILE)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  if(MODE STREQUAL "install")
    # Only the fresh install tree may provide pakton.
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  else()
    list(APPEND configure -DPAKTON_SOURCE_DIR=${PAKTON_SOURCE_DIR}
         -DPAKTON_EXPECTED_VERSION=${PAKTON_VERSION})
  endif()
  run_step("configuring the consumer" ${configure})
  if(MODE STREQUAL "install")
    file(STRINGS ${build}/CMakeCache.txt found REGEX "^pakton_DIR:")
    if(NOT found MATCHES "^pakton_DIR:PATH=${prefix}/")
      message(FATAL_ERROR "pakton was not taken from the install tree: ${found}")
    endif()
  endif()
  run_step("building the consumer" ${CMAKE_COMMAND} --build ${build} --parallel 4)
endif()

run_step("running the consumer" ${program} ${run})
message(STATUS "${step_output}")
if(UNZIP)
  run_step("unzip -t on the consumer's archive" ${UNZIP} -tq ${run}/consumer.zip)
  message(STATUS "${step_output}")
endif()
