#!/usr/bin/env bash
# Fetches the Debian source package of the installed libminizip-dev, the very
# version the Linux build links, and prints the folder that holds its unzip.c.
# apt runs on a private source list made only of the machine's Debian entries
# (other repositories are left out), with private lists and a private package
# cache under CACHE/apt: the system's apt state is neither read for sources
# nor written. The unpacked source stays in CACHE/VERSION, so that the later
# callers of one run (the fuzz build, each Windows build) find it there
# without asking apt again. Needs dpkg-dev (dpkg-source).
# usage: fetch-minizip-source.sh [CACHE]     (default build/minizip-source)
set -euo pipefail
cache=$(realpath -m "${1:-$(dirname "$0")/../build/minizip-source}")
version=$(dpkg-query -W -f='${source:Version}\n' libminizip-dev 2>/dev/null | sed -n 1p)
[ -n "$version" ] || { echo "libminizip-dev is not installed" >&2; exit 1; }

work=$cache/$version
found=$work/source-dir
if [ -f "$found" ] && [ -f "$(cat "$found")/unzip.c" ]; then
  cat "$found"
  exit 0
fi

apt=$cache/apt
rm -rf "$apt" "$work"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$work/src"
# deb-src twins of the machine's entries served from Debian, in both formats.
srclist=$apt/sources.list
: > "$srclist"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]].*debian\)/deb-src\1/p' "$f" >> "$srclist" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One stanza per blank-line-separated block; keep those whose URIs are
  # Debian's, and ask for their sources.
  awk -v RS= -v ORS='\n\n' '$0 ~ /(^|\n)URIs:[^\n]*debian/ && $0 ~ /Types:[^\n]*deb/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" > "$apt/parts/$(basename "$f")"
done
opts=(-o "Dir::Etc::SourceList=$srclist" -o "Dir::Etc::SourceParts=$apt/parts"
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
      -o "DPkg::Lock::Timeout=600" -o "APT::Sandbox::User=root" -o "Acquire::Languages=none")
apt-get "${opts[@]}" -qq update >&2
(cd "$work/src" && apt-get "${opts[@]}" -qq source "minizip=$version" >/dev/null)
srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'minizip*' | sed -n 1p)
[ -n "$srcdir" ] || { echo "minizip $version not unpacked under $work/src" >&2; exit 1; }
# The sources sit at the top of Debian's minizip package or under
# contrib/minizip when it comes with a whole zlib tree.
mz=$srcdir
[ -f "$mz/unzip.c" ] || mz=$srcdir/contrib/minizip
[ -f "$mz/unzip.c" ] || { echo "no unzip.c in $srcdir" >&2; exit 1; }
echo "$mz" > "$found"
echo "fetched minizip $version's source into $work" >&2
echo "$mz"
