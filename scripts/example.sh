#!/usr/bin/env bash
# Installs what is missing, builds pakton and its example tool, and runs the
# tool's round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPAKTON_TEST=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target paktool >/dev/null
examples/round_trip.sh build/release/examples/paktool
