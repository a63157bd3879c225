#!/usr/bin/env bash
# Installs Doxygen if missing and builds the API reference (the docs target
# of scripts/build.sh's no-tests build) into build/no-tests/docs/html; any
# Doxygen warning, an undocumented public declaration above all, fails the
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh doxygen
dir=$(scripts/build.sh no-tests docs)
warnings=$(grep -c . "$dir/docs/warnings.log" || true)
echo "Doxygen warnings: $warnings; the reference is in $dir/docs/html/index.html"
[ "$warnings" -eq 0 ]
