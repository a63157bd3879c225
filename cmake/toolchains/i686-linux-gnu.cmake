# Builds for 32-bit x86 Linux on an amd64 Debian machine with g++-multilib and
# the :i386 development packages (zlib1g-dev, libminizip-dev, libdeflate-dev,
# libgtest-dev).
# There minizip's uLong and long are 32 bits wide, as on 32-bit Windows.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and packages of the i386 architecture only; headers are shared.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake)

# The executables run directly on this machine, or through the emulator
# given as CMAKE_CROSSCOMPILING_EMULATOR (scripts/test-linux32.sh passes
# qemu-i386-static where the kernel runs no 32-bit programs).
