#!/usr/bin/env bash
# Checks that the hand-written sources (the tests among them) also compile with
# clang, which the sanitizer run uses: each compile command of a configured
# build runs again through clang++ -fsyntax-only, with the build's generated
# headers. Generated protobuf code is left out.
#
#   scripts/clang-syntax.sh [--jobs N] [--build-dir DIR]
#
# Exits non-zero when clang refuses a source; its errors are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build_dir=build
while (($#)); do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
[[ -f "$build_dir/compile_commands.json" ]] || { echo "$build_dir/compile_commands.json is missing: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One shell line per source. The precompiled headers are gcc's: clang refuses
# them, so it reads a copy of each prefix header without its .gch beside it.
python3 - "$build_dir/compile_commands.json" "$work" "$build_dir" >"$work/commands" <<'EOF'
import json, os, shlex, shutil, sys

entries = json.load(open(sys.argv[1]))
work = sys.argv[2]
build = os.path.realpath(sys.argv[3])
prefixes = {}
for entry in entries:
    source = entry["file"]
    args = shlex.split(entry["command"])
    if "c++-header" in args or "/pch/" in source or "_proto_archive" in source:
        continue
    # Sources generated into the build tree, other than its unity batches.
    if source.startswith(build + "/") and ".unity/" not in source:
        continue
    out = ["clang++", "-fsyntax-only"]
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-c"):
            i += 2 if a == "-o" else 1
            continue
        if a == "-Winvalid-pch":
            i += 1
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            header = args[i + 1]
            copy = prefixes.get(header)
            if copy is None:
                copy = os.path.join(work, "prefix%d.hxx" % len(prefixes))
                shutil.copyfile(header, copy)
                prefixes[header] = copy
            out += ["-include", copy]
            i += 2
            continue
        out.append(a)
        i += 1
    print("cd %s && %s" % (shlex.quote(entry["directory"]), shlex.join(out)))
EOF

count=$(wc -l <"$work/commands")
echo "clang -fsyntax-only: $count sources, $jobs jobs"
start=$SECONDS
# Each line's output is kept apart so that errors of parallel jobs do not interleave.
status=0
tr '\n' '\0' <"$work/commands" |
  xargs -0 -P "$jobs" -n 1 bash -c 'out=$(eval "$1" 2>&1) || { printf "%s\n" "$out"; exit 1; }' _ || status=1
echo "clang -fsyntax-only: $((SECONDS - start)) s"
((status == 0)) || echo "clang -fsyntax-only: sources above fail to compile with clang" >&2
exit "$status"
