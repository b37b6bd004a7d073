#!/usr/bin/env bash
# Builds the sandbox and both programs, then runs them all in the foreground
# (which ports listen where: the README's "Where the sandbox listens");
# Ctrl-C stops everything. Options go to the launcher (sandbox-run --help),
# e.g. --rest-port 0 for a free REST port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target sandbox-run sandbox-kube-apiserver sandbox-quarn sandbox-ombrix-audit portune stewel
exec ./build/sandbox/launcher/sandbox-run "$@"
