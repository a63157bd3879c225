#!/usr/bin/env bash
# Cross-builds pakton, dorane and the test suite as 32-bit Windows programs
# with MinGW-w64 and runs the suite under Wine. Installs what is missing
# first (the i386 architecture for wine32, the MinGW compilers, zlib for
# MinGW, Wine), builds minizip and GoogleTest for the target once, and keeps
# everything under ROOT (default build/windows):
#   ROOT/deps      minizip and GoogleTest built for MinGW
#   ROOT/boost     a folder holding only a link to Boost's headers
#   ROOT/runtime   the MinGW runtime DLLs, the only folder on WINEPATH
#   ROOT/wine      a private Wine prefix
#   ROOT/build     the CMake build; programs and DLLs in ROOT/build/bin
# With --no-tests only the libraries and the example tool are built (Release),
# and neither Wine nor GoogleTest is needed.
# usage: test-windows.sh [--no-tests] [ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
tests=1
if [ "${1:-}" = "--no-tests" ]; then tests=0; shift; fi
root=$(realpath -m "${1:-build/windows}")
jobs=$(nproc)
start=$SECONDS
phase() { echo "== windows: $1 ($((SECONDS - start)) s)"; }

phase "dependencies"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ $tests -eq 1 ]; then
  scripts/install-deps.sh g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 dpkg-dev
else
  scripts/install-deps.sh g++-mingw-w64-i686-posix libz-mingw-w64-dev dpkg-dev
fi

triplet=i686-w64-mingw32
cxx=$triplet-g++-posix
deps=$root/deps
mkdir -p "$deps" "$root/boost" "$root/runtime"

# Boost's headers without the rest of /usr/include, whose glibc headers would
# shadow MinGW's.
ln -sfn /usr/include/boost "$root/boost/boost"

phase "minizip for MinGW"
scripts/build-minizip-mingw.sh "$deps" "$root/minizip"

zlib_dll=$(dpkg -L libz-mingw-w64 | grep "/$triplet/.*zlib1\.dll\$" | sed -n 1p)
[ -n "$zlib_dll" ] || { echo "zlib1.dll of libz-mingw-w64 not found"; exit 1; }
# The shared C++ runtime, found where the compiler takes it from.
for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  path=$($cxx -print-file-name=$dll)
  [ -f "$path" ] || path=/usr/$triplet/lib/$dll
  [ -f "$path" ] || { echo "runtime DLL $dll not found"; exit 1; }
  cp -u "$path" "$root/runtime/"
done
configure=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/$triplet.cmake"
           -DPAKTON_MINGW_DEPS="$deps" -DBoost_INCLUDE_DIR="$root/boost")

if [ $tests -eq 0 ]; then
  phase "build (no tests)"
  cmake -S . -B "$root/release" "${configure[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$root/release/bin" \
        -DPAKTON_TEST=OFF -DPAKTON_WERROR=ON >/dev/null
  cmake --build "$root/release" -j"$jobs" >/dev/null
  cp -u "$zlib_dll" "$root"/runtime/*.dll "$root/release/bin/"
  echo "built in $root/release/bin: libpakton.dll, libdorane.dll, paktool.exe and the DLLs" \
       "they load; 'cmake --install $root/release --prefix DIR' installs the development files"
  exit 0
fi

phase "GoogleTest for MinGW"
if [ ! -f "$deps/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$root/googletest" \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/$triplet.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$root/googletest" -j"$jobs" >/dev/null
  cmake --install "$root/googletest" >/dev/null
fi

# Wine: a private 32-bit prefix; only the runtime DLLs are on WINEPATH.
. scripts/wine-prefix.sh
export WINEPATH="Z:${root//\//\\}\\runtime"
phase "Wine prefix"
wine_prefix_start "$root"

phase "build"
bin=$root/build/bin
mkdir -p "$bin"
# zlib1.dll beside the programs, not on WINEPATH: Wine's own parts would
# load it from there.
cp -u "$zlib_dll" "$bin/"
cmake -S . -B "$root/build" "${configure[@]}" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$src/scripts/wine-exec.sh" \
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" \
      -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs" >/dev/null

phase "tests under Wine"
# A test program under Wine now and then dies in Wine's own process teardown
# after all its tests passed (seen once in many runs, with many programs
# starting at once). Such a case, recognised from its output, runs once more
# and must pass then; any other failure fails the run at once.
status=0
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure --timeout 300 || status=$?
if [ $status -ne 0 ]; then
  again=$(python3 scripts/wine-teardown-crashes.py "$root/build/Testing/Temporary/LastTest.log") ||
    { echo "windows: a test failed"; exit 1; }
  [ -n "$again" ] || { echo "windows: ctest failed without a failed case"; exit 1; }
  echo "windows: died in Wine's teardown after passing, run again: $(echo $again)"
  ctest --test-dir "$root/build" --output-on-failure --timeout 300 -I "0,0,0,$(echo $again | tr ' ' ,)"
fi
phase "done"
