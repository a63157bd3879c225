#!/usr/bin/env bash
# Fetches the Debian source package of the installed binary PACKAGE (for
# libminizip-dev: minizip), the very version the build links, unpacks it, and
# prints the unpacked folder. Kept in a cache that outlives the build folder
# and the clone, so that a later run on the same machine finds it without
# the registry: CACHE, else $PAKTON_SOURCE_CACHE, else
# /var/cache/pakton/debian-sources for root, else
# ${XDG_CACHE_HOME:-~/.cache}/pakton/debian-sources. One fetch at a time per
# cache (flock).
# apt runs on a private source list made only of the machine's Debian entries
# (other repositories are left out), with private lists and a private package
# cache under CACHE/apt: the system's apt state is neither read for sources
# nor written. When the installed version is no longer offered (the registry
# moved on), the newest offered one of the same upstream version is taken,
# and the script says so.
# Exit status: 0 with the folder printed; 75 when Debian's source archive
# cannot be reached (one line on standard error says so: nothing is wrong
# with the project); 1 on any other failure. Needs dpkg-dev (dpkg-source).
# usage: fetch-debian-source.sh PACKAGE [CACHE]
set -euo pipefail
me=fetch-debian-source.sh
package=${1:?usage: $me PACKAGE [CACHE]}
if [ -n "${2:-}" ]; then
  cache=$2
elif [ -n "${PAKTON_SOURCE_CACHE:-}" ]; then
  cache=$PAKTON_SOURCE_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/pakton/debian-sources
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/pakton/debian-sources
fi
cache=$(realpath -m "$cache")

fields=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package" 2>/dev/null | sed -n 1p)
source=${fields% *} installed=${fields#* }
[ -n "$fields" ] && [ -n "$installed" ] || { echo "$me: $package is not installed" >&2; exit 1; }

# One folder per installed version; its source-dir names the unpacked tree,
# which may be of another version of the same upstream (see above).
work=$cache/$source/$installed
found=$work/source-dir
cached() {
  [ -f "$found" ] && [ -d "$(cat "$found")" ] && cat "$found"
}
cached && exit 0

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
cached && exit 0  # fetched meanwhile by another run

apt=$cache/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
# deb-src twins of the machine's entries served from Debian, in both formats.
srclist=$apt/sources.list
: > "$srclist"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]].*debian\)/deb-src\1/p' "$f" >> "$srclist" || true
done
rm -f "$apt/parts/"*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One stanza per blank-line-separated block; keep those whose URIs are
  # Debian's, and ask for their sources.
  awk -v RS= -v ORS='\n\n' '$0 ~ /(^|\n)URIs:[^\n]*debian/ && $0 ~ /Types:[^\n]*deb/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" > "$apt/parts/$(basename "$f")"
done
# A registry that does not answer fails within a minute, not after many.
opts=(-o "Dir::Etc::SourceList=$srclist" -o "Dir::Etc::SourceParts=$apt/parts"
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
      -o "APT::Sandbox::User=root" -o "Acquire::Languages=none"
      -o "Acquire::Retries=1" -o "Acquire::http::Timeout=20" -o "Acquire::https::Timeout=20")
unreachable() {  # what failed
  echo "$me: Debian's source archive cannot be reached ($1): the source of $source $installed is not available" >&2
  exit 75
}

log=$apt/update.log
timeout 300 apt-get "${opts[@]}" -q update > "$log" 2>&1 || true
# apt-get update leaves out the indexes it could not fetch (keeping those of
# an earlier run) and may still succeed: with none at all, the registry did
# not answer.
if ! ls "$apt/lists/"*Sources* >/dev/null 2>&1; then
  reason=$(grep -m1 -E '^(W|E): ' "$log" | cut -c1-160 || true)
  unreachable "${reason:-no source index fetched}"
fi

# The installed version, else the newest offered of its upstream version.
offered=$(apt-cache "${opts[@]}" showsrc "$source" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
upstream() { local v=${1#*:}; echo "${v%-*}"; }
version=""
if grep -qxF "$installed" <<<"$offered"; then
  version=$installed
else
  for v in $offered; do
    [ "$(upstream "$v")" = "$(upstream "$installed")" ] || continue
    if [ -z "$version" ] || dpkg --compare-versions "$v" gt "$version"; then version=$v; fi
  done
  [ -n "$version" ] || {
    echo "$me: no source of $source upstream $(upstream "$installed") is offered" \
         "(installed: $installed; offered: $(echo $offered))" >&2
    exit 1
  }
  echo "$me: $source $installed (installed) is no longer offered; took $version," \
       "the newest of upstream $(upstream "$installed")" >&2
fi

rm -rf "$work"
mkdir -p "$work/src"
log=$apt/source.log
if ! (cd "$work/src" && timeout 600 apt-get "${opts[@]}" -q source "$source=$version") > "$log" 2>&1; then
  if grep -qE 'Failed to fetch|Unable to fetch|Temporary failure|Could not (resolve|connect)|timed out' "$log"; then
    unreachable "$(grep -m1 -E 'Failed to fetch|Unable to fetch|Temporary failure|Could not|timed out' "$log" | cut -c1-160)"
  fi
  echo "$me: apt-get source $source=$version failed:" >&2
  tail -n 5 "$log" >&2
  exit 1
fi
srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | sed -n 1p)
[ -n "$srcdir" ] || { echo "$me: $source $version not unpacked under $work/src" >&2; exit 1; }
echo "$srcdir" > "$found"
echo "$me: fetched $source $version's source into $srcdir" >&2
echo "$srcdir"
