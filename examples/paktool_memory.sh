#!/usr/bin/env bash
# The example tool in constant memory: create (stored and deflated), cat,
# extract to standard output and to a file, and test of a 128 MiB entry, each
# under a `ulimit -v` of 16 MB; and running out of memory, told with the
# archive's name. AddressSanitizer reserves far more address space than any
# such limit allows, so a sanitized build skips these checks.
# usage: paktool_memory.sh PAKTOOL
set -euo pipefail
paktool=$(realpath "$1")
if ldd "$paktool" | grep -q 'libasan'; then
  echo "skipped: paktool is built with AddressSanitizer, which ulimit -v does not leave room for"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pakton-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
limit=16000  # KiB of address space: an eighth of the entry
limited() { (ulimit -v "$limit" && exec "$paktool" "$@"); }
# Under an emulator (a 32-bit build run by qemu through binfmt_misc) the
# limit holds the emulator too, which does not start within it.
if ! limited --version > /dev/null 2>&1; then
  echo "skipped: paktool does not start at all under ulimit -v $limit here (run by an emulator?)"
  exit 0
fi
check() {  # what command...: the command must succeed
  local what=$1; shift
  if "$@" > /dev/null 2> err.log; then echo "ok: $what"; return 0; fi
  echo "FAIL: $what: $(head -n3 err.log)"; failures=$((failures + 1)); return 1
}

head -c 128M < <(seq 1 20000000) > big.txt
check "create --store under ulimit -v $limit" limited create --store stored.zip big.txt || true
check "create (deflated) under ulimit -v $limit" limited create deflated.zip big.txt || true
for z in stored.zip deflated.zip; do
  if [ -f "$z" ]; then check "unzip -t $z" unzip -tq "$z" || true; fi
done

# Each pipeline with the limit on paktool alone.
for z in stored.zip deflated.zip; do
  [ -f "$z" ] || continue
  if limited cat "$z" big.txt 2> err.log | cmp -s - big.txt; then echo "ok: cat $z into a pipe"
  else echo "FAIL: cat $z into a pipe: $(head -n3 err.log)"; failures=$((failures + 1)); fi
  if limited extract "$z" big.txt - 2> err.log | cmp -s - big.txt; then echo "ok: extract $z to -"
  else echo "FAIL: extract $z to -: $(head -n3 err.log)"; failures=$((failures + 1)); fi
  rm -f out.txt
  if check "extract $z to a file" limited extract "$z" big.txt out.txt; then
    cmp -s out.txt big.txt || { echo "FAIL: out.txt from $z differs"; failures=$((failures + 1)); }
  fi
  rm -f out.txt
  check "test $z" limited test "$z" || true
done
rm -f big.txt stored.zip deflated.zip

# 400 names of 60,000 bytes: listing them needs far more than the limit.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("names.zip", "w") as z:
    for i in range(400):
        z.writestr("%03d" % i + "x" * 60000, b"")
PY
status=0
limited list names.zip > /dev/null 2> err.log || status=$?
if [ "$status" -eq 1 ] && [ "$(cat err.log)" = "paktool: names.zip: out of memory" ]; then
  echo "ok: out of memory told with the archive's name"
else
  echo "FAIL: out of memory: exit status $status, error '$(cat err.log)'"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures memory case(s) failed"; exit 1; }
echo "paktool in constant memory: all cases passed"
