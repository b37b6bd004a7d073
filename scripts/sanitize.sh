#!/usr/bin/env bash
# Two modes, each in a separate tree built with clang.
#
# By default: AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize).
# Runs the test suite there, then runs each fuzz target under libFuzzer for a
# bounded time on a copy of its seed corpus.
#
#   scripts/sanitize.sh [--jobs N] [--fuzz-seconds S] [--build-dir DIR] [--skip-tests]
#                       [--fuzz-targets "fuzz_a fuzz_b"] [-- <ctest args>]
#
# --skip-tests builds and runs only the fuzz targets; --fuzz-targets names
# which (all of test/fuzz by default).
#
# With --thread: ThreadSanitizer (build-tsan, no libFuzzer, no benchmarks).
# Builds and runs the tests of the folders in tsan_test_dirs below: the HTTP/2
# layer, the container-management client, and the end-to-end tests of both
# doors and of the routes that call container management. The system's abseil
# is built without the sanitizer; every program of the tree links
# tools/tsan_locks, which shows abseil's locks to it. Its canary runs first: a
# race that must be reported and lock hand-overs that must not, so locks the
# sanitizer no longer sees (or reports that go nowhere) fail the run. Every
# process the tests start (portune, the sandbox's stand-ins) writes its
# reports under <build dir>/tsan-reports; any report fails the run.
#
#   scripts/sanitize.sh --thread [--jobs N] [--build-dir DIR] [-- <ctest args>]
#
# Exits non-zero when the build fails, a test fails, a fuzz target crashes,
# or ThreadSanitizer reports (or misses the canary's race).
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders whose tests the --thread mode builds and runs.
tsan_test_dirs=(
  pkg/utils/grpc
  pkg/integration/quarn
  test/e2e/doors_calls
  test/e2e/doors_auth
  test/e2e/doors_deadline
  test/e2e/core_resources
  test/e2e/rpc_conformance
  test/e2e/quarn_client
)

mode=address
jobs=3
fuzz_seconds=60
build_dir=""
run_tests=1
only_targets=""
ctest_args=()
while (($#)); do
  case "$1" in
    --thread) mode=thread; shift ;;
    --jobs) jobs="$2"; shift 2 ;;
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --skip-tests) run_tests=0; shift ;;
    --fuzz-targets) only_targets="$2"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# Debian's clang with its runtime (libFuzzer and the sanitizers).
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  sudo=""
  ((EUID == 0)) || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

bash scripts/install-deps.sh

if [[ $mode == thread ]]; then
  if ((!run_tests)) || [[ -n "$only_targets" ]]; then
    echo "--skip-tests and --fuzz-targets belong to the default mode" >&2
    exit 2
  fi
  build_dir="${build_dir:-build-tsan}"
  sanitizers="-fsanitize=thread -fno-omit-frame-pointer"
  if [[ ! -f "$build_dir/build.ninja" ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
      -DPORTUNE_TSAN_ABSL_LOCKS=ON -DPORTUNE_BUILD_BENCHMARKS=OFF
  fi
  # Each folder's "all" builds its tests and, through their dependencies, the
  # programs the end-to-end tests start.
  cmake --build "$build_dir" -j "$jobs" --target "${tsan_test_dirs[@]/%//all}" tsan_lock_canary

  reports="$(cd "$build_dir" && pwd)/tsan-reports"
  canary_reports="$(cd "$build_dir" && pwd)/tsan-canary-reports"
  rm -rf "$reports" "$canary_reports"
  mkdir -p "$reports" "$canary_reports"
  # ignore_noninstrumented_modules: the system libraries (gRPC, abseil, libc)
  # are built without the sanitizer, so it sees only the calls they make to
  # the functions it intercepts (malloc, memcpy, ...) and not the atomics that
  # order them; those calls are left out, ours are all checked.
  # report_thread_leaks=0: portune and the stand-ins end with _exit and do not
  # join their threads, by design; no data race is left out by it.
  # suppressions: grpc++'s inline code that only libgrpc orders (see the file).
  tsan_options="second_deadlock_stack=1:ignore_noninstrumented_modules=1:report_thread_leaks=0"
  tsan_options+=":suppressions=$(pwd)/tools/tsan_locks/grpc_reactor.supp"
  status=0

  # The canary, with reports of its own: the race is expected there.
  canary="$build_dir/tools/tsan_locks/tsan_lock_canary"
  echo "== the lock canary (ThreadSanitizer)"
  if ! TSAN_OPTIONS="log_path=$canary_reports/handover:$tsan_options" "$canary" handover ||
      compgen -G "$canary_reports/handover.*" >/dev/null; then
    status=1
    echo "ThreadSanitizer reported a correct hand-over through abseil's locks: tools/tsan_locks no longer shows them" >&2
    cat "$canary_reports"/handover.* >&2 2>/dev/null || true
  fi
  TSAN_OPTIONS="log_path=$canary_reports/race:$tsan_options" "$canary" race || true
  if ! grep -qs 'WARNING: ThreadSanitizer: data race' "$canary_reports"/race.*; then
    status=1
    echo "ThreadSanitizer missed the canary's race on a field an absl::Mutex guards: the run would be blind" >&2
  fi

  export TSAN_OPTIONS="log_path=$reports/report:$tsan_options"
  for dir in "${tsan_test_dirs[@]}"; do
    echo "== $dir (ThreadSanitizer)"
    ctest --test-dir "$build_dir/$dir" -j "$jobs" --timeout 900 --output-on-failure "${ctest_args[@]}" || status=1
  done
  shopt -s nullglob
  found=("$reports"/report.*)
  if ((${#found[@]})); then
    status=1
    echo "ThreadSanitizer reported in ${#found[@]} processes:" >&2
    for report in "${found[@]}"; do
      echo "-- $report" >&2
      grep -E '^(WARNING|SUMMARY): ThreadSanitizer' "$report" >&2 || true
    done
  fi
  exit "$status"
fi

build_dir="${build_dir:-build-sanitize}"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Coverage for libFuzzer in every library; only the fuzz targets link its main.
compile_flags="$sanitizers -fsanitize=fuzzer-no-link"
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$compile_flags" -DCMAKE_CXX_FLAGS="$compile_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
    -DPORTUNE_LIBFUZZER=ON -DPORTUNE_BUILD_BENCHMARKS=OFF
fi
fuzz_targets=()
if [[ -n "$only_targets" ]]; then
  read -r -a fuzz_targets <<<"$only_targets"
else
  for corpus in test/fuzz/*/corpus; do fuzz_targets+=("fuzz_$(basename "$(dirname "$corpus")")"); done
fi
if ((run_tests)); then
  cmake --build "$build_dir" -j "$jobs"
else
  cmake --build "$build_dir" -j "$jobs" --target "${fuzz_targets[@]}"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Leaks in the system's gRPC and protobuf registries are not ours.
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp"

status=0
if ((run_tests)); then
  echo "== test suite (ASan+UBSan)"
  (cd "$build_dir" && ctest -j "$jobs" --timeout 600 --output-on-failure -E frame_e2e "${ctest_args[@]}") || status=1
fi

echo "== fuzzing, ${fuzz_seconds} s per target"
summary=()
for name in "${fuzz_targets[@]}"; do
  corpus="test/fuzz/${name#fuzz_}/corpus"
  binary=$(find "$build_dir/test/fuzz" -type f -name "$name" -perm -u+x | head -n1)
  if [[ -z "$binary" ]]; then
    echo "$name: not built" >&2
    status=1
    continue
  fi
  # libFuzzer adds what it finds to its first corpus directory: a copy, so
  # the seeds in the tree stay as they are.
  work="$build_dir/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$corpus"/* "$work/corpus/"
  log="$work/fuzz.log"
  if "$binary" -max_total_time="$fuzz_seconds" -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log)"
    status=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  summary+=("$name: $result, $execs executions")
done
printf '%s\n' "${summary[@]}"
exit "$status"
