#!/usr/bin/env bash
# Builds the packages and tries each as its users would, outside this build:
#   Debian   a Release build for the prefix /usr, `cpack -G DEB`: libpakton1,
#            libpakton-dev and paktool, built with dpkg-buildflags' flags.
#            Each is shown (dpkg-deb -I, -c), lintian checks them (any error
#            fails the run), and they are unpacked with dpkg-deb -x into one
#            folder, against which the consumer program (tests/consumer) is
#            built with find_package and with pkg-config and run, and paktool
#            runs its round trip. The packaged libdorane must export the
#            seven host functions alone.
#   Windows  the Release build of test-windows.sh --no-tests, `cpack -G ZIP`.
#            The ZIP is shown and unpacked, its runtime DLLs must carry no
#            debug sections, the consumer is built against it with MinGW
#            (find_package, through the toolchain file the ZIP brings) and
#            run under Wine beside the DLLs the ZIP brings, where 32-bit Wine
#            works (scripts/probe-32bit.sh); its libdorane.dll is checked as
#            the Debian one. Where the Windows build cannot be made for want
#            of minizip's source (Debian's source archive unreachable), it is
#            left out, said in one line, and the exit status is 75.
# usage: package.sh [ROOT]   (default build/package; the Windows build stays
#                             in build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
root=$(realpath -m "${1:-build/package}")
jobs=$(nproc)
phase() { echo "== package: $1"; }
run_quiet() {  # what, command...: the command's output only when it fails
  local what=$1 log; shift
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then cat "$log"; rm -f "$log"; echo "FAIL: $what"; exit 1; fi
  rm -f "$log"
}

scripts/install-deps.sh dpkg-dev lintian
version=$(sed -n 's/^project(pakton VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$root"
mkdir -p "$root"

phase "Debian packages"
linux=$root/linux
# Built with the flags a Debian package build passes, hardening included.
deb_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
run_quiet "configure" env CFLAGS="$(deb_flags CFLAGS) $(deb_flags CPPFLAGS)" \
          CXXFLAGS="$(deb_flags CXXFLAGS) $(deb_flags CPPFLAGS)" LDFLAGS="$(deb_flags LDFLAGS)" \
          cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
          -DPAKTON_TEST=OFF -DPAKTON_WERROR=ON -DPAKTON_INSTALL_TOOLS=ON
run_quiet "build" cmake --build "$linux" -j"$jobs"
(cd "$linux" && run_quiet "cpack -G DEB" cpack -G DEB)
debs=("$linux"/libpakton1_"$version"-*_*.deb "$linux"/libpakton-dev_"$version"-*_*.deb
      "$linux"/paktool_"$version"-*_*.deb)
unpacked=$root/debian-root
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "FAIL: $deb was not made"; exit 1; }
  echo "-- $(basename "$deb")"
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
  dpkg-deb -x "$deb" "$unpacked"
done

# The runtime loads libdeflate, so its package depends on libdeflate's.
dpkg-deb -f "${debs[0]}" Depends | grep -q '\blibdeflate0\b' ||
  { echo "FAIL: $(basename "${debs[0]}") does not depend on libdeflate0"; exit 1; }

phase "Debian: lintian"
# Any error fails the run; warnings, info and pedantic tags are shown.
lintian --fail-on error --display-info --pedantic --tag-display-limit 0 "${debs[@]}"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$unpacked/usr/lib/$multiarch

phase "Debian: the packaged stand-in has no test hooks"
tests/check_host_exports.sh "$libdir/libdorane.so.1"
! find "$unpacked" -name '*dorane_testing*' | grep . || { echo "FAIL: the test build was packaged"; exit 1; }
export LD_LIBRARY_PATH=$libdir

phase "Debian: consumer through find_package"
consumer=$root/consumer
mkdir -p "$consumer/cmake-run" "$consumer/pc-run"
run_quiet "configure the consumer" cmake -S tests/consumer -B "$consumer/cmake" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$unpacked/usr" \
          -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
grep -q "^pakton_DIR:PATH=$libdir/cmake/pakton\$" "$consumer/cmake/CMakeCache.txt" ||
  { echo "FAIL: pakton was not found in the unpacked package"; exit 1; }
run_quiet "build the consumer" cmake --build "$consumer/cmake"
"$consumer/cmake/consumer" "$consumer/cmake-run"
unzip -tq "$consumer/cmake-run/consumer.zip"

phase "Debian: consumer through pkg-config"
pc=$libdir/pkgconfig/pakton.pc
grep -qx "includedir=/usr/include" "$pc" && grep -qx "libdir=/usr/lib/$multiarch" "$pc" ||
  { echo "FAIL: pakton.pc does not name plain /usr paths:"; cat "$pc"; exit 1; }
# The sysroot puts the unpacked folder in front of the .pc file's /usr paths.
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$unpacked pkg-config --cflags --libs pakton)
pc_version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion pakton)
# shellcheck disable=SC2086
g++ -std=c++11 -DPAKTON_EXPECTED_VERSION="\"$pc_version\"" tests/consumer/main.cpp $flags \
    -o "$consumer/pc-consumer"
"$consumer/pc-consumer" "$consumer/pc-run"
unzip -tq "$consumer/pc-run/consumer.zip"

phase "Debian: the packaged paktool"
[ "$("$unpacked/usr/bin/paktool" --version)" = "paktool (pakton) $version" ] ||
  { echo "FAIL: paktool --version"; exit 1; }
gzip -t "$unpacked/usr/share/man/man1/paktool.1.gz" && [ -n "$(zcat "$unpacked/usr/share/man/man1/paktool.1.gz")" ] ||
  { echo "FAIL: the man page is empty"; exit 1; }
examples/round_trip.sh "$unpacked/usr/bin/paktool" | tail -n1
unset LD_LIBRARY_PATH

phase "Windows ZIP"
status=0
mkdir -p "$root"
scripts/test-windows.sh --no-tests > "$root/windows-build.log" || status=$?
tail -n1 "$root/windows-build.log"
if [ $status -eq 75 ]; then
  echo "packages passed: ${debs[*]##*/}; the Windows ZIP not checked"
  exit 75
fi
[ $status -eq 0 ] || { cat "$root/windows-build.log"; exit $status; }
windows=$src/build/windows
(cd "$windows/release" && run_quiet "cpack -G ZIP" cpack -G ZIP)
zipfile=$windows/release/pakton-$version-win32.zip
unzip -l "$zipfile"
unzip -q "$zipfile" -d "$root/windows"
tree=$root/windows/pakton-$version-win32
for f in bin/libpakton.dll bin/libdorane.dll bin/zlib1.dll bin/libdeflate.dll bin/libgcc_s_dw2-1.dll \
         bin/libstdc++-6.dll bin/libwinpthread-1.dll lib/libpakton.dll.a include/pakton.hpp \
         include/pakton_version.hpp lib/cmake/pakton/pakton-config.cmake \
         share/pakton/toolchains/i686-w64-mingw32.cmake share/pakton/toolchains/mingw-w64.cmake \
         share/doc/pakton/third-party/libdeflate; do
  [ -f "$tree/$f" ] || { echo "FAIL: the ZIP lacks $f"; exit 1; }
done
[ -f "$tree/share/doc/pakton/LICENSE" ] && [ -n "$(ls "$tree/share/doc/pakton/third-party")" ] ||
  { echo "FAIL: the ZIP lacks the licences"; exit 1; }

tests/check_host_exports.sh "$tree/bin/libdorane.dll" i686-w64-mingw32-objdump
for dll in "$tree"/bin/*.dll; do
  ! i686-w64-mingw32-objdump -h "$dll" | grep -q ' \.debug_' ||
    { echo "FAIL: $(basename "$dll") in the ZIP has debug sections"; exit 1; }
done

phase "Windows: MinGW consumer under Wine"
# Only the unpacked ZIP and Boost's headers are on the find path, and the
# toolchain file is the ZIP's.
run_quiet "configure the MinGW consumer" cmake -S tests/consumer -B "$consumer/windows" \
          -DCMAKE_TOOLCHAIN_FILE="$tree/share/pakton/toolchains/i686-w64-mingw32.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DPAKTON_MINGW_DEPS="$tree" \
          -DCMAKE_PREFIX_PATH="$tree" -DBoost_INCLUDE_DIR="$windows/boost"
grep -q "^pakton_DIR:PATH=$tree/lib/cmake/pakton\$" "$consumer/windows/CMakeCache.txt" ||
  { echo "FAIL: pakton was not found in the unpacked ZIP"; exit 1; }
run_quiet "build the MinGW consumer" cmake --build "$consumer/windows"
# The program runs beside the ZIP's DLLs, with nothing on WINEPATH.
cp "$consumer/windows/consumer.exe" "$tree/bin/"
if [ "$(scripts/probe-32bit.sh)" = native ]; then
  scripts/install-deps.sh wine wine32:i386
  mkdir -p "$consumer/windows-run"
  (cd "$consumer/windows-run" && "$src/scripts/test-windows.sh" --run "$windows" "$tree/bin/consumer.exe" .)
  unzip -tq "$consumer/windows-run/consumer.zip"
else
  echo "windows (32-bit): the consumer not run: this machine's kernel runs no 32-bit programs"
fi
echo "packages passed: ${debs[*]##*/} $(basename "$zipfile")"
