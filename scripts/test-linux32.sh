#!/usr/bin/env bash
# Builds pakton, dorane and the whole test suite for 32-bit x86 Linux (where
# minizip's uLong and long are 32 bits wide, as on 32-bit Windows) and runs
# the suite. Installs what is missing first: g++-multilib and the :i386
# development packages (after adding the i386 architecture). Where the kernel
# runs no 32-bit programs, scripts/probe-32bit.sh sets up qemu-i386-static
# (PAKTON_EMULATE_32BIT=1 forces that path), and CMake starts each test
# program through it, for test discovery and for CTest.
# usage: test-linux32.sh [BUILD_DIR]   (default build/linux32)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/linux32}
jobs=$(nproc)
start=$SECONDS
phase() { echo "== linux32: $1 ($((SECONDS - start)) s)"; }

phase "dependencies"
scripts/install-deps.sh g++-multilib zlib1g-dev:i386 libminizip-dev:i386 libdeflate-dev:i386 \
                        libgtest-dev:i386
emulator=""
[ "$(scripts/probe-32bit.sh)" = native ] || emulator=/usr/bin/qemu-i386-static

phase "build${emulator:+ (test programs run through $emulator)}"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/i686-linux-gnu.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
      -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON >/dev/null
cmake --build "$dir" -j"$jobs" >/dev/null
# A 64-bit library here would mean the toolchain file let one through.
grep -q 'Class:[[:space:]]*ELF32' <<<"$(readelf -h "$dir/src/libpakton.so")" ||
  { echo "$dir/src/libpakton.so is not a 32-bit library"; exit 1; }

phase "tests"
ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
phase "done"
