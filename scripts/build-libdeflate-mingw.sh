#!/usr/bin/env bash
# Builds libdeflate.dll for Windows with the MinGW-w64 compiler of TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32) from the Debian source package of
# the installed libdeflate-dev (fetch-debian-source.sh), so that the DLL runs
# the same libdeflate as the Linux build: the library's sources as its own
# Makefile lists them, compiled for a DLL and linked with libgcc static, so
# that it loads nothing but the C runtime. Installs include/libdeflate.h,
# lib/libdeflate.dll.a, bin/libdeflate.dll and, as its licence,
# share/doc/libdeflate/copyright (Debian's copyright file) under PREFIX,
# with WORKDIR for the objects. Needs dpkg-dev (dpkg-source) and the
# triplet's g++-mingw-w64-*-posix. Exit status 75, as the fetch's, when the
# source is needed and Debian's source archive cannot be reached.
# usage: build-libdeflate-mingw.sh TRIPLET PREFIX WORKDIR
set -euo pipefail
triplet=$1 prefix=$(realpath -m "$2") work=$(realpath -m "$3")
cc=$triplet-gcc-posix

version=$(dpkg-query -W -f='${source:Version}\n' libdeflate-dev | sed -n 1p)
# Built once per libdeflate version: a DLL left from another version is rebuilt.
stamp=$prefix/lib/libdeflate.version
if [ -f "$prefix/bin/libdeflate.dll" ] && [ -f "$prefix/lib/libdeflate.dll.a" ] &&
   [ -f "$prefix/include/libdeflate.h" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
src=$("$(dirname "$0")/fetch-debian-source.sh" libdeflate-dev) || exit $?
[ -f "$src/libdeflate.h" ] || { echo "no libdeflate.h in $src" >&2; exit 1; }

# The sources and flags of the Makefile's shared library (whole-buffer
# Deflate, zlib and gzip wrappers, the checksums, the CPU feature checks).
# Its warnings are libdeflate's own; they are not ours to fix.
obj=$work/obj
rm -rf "$obj"
mkdir -p "$obj" "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/share/doc/libdeflate"
objects=()
for c in deflate_decompress utils deflate_compress adler32 zlib_decompress zlib_compress crc32 \
         gzip_decompress gzip_compress x86/cpu_features; do
  o=$obj/${c//\//_}.o
  "$cc" -O2 -fomit-frame-pointer -std=c99 -w -I"$src" -fvisibility=hidden -D_ANSI_SOURCE \
        -DLIBDEFLATE_DLL -c "$src/lib/$c.c" -o "$o"
  objects+=("$o")
done
"$cc" -shared -static-libgcc -o "$obj/libdeflate.dll" -Wl,--out-implib,"$obj/libdeflate.dll.a" \
      "${objects[@]}"
cp "$src/libdeflate.h" "$prefix/include/"
cp "$obj/libdeflate.dll.a" "$prefix/lib/"
cp "$obj/libdeflate.dll" "$prefix/bin/"
cp "$src/debian/copyright" "$prefix/share/doc/libdeflate/copyright"
echo "$version" > "$stamp"
echo "libdeflate $version built for $triplet in $prefix"
