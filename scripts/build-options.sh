#!/usr/bin/env bash
# Builds with each option that leaves a part out and checks that it leaves
# out what it says, and no more:
#   -DPAKTON_EXAMPLES=OFF  the suite configures, builds and passes without
#                          the example tool (its own tests are not added)
#   -DPAKTON_TEST=OFF      the libraries and the example tool only: no test
#                          or fuzz program, no test build of the stand-in
# usage: build-options.sh [ROOT]    (default build/options)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build/options}
jobs=$(nproc)
scripts/install-deps.sh

echo "== without the example tool"
cmake -S . -B "$root/no-examples" -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON \
      -DPAKTON_EXAMPLES=OFF >/dev/null
cmake --build "$root/no-examples" -j"$jobs" >/dev/null
ctest --test-dir "$root/no-examples" -j"$jobs" --timeout 600 | grep "tests passed"
[ ! -e "$root/no-examples/examples" ] || { echo "FAIL: the example tool was built"; exit 1; }

echo "== without the tests"
cmake -S . -B "$root/no-tests" -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON -DPAKTON_TEST=OFF >/dev/null
cmake --build "$root/no-tests" -j"$jobs" >/dev/null
programs=$(find "$root/no-tests" -path '*/CMakeFiles' -prune -o -type f -perm -u+x \
                ! -name '*.so*' ! -name '*.sh' -print)
[ "$programs" = "$root/no-tests/examples/paktool" ] ||
  { echo "FAIL: programs besides the example tool:"; echo "$programs"; exit 1; }
! find "$root/no-tests" -name 'libdorane_testing*' | grep . ||
  { echo "FAIL: the test build of the stand-in was built"; exit 1; }
echo "build options passed"
