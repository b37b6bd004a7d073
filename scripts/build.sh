#!/usr/bin/env bash
# Configures (once) and builds everything into ./build with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
jobs=$(nproc)
# Generated protobuf code is memory hungry; keep about 2 GiB per job.
mem_jobs=$(( $(awk '/MemAvailable/ {print int($2/1024/1024/2)}' /proc/meminfo) ))
(( mem_jobs > 0 && mem_jobs < jobs )) && jobs=$mem_jobs
cmake --build build -j "$jobs" "$@"
