#!/usr/bin/env bash
# Installs Doxygen if missing and builds the API reference (the docs target)
# into build/docs/docs/html; any Doxygen warning, an undocumented public
# declaration above all, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh doxygen
cmake -S . -B build/docs -DPAKTON_TEST=OFF -DPAKTON_EXAMPLES=OFF >/dev/null
cmake --build build/docs --target docs
warnings=$(grep -c . build/docs/docs/warnings.log || true)
echo "Doxygen warnings: $warnings; the reference is in build/docs/docs/html/index.html"
[ "$warnings" -eq 0 ]
