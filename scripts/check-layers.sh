#!/usr/bin/env bash
# Checks that includes only look down the floors of the tree:
#   - the API modules (staging/src, quarn.io, ombrix.io), pkg/utils and
#     pkg/domainobj include nothing of pkg/portune, pkg/stewel, pkg/integration;
#   - pkg/integration includes nothing of pkg/portune or pkg/stewel;
#   - the Kubernetes client (pkg/kubeclient) includes nothing of the API
#     modules or the product, the ports (pkg/ports) nothing of the product;
#   - product code includes nothing of sandbox/.
# Test code (*_test.cc, *_benchmark.cc, *_fixture.*, files under testing/,
# testdata/ or test/) may include anything.
#
# Usage: check-layers.sh [root]   (default: the repository holding this script)
# Prints each wrong-way include as "file:line: <include> (<rule>)" and exits 1
# when there is any.
set -euo pipefail

root="${1:-$(dirname "$0")/..}"
cd "$root"

# Known wrong-way includes, "file -> include prefix", each with its reason.
allowed=(
)

list_sources() {
  if [[ "$(git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
    git ls-files -co --exclude-standard
  else
    find . -type f ! -path './build*' | sed 's|^\./||'
  fi | grep -E '\.(h|hh|hpp|cc|cpp|cxx|inc)$' || true
}

# One pass over every include line: "file:line:text" in, violations out.
list_sources | grep -vE '(^|/)(test|testing|testdata)/|_test\.cc$|_benchmark\.cc$|_fixture\.[^/]*$' |
  xargs -r -d '\n' grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' |
  awk -v allowed="$(printf '%s\n' "${allowed[@]}")" '
    BEGIN {
      n = split(allowed, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] != "") { split(lines[i], p, " -> "); allow_file[i] = p[1]; allow_inc[i] = p[2] }
    }
    # The include prefixes a file must not use, and the rule that says so.
    function rule_of(file) {
      if (file ~ /^(staging\/src|quarn\.io|ombrix\.io)\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ sandbox/"; return "api-module" }
      if (file ~ /^pkg\/(utils|domainobj)\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ sandbox/"; return "utils-domainobj" }
      if (file ~ /^pkg\/kubeclient\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ staging/ quarn.io/ ombrix.io/ sandbox/"; return "kubeclient" }
      if (file ~ /^pkg\/ports\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ sandbox/"; return "ports" }
      if (file ~ /^pkg\/integration\//) { forbid = "pkg/portune/ pkg/stewel/ sandbox/"; return "integration" }
      if (file ~ /^(sandbox|third_party)\//) { forbid = ""; return "" }
      forbid = "sandbox/"; return "product"
    }
    {
      first = index($0, ":"); file = substr($0, 1, first - 1)
      rest = substr($0, first + 1); second = index(rest, ":"); line = substr(rest, 1, second - 1)
      text = substr(rest, second + 1)
      if (!match(text, /["<][^">]*[">]/)) next
      inc = substr(text, RSTART + 1, RLENGTH - 2)
      rule = rule_of(file)
      if (rule == "") next
      k = split(forbid, prefixes, " ")
      for (j = 1; j <= k; j++) {
        if (index(inc, prefixes[j]) != 1) continue
        ok = 0
        for (i in allow_file) if (allow_file[i] == file && index(inc, allow_inc[i]) == 1) ok = 1
        if (!ok) { print file ":" line ": " inc " (" rule ")"; bad++ }
        break
      }
    }
    END { exit bad > 0 ? 1 : 0 }
  ' || { echo "check-layers: wrong-way includes found" >&2; exit 1; }
