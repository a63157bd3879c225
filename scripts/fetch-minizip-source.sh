#!/usr/bin/env bash
# Prints the folder that holds unzip.c in the Debian source package of the
# installed libminizip-dev, the very version the Linux build links, fetched
# by fetch-debian-source.sh (and kept in its cache: CACHE, or its default).
# Exit status as fetch-debian-source.sh's: 75 when Debian's source archive
# cannot be reached.
# usage: fetch-minizip-source.sh [CACHE]
set -euo pipefail
status=0
srcdir=$("$(dirname "$0")/fetch-debian-source.sh" libminizip-dev "$@") || status=$?
[ $status -eq 0 ] || exit $status
# The sources sit at the top of Debian's minizip package or under
# contrib/minizip when it comes with a whole zlib tree.
mz=$srcdir
[ -f "$mz/unzip.c" ] || mz=$srcdir/contrib/minizip
[ -f "$mz/unzip.c" ] || { echo "fetch-minizip-source.sh: no unzip.c in $srcdir" >&2; exit 1; }
echo "$mz"
