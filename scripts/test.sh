#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check-layers.sh
bash scripts/build.sh
# The sanitizer run builds with clang: what only clang refuses shows here first.
bash scripts/clang-syntax.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
