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

# The build's precompiled headers are gcc's, which clang refuses. Clang gets
# its own of each prefix header, one per set of flags (a header compiled
# under other macros does not fit), which saves about 40%. A source that
# fails with one is checked again on the plain prefix header, so only what
# clang refuses in the source itself counts.
# Writes "pch" lines (build a precompiled header) and "check" lines (a source,
# then the same without the precompiled header), tab-separated.
python3 - "$build_dir/compile_commands.json" "$work" "$build_dir" >"$work/commands" <<'EOF'
import json, os, shlex, shutil, sys

entries = json.load(open(sys.argv[1]))
work = sys.argv[2]
build = os.path.realpath(sys.argv[3])
plain = {}  # gcc prefix header -> copy with nothing beside it
pchs = {}   # (gcc prefix header, flags) -> copy with clang's .pch beside it
for entry in entries:
    source = entry["file"]
    args = shlex.split(entry["command"])
    if "c++-header" in args or "/pch/" in source or "_proto_archive" in source:
        continue
    # Sources generated into the build tree, other than its unity batches.
    if source.startswith(build + "/") and ".unity/" not in source:
        continue
    flags, header = [], None
    i = 1
    while i < len(args):
        a = args[i]
        if a == "-o":
            i += 2
        elif a in ("-c", "-Winvalid-pch", source):
            i += 1
        elif a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            header = args[i + 1]
            i += 2
        else:
            flags.append(a)
            i += 1
    cd = "cd %s && " % shlex.quote(entry["directory"])
    check = ["clang++", "-fsyntax-only"] + flags
    if header is None:
        print("check\t%s%s\t" % (cd, shlex.join(check + [source])))
        continue
    if header not in plain:
        plain[header] = os.path.join(work, "plain%d.hxx" % len(plain))
        shutil.copyfile(header, plain[header])
    key = (header, tuple(flags))
    if key not in pchs:
        pchs[key] = os.path.join(work, "pch%d.hxx" % len(pchs))
        shutil.copyfile(header, pchs[key])
        build_pch = ["clang++", "-x", "c++-header", "-Wno-pragma-system-header-outside-header"] + flags + \
                    [pchs[key], "-o", pchs[key] + ".pch"]
        print("pch\t%s%s\t" % (cd, shlex.join(build_pch)))
    print("check\t%s%s\t%s%s" % (cd, shlex.join(check + ["-include", pchs[key], source]),
                                 cd, shlex.join(check + ["-include", plain[header], source])))
EOF

count=$(grep -c '^check' "$work/commands")
echo "clang -fsyntax-only: $count sources, $jobs jobs"
start=$SECONDS
# A precompiled header that does not build is only time lost: the sources
# then read the prefix header itself.
grep '^pch' "$work/commands" | cut -f2 | tr '\n' '\0' |
  xargs -0 -P "$jobs" -n 1 bash -c 'eval "$1" >/dev/null 2>&1 || rm -f "${1##* }"' _ || true
# Each source's output is kept apart so that errors of parallel jobs do not interleave.
status=0
grep '^check' "$work/commands" | cut -f2- | tr '\n' '\0' |
  xargs -0 -P "$jobs" -n 1 bash -c '
    fast=${1%%$'"'"'\t'"'"'*} again=${1#*$'"'"'\t'"'"'}
    eval "$fast" >/dev/null 2>&1 && exit 0
    out=$(eval "${again:-$fast}" 2>&1) || { printf "%s\n" "$out"; exit 1; }' _ || status=1
echo "clang -fsyntax-only: $((SECONDS - start)) s"
((status == 0)) || echo "clang -fsyntax-only: sources above fail to compile with clang" >&2
exit "$status"
