# CTest cases that build the consumer program outside this build, as a user
# of pakton would, and run it:
#   consumer_install       find_package(pakton) against a fresh install tree
#   consumer_pkgconfig     the compiler alone, with pkg-config's flags for it
#   consumer_subdirectory  pakton's sources added with add_subdirectory
# Included from tests/CMakeLists.txt; the Linux builds only (the programs run
# on this machine).
set(_consumer_flags "")
if(PAKTON_SANITIZE)
  set(_consumer_flags "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
find_program(PAKTON_PKG_CONFIG NAMES pkg-config)
find_program(PAKTON_UNZIP NAMES unzip)

foreach(mode install pkgconfig subdirectory)
  if(mode STREQUAL "pkgconfig" AND NOT PAKTON_PKG_CONFIG)
    continue()
  endif()
  add_test(NAME consumer_${mode}
           COMMAND ${CMAKE_COMMAND}
                   -DMODE=${mode}
                   -DPAKTON_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DPAKTON_BINARY_DIR=${PROJECT_BINARY_DIR}
                   -DPAKTON_VERSION=${PROJECT_VERSION}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-${mode}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                   -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
                   -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
                   -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
                   "-DEXTRA_FLAGS=${_consumer_flags}"
                   -DPKG_CONFIG=${PAKTON_PKG_CONFIG}
                   -DUNZIP=${PAKTON_UNZIP}
                   -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(consumer_${mode} PROPERTIES LABELS "consumer;host-tools" TIMEOUT 600)
endforeach()
