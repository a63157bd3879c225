#!/usr/bin/env bash
# Lists the names a host file service library exports (a shared object read
# with nm, a Windows DLL with objdump) and fails unless they are exactly the
# seven host functions.
# usage: check_host_exports.sh LIBRARY [OBJDUMP]
set -euo pipefail
lib=$1 objdump=${2:-objdump}
expected="dnfs_Close dnfs_Open dnfs_ReadSeq dnfs_Seek dnfs_Tell dnfs_WriteSeq dnrp_DisposeReport"
case $lib in
  *.dll) symbols=$("$objdump" -p "$lib" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                   sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p') ;;
  *) symbols=$(nm -D --defined-only "$lib" | awk '{print $3}') ;;
esac
[ -n "$symbols" ] || { echo "no exports read from $lib"; exit 1; }
symbols=$(printf '%s\n' "$symbols" | sort -u)
bad=$(printf '%s\n' "$symbols" | grep -vxF -f <(tr ' ' '\n' <<<"$expected") || true)
if [ -n "$bad" ]; then
  echo "exported beyond the host functions:"
  printf '  %s\n' $bad
  exit 1
fi
# grep reads each list whole from a here-string: fed by a pipe, grep -q would
# leave at its first match, and the writer's SIGPIPE fail the check under pipefail.
for name in $expected; do
  grep -qx "$name" <<<"$symbols" || { echo "missing export: $name"; exit 1; }
done
echo "exports: the seven host functions only"
