#!/usr/bin/env bash
# Builds the programs and runs the main job in the foreground (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh portune stewel
exec ./build/cmd/portune/portune "$@"
