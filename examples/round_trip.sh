#!/usr/bin/env bash
# The example tool's round trip: create an archive from a few files, check it
# with unzip -t and paktool test, extract every entry back with the tool and
# compare; then read archives made by zip and by Python's zipfile the same way.
# usage: round_trip.sh PAKTOOL
set -euo pipefail
paktool=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/pakton-round-trip.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p in/sub
seq 1 50000 > in/numbers.txt
head -c 300000 /dev/urandom > in/random.bin
: > in/empty
printf 'line one\nline two\r\n' > in/sub/lines.txt
files=(in/numbers.txt in/random.bin in/empty in/sub/lines.txt)

check_all() {  # archive: paktool test passes, every file extracts byte for byte, by file and to stdout
  local archive=$1
  "$paktool" test "$archive" > /dev/null || { echo "FAIL: paktool test rejects $archive"; exit 1; }
  for f in "${files[@]}"; do
    "$paktool" extract "$archive" "$f" out.tmp
    cmp -s "$f" out.tmp || { echo "FAIL: $f differs after extract from $archive"; exit 1; }
    "$paktool" cat "$archive" "$f" | cmp -s "$f" - || { echo "FAIL: $f differs after cat from $archive"; exit 1; }
  done
  echo "ok: ${#files[@]} entries of $archive extract byte for byte"
}

"$paktool" create deflated.zip "${files[@]}"
"$paktool" create stored.zip --store "${files[@]}"
for a in deflated.zip stored.zip; do
  unzip -tq "$a"
  check_all "$a"
done

zip -q -X made-by-zip.zip "${files[@]}"
check_all made-by-zip.zip
python3 - "${files[@]}" <<'PY'
import sys, zipfile
with zipfile.ZipFile("made-by-python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for f in sys.argv[1:]:
        z.write(f)
PY
check_all made-by-python.zip

status=0
"$paktool" extract deflated.zip no/such/entry out.tmp 2> err.txt || status=$?
[ "$status" -eq 11 ] || { echo "FAIL: a missing entry gave exit status $status, not 11"; exit 1; }
grep -qx "paktool: deflated.zip: no/such/entry: File not found in archive" err.txt ||
  { echo "FAIL: unexpected error text: $(cat err.txt)"; exit 1; }
echo "round trip passed"
