#!/usr/bin/env bash
# Builds with each option that leaves a part out and checks that it leaves
# out what it says, and no more:
#   -DPAKTON_EXAMPLES=OFF  the suite configures, builds and passes without
#                          the example tool (its own tests are not added)
#   -DPAKTON_TEST=OFF      the libraries and the example tool only: no test
#                          or fuzz program, no test build of the stand-in
#   -DPAKTON_LIBDEFLATE=OFF  zlib alone deflates, inflates and takes the
#                          CRC-32s: the suite passes, and the library does
#                          not load libdeflate
# All are scripts/build.sh's builds (no-examples, no-tests, no-libdeflate),
# Debug with warnings as errors like the main suite's.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== without the example tool"
dir=$(scripts/build.sh no-examples)
ctest --test-dir "$dir" -j"$jobs" --timeout 600 | grep "tests passed"
[ ! -e "$dir/examples" ] || { echo "FAIL: the example tool was built"; exit 1; }

echo "== without the tests"
dir=$(scripts/build.sh no-tests)
programs=$(find "$dir" -path '*/CMakeFiles' -prune -o -type f -perm -u+x \
                ! -name '*.so*' ! -name '*.sh' -print)
[ "$programs" = "$dir/examples/paktool" ] ||
  { echo "FAIL: programs besides the example tool:"; echo "$programs"; exit 1; }
! find "$dir" -name 'libdorane_testing*' | grep . ||
  { echo "FAIL: the test build of the stand-in was built"; exit 1; }
echo "== without libdeflate"
dir=$(scripts/build.sh no-libdeflate)
ctest --test-dir "$dir" -j"$jobs" --timeout 600 -LE large | grep "tests passed"
! readelf -d "$dir/src/libpakton.so" | grep -q 'NEEDED.*libdeflate' ||
  { echo "FAIL: the library without libdeflate loads it"; exit 1; }
echo "build options passed"
