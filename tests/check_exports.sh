#!/usr/bin/env bash
# Lists the dynamic symbols that the shared library defines and fails on any
# that does not belong to the four public classes, unless it is allowlisted.
# usage: check_exports.sh LIBRARY ALLOWLIST
set -euo pipefail
lib=$1 allow=$2
classes='(ZipException|InternalError|Zipper|Unzipper)'
public="^(qarv::pakton_ns::${classes}::|(typeinfo for|typeinfo name for|vtable for) qarv::pakton_ns::${classes}\$)"
symbols=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
[ -n "$symbols" ] || { echo "no dynamic symbols read from $lib"; exit 1; }
bad=$(printf '%s\n' "$symbols" | grep -Ev "$public" | grep -vxF -f <(grep -v '^#' "$allow" | sed '/^$/d'; echo '\0never') || true)
# grep reads each list whole from a here-string: fed by a pipe, grep -q would
# leave at its first match, and the writer's SIGPIPE fail the check under pipefail.
for class in ZipException InternalError Zipper Unzipper; do
  grep -qx "vtable for qarv::pakton_ns::$class" <<<"$symbols" ||
    { echo "missing export: vtable for qarv::pakton_ns::$class"; exit 1; }
done
grep -q '^qarv::pakton_ns::Zipper::CreateZipFile(' <<<"$symbols" || { echo "missing export: CreateZipFile"; exit 1; }
grep -q '^qarv::pakton_ns::Unzipper::OpenFile(' <<<"$symbols" || { echo "missing export: OpenFile"; exit 1; }
if [ -n "$bad" ]; then
  echo "exported beyond the public classes:"
  printf '  %s\n' "$bad"
  exit 1
fi
echo "exports: $(printf '%s\n' "$symbols" | sort -u | wc -l) symbols, all of the public classes"
