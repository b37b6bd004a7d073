#!/usr/bin/env bash
# Builds and starts the whole module on this machine: the sandbox stand-ins,
# portune and stewel (Ctrl-C stops everything). The stand-ins and the
# profiling ports listen on 127.0.0.1; portune's REST port, gRPC port and
# admission webhook listen on every interface (README: "Where the sandbox
# listens").
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash sandbox/run.sh "$@"
