#!/usr/bin/env bash
# Builds the reader and writer fuzz targets with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, makes the seed corpus, and
# runs both targets side by side for FUZZ_SECONDS each (default 60). Any input
# that crashes, leaks, hangs or runs out of memory is copied to
# tests/regressions/<target>/, where the test suite replays it from then on,
# and the script exits non-zero.
#
# Coverage guidance needs minizip itself instrumented, so minizip is compiled
# here from the Debian source package of the installed version
# (fetch-minizip-source.sh: Debian's sources only, private lists and cache,
# kept in a cache outside the build for later runs and the Windows builds).
# When Debian's source archive cannot be reached, the targets are linked to
# the system library and coverage counts pakton's own code only; the script
# says so in one line. A source that was fetched and does not build fails the
# run.
#
# usage: fuzz.sh [build-dir]        (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build/fuzz}
mkdir -p "$dir"
dir=$(realpath "$dir")
seconds=${FUZZ_SECONDS:-60}
max_len=${FUZZ_MAX_LEN:-16384}
scripts/install-deps.sh clang libclang-rt-14-dev dpkg-dev

sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# minizip with coverage instrumentation, from the source of the installed package.
minizip_lib=""
build_minizip() {
  local version src status=0
  version=$(dpkg-query -W -f='${source:Version}\n' libminizip-dev 2>/dev/null | sed -n 1p)
  [ -n "$version" ] || return 1
  src=$(scripts/fetch-minizip-source.sh 2>"$dir/minizip-source.log") || status=$?
  if [ $status -eq 75 ]; then
    echo "fuzz.sh: not checked: coverage of minizip's own code, for want of its source:" \
         "$(tail -n1 "$dir/minizip-source.log")"
    return 0
  fi
  [ $status -eq 0 ] || { cat "$dir/minizip-source.log" >&2; return 1; }
  mkdir -p "$dir/minizip"
  for f in ioapi unzip zip; do
    clang -O1 -g -fPIC -w $sanitize -c "$src/$f.c" -o "$dir/minizip/$f.o" || return 1
  done
  rm -f "$dir/minizip/libminizip.a"
  ar rcs "$dir/minizip/libminizip.a" "$dir/minizip/"{ioapi,unzip,zip}.o
  minizip_lib=$dir/minizip/libminizip.a
  echo "minizip $version compiled with coverage instrumentation"
}
build_minizip || { echo "fuzz.sh: minizip's source could not be fetched or built"; exit 1; }

cmake_args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DPAKTON_FUZZ=ON -DPAKTON_SANITIZE=ON -DPAKTON_WERROR=ON -DPAKTON_TEST=OFF
            -DPAKTON_EXAMPLES=OFF -DPAKTON_INSTALL=OFF
            -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link)
[ -n "$minizip_lib" ] && cmake_args+=(-DMinizip_LIBRARY="$minizip_lib")
cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_reader fuzz_writer make_seeds >/dev/null
"$dir/fuzz/make_seeds" "$dir/seeds"
python3 scripts/make-peer-seeds.py "$dir/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in reader writer; do
  mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "tests/regressions/$t"
  rm -f "$dir/artifacts/$t/"*
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t/" \
      "$dir/corpus/$t" "$dir/seeds/$t" "$root/tests/regressions/$t" > "$dir/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do wait "${pids[$i]}" || status=1; done

for t in reader writer; do
  log=$dir/fuzz-$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 edges, \2 features, \3 corpus inputs/p' \
        <<<"$done_line")
  echo "fuzz_$t: ${runs:-?} executions in ${seconds} s, ${cov:-coverage unknown}"
  found=0
  for a in "$dir/artifacts/$t/"{crash,leak,timeout,oom}-*; do
    [ -f "$a" ] || continue
    cp "$a" "tests/regressions/$t/"
    echo "fuzz_$t: kept $(basename "$a") in tests/regressions/$t/"
    found=1
  done
  if [ "$found" -ne 0 ] || ! grep -qE '^#[0-9]+[[:space:]]+DONE' "$log"; then
    status=1
    echo "fuzz_$t FAILED; its log:"
    tail -60 "$log"
  fi
done
exit "$status"
