# Cross-compiles for Windows with Debian's MinGW-w64 compilers, for the
# target that PAKTON_MINGW_TRIPLET names: i686-w64-mingw32
# (g++-mingw-w64-i686-posix) or x86_64-w64-mingw32
# (g++-mingw-w64-x86-64-posix). Included by the toolchain file of each
# target, which sets the triplet and the processor. The posix threading
# variant is needed: GoogleTest does not build with the win32-threads one.
#
# Dependencies are looked up only under the MinGW tree (zlib from
# libz-mingw-w64-dev) and under the folders in PAKTON_MINGW_DEPS (minizip,
# libdeflate, GoogleTest and a folder holding only a boost link, as
# scripts/test-windows.sh lays them out). /usr/include itself must stay off
# the include path: its glibc headers break the MinGW build.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${PAKTON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAKTON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PAKTON_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PAKTON_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PAKTON_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${PAKTON_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${PAKTON_MINGW_TRIPLET}-strip CACHE FILEPATH "")

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAKTON_MINGW_DEPS)
set(PAKTON_MINGW_DEPS "$ENV{PAKTON_MINGW_DEPS}" CACHE PATH
    "Folders holding minizip, libdeflate, GoogleTest and Boost's headers built or linked for MinGW")

set(CMAKE_FIND_ROOT_PATH /usr/${PAKTON_MINGW_TRIPLET} ${PAKTON_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost's CMake package describes the native build; its headers are found
# through FindBoost instead.
set(Boost_NO_BOOST_CMAKE ON)

# The shared libgcc and libstdc++ DLLs: with the static runtimes every module
# has its own unwinder, and an exception thrown in the DLL is not caught in
# the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")
