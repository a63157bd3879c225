#!/usr/bin/env bash
# Lays out the project's own C and C++ files (those git tracks in src/,
# include/, host/, tests/, fuzz/, bench/ and examples/) with clang-format 14
# and the repository's .clang-format, in place.
# With --check nothing is written: each file that would change is listed with
# the number of its lines that would go or come, and the run fails when there
# is any.
# usage: format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
scripts/install-deps.sh clang-format-14
# Other versions lay out some constructs differently: always 14.
format=clang-format-14

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  git ls-files -z -- src include host tests fuzz bench examples |
    grep -zE '\.(c|cc|cpp|h|hpp)$')

if [ $check -eq 0 ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi

total=0
changed=0
for f in "${files[@]}"; do
  lines=$("$format" --style=file "$f" | diff -- "$f" - | grep -c '^[<>]' || true)
  [ "$lines" -eq 0 ] && continue
  echo "$lines $f"
  total=$((total + lines))
  changed=$((changed + 1))
done
echo "clang-format would change $total lines in $changed of ${#files[@]} files"
[ $total -eq 0 ]
