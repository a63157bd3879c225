#!/usr/bin/env bash
# Times `paktool test` against `unzip -tq` on two 64 MiB archives written by
# zip: text-like entries deflated (about 2.4:1) and incompressible ones, which
# zip stores. paktool runs over the dorane stand-in and over the plain host
# service (libdorane_plain.so preloaded, so that its dnfs_* functions come
# before the stand-in's: one system call per host call, nothing buffered).
# hyperfine (Debian's) does the timing; its table and the ratios to unzip
# come last.
#
#   bench/paktool_test.sh [hyperfine options...]
#
# BUILD_DIR (default build/bench-paktool) is the Release build it uses;
# PAKTON_BENCH_DIR (else TMPDIR, else /tmp) holds the archives.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build/bench-paktool}
scripts/install-deps.sh hyperfine
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j4 --target paktool dorane_plain >/dev/null
paktool=$(realpath "$dir/examples/paktool")
plain=$(realpath "$dir/host/libdorane_plain.so")

work=$(mktemp -d "${PAKTON_BENCH_DIR:-${TMPDIR:-/tmp}}/pakton-paktool-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir text random
# Text-like entries: 38 of 4 MiB of numbers and words, about 2.4:1 under
# zip -6.
for i in $(seq -w 1 38); do
  awk -v s="$i" 'BEGIN { srand(s); for (n = 0; n < 110000; n++) printf "%d entry %.12f %.9f\n", n, rand(), rand() * 1000 }' \
    > "text/part$i.txt"
  truncate -s 4M "text/part$i.txt"
done
for i in $(seq -w 1 64); do head -c 1M /dev/urandom > "random/part$i.bin"; done
zip -q -r -X text.zip text
zip -q -r -X random.zip random
rm -rf text random
ls -l text.zip random.zip | awk '{ printf "%s: %d bytes\n", $NF, $5 }'

for z in text.zip random.zip; do
  # Each reader must pass the archive before it is timed.
  unzip -tq "$z" >/dev/null && "$paktool" test "$z" >/dev/null &&
    LD_PRELOAD=$plain "$paktool" test "$z" >/dev/null
  hyperfine --warmup 2 --min-runs 15 --export-json "$z.json" "$@" \
    -n "unzip -tq $z" "unzip -tq $z" \
    -n "paktool test $z (stand-in)" "$paktool test $z" \
    -n "paktool test $z (plain host)" "LD_PRELOAD=$plain $paktool test $z"
  python3 - "$z.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
unzip = results[0]["median"]
for r in results[1:]:
    print("%-40s median %.3f s, %.2fx unzip -tq (%.3f s)" % (r["command"], r["median"], r["median"] / unzip, unzip))
PY
done
