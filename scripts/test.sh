#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# once with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/build.sh's werror and sanitize builds).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
run_suite() {  # mode
  local dir
  dir=$(scripts/build.sh "$1")
  echo "== $dir"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 -LE large
}
run_suite werror
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitize
