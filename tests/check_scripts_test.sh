#!/usr/bin/env bash
# The export checks over stand-in tools that list many names: each check must
# give the same answer for a long list as for a short one. A long list keeps
# the writer of a pipe busy after a reader that stops at its first match has
# gone, which under pipefail fails the check on its own.
# usage: check_scripts_test.sh TESTS_DIR
set -euo pipefail
tests=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/pakton-checks.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The names each check looks for, then N more of one public class.
public_names() {  # count
  local class
  for class in ZipException InternalError Zipper Unzipper; do
    printf '%s\n' "vtable for qarv::pakton_ns::$class" "typeinfo for qarv::pakton_ns::$class"
  done
  printf '%s\n' 'qarv::pakton_ns::Zipper::CreateZipFile(std::string const&, std::string const&)' \
    'qarv::pakton_ns::Unzipper::OpenFile(std::string const&, std::string const&)' \
    'qarv::pakton_ns::ZipException::what() const'
  seq "$1" | sed 's/^/qarv::pakton_ns::Zipper::padding/; s/$/()/'
}

# nm -D --defined-only -C as the library check reads it; objdump -p as the
# DLL check reads it. Each prints the names in $work/names.
mkdir "$work/bin"
cat > "$work/bin/nm" <<'STUB'
#!/bin/sh
sed 's/^/0000000000001000 T /' "$NAMES"
STUB
cat > "$work/objdump" <<'STUB'
#!/bin/sh
echo '[Ordinal/Name Pointer] Table'
awk '{ printf "\t[%5d] %s\n", NR - 1, $0 }' "$NAMES"
echo
printf '\tDLL Name: %s\n' libgcc_s_dw2-1.dll libstdc++-6.dll KERNEL32.dll
STUB
chmod +x "$work/bin/nm" "$work/objdump"
export NAMES=$work/names
: > "$work/allow"

# One case a line: name | expected status | extra name ("" for none) | count of
# padding names | command
cases=$(cat <<CASES
library, few names            |0|                     |10    |check_exports.sh lib.so $work/allow
library, many names           |0|                     |20000 |check_exports.sh lib.so $work/allow
library, many names and a stray|1|stray_function      |20000 |check_exports.sh lib.so $work/allow
DLL, few names                |0|                     |10    |check_dll_exports.sh lib.dll $work/objdump
DLL, many names               |0|                     |20000 |check_dll_exports.sh lib.dll $work/objdump
DLL, many names and a stray   |1|stray_function      |20000 |check_dll_exports.sh lib.dll $work/objdump
CASES
)

while IFS='|' read -r name status extra count command; do
  name=$(echo "$name" | sed 's/ *$//'); extra=${extra// /}; count=${count// /}
  { public_names "$count"; [ -z "$extra" ] || echo "$extra"; } > "$NAMES"
  read -r -a argv <<< "$command"
  got=0
  PATH="$work/bin:$PATH" "$tests/${argv[0]}" "${argv[@]:1}" > "$work/out" 2>&1 || got=$?
  if [ "$got" -ne "$status" ]; then
    echo "FAIL: $name: exit status $got, not $status: $(head -3 "$work/out")"
    failures=$((failures + 1))
  elif [ "$status" -ne 0 ] && ! grep -qx "  $extra" "$work/out"; then
    echo "FAIL: $name: $extra not named: $(head -3 "$work/out")"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done <<< "$cases"

[ "$failures" -eq 0 ] || { echo "$failures check case(s) failed"; exit 1; }
echo "export checks: all cases passed"
