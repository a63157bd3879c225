#!/usr/bin/env bash
# The example tool's command line: help and version, options in any position,
# messages naming the archive, entry or file (with the system's reason for a
# disk file), unzip's exit statuses, "-" as the output of extract, folder
# entries, list and list -v of every record with control bytes shown as ^X,
# test of every entry, and create: the names it stores and refuses, the
# folders it walks, the file it replaces (modes, links, read-only files, a
# link planted at a temporary name), a failed finish, and a failed or
# interrupted create that leaves nothing behind and no existing file
# damaged. The round trip of contents is round_trip.sh's; constant memory is
# paktool_memory.sh's.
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
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > none.zip  # no entries
zip -q -P secret encrypted.zip a.txt
# Archives no tool here writes, made byte by byte: each a one-line change of
# a sound one.
python3 - <<'PY'
import struct, zipfile

def write(path, entries, patch=None):  # entries: (name, bytes, method)
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    if patch:
        raw = bytearray(open(path, "rb").read())
        patch(raw)
        open(path, "wb").write(raw)

def replace_all(old, new):
    def patch(raw):
        raw[:] = raw.replace(old, new)
    return patch

def set_methods(method):
    def patch(raw):
        for sig, at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
            i = raw.find(sig)
            raw[i + at:i + at + 2] = struct.pack("<H", method)
    return patch

S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
write("bad.zip", [("a.txt", b"alpha\n", S), ("b.txt", b"beta\n", S)], replace_all(b"alpha", b"alphA"))
write("method.zip", [("a.txt", b"alpha\n", S)], set_methods(99))
# Two records of one name, the second damaged: only a read by place reaches it.
write("dup.zip", [("x.txt", b"first copy\n", S), ("X.TXT", b"second\n", S)], replace_all(b"second", b"secont"))
names = ["e\x1b[31mx\ny", "tab\there", "del\x7f", "nulAz", "caf\u00e9", "ctl\x01\x1f"]
write("ctl.zip", [(n, b"1", S) for n in names], replace_all(b"nulAz", b"nul\x00z"))
write("dirs.zip", [("d/", b"", S), ("d/f.txt", b"in d\n", D)])
# Ratios to round as unzip rounds them, one record each, the sizes set in
# the central directory alone (a listing reads nothing else): halves, growth
# below half a per cent, exactly 100% either way, sizes above two million.
ratios = [(1000, 1004), (1000, 1005), (1000, 994), (1000, 995), (1000, 996), (200, 201), (3, 1),
          (7, 2), (100, 0), (1000, 1), (100, 199), (100, 200), (2, 4), (100, 201), (20, 2030),
          (2000001, 1000000), (3000000, 2999999), (4000000000, 1000), (4294967000, 4294967293), (0, 2)]
def set_sizes(raw):
    at = 0
    for size, compressed in ratios:
        at = raw.find(b"PK\x01\x02", at) + 4
        raw[at + 16:at + 24] = struct.pack("<II", compressed, size)
write("ratios.zip", [("r%02d" % i, b"x", S) for i in range(len(ratios))], set_sizes)
PY

mkdir sub
w=${work#/}  # $work as create stores it
# The stored names, one a line, as unzip lists them.
names_are() {  # archive expected-names...
  local got
  got=$(unzip -Z1 "$1") && [ "$got" = "$(printf '%s\n' "${@:2}")" ] || { echo "names: $(echo $got)"; return 1; }
}
mode_is() {  # file expected-octal-mode
  [ "$(stat -c %a "$1")" = "$2" ] || { echo "$1 has mode $(stat -c %a "$1"), not $2"; return 1; }
}
holds_beta() {  # archive: the new archive of b.txt alone
  [ "$("$paktool" cat "$1" b.txt)" = beta ] && ! "$paktool" cat "$1" a.txt 2>/dev/null ||
    { echo "$1 is not the new archive"; return 1; }
}
is_link_to() {  # link target
  [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || { echo "$1 is no longer a link to $2"; return 1; }
}

# Setups and checks of the create cases below. A setup returns 2 when the
# case cannot run here; it may set runner, the command paktool runs under.
under_umask() { runner=(sh -c "umask $1 && exec \"\$0\" \"\$@\""); }
replaced_with_mode() {  # archive mode [umask]
  cp ok.zip "$1" && chmod "$2" "$1" && under_umask "${3:-022}"
}
plant_links() {
  # The names an unsafe create would pick for its temporary file, planted
  # as links to a file it would create and to one it would overwrite.
  printf 'victim\n' > victim.txt
  ln -s absent.txt planted.zip.paktool-0 && ln -s victim.txt planted.zip.paktool-1
}
plants_untouched() {
  [ ! -e absent.txt ] && [ "$(cat victim.txt)" = victim ] && [ ! -L planted.zip ] &&
    is_link_to planted.zip.paktool-0 absent.txt && holds_beta planted.zip ||
    { echo "a planted link was followed"; return 1; }
  rm planted.zip.paktool-0 planted.zip.paktool-1
}
read_only_as_user() {
  # A file the user may not write, in a folder the user may write: root
  # writes every file, so as root the case runs as nobody.
  mkdir -m 777 ro && cp ok.zip ro/ro.zip && chmod 444 ro/ro.zip
  if [ "$(id -u)" -ne 0 ]; then return 0; fi
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || return 2
  chmod 755 "$work"
  runner=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  "${runner[@]}" "$paktool" --version >/dev/null 2>&1 || return 2
}
read_only_untouched() {
  cmp -s ok.zip ro/ro.zip && [ -z "$(ls -A ro | grep -v '^ro\.zip$')" ] ||
    { echo "ro/ro.zip was replaced or a file left beside it: $(ls -A ro)"; return 1; }
}
link_chain() { mkdir -p far && ln -s ../far/end.zip sub/mid.zip && ln -s sub/mid.zip chain.zip; }
link_loop() { ln -s loop2.zip loop1.zip && ln -s loop1.zip loop2.zip; }
as_nobody() {  # the command runs as a user who cannot write where root can
  if [ "$(id -u)" -ne 0 ]; then return 0; fi
  command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || return 2
  chmod 755 "$work"
  runner=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  "${runner[@]}" "$paktool" --version >/dev/null 2>&1 || return 2
}
ro_folder() { mkdir -p rofolder && chmod 555 rofolder && as_nobody; }
unchanged() { cmp -s "$1" "$2" || { echo "$1 changed"; return 1; }; }
is_folder() { [ -d "$1" ] || { echo "$1 is no folder"; return 1; }; }
tree() { mkdir -p tree/sub tree/empty && cp a.txt tree/ && cp b.txt tree/sub/; }
case_files() { mkdir -p case && cp a.txt case/a.txt && cp b.txt case/A.txt; }
loop_tree() { mkdir -p looped/in && ln -sfn .. looped/in/up; }
# The entries as unzip lists them: name, method and size for each.
entries_are() {  # archive expected "name method size"...
  local got
  got=$(unzip -Zl "$1" | awk 'NF >= 9 && $1 !~ /^(Archive|Zip)/ && $0 !~ /files?,/ {print $NF, $7, $4}') &&
    [ "$got" = "$(printf '%s\n' "${@:2}")" ] || { echo "entries: $(echo $got)"; return 1; }
}

# One case a line: name | expected status | expected standard output ("" for
# none, or a grep -x pattern) | expected standard error, its first line
# (likewise) | setup | check | arguments
cases=$(cat <<CASES
help to stdout               |0 |usage: paktool create .*|                                    |||--help
help after a command         |0 |usage: paktool create .*|                                    |||extract x.zip --help
version                      |0 |paktool (pakton) $version|                                   |||--version
no arguments                 |10||paktool: no command given                                   |||
unknown command              |10||paktool: unknown command frob                              |||frob x.zip
unknown option               |10||paktool: unknown option --fast                              |||create --fast x.zip a.txt
store outside create         |10||paktool: --store is an option of create only                |||cat --store ok.zip a.txt
too few arguments            |10||paktool: wrong number of arguments for extract              |||extract ok.zip a.txt
missing archive              |9 ||paktool: missing.zip: Cannot open file.                     |||cat missing.zip a.txt
not a zip archive            |9 ||paktool: junk.zip: Cannot open file.                        |||extract junk.zip a.txt out.txt
missing entry by cat         |11||paktool: ok.zip: c.txt: File not found in archive           |||cat ok.zip c.txt
missing entry by extract     |11||paktool: ok.zip: c.txt: File not found in archive           |||extract ok.zip c.txt out.txt
missing entry to stdout      |11||paktool: ok.zip: c.txt: File not found in archive           |||extract ok.zip c.txt -
output cannot be created     |1 ||paktool: ok.zip: a.txt: a.txt/out.txt: cannot create: Not a directory|||extract ok.zip a.txt a.txt/out.txt
output in a missing folder   |1 ||paktool: ok.zip: a.txt: no/out.txt: cannot create: No such file or directory|||extract ok.zip a.txt no/out.txt
output a folder              |1 ||paktool: ok.zip: a.txt: sub: cannot create: Is a directory|||extract ok.zip a.txt sub
output in a read-only folder |1 ||paktool: ok.zip: a.txt: rofolder/out.txt: cannot create: Permission denied|ro_folder||extract ok.zip a.txt rofolder/out.txt
output the archive itself    |1 ||paktool: keep.zip: a.txt: keep.zip: cannot create: it is the archive being read|cp ok.zip keep.zip|unchanged ok.zip keep.zip|extract keep.zip a.txt keep.zip
output a link to the archive |1 ||paktool: keep.zip: a.txt: alias.zip: cannot create: it is the archive being read|cp ok.zip keep.zip && ln -sf keep.zip alias.zip|unchanged ok.zip keep.zip|extract keep.zip a.txt alias.zip
nothing made for a miss      |11||paktool: ok.zip: c.txt: File not found in archive           ||[ ! -e out.txt ]|extract ok.zip c.txt out.txt
damaged entry by cat         |2 |alphA|paktool: bad.zip: a.txt: CRC error reading file from archive.|||cat bad.zip a.txt
damaged entry by extract     |2 ||paktool: bad.zip: a.txt: CRC error reading file from archive.|||extract bad.zip a.txt out.txt
encrypted entry              |81||paktool: encrypted.zip: a.txt: Found file in archive, but could not open it.|||cat encrypted.zip a.txt
entry of another method      |81||paktool: method.zip: a.txt: Found file in archive, but could not open it.|||extract method.zip a.txt -
folder entry makes a folder  |0 ||                                                            ||is_folder out.d|extract dirs.zip d/ out.d
folder entry, folder there   |0 ||                                                            |mkdir -p there.d|is_folder there.d|extract dirs.zip D/ there.d
folder entry onto a file     |1 ||paktool: dirs.zip: d/: a.txt: cannot create folder: File exists|||extract dirs.zip d/ a.txt
missing folder entry         |11||paktool: dirs.zip: e/: File not found in archive            |||extract dirs.zip e/ out.e
test of a sound archive      |0 |No errors detected in compressed data of ok\.zip\.|       |||test ok.zip
test of a damaged entry      |2 |At least one error was detected in bad\.zip\.|paktool: bad.zip: a.txt: CRC error reading file from archive.|||test bad.zip
test of an encrypted entry   |81|At least one error was detected in encrypted\.zip\.|paktool: encrypted.zip: a.txt: Found file in archive, but could not open it.|||test encrypted.zip
test of another method       |81|At least one error was detected in method\.zip\.|paktool: method.zip: a.txt: Found file in archive, but could not open it.|||test method.zip
test reads a second duplicate|2 |At least one error was detected in dup\.zip\.|paktool: dup.zip: X.TXT: CRC error reading file from archive.|||test dup.zip
test of no entries           |0 |No errors detected in compressed data of none\.zip\.|      |||test none.zip
test of a missing archive    |9 ||paktool: missing.zip: Cannot open file.                     |||test missing.zip
test of two archives         |10||paktool: wrong number of arguments for test                 |||test ok.zip ok.zip
-v outside list              |10||paktool: -v is an option of list only                       |||test -v ok.zip
extract to stdout            |0 |alpha|                                                       |||extract ok.zip a.txt -
cat with letters folded      |0 |beta|                                                        |||cat ok.zip B.TXT
list sizes and names         |0 | *6  a\.txt|                                                 |||list ok.zip
list of no entries           |0 ||                                                            |||list none.zip
list of a missing archive    |9 ||paktool: missing.zip: Cannot open file.                     |||list missing.zip
list of two archives         |10||paktool: wrong number of arguments for list                 |||list ok.zip ok.zip
cat from no entries          |11||paktool: none.zip: a.txt: File not found in archive         |||cat none.zip a.txt
options end at --            |11||paktool: ok.zip: --store: File not found in archive         |||cat ok.zip -- --store
archive cannot be created    |1 ||paktool: a.txt/new.zip: cannot create a temporary folder beside it: Not a directory|||create a.txt/new.zip a.txt
stored file cannot be opened |1 ||paktool: new.zip: missing.txt: cannot open: No such file or directory|||create --store new.zip a.txt missing.txt
file cannot be opened        |1 ||paktool: new.zip: missing.txt: cannot open: No such file or directory|||create new.zip a.txt missing.txt
file not readable            |1 ||paktool: open/new.zip: secret.txt: cannot open: Permission denied|mkdir -m 777 open && cp a.txt secret.txt && chmod 600 secret.txt && as_nobody||create open/new.zip secret.txt
a device                     |1 ||paktool: new.zip: null: Not a regular file.                |ln -sf /dev/null null||create new.zip null
a pipe, without waiting      |1 ||paktool: new.zip: pipe: Not a regular file.                |mkfifo pipe && runner=(timeout 10)||create new.zip a.txt pipe
a folder and what it holds   |0 ||                                                            |tree|names_are tree.zip tree/ tree/a.txt tree/empty/ tree/sub/ tree/sub/b.txt && entries_are tree.zip "tree/ stor 0" "tree/a.txt defN 6" "tree/empty/ stor 0" "tree/sub/ stor 0" "tree/sub/b.txt defN 5"|create tree.zip tree
a stored folder              |0 ||                                                            |tree|entries_are stree.zip "tree/ stor 0" "tree/a.txt stor 6" "tree/empty/ stor 0" "tree/sub/ stor 0" "tree/sub/b.txt stor 5"|create --store stree.zip tree
names alike but for case     |1 ||paktool: case.zip: case/a.txt: the name case/a.txt matches the earlier case/A.txt with the letters a-z folded|case_files|[ ! -e case.zip ]|create case.zip case
one file twice               |1 ||paktool: twice.zip: a.txt: the name a.txt matches the earlier a.txt with the letters a-z folded|||create twice.zip a.txt b.txt a.txt
a file and its folder        |1 ||paktool: both.zip: tree/a.txt: the name tree/a.txt matches the earlier tree/a.txt with the letters a-z folded|tree||create both.zip tree tree/a.txt
a link to an outer folder    |1 ||paktool: loop.zip: looped/in/up: a link to a folder that holds it|loop_tree||create loop.zip looped
names stored as zip does     |0 ||paktool: names.zip: $work/a.txt: stored as $w/a.txt||names_are names.zip $w/a.txt sub/b.txt a.txt sub/${work##*/}/a.txt|create names.zip $work/a.txt sub/../b.txt ./a.txt sub/../../${work##*/}/a.txt
names needing no change      |0 ||                                                            |cp b.txt sub/b.txt|names_are plain.zip a.txt sub/b.txt|create plain.zip a.txt sub/b.txt
no name left                 |1 ||paktool: empty.zip: /: no name to store it under            |||create empty.zip /
links planted at old names   |0 ||                                                            |plant_links|plants_untouched|create planted.zip b.txt
new archive, umask 022       |0 ||                                                            |under_umask 022|mode_is new644.zip 644|create new644.zip a.txt
new archive, umask 077       |0 ||                                                            |under_umask 077|mode_is new600.zip 600|create new600.zip a.txt
replaced 0600, umask 000     |0 ||                                                            |replaced_with_mode private.zip 600 000|mode_is private.zip 600|create private.zip b.txt
replaced 0640, umask 022     |0 ||                                                            |replaced_with_mode group.zip 640|mode_is group.zip 640|create group.zip b.txt
replaced 4755: no set-user-ID|0 ||                                                            |replaced_with_mode setuid.zip 4755|mode_is setuid.zip 755|create setuid.zip b.txt
ARCHIVE a link: its target   |0 ||                                                            |ln -s target.zip link.zip|is_link_to link.zip target.zip && holds_beta target.zip|create link.zip b.txt
ARCHIVE a chain of links     |0 ||                                                            |link_chain|is_link_to chain.zip sub/mid.zip && holds_beta far/end.zip|create chain.zip b.txt
ARCHIVE a loop of links      |1 ||paktool: loop1.zip: too many levels of symbolic links       |link_loop|is_link_to loop1.zip loop2.zip|create loop1.zip b.txt
read-only archive            |1 ||paktool: ro/ro.zip: cannot replace it: Permission denied    |read_only_as_user|read_only_untouched|create ro/ro.zip b.txt
CASES
)

while IFS='|' read -r name status out err setup check args; do
  name=$(echo "$name" | sed 's/ *$//'); status=${status// /}
  err=$(echo "$err" | sed 's/ *$//')
  read -r -a argv <<< "$args"
  runner=()
  ready=0
  [ -z "$setup" ] || eval "$setup" || ready=$?
  if [ "$ready" -eq 2 ]; then echo "skipped: $name: not possible here"; continue; fi
  got=0
  problem=""
  [ "$ready" -eq 0 ] || problem="setup failed"
  "${runner[@]}" "$paktool" "${argv[@]}" > out.log 2> err.log || got=$?
  [ "$got" -eq "$status" ] || problem="$problem; exit status $got, not $status"
  if [ -z "$out" ]; then [ ! -s out.log ] || problem="$problem; unexpected output: $(cat out.log)"
  else grep -qx -- "$out" out.log || problem="$problem; output lacks '$out': $(head -3 out.log)"; fi
  if [ -z "$err" ]; then [ ! -s err.log ] || problem="$problem; unexpected error: $(cat err.log)"
  else [ "$(head -n1 err.log)" = "$err" ] || problem="$problem; error '$(head -n1 err.log)', not '$err'"; fi
  if [ -n "$check" ] && ! said=$(eval "$check" 2>&1); then problem="$problem; $said"; fi
  leftovers=$(find . -name '.paktool-*' -o -name '*.paktool-[0-9]*')
  [ -z "$leftovers" ] || { problem="$problem; left behind: $(echo $leftovers)"; rm -rf $leftovers; }
  if [ -n "$problem" ]; then echo "FAIL: $name: ${problem#; }"; failures=$((failures + 1))
  else echo "ok: $name"; fi
done <<< "$cases"
chmod 700 "$work"

# A signal during create (busy deflating 128 MiB that do not compress, some
# seconds) removes the new archive and its folder and ends paktool by that
# signal; an archive already there stays as it was. Job control keeps SIGINT
# from being ignored in the background job.
head -c $((128 << 20)) /dev/urandom > noise.bin
for sig in INT TERM HUP; do
  cp ok.zip sig.zip
  set -m
  "$paktool" create sig.zip a.txt noise.bin 2> /dev/null &
  pid=$!
  set +m
  for _ in $(seq 100); do
    [ -z "$(find . -maxdepth 1 -name '.paktool-*')" ] || break
    sleep 0.1
  done
  problem=""
  [ -n "$(find . -maxdepth 1 -name '.paktool-*')" ] || problem="no temporary folder seen"
  kill -s "$sig" "$pid"
  got=0
  { wait "$pid"; } 2> /dev/null || got=$?  # no job report
  expected=$((128 + $(kill -l "$sig")))
  [ "$got" -eq "$expected" ] || problem="$problem; exit status $got, not $expected"
  leftovers=$(find . -name '.paktool-*' -o -name '*.paktool-[0-9]*')
  [ -z "$leftovers" ] || { problem="$problem; left behind: $(echo $leftovers)"; rm -rf $leftovers; }
  cmp -s ok.zip sig.zip || problem="$problem; sig.zip changed"
  if [ -n "$problem" ]; then echo "FAIL: SIG$sig during create: ${problem#; }"; failures=$((failures + 1))
  else echo "ok: SIG$sig during create"; fi
done

# The whole listing: each record's own size and name, in the archive's
# order, with unzip -l's widths; control bytes as unzip shows them, bytes
# above 0x7F as they are.
listing_is() {  # what expected paktool-arguments...
  local got
  got=$("$paktool" "${@:3}" 2>&1) || got="$got (exit $?)"
  [ "$got" = "$2" ] || { printf 'FAIL: %s:\n%s\n' "$1" "$got"; failures=$((failures + 1)); }
}
listing_is "list ok.zip" "$(printf '%9d  a.txt\n%9d  b.txt' 6 5)" list ok.zip
listing_is "list of duplicates" "$(printf '%9d  x.txt\n%9d  X.TXT' 11 7)" list dup.zip
listing_is "list of a folder entry" "$(printf '%9d  d/\n%9d  d/f.txt' 0 5)" list dirs.zip
listing_is "list of control bytes" "$(printf '%9d  %s\n' 1 'e^[[31mx^Jy' 1 'tab^Ihere' 1 'del^?' 1 'nul^@z' 1 $'caf\xc3\xa9' 1 'ctl^A^_')" list ctl.zip
# list -v as unzip -v, without its header, totals, date and time.
for z in ok.zip dup.zip dirs.zip bad.zip method.zip ratios.zip; do
  expected=$(unzip -v "$z" | sed -n '4,/^--------/p' | sed '$d' |
             sed -E 's/ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} / /; s/Defl:[NXFS]/Defl  /')
  listing_is "list -v $z" "$expected" list -v "$z"
done

# Failures past the table's reach: standard output on a full disk, and a
# finish that fails (the file-size limit reached by the end record, SIGXFSZ
# ignored so that the write fails instead) told, leaving nothing behind.
status_and_error_are() {  # what status error
  [ "$got" -eq "$2" ] && [ "$(cat err.log)" = "$3" ] ||
    { echo "FAIL: $1: exit status $got, error '$(cat err.log)'"; failures=$((failures + 1)); }
}
got=0
"$paktool" cat ok.zip a.txt > /dev/full 2> err.log || got=$?
status_and_error_are "cat to a full disk" 1 "paktool: ok.zip: a.txt: cannot write to standard output: No space left on device"
head -c 8100 /dev/urandom > fits.bin  # 35 bytes of header and the data fit in 8 KiB, the end record not
got=0
(trap '' XFSZ; ulimit -f 8; exec "$paktool" create --store full.zip fits.bin) 2> err.log || got=$?
status_and_error_are "a failed finish" 1 "paktool: full.zip: Can't finish archive."
[ ! -e full.zip ] && [ -z "$(find . -name '.paktool-*')" ] ||
  { echo "FAIL: a failed finish left files behind"; failures=$((failures + 1)); }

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
[ "$(cat err.log)" = "paktool: keep.zip: missing.txt: cannot open: No such file or directory" ] ||
  { echo "FAIL: the failed open not told for the file: $(cat err.log)"; failures=$((failures + 1)); }
[ ! -e new.zip ] || { echo "FAIL: a failed create left new.zip"; failures=$((failures + 1)); }
cmp -s ok.zip keep.zip || { echo "FAIL: a failed create changed the existing keep.zip"; failures=$((failures + 1)); }
leftovers=$(ls -A | grep -c '\.paktool-' || true)
[ "$leftovers" -eq 0 ] || { echo "FAIL: $leftovers temporary files left"; failures=$((failures + 1)); }
# A successful create replaces the existing file.
"$paktool" create keep.zip b.txt
[ "$("$paktool" cat keep.zip b.txt)" = beta ] && ! "$paktool" cat keep.zip a.txt 2> /dev/null ||
  { echo "FAIL: create did not replace keep.zip"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures paktool case(s) failed"; exit 1; }
echo "paktool command line: all cases passed"
