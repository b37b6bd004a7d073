#!/usr/bin/env bash
# Builds and starts the whole module on this machine: the sandbox stand-ins,
# portune and stewel, on loopback ports (Ctrl-C stops everything).
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash sandbox/run.sh "$@"
