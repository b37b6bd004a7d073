#!/usr/bin/env bash
# run-protoc.sh <kept imports list> <protoc> <arguments…>
#
# Runs protoc and passes on all it prints but the "Import … is unused."
# warnings for the imports the list names: the API files keep their import
# lists as published, used or not, and a build that warns about each of them
# on every run hides the warnings that matter. Any other warning, and any
# unused import of a file or an import not listed, still shows.
set -uo pipefail
kept=$1
shift
output=$("$@" 2>&1)
status=$?
if [[ -n $output ]]; then
  awk -v kept="$kept" '
    BEGIN {
      while ((getline line < kept) > 0) {
        if (line ~ /^[ \t]*(#|$)/) continue
        split(line, f, /[ \t]+/)
        listed[f[1] " " f[2]] = 1
      }
    }
    /^[^:]+:[0-9]+:[0-9]+: warning: Import [^ ]+ is unused\.$/ {
      file = substr($0, 1, index($0, ":") - 1)
      import = $0
      sub(/^.* warning: Import /, "", import)
      sub(/ is unused\.$/, "", import)
      if ((file " " import) in listed) next
    }
    { print }
  ' <<<"$output" >&2
fi
exit "$status"
