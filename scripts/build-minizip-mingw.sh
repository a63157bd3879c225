#!/usr/bin/env bash
# Builds minizip for 32-bit Windows: fetches Debian's minizip source package
# through apt's source mechanism, with a private source list made from the
# machine's own Debian entries (the machine's lists are left alone), and
# compiles its ioapi.c, zip.c and unzip.c with the MinGW-w64 compiler into a
# static library. Installs include/minizip/*.h and lib/libminizip.a under
# PREFIX. Needs dpkg-dev (dpkg-source), g++-mingw-w64-i686-posix and
# libz-mingw-w64-dev.
# usage: build-minizip-mingw.sh PREFIX WORKDIR
set -euo pipefail
prefix=$(realpath -m "$1") work=$(realpath -m "$2")
cc=${MINGW_CC:-i686-w64-mingw32-gcc-posix}
ar=${MINGW_AR:-i686-w64-mingw32-ar}

if [ -f "$prefix/lib/libminizip.a" ] && [ -f "$prefix/include/minizip/unzip.h" ]; then
  exit 0
fi
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts" "$work/src"

# deb-src twins of the machine's Debian entries, in both source-list formats.
srclist=$work/apt/sources.list
: > "$srclist"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" | grep -i debian >> "$srclist" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # One stanza per blank-line-separated block; keep those signed by Debian's
  # archive key or served from a Debian path, and ask for their sources.
  awk -v RS= -v ORS='\n\n' 'tolower($0) ~ /debian/ && $0 ~ /Types:[^\n]*deb/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" > "$work/apt/parts/$(basename "$f")"
done
parts=$work/apt/parts
apt_opts=(-o "Dir::Etc::SourceList=$srclist" -o "Dir::Etc::SourceParts=$parts"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o "APT::Sandbox::User=root" -o "Acquire::Languages=none")
apt-get "${apt_opts[@]}" update -qq
rm -rf "$work/src"/*
(cd "$work/src" && apt-get "${apt_opts[@]}" source -qq minizip >/dev/null)
srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'minizip*' | head -n1)
[ -n "$srcdir" ] || { echo "minizip source not unpacked under $work/src"; exit 1; }
# The sources sit at the top of Debian's minizip package or under
# contrib/minizip when it comes with a whole zlib tree.
mz=$srcdir
[ -f "$mz/unzip.c" ] || mz=$srcdir/contrib/minizip
[ -f "$mz/unzip.c" ] || { echo "no unzip.c in $srcdir"; exit 1; }

# Its warnings are minizip's own, as in Debian's build; they are not ours to fix.
obj=$work/obj
mkdir -p "$obj" "$prefix/include/minizip" "$prefix/lib"
for c in ioapi zip unzip; do
  "$cc" -O2 -w -c "$mz/$c.c" -o "$obj/$c.o"
done
rm -f "$obj/libminizip.a"
"$ar" rcs "$obj/libminizip.a" "$obj/ioapi.o" "$obj/zip.o" "$obj/unzip.o"
cp "$mz/ioapi.h" "$mz/zip.h" "$mz/unzip.h" "$prefix/include/minizip/"
[ -f "$mz/crypt.h" ] && cp "$mz/crypt.h" "$prefix/include/minizip/"
cp "$obj/libminizip.a" "$prefix/lib/"
echo "minizip $(basename "$srcdir") built for $cc in $prefix"
