# 64-bit Windows (g++-mingw-w64-x86-64-posix): the LLP64 data model, with a
# 32-bit long beside 64-bit pointers; see mingw-w64.cmake.
set(PAKTON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
