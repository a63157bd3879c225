#!/usr/bin/env bash
# Reads the export table of the Windows DLL and fails on any name that does
# not belong to the four public classes; also checks that the DLL takes the
# C++ runtime from the shared libgcc and libstdc++ DLLs, without which an
# exception thrown inside it would not reach a handler in the host.
# usage: check_dll_exports.sh DLL [OBJDUMP]
set -euo pipefail
dll=$1 objdump=${2:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
# libgcc unwinds with DWARF tables on 32-bit Windows and with SEH on 64-bit.
libgcc=libgcc_s_dw2-1.dll
case $dump in *"file format pei-x86-64"*) libgcc=libgcc_s_seh-1.dll ;; esac
symbols=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | c++filt)
[ -n "$symbols" ] || { echo "no exports read from $dll"; exit 1; }
classes='(ZipException|InternalError|Zipper|Unzipper)'
public="^(qarv::pakton_ns::${classes}::|(typeinfo for|typeinfo name for|vtable for) qarv::pakton_ns::${classes}\$)"
bad=$(printf '%s\n' "$symbols" | grep -Ev "$public" || true)
if [ -n "$bad" ]; then
  echo "exported beyond the public classes:"
  printf '%s\n' "$bad" | sed 's/^/  /'
  exit 1
fi
# grep reads each list whole from a here-string: fed by a pipe, grep -q would
# leave at its first match, and the writer's SIGPIPE fail the check under pipefail.
for class in ZipException InternalError Zipper Unzipper; do
  grep -qx "vtable for qarv::pakton_ns::$class" <<<"$symbols" ||
    { echo "missing export: vtable for qarv::pakton_ns::$class"; exit 1; }
  grep -qx "typeinfo for qarv::pakton_ns::$class" <<<"$symbols" ||
    { echo "missing export: typeinfo for qarv::pakton_ns::$class"; exit 1; }
done
grep -q '^qarv::pakton_ns::Zipper::CreateZipFile(' <<<"$symbols" || { echo "missing export: CreateZipFile"; exit 1; }
grep -q '^qarv::pakton_ns::Unzipper::OpenFile(' <<<"$symbols" || { echo "missing export: OpenFile"; exit 1; }
grep -q '^qarv::pakton_ns::ZipException::what() const$' <<<"$symbols" || { echo "missing export: what"; exit 1; }

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
for runtime in $libgcc libstdc++-6.dll; do
  grep -qix "$runtime" <<<"$imports" ||
    { echo "$dll does not use the shared runtime $runtime (imports: $(echo $imports))"; exit 1; }
done
echo "exports: $(printf '%s\n' "$symbols" | wc -l) names, all of the public classes; imports: $(echo $imports)"
