#!/usr/bin/env bash
# Installs what is missing, builds pakton and its example tool (scripts/build.sh's
# release build), and runs the tool's round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh release paktool)
examples/round_trip.sh "$dir/examples/paktool"
