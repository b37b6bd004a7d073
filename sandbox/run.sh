#!/usr/bin/env bash
# Builds the sandbox and both programs, then runs them all on 127.0.0.1 in the
# foreground; Ctrl-C stops everything. Options go to the launcher
# (sandbox-run --help), e.g. --rest-port 0 for a free REST port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target sandbox-run sandbox-kube-apiserver sandbox-quarn portune stewel
# The audit stand-in builds once its module is in the tree.
if grep -q 'sandbox-ombrix:' build/build.ninja 2>/dev/null; then
  cmake --build build --target sandbox-ombrix
fi
exec ./build/sandbox/launcher/sandbox-run "$@"
