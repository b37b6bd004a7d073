#!/usr/bin/env bash
# Prints what a build cost from its .ninja_log: the job-seconds in total (the
# sum of every edge's run time, whatever the number of cores), by kind of edge,
# and the costliest edges.
#
#   scripts/build-profile.sh [BUILD_DIR]            the last build in BUILD_DIR (default: build)
#   scripts/build-profile.sh --clean [BUILD_DIR]    first a clean build there, without ccache
#
# Options: -n N shows the N costliest edges (default 20); -j N sets the jobs of
# the clean build (default: every core). Arguments after -- go to cmake's
# configure step of the clean build.
set -euo pipefail
cd "$(dirname "$0")/.."

clean=false
top=20
jobs=$(nproc)
dir=build
configure_args=()
while (($#)); do
  case $1 in
    --clean) clean=true ;;
    -n) top=$2; shift ;;
    -j) jobs=$2; shift ;;
    --) shift; configure_args=("$@"); break ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) dir=$1 ;;
  esac
  shift
done

if $clean; then
  if [[ -e $dir && ! -f $dir/CMakeCache.txt ]]; then
    echo "$dir exists and is no build folder; not touching it" >&2
    exit 2
  fi
  bash scripts/install-deps.sh
  rm -rf "$dir"
  export CCACHE_DISABLE=1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${configure_args[@]+"${configure_args[@]}"}" >/dev/null
  # The CPU the build's processes used, unlike the job-seconds, does not grow
  # when other work shares the machine.
  TIMEFORMAT='%R %U %S'
  { time cmake --build "$dir" -j "$jobs" >"$dir/build-profile.log" 2>&1; } 2>"$dir/build-profile.time" || {
    tail -40 "$dir/build-profile.log" >&2
    exit 1
  }
  read -r wall user sys <"$dir/build-profile.time"
  awk -v j="$jobs" -v w="$wall" -v u="$user" -v s="$sys" -v file="$dir/build-profile.log" 'BEGIN {
    printf "clean build with -j %s: %.0f s wall, %.0f CPU-seconds (user %.0f, system %.0f); log: %s\n", j, w, u + s, u, s, file }'
fi

log=$dir/.ninja_log
[[ -f $log ]] || { echo "no $log: build first" >&2; exit 2; }

# A line is: start end mtime output command-hash (milliseconds). An edge with
# several outputs has a line per output; a later run of an edge replaces its
# earlier lines. So: the last line of each output, then one per edge.
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
awk -F'\t' '
  /^#/ { next }
  { last[$4] = $1 "\t" $2 "\t" $5 }
  END {
    for (out in last) {
      if (last[out] in seen) continue
      seen[last[out]] = 1
      split(last[out], f, "\t")
      kind = "link"
      if (out ~ /\.o$/) kind = (out ~ /(^|\/)gen\// || out ~ /_archive\.dir\//) ? "compile-generated" : "compile"
      else if (out ~ /\.gch$/) kind = "precompiled-header"
      else if (out ~ /\.a$/) kind = "archive"
      else if (out ~ /\.(pb|client)\.(cc|h)$/) kind = "protoc"
      else if (out ~ /(^|\/)CMakeFiles\// || out ~ /\.(cmake|verify_globs)$/) kind = "cmake"
      printf "%d\t%d\t%s\t%s\n", f[1], f[2], kind, out
    }
  }' "$log" >"$edges"

awk -F'\t' '
  { ms = $2 - $1; total += ms; n++; sum[$3] += ms; cnt[$3]++
    if (n == 1 || $1 < first) first = $1
    if ($2 > last) last = $2 }
  END {
    printf "job-seconds: %.0f over %d edges; first start to last end: %.0f s\n", total / 1000, n, (last - first) / 1000
    for (k in sum) printf "  %-20s %6.0f s %5d edges\n", k, sum[k] / 1000, cnt[k] | "sort -k2 -rn"
  }' "$edges"
echo "costliest $top edges:"
# The last awk reads to the end, so no early close of the pipe ends the
# script with SIGPIPE under pipefail.
awk -F'\t' '{ printf "%d\t%s\n", $2 - $1, $4 }' "$edges" | sort -rn | awk -v top="$top" -F'\t' '
  NR <= top { printf "  %6.1f s  %s\n", $1 / 1000, $2 }'
