#!/usr/bin/env bash
# Builds the library, the host stand-in and the thread test with gcc's
# ThreadSanitizer (scripts/build.sh's tsan build; minizip and zlib stay
# Debian's, uninstrumented) and runs the thread test. Any report fails the
# run: halt_on_error stops the program at the first one with a non-zero exit
# status.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh tsan threads_test)
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$dir/tests/threads_test"
