#!/usr/bin/env bash
# Builds minizip for Windows with the MinGW-w64 compiler of TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32): takes the Debian source package
# of the installed libminizip-dev (fetch-minizip-source.sh), so that the DLL
# runs the same minizip as the Linux build, and compiles its ioapi.c, zip.c
# and unzip.c into a static library. Installs include/minizip/*.h and
# lib/libminizip.a under PREFIX, with WORKDIR for the objects. Needs dpkg-dev
# (dpkg-source), the triplet's g++-mingw-w64-*-posix and libz-mingw-w64-dev.
# Exit status 75, as the fetch's, when the source is needed and Debian's
# source archive cannot be reached.
# usage: build-minizip-mingw.sh TRIPLET PREFIX WORKDIR
set -euo pipefail
triplet=$1 prefix=$(realpath -m "$2") work=$(realpath -m "$3")
cc=$triplet-gcc-posix
ar=$triplet-ar

version=$(dpkg-query -W -f='${source:Version}\n' libminizip-dev | sed -n 1p)
# Built once per minizip version: a library left from another version is rebuilt.
stamp=$prefix/lib/minizip.version
if [ -f "$prefix/lib/libminizip.a" ] && [ -f "$prefix/include/minizip/unzip.h" ] &&
   [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
mz=$("$(dirname "$0")/fetch-minizip-source.sh") || exit $?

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
echo "$version" > "$stamp"
echo "minizip $version built for $triplet in $prefix"
