#!/usr/bin/env bash
# Configures and builds one of the project's native builds, each in a folder
# of its own that every script using that build shares, so that no
# configuration is built twice in one run (a second call only checks that
# the build is up to date):
#   werror       build/werror       Debug, warnings as errors
#                                   (test.sh, valgrind.sh)
#   sanitize     build/sanitize     the same under AddressSanitizer and
#                                   UndefinedBehaviorSanitizer (test.sh)
#   tsan         build/tsan         the same under ThreadSanitizer (tsan.sh)
#   no-examples  build/no-examples  the same without the example tool
#                                   (build-options.sh)
#   no-tests     build/no-tests     the same without the tests: the
#                                   libraries and paktool (build-options.sh,
#                                   and docs.sh for the reference)
#   release      build/release      Release, without the tests (example.sh)
#   coverage     build/coverage     Debug with gcc's line coverage (see
#                                   docs/building.md)
# Installs what is missing first; builds TARGETs only when given; prints the
# build folder last.
# usage: build.sh MODE [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?usage: build.sh MODE [TARGET...]}
shift
debug=(-DCMAKE_BUILD_TYPE=Debug -DPAKTON_WERROR=ON)
case $mode in
  werror) options=("${debug[@]}") ;;
  sanitize) options=("${debug[@]}" -DPAKTON_SANITIZE=ON) ;;
  tsan) options=("${debug[@]}" -DPAKTON_TSAN=ON) ;;
  no-examples) options=("${debug[@]}" -DPAKTON_EXAMPLES=OFF) ;;
  no-tests) options=("${debug[@]}" -DPAKTON_TEST=OFF) ;;
  release) options=(-DCMAKE_BUILD_TYPE=Release -DPAKTON_TEST=OFF) ;;
  coverage) options=("${debug[@]}" -DPAKTON_COVERAGE=ON) ;;
  *) echo "build.sh: unknown mode $mode" >&2; exit 2 ;;
esac
dir=build/$mode
scripts/install-deps.sh >&2
cmake -S . -B "$dir" "${options[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >/dev/null
echo "$dir"
