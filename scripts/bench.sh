#!/usr/bin/env bash
# Measures portune's two doors side by side on the sandbox: wrk on the REST
# gateway and tools/bench/grpc_load on the RPC port, the same calls with the
# sandbox administrator's signed token, alternating, each for a fixed time.
# For each run it prints requests per second, p50 and p99 latency, portune's
# CPU time per request, the load client's own CPU time per request and
# portune's resident memory; then the same get at one connection, the plain
# user's get beside the administrator's, REST lists over a sweep of edge-unit
# counts, and the ratios of all these.
#
#   scripts/bench.sh [--units N] [--seconds S] [--connections C] [--threads T]
#                    [--rounds R] [--sweep "20 200 1000"] [--token admin|user]
#                    [--settle S] [--scale "4 8"] [--build-dir DIR]
#
#   --units N        edge units the rounds run on (default 20)
#   --seconds S      length of each run (default 10)
#   --connections C  connections of each load client (default 64)
#   --threads T      threads of each load client (default 4)
#   --rounds R       rounds of get, list and constants on both doors (default 2)
#   --sweep "A B"    edge-unit counts of the REST list sweep (default "20 200 1000")
#   --token WHO      whose token the rounds use: admin (default) or user
#   --settle S       idle seconds before memory is read at start and again
#                    after the runs, for the allocator's free memory to go
#                    back (default 5)
#   --scale "A B"    after the rest, starts portune again on A cores, then on
#                    B, ... (cores 0 .. N-1, the load clients on the others)
#                    and measures REST get and constants, answered from
#                    caches, at the connections given (default "4 8"; ""
#                    leaves it out)
#   --build-dir DIR  runs the programs of another build tree as they are (to
#                    compare two builds in the same conditions); by default
#                    ./build is brought up to date
#   --help           prints this and exits
#
# Figures are for comparing runs on one machine, not absolute.
set -euo pipefail
cd "$(dirname "$0")/.."

units=20
seconds=10
connections=64
threads=4
rounds=2
sweep="20 200 1000"
who=admin
settle=5
scale="4 8"
build=""
# The comment above, without its marks.
usage() { awk 'NR > 1 && !/^#/ {exit} NR > 1 {sub(/^# ?/, ""); print}' "$0"; }
while (($#)); do
  case "$1" in
    --units) units="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --sweep) sweep="$2"; shift 2 ;;
    --token) who="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

if ! command -v wrk >/dev/null; then
  sudo=""
  ((EUID == 0)) || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends wrk
fi
if [[ -z $build ]]; then
  bash scripts/build.sh --target sandbox-run sandbox-kube-apiserver sandbox-quarn sandbox-ombrix-audit portune grpc_load
  build=./build
fi
build=$(realpath "$build")

# One member cluster per edge unit (a cluster holds at most one unit): the
# seed with bench-c1 .. bench-cN added to the container-management clusters.
max_units=$units
for n in $sweep; do ((n > max_units)) && max_units=$n; done
seed=$(mktemp -d /tmp/vorn-bench-seed.XXXXXX)
# -L: some seed files are links into the repository.
cp -rL sandbox/seed/. "$seed/"
for i in $(seq "$max_units"); do
  printf -- '---\nmetadata: {name: bench-c%d}\nspec: {provider: GENERIC, roles: [CLUSTER_ROLE_WORKER]}\nstatus: {kubernetesVersion: v1.27.6, phase: Running}\n' "$i"
done >>"$seed/quarn/clusters.yaml"
# Each with the nodes of the sandbox's member cluster (a unit needs a master).
for i in $(seq "$max_units"); do
  mkdir -p "$seed/kube/clusters/bench-c$i"
  cp sandbox/seed/kube/clusters/edge-1/10-objects.yaml "$seed/kube/clusters/bench-c$i/"
done
cores=$(nproc)
# Starts the sandbox, on cores 0 .. $1 - 1 when given (portune sizes its
# threads from them), and reads its addresses, tokens and portune's pid.
launcher=""
run=""
start_sandbox() {
  local pin=()
  if [[ -n ${1:-} ]]; then
    pin=(taskset -c "0-$(($1 - 1))")
    # The load clients keep off the sandbox's cores.
    client_pin=(taskset -c "$1-$((cores - 1))")
  else
    client_pin=()
  fi
  run=$(mktemp -d /tmp/vorn-bench.XXXXXX)
  # The launcher empties its run directory: its output goes beside it.
  out="$run.out"
  "${pin[@]}" "$build/sandbox/launcher/sandbox-run" --no-stewel --build-dir "$build" --run-dir "$run" --seed-dir "$seed" \
    --rest-port 0 --timeout 300 \
    >"$out" 2>&1 &
  launcher=$!
  for _ in $(seq 1500); do
    grep -q "VORN_SANDBOX_REST_READY=true" "$run/sandbox.env" 2>/dev/null && break
    kill -0 "$launcher" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.2
  done
  # shellcheck disable=SC1091
  set -a; source "$run/sandbox.env"; set +a
  rest="$VORN_SANDBOX_REST_URL"
  grpc="$VORN_SANDBOX_GRPC_ADDRESS"
  token=$([[ $who == user ]] && echo "$VORN_SANDBOX_USER_TOKEN" || echo "$VORN_SANDBOX_ADMIN_TOKEN")
  pid=$(pgrep -f -- "--config-file $run/portune.yaml" | head -n1)
  have=0
}
stop_sandbox() {
  [[ -n $launcher ]] || return 0
  kill -INT "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  rm -rf "$run" "$run.out"
  launcher=""
}
cleanup() {
  stop_sandbox
  rm -rf "$seed"
}
trap cleanup EXIT
start_sandbox
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_mb() { awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status"; }
thread_count() { awk '/^Threads:/ {print $2}' "/proc/$pid/status"; }

# Creates edge units bench-1 .. bench-N that do not exist yet.
seed_units() {
  local want=$1
  ((want > have)) || return 0
  seq $((have + 1)) "$want" | xargs -P 8 -I{} curl -s -o /dev/null -X POST "$rest/apis/core.vorn.io/v1beta1/edgeunits" \
    -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" -H "Content-Type: application/json" \
    -d '{"metadata":{"name":"bench-{}"},"spec":{"clusterRef":"bench-c{}","kubeedgeVersion":"v1.17.0"}}'
  have=$want
  # The list is served from the informer's cache: wait until it holds them.
  for _ in $(seq 100); do
    local seen
    seen=$(curl -sf "$rest/apis/core.vorn.io/v1beta1/edgeunits?page=-1" -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" |
      grep -o '"name":"bench-[0-9]*"' | sort -u | wc -l || true)
    ((seen >= want)) && return 0
    sleep 0.2
  done
  echo "only $seen of $want edge units were created" >&2
  exit 1
}

printf '%-6s %-10s %10s %9s %9s %12s %12s %7s %8s %7s\n' door call "req/s" "p50 ms" "p99 ms" "CPU us/req" "client us" "RSS MB" threads errors
row() { printf '%-6s %-10s %10s %9s %9s %12s %12s %7s %8s %7s\n' "$@"; }

# CPU time of this shell's waited-for children: the load clients.
client_ticks() { awk '{print $16 + $17}' "/proc/$$/stat"; }
per_request() { awk -v d="$1" -v n="$2" -v t="$ticks" 'BEGIN {printf "%.0f", n ? d / t * 1e6 / n : 0}'; }
# wrk's latencies carry their unit ("738.00us", "4.91ms", "1.02s"): in ms.
in_ms() { awk -v v="$1" 'BEGIN {
  if (v ~ /us$/) f = 0.001; else if (v ~ /ms$/) f = 1; else if (v ~ /m$/) f = 60000; else f = 1000
  sub(/[a-z]+$/, "", v); printf "%.3f", v * f }'; }

# The figures of each run, by "door call", for the ratios at the end; the
# rounds' figures are summed and counted.
declare -A cpu_sum p99_sum rps_sum runs
phase=""
note() {
  local key="$phase$1 $2"
  rps_sum[$key]=$(awk -v a="${rps_sum[$key]:-0}" -v b="$5" 'BEGIN {print a + b}')
  cpu_sum[$key]=$(awk -v a="${cpu_sum[$key]:-0}" -v b="$3" 'BEGIN {print a + b}')
  p99_sum[$key]=$(awk -v a="${p99_sum[$key]:-0}" -v b="$4" 'BEGIN {print a + b}')
  runs[$key]=$((${runs[$key]:-0} + 1))
}
mean_rps() { awk -v a="${rps_sum[$1]:-0}" -v n="${runs[$1]:-0}" 'BEGIN {printf "%.0f", n ? a / n : 0}'; }
mean_cpu() { awk -v a="${cpu_sum[$1]:-0}" -v n="${runs[$1]:-0}" 'BEGIN {printf "%.1f", n ? a / n : 0}'; }
mean_p99() { awk -v a="${p99_sum[$1]:-0}" -v n="${runs[$1]:-0}" 'BEGIN {printf "%.3f", n ? a / n : 0}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }

# rest <call> <path> [token]
rest_run() {
  local call=$1 path=$2 bearer=${3:-$token} out before after client_before client_after requests cpu p99 rps
  before=$(cpu_ticks)
  client_before=$(client_ticks)
  out=$("${client_pin[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $bearer" "$rest$path") || true
  client_after=$(client_ticks)
  after=$(cpu_ticks)
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(per_request $((after - before)) "$requests")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
  row REST "$call" "$rps" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$p99" "$cpu" "$(per_request $((client_after - client_before)) "$requests")" \
    "$(rss_mb)" "$(thread_count)" "$(awk '/Non-2xx/ {e = $NF} END {print e + 0}' <<<"$out")"
  note REST "$call" "$cpu" "$(in_ms "$p99")" "$rps"
}

# grpc <call> <method> <request type> <json>
grpc_run() {
  local call=$1 out before after client_before client_after requests cpu p99 rps
  before=$(cpu_ticks)
  client_before=$(client_ticks)
  out=$("${client_pin[@]}" "$build/tools/bench/grpc_load" --target "$grpc" --method "$2" --request-type "$3" --json "$4" --token "$token" \
    --connections "$connections" --threads "$threads" --seconds "$seconds") || true
  client_after=$(client_ticks)
  after=$(cpu_ticks)
  requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  cpu=$(per_request $((after - before)) "$requests")
  p99=$(sed -n 's/.*p99_ms=\([0-9.]*\).*/\1/p' <<<"$out")
  rps=$(sed -n 's/.*rps=\([0-9]*\).*/\1/p' <<<"$out")
  row gRPC "$call" "$rps" \
    "$(sed -n 's/.*p50_ms=\([0-9.]*\).*/\1ms/p' <<<"$out")" "${p99}ms" "$cpu" \
    "$(per_request $((client_after - client_before)) "$requests")" "$(rss_mb)" "$(thread_count)" \
    "$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$out")"
  note gRPC "$call" "$cpu" "$p99" "$rps"
}

# Idle as after the runs: settled for as long.
sleep "$settle"
idle_rss=$(rss_mb)
echo "idle RSS: $idle_rss MB, $(thread_count) threads; $units edge units; $connections connections, ${seconds} s a run"
seed_units "$units"
# The plain user reaches only the seeded cluster "edge-1": it reads a unit of
# its own there, while its lists hold only what it may see. Made when first
# needed, so that the administrator's lists of the rounds hold only bench-N.
user_unit=""
make_user_unit() {
  [[ -z $user_unit ]] || return 0
  curl -sf -o /dev/null -X POST "$rest/apis/core.vorn.io/v1beta1/edgeunits" \
    -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" -H "Content-Type: application/json" \
    -d '{"metadata":{"name":"bench-edge"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}}'
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$rest/apis/core.vorn.io/v1beta1/edgeunits/bench-edge" \
      -H "Authorization: Bearer $VORN_SANDBOX_USER_TOKEN" && break
    sleep 0.2
  done
  user_unit=bench-edge
}
unit=bench-1
if [[ $who == user ]]; then
  make_user_unit
  unit=bench-edge
fi
for round in $(seq "$rounds"); do
  rest_run get "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
  grpc_run get /vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit vorn.io.api.core.v1beta1.EdgeUnitNameRequest "{\"name\":\"$unit\"}"
  rest_run "list $units" "/apis/core.vorn.io/v1beta1/edgeunits?page=-1"
  grpc_run "list $units" /vorn.io.api.core.v1beta1.EdgeUnits/ListEdgeUnit vorn.io.api.core.v1beta1.EdgeUnitListRequest '{"page":-1}'
  rest_run consts "/apis/system.vorn.io/v1alpha1/consts"
  grpc_run consts /vorn.io.api.system.v1alpha1.Constants/Get google.protobuf.Empty '{}'
done
# One connection: latency without queueing.
saved_connections=$connections
saved_threads=$threads
connections=1
threads=1
rest_run "get c=1" "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
grpc_run "get c=1" /vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit vorn.io.api.core.v1beta1.EdgeUnitNameRequest "{\"name\":\"$unit\"}"
connections=$saved_connections
threads=$saved_threads
# The same unit, read by each of the two. The sweep's lists hold it too.
make_user_unit
rest_run "get admin" "/apis/core.vorn.io/v1beta1/edgeunits/bench-edge" "$VORN_SANDBOX_ADMIN_TOKEN"
rest_run "get user" "/apis/core.vorn.io/v1beta1/edgeunits/bench-edge" "$VORN_SANDBOX_USER_TOKEN"
rounds_rss=$(rss_mb)
sleep "$settle"
rounds_settled_rss=$(rss_mb)
echo "RSS after the rounds: $rounds_rss MB, $rounds_settled_rss MB ${settle} s later, $(thread_count) threads"

echo "list sweep (REST, unpaged):"
phase="sweep "
for n in $sweep; do
  seed_units "$n"
  rest_run "list $n" "/apis/core.vorn.io/v1beta1/edgeunits?page=-1"
done
runs_rss=$(rss_mb)
sleep "$settle"
runs_settled_rss=$(rss_mb)
echo "RSS after the runs: $runs_rss MB, $runs_settled_rss MB ${settle} s later, $(thread_count) threads"

echo "ratios:"
for call in get "list $units" consts; do
  printf '  gRPC/REST CPU per request, %-10s %s\n' "$call:" \
    "$(ratio "$(mean_cpu "gRPC $call")" "$(mean_cpu "REST $call")") ($(mean_cpu "gRPC $call") / $(mean_cpu "REST $call") us)"
done
printf '  REST/gRPC p99 at one connection:      %s\n' \
  "$(ratio "$(mean_p99 "REST get c=1")" "$(mean_p99 "gRPC get c=1")") ($(mean_p99 "REST get c=1") / $(mean_p99 "gRPC get c=1") ms)"
printf '  user/admin CPU per REST get:          %s\n' \
  "$(ratio "$(mean_cpu "REST get user")" "$(mean_cpu "REST get admin")") ($(mean_cpu "REST get user") / $(mean_cpu "REST get admin") us)"
read -ra sizes <<<"$sweep"
per_unit() {
  printf '  REST list CPU per unit, %s to %s: %s us\n' "$1" "$2" \
    "$(awk -v x="$(mean_cpu "sweep REST list $1")" -v y="$(mean_cpu "sweep REST list $2")" -v m="$1" -v n="$2" \
      'BEGIN {printf "%.2f", n != m ? (y - x) / (n - m) : 0}')"
}
for ((i = 1; i < ${#sizes[@]}; i++)); do per_unit "${sizes[i - 1]}" "${sizes[i]}"; done
# And from the smallest to the largest list, when there are more than two.
((${#sizes[@]} > 2)) && per_unit "${sizes[0]}" "${sizes[${#sizes[@]} - 1]}"
printf '  RSS after the rounds / idle:          %s (%s / %s MB, %s s after the last run)\n' \
  "$(ratio "$rounds_settled_rss" "$idle_rss")" "$rounds_settled_rss" "$idle_rss" "$settle"
printf '  RSS after the runs / idle:            %s (%s / %s MB, %s s after the last run)\n' \
  "$(ratio "$runs_settled_rss" "$idle_rss")" "$runs_settled_rss" "$idle_rss" "$settle"

# Calls answered from caches should be bound by cores, not by threads.
read -ra scales <<<"$scale"
if ((${#scales[@]})); then
  echo "scaling: portune started again on N cores, REST at $connections connections:"
  phase="scale "
  for n in "${scales[@]}"; do
    if ((n >= cores)); then
      echo "  $n cores: this machine has $cores, left out" >&2
      continue
    fi
    stop_sandbox
    start_sandbox "$n"
    seed_units "$units"
    user_unit=""
    [[ $who == user ]] && make_user_unit
    echo "  on $n cores: $(thread_count) threads"
    rest_run "get ${n}c" "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
    rest_run "consts ${n}c" "/apis/system.vorn.io/v1alpha1/consts"
  done
  for call in get consts; do
    printf '  REST %-6s req/s by cores:' "$call"
    for n in "${scales[@]}"; do ((n < cores)) && printf ' %s: %s' "$n" "$(mean_rps "scale REST $call ${n}c")"; done
    if ((${#scales[@]} > 1)); then
      printf ' (%s to %s: %sx)' "${scales[0]}" "${scales[-1]}" \
        "$(ratio "$(mean_rps "scale REST $call ${scales[-1]}c")" "$(mean_rps "scale REST $call ${scales[0]}c")")"
    fi
    echo
  done
fi
