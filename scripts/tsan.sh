#!/usr/bin/env bash
# Builds the library, the host stand-in and the thread test with gcc's
# ThreadSanitizer (minizip and zlib stay Debian's, uninstrumented) and runs
# the thread test. Any report fails the run: halt_on_error stops the program
# at the first one with a non-zero exit status.
# usage: tsan.sh [build-dir]        (default build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tsan}
scripts/install-deps.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON -DPAKTON_TSAN=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target threads_test >/dev/null
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$dir/tests/threads_test"
