#!/usr/bin/env bash
# Cross-builds pakton, dorane and the test suite as Windows programs with
# MinGW-w64 and runs the suite under Wine: by default for 32-bit Windows, the
# real target; with --win64 for 64-bit Windows (x86_64-w64-mingw32, wine64),
# whose LLP64 data model (32-bit long and uLong, 64-bit pointers) neither
# Linux build has. One logic for both: the target's triplet, its libgcc DLL
# and its Wine loader are the only differences. Installs what is missing
# first (the MinGW compilers, zlib for MinGW, Wine), builds minizip and
# GoogleTest for the target once, and keeps everything under ROOT (default
# build/windows, with --win64 build/win64):
#   ROOT/deps      minizip and GoogleTest built for MinGW
#   ROOT/boost     a folder holding only a link to Boost's headers
#   ROOT/runtime   the MinGW runtime DLLs, the only folder on WINEPATH
#   ROOT/wine      a private Wine prefix (wineboot's output in ROOT/wineboot.log)
#   ROOT/build     the CMake build; programs and DLLs in ROOT/build/bin
# 32-bit Wine runs only where the kernel runs 32-bit programs natively
# (scripts/probe-32bit.sh; PAKTON_EMULATE_32BIT=1 takes it as not): elsewhere
# the 32-bit suite is cross-built and the DLLs' export tables are checked,
# and the suite itself is not run.
# With --no-tests only the libraries and the example tool are built (Release,
# in ROOT/release), and neither Wine nor GoogleTest is needed.
# --run starts one program in ROOT's prefix, with nothing on WINEPATH (the
# packaged consumer, package.sh); --exec is the launcher CTest starts each
# test program with.
# Exit status 75 when minizip's source, needed the first time on a machine,
# cannot be fetched (one line says what was not checked).
# usage: test-windows.sh [--win64] [--no-tests] [ROOT]
#        test-windows.sh [--win64] --run ROOT PROGRAM [ARGS...]
#        test-windows.sh --exec 32|64 ROOT PROGRAM [ARGS...]
set -euo pipefail
src=$(realpath "$(dirname "$0")/..")

bits=32 tests=1 action=build
while [ $# -gt 0 ]; do
  case $1 in
    --win64) bits=64; shift ;;
    --no-tests) tests=0; shift ;;
    --run) action=run; shift; break ;;
    --exec) action=exec; bits=$2; shift 2; break ;;
    *) break ;;
  esac
done

if [ $bits = 64 ]; then
  triplet=x86_64-w64-mingw32 compiler=g++-mingw-w64-x86-64-posix libgcc=libgcc_s_seh-1.dll
  wine=/usr/lib/wine/wine64 wine_packages=(wine wine64) default_root=build/win64
else
  triplet=i686-w64-mingw32 compiler=g++-mingw-w64-i686-posix libgcc=libgcc_s_dw2-1.dll
  wine=wine wine_packages=(wine wine32:i386) default_root=build/windows
fi
name="windows ($bits-bit)"

# The private prefix of ROOT and the environment every Wine program runs in.
wine_env() {  # root
  export WINEPREFIX=$1/wine WINEARCH=win$bits WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  [ $bits = 32 ] || export WINELOADER=$wine
}

# Makes or reuses the prefix and keeps its server running, detached from our
# output so that no pipe waits on it, until this script exits.
wine_prefix_start() {  # root
  local root=$1 log=$1/wineboot.log
  wine_env "$root"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$root"
    if ! { WINEDEBUG=err+all "$wine" wineboot -i && wineserver -w; } >"$log" 2>&1 </dev/null ||
       [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "$name: the Wine prefix $WINEPREFIX could not be made; the end of $log:"
      tail -n 20 "$log"
      rm -rf "$WINEPREFIX"
      exit 1
    fi
  fi
  # A server of this prefix left by an earlier run would refuse a new one.
  wineserver -k >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 </dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null
  # The first program starts Wine's background services; started here, they
  # hold none of the pipes through which CMake and CTest read test output.
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null
}

case $action in
  exec)
    # A failing program's exit status ends its output, so that a crash in
    # Wine's teardown can be told from a failed test (see below).
    wine_env "$1"
    export WINEPATH="Z:${1//\//\\}\\runtime"
    shift
    status=0
    "$wine" "$@" || status=$?
    [ "$status" -eq 0 ] || echo "wine-exec: exit status $status"
    exit "$status"
    ;;
  run)
    root=$(realpath -m "$1")
    shift
    wine_prefix_start "$root"
    "$wine" "$@" </dev/null
    exit
    ;;
esac

cd "$src"
root=$(realpath -m "${1:-$default_root}")
jobs=$(nproc)
start=$SECONDS
phase() { echo "== $name: $1 ($((SECONDS - start)) s)"; }

phase "dependencies"
runnable=1
if [ $bits = 32 ] && [ $tests -eq 1 ] && [ "$(scripts/probe-32bit.sh)" != native ]; then
  runnable=0
fi
deps_packages=("$compiler" libz-mingw-w64-dev dpkg-dev)
[ $tests -eq 1 ] && [ $runnable -eq 1 ] && deps_packages+=("${wine_packages[@]}")
scripts/install-deps.sh "${deps_packages[@]}"

cxx=$triplet-g++-posix
deps=$root/deps
mkdir -p "$deps" "$root/boost" "$root/runtime"

# Boost's headers without the rest of /usr/include, whose glibc headers would
# shadow MinGW's.
ln -sfn /usr/include/boost "$root/boost/boost"

phase "minizip for MinGW"
# Without Debian's source archive (the first time on a machine) nothing of
# this build can be checked; that is said in one line and is no failure of
# the project's (exit status 75).
status=0
scripts/build-minizip-mingw.sh "$triplet" "$deps" "$root/minizip" 2>"$root/minizip.log" ||
  status=$?
if [ $status -eq 75 ]; then
  echo "$name: not checked: the DLLs$([ $tests -eq 0 ] || echo ' and the suite under Wine')," \
       "for want of minizip's source: $(tail -n1 "$root/minizip.log")"
  exit 75
fi
[ $status -eq 0 ] || { cat "$root/minizip.log" >&2; exit $status; }

zlib_dll=$(dpkg -L libz-mingw-w64 | grep "/$triplet/.*zlib1\.dll\$" | sed -n 1p)
[ -n "$zlib_dll" ] || { echo "zlib1.dll of libz-mingw-w64 not found"; exit 1; }
# The shared C++ runtime, found where the compiler takes it from.
for dll in $libgcc libstdc++-6.dll libwinpthread-1.dll; do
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

bin=$root/build/bin
mkdir -p "$bin"
# zlib1.dll beside the programs, not on WINEPATH: Wine's own parts would
# load it from there.
cp -u "$zlib_dll" "$bin/"
# Test discovery runs each program once it is built; without Wine it is left
# to CTest, which is not run then.
if [ $runnable -eq 1 ]; then
  phase "Wine prefix"
  wine_prefix_start "$root"
  discovery=POST_BUILD
else
  discovery=PRE_TEST
fi

phase "build"
cmake -S . -B "$root/build" "${configure[@]}" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$src/scripts/test-windows.sh;--exec;$bits;$root" \
      -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=$discovery \
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" \
      -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON >/dev/null
cmake --build "$root/build" -j"$jobs" >/dev/null

if [ $runnable -eq 0 ]; then
  phase "export tables"
  tests/check_dll_exports.sh "$bin/libpakton.dll" "$triplet-objdump"
  # The shipped stand-in; the one beside the programs is the test build.
  tests/check_host_exports.sh "$root/build/host/shipped/libdorane.dll" "$triplet-objdump"
  echo "$name: not run: this machine's kernel runs no 32-bit programs"
  exit 0
fi

phase "tests under Wine"
# A test program under Wine now and then dies in Wine's own process teardown
# after all its tests passed (seen once in many runs, with many programs
# starting at once). Such a case, recognised from its output, runs once more
# and must pass then; any other failure fails the run at once.
status=0
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure --timeout 300 || status=$?
if [ $status -ne 0 ]; then
  # From CTest's log, the numbers of the failed cases that died in teardown:
  # GoogleTest counted every test that ran as passed (or skipped), none
  # failed, and the program ended with a status other than 0 and
  # GoogleTest's 1. Fails, naming them, when any other case failed.
  again=$(python3 - "$root/build/Testing/Temporary/LastTest.log" <<'PY'
import re
import sys

CASE = re.compile(r"^(\d+)/\d+ Testing: (.*)$", re.M)
RAN = re.compile(r"^\[==========\] (\d+) tests? from .* ran\.", re.M)
PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
SKIPPED = re.compile(r"^\[  SKIPPED \] (\d+) tests?,", re.M)
FAILED = re.compile(r"^\[  FAILED  \]", re.M)
STATUS = re.compile(r"^wine-exec: exit status (\d+)$", re.M)


def count(pattern, text):
    found = pattern.search(text)
    return int(found.group(1)) if found else 0


def died_in_teardown(output):
    ran, status = RAN.search(output), STATUS.search(output)
    if not ran or not status or FAILED.search(output):
        return False
    all_passed = count(PASSED, output) + count(SKIPPED, output) == int(ran.group(1))
    return all_passed and int(status.group(1)) not in (0, 1)


log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
starts = list(CASE.finditer(log))
teardown, other = [], []
for i, case in enumerate(starts):
    block = log[case.end():starts[i + 1].start() if i + 1 < len(starts) else len(log)]
    if "\nTest Failed." in block:
        output = block.split("<end of output>")[0]
        (teardown if died_in_teardown(output) else other).append(case)
for case in other:
    print("failed: " + case.group(2), file=sys.stderr)
if other:
    sys.exit(1)
print(" ".join(case.group(1) for case in teardown))
PY
  ) || { echo "$name: a test failed"; exit 1; }
  [ -n "$again" ] || { echo "$name: ctest failed without a failed case"; exit 1; }
  echo "$name: died in Wine's teardown after passing, run again: $again"
  ctest --test-dir "$root/build" --output-on-failure --timeout 300 -I "0,0,0,${again// /,}"
fi
phase "done"
