#!/usr/bin/env bash
# The example tool's command line: help and version, options in any position,
# messages naming the archive or entry, exit statuses, "-" as the output of
# extract, and a failed create that leaves nothing behind and no existing file
# damaged. The round trip of contents is round_trip.sh's.
# usage: paktool_cli.sh PAKTOOL VERSION
set -euo pipefail
paktool=$(realpath "$1")
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pakton-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

printf 'alpha\n' > a.txt
printf 'beta\n' > b.txt
"$paktool" create ok.zip a.txt b.txt
printf 'not a zip archive\n' > junk.zip
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > empty.zip  # no entries

# One case a line: name | expected status | expected standard output ("" for
# none, or a grep -x pattern) | expected standard error (likewise) | arguments
cases=$(cat <<CASES
help to stdout               |0 |usage: paktool create .*|                                                  |--help
help after a command         |0 |usage: paktool create .*|                                                  |extract x.zip --help
version                      |0 |paktool (pakton) $version|                                                 |--version
no arguments                 |2 ||paktool: no command given                                                 |
unknown command              |2 ||paktool: unknown command frob                                            |frob x.zip
unknown option               |2 ||paktool: unknown option --fast                                            |create --fast x.zip a.txt
store outside create         |2 ||paktool: --store is an option of create only                              |cat --store ok.zip a.txt
too few arguments            |2 ||paktool: wrong number of arguments for extract                            |extract ok.zip a.txt
missing archive              |9 ||paktool: missing.zip: Cannot open file.                                   |cat missing.zip a.txt
not a zip archive            |9 ||paktool: junk.zip: Cannot open file.                                      |extract junk.zip a.txt out.txt
missing entry by cat         |11||paktool: ok.zip: c.txt: File not found in archive                         |cat ok.zip c.txt
missing entry by extract     |11||paktool: ok.zip: c.txt: File not found in archive                         |extract ok.zip c.txt out.txt
missing entry to stdout      |11||paktool: ok.zip: c.txt: File not found in archive                         |extract ok.zip c.txt -
output cannot be created     |1 ||paktool: ok.zip: a.txt: Cannot create output file.                        |extract ok.zip a.txt a.txt/out.txt
extract to stdout            |0 |alpha|                                                                     |extract ok.zip a.txt -
cat with letters folded      |0 |beta|                                                                      |cat ok.zip B.TXT
list sizes and names         |0 | *6  a\.txt|                                                              |list ok.zip
list of no entries           |0 ||                                                                          |list empty.zip
list of a missing archive    |9 ||paktool: missing.zip: Cannot open file.                                   |list missing.zip
list of two archives         |2 ||paktool: wrong number of arguments for list                               |list ok.zip ok.zip
cat from no entries          |11||paktool: empty.zip: a.txt: File not found in archive                      |cat empty.zip a.txt
options end at --            |11||paktool: ok.zip: --store: File not found in archive                       |cat ok.zip -- --store
archive cannot be created    |1 ||paktool: a.txt/new.zip: Cannot create file.                               |create a.txt/new.zip a.txt
stored file cannot be read   |1 ||paktool: new.zip: missing.txt: cannot read file                           |create --store new.zip a.txt missing.txt
CASES
)

while IFS='|' read -r name status out err args; do
  name=$(echo "$name" | sed 's/ *$//'); status=${status// /}
  err=$(echo "$err" | sed 's/ *$//')
  read -r -a argv <<< "$args"
  got=0
  "$paktool" "${argv[@]}" > out.log 2> err.log || got=$?
  problem=""
  [ "$got" -eq "$status" ] || problem="exit status $got, not $status"
  if [ -z "$out" ]; then [ ! -s out.log ] || problem="$problem; unexpected output: $(cat out.log)"
  else grep -qx -- "$out" out.log || problem="$problem; output lacks '$out': $(head -3 out.log)"; fi
  if [ -z "$err" ]; then [ ! -s err.log ] || problem="$problem; unexpected error: $(cat err.log)"
  else [ "$(head -n1 err.log)" = "$err" ] || problem="$problem; error '$(head -n1 err.log)', not '$err'"; fi
  if [ -n "$problem" ]; then echo "FAIL: $name: ${problem#; }"; failures=$((failures + 1))
  else echo "ok: $name"; fi
done <<< "$cases"

# The whole listing: each entry's size and name, in the archive's order.
[ "$("$paktool" list ok.zip)" = "$(printf '%10d  a.txt\n%10d  b.txt' 6 5)" ] ||
  { echo "FAIL: list ok.zip: $("$paktool" list ok.zip)"; failures=$((failures + 1)); }

# Options in any position give the same archive.
"$paktool" create --store front.zip a.txt b.txt
"$paktool" create middle.zip --store a.txt b.txt
"$paktool" create end.zip a.txt b.txt --store
for z in front.zip middle.zip end.zip; do
  # grep reads everything: grep -q would leave early and unzip die of SIGPIPE under pipefail.
  if ! unzip -v "$z" | grep ' Stored .* a.txt$' >/dev/null; then
    echo "FAIL: $z: --store did not store a.txt"; failures=$((failures + 1))
  fi
done
[ ! -e --store ] || { echo "FAIL: an archive named --store was created"; failures=$((failures + 1)); }

# A failed create leaves neither a partial archive nor a temporary file, and
# leaves an existing file at the target as it was.
"$paktool" create new.zip a.txt missing.txt 2> /dev/null && { echo "FAIL: create of a missing file succeeded"; failures=$((failures + 1)); }
cp ok.zip keep.zip
"$paktool" create keep.zip a.txt missing.txt 2> err.log && { echo "FAIL: create of a missing file succeeded"; failures=$((failures + 1)); }
grep -q '^paktool: keep.zip: missing.txt: qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (' err.log ||
  { echo "FAIL: AddFile's failure not told for the file: $(cat err.log)"; failures=$((failures + 1)); }
[ ! -e new.zip ] || { echo "FAIL: a failed create left new.zip"; failures=$((failures + 1)); }
cmp -s ok.zip keep.zip || { echo "FAIL: a failed create changed the existing keep.zip"; failures=$((failures + 1)); }
leftovers=$(ls | grep -c '\.paktool-' || true)
[ "$leftovers" -eq 0 ] || { echo "FAIL: $leftovers temporary files left"; failures=$((failures + 1)); }
# A successful create replaces the existing file.
"$paktool" create keep.zip b.txt
[ "$("$paktool" cat keep.zip b.txt)" = beta ] && ! "$paktool" cat keep.zip a.txt 2> /dev/null ||
  { echo "FAIL: create did not replace keep.zip"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures paktool case(s) failed"; exit 1; }
echo "paktool command line: all cases passed"
