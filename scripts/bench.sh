#!/usr/bin/env bash
# Measures portune's two doors side by side on the sandbox: wrk on the REST
# gateway and tools/bench/grpc_load on the RPC port, the same calls with the
# sandbox administrator's signed token, alternating, each for a fixed time.
# For each run it prints requests per second, p50 and p99 latency, portune's
# CPU time per request, its voluntary context switches per request, the load
# client's own CPU time per request, portune's resident memory and threads;
# the get's answer replayed on portune's cores by tools/bench/floor_server,
# what a request costs on the machine with no server work ("get floor");
# then the same get at one connection, the plain user's get beside the
# administrator's, a config-map list the member cluster answers through the
# container-management stand-in as the plain user on both doors, lists over
# a sweep of edge-unit counts on both doors, req/s on a few core counts
# with the load clients pinned apart, and the ratios of all these.
#
#   scripts/bench.sh [--units N] [--seconds S] [--connections C] [--threads T]
#                    [--rounds R] [--sweep "20 200 1000"] [--token admin|user]
#                    [--settle S] [--cores N] [--scale "2 4 8"] [--build-dir DIR]...
#
#   --units N        edge units the rounds run on (default 20)
#   --seconds S      length of each run (default 10)
#   --connections C  connections of each load client (default 64)
#   --threads T      threads of each load client (default 4)
#   --rounds R       rounds of everything (default 2); each round starts the
#                    sandboxes of every build at once and runs each figure
#                    on every build, one right after the other, the order
#                    alternating from round to round, so that a machine
#                    that drifts moves both builds' figures alike
#   --sweep "A B"    edge-unit counts of the list sweep (default "20 200 1000")
#   --token WHO      whose token the rounds use: admin (default) or user
#   --settle S       idle seconds before memory is read at start and again
#                    after the runs, for the allocator's free memory to go
#                    back (default 5)
#   --cores N        runs the sandboxes of the rounds on cores 0 .. N-1 (only
#                    one is under load at a time) and the load clients on
#                    the others, as a server runs apart from its clients
#                    (default 4; 0: all share every core)
#   --scale "A B"    after the rest, starts portune again on A cores, then on
#                    B, ... (cores 0 .. N-1, the load clients on the others,
#                    with a thread per core they have, at least --threads)
#                    and measures get and constants on both doors, answered
#                    from caches, at the connections given (default "2 4 8";
#                    "" leaves it out)
#   --build-dir DIR  runs the programs of another build tree as they are;
#                    given twice, compares the two builds in the same
#                    conditions, run by run; by default ./build is
#                    brought up to date
#   --help           prints this and exits
#
# Figures are for comparing runs on one machine, not absolute: the spread
# of each figure over the rounds is printed beside its mean.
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
scale="2 4 8"
pinned=4
builds=()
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
    --cores) pinned="$2"; shift 2 ;;
    --build-dir) builds+=("$2"); shift 2 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
((${#builds[@]} <= 2)) || { echo "at most two --build-dir" >&2; exit 2; }

if ! command -v wrk >/dev/null; then
  sudo=""
  ((EUID == 0)) || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends wrk
fi
if ((${#builds[@]} == 0)); then
  bash scripts/build.sh --target sandbox-run sandbox-kube-apiserver sandbox-quarn sandbox-ombrix-audit portune grpc_load \
    floor_server
  builds=(./build)
fi
for i in "${!builds[@]}"; do builds[i]=$(realpath "${builds[i]}"); done
# The load client of the first build drives every build's runs.
grpc_load="${builds[0]}/tools/bench/grpc_load"
# And its floor server, when it has one.
floor_server="${builds[0]}/tools/bench/floor_server"

# One member cluster per edge unit (a cluster holds at most one unit): the
# seed with bench-c1 .. bench-cN added to the container-management clusters.
max_units=$units
for n in $sweep; do ((n > max_units)) && max_units=$n; done
seed=$(mktemp -d /tmp/vorn-bench-seed.XXXXXX)
switches="$seed.switches"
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
# Twenty config maps in a namespace of "edge-1", which the plain user's
# workspace 1 holds whole: listed through the stand-in, not from a cache.
quarn_maps=20
quarn_ns=bench-maps
{
  printf 'apiVersion: v1\nkind: List\nitems:\n- {apiVersion: v1, kind: Namespace, metadata: {name: %s}}\n' "$quarn_ns"
  for i in $(seq "$quarn_maps"); do
    printf -- '- apiVersion: v1\n  kind: ConfigMap\n  metadata: {name: bench-map-%d, namespace: %s, labels: {app: bench}}\n  data: {mode: edge, level: "%d"}\n' \
      "$i" "$quarn_ns" "$i"
  done
} >"$seed/kube/clusters/edge-1/90-bench-maps.yaml"
quarn_rest="/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1/namespaces/$quarn_ns/configmaps"
quarn_json="{\"workspaceId\":1,\"cluster\":\"edge-1\",\"namespace\":\"$quarn_ns\"}"

cores=$(nproc)
ticks=$(getconf CLK_TCK)
# Each build's sandbox, by build index: all of them are up at once, so that
# every run of one build has a run of the other beside it in time and a
# machine that drifts moves both alike.
declare -a sb_launcher sb_run sb_rest sb_grpc sb_admin sb_user sb_pid sb_have sb_user_unit
# The builds in the order this round runs them, and the one selected.
order=()
current=0
# Starts the sandbox of every build at once, on cores 0 .. $1 - 1 when given
# (portune sizes its threads from them; only one sandbox is under load at a
# time), the load clients on the others, and reads each one's addresses,
# tokens and portune's pid.
start_sandboxes() {
  local pin=() b
  if [[ -n ${1:-} ]]; then
    pin=(taskset -c "0-$(($1 - 1))")
    # The load clients keep off the sandboxes' cores.
    client_pin=(taskset -c "$1-$((cores - 1))")
  else
    client_pin=()
  fi
  for b in "${!builds[@]}"; do
    local dir
    dir=$(mktemp -d /tmp/vorn-bench.XXXXXX)
    sb_run[b]=$dir
    # The launcher empties its run directory: its output goes beside it.
    "${pin[@]}" "${builds[b]}/sandbox/launcher/sandbox-run" --no-stewel --build-dir "${builds[b]}" --run-dir "$dir" \
      --seed-dir "$seed" --rest-port 0 --timeout 300 >"$dir.out" 2>&1 &
    sb_launcher[b]=$!
  done
  for b in "${!builds[@]}"; do
    local dir=${sb_run[b]}
    for _ in $(seq 1500); do
      grep -q "VORN_SANDBOX_REST_READY=true" "$dir/sandbox.env" 2>/dev/null && break
      kill -0 "${sb_launcher[b]}" 2>/dev/null || { cat "$dir.out"; exit 1; }
      sleep 0.2
    done
    # shellcheck disable=SC1091
    source "$dir/sandbox.env"
    sb_rest[b]=$VORN_SANDBOX_REST_URL
    sb_grpc[b]=$VORN_SANDBOX_GRPC_ADDRESS
    sb_admin[b]=$VORN_SANDBOX_ADMIN_TOKEN
    sb_user[b]=$VORN_SANDBOX_USER_TOKEN
    sb_pid[b]=$(pgrep -f -- "--config-file $dir/portune.yaml" | head -n1)
    sb_have[b]=0
    sb_user_unit[b]=""
  done
}
stop_sandboxes() {
  local b
  for b in "${!sb_launcher[@]}"; do kill -INT "${sb_launcher[b]}" 2>/dev/null || true; done
  for b in "${!sb_launcher[@]}"; do
    wait "${sb_launcher[b]}" 2>/dev/null || true
    rm -rf "${sb_run[b]}" "${sb_run[b]}.out"
  done
  sb_launcher=()
}
# Makes build $1's sandbox the one the runs below speak to.
select_build() {
  current=$1
  build=${builds[$1]}
  label=$(($1 + 1))
  run=${sb_run[$1]}
  rest=${sb_rest[$1]}
  grpc=${sb_grpc[$1]}
  pid=${sb_pid[$1]}
  VORN_SANDBOX_ADMIN_TOKEN=${sb_admin[$1]}
  VORN_SANDBOX_USER_TOKEN=${sb_user[$1]}
  token=$([[ $who == user ]] && echo "$VORN_SANDBOX_USER_TOKEN" || echo "$VORN_SANDBOX_ADMIN_TOKEN")
  have=${sb_have[$1]}
  user_unit=${sb_user_unit[$1]}
}
# Runs "$@" on every build's sandbox in this round's order.
each() {
  local b
  for b in "${order[@]}"; do
    select_build "$b"
    "$@"
    sb_have[b]=$have
    sb_user_unit[b]=$user_unit
  done
}
cleanup() {
  stop_sandboxes
  rm -rf "$seed" "$switches"
}
trap cleanup EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_mb() { awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status"; }
thread_count() { awk '/^Threads:/ {print $2}' "/proc/$pid/status"; }
# Each thread's count, "tid count" a line.
switches_by_thread() {
  local task
  for task in /proc/"$pid"/task/*; do
    awk -v t="${task##*/}" '/^voluntary_ctxt_switches/ {print t, $2}' "$task/status" 2>/dev/null || true
  done
}
# What the threads there are now did since `switches_by_thread` wrote $1:
# one that ended meanwhile takes its count with it.
switches_since() {
  switches_by_thread | awk 'NR == FNR {was[$1] = $2; next} {n += $2 - ($1 in was ? was[$1] : 0)} END {print n + 0}' "$1" -
}

# Creates edge units bench-1 .. bench-N that do not exist yet, on every
# build's sandbox at once: portune's cluster client sends at most 5 calls a
# second after a burst of 10, so a thousand take minutes on each.
seed_units() {
  local want=$1 b poster posting=()
  for b in "${order[@]}"; do
    select_build "$b"
    ((want > have)) || continue
    seq $((have + 1)) "$want" | xargs -P 8 -I{} curl -s -o /dev/null -X POST "$rest/apis/core.vorn.io/v1beta1/edgeunits" \
      -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" -H "Content-Type: application/json" \
      -d '{"metadata":{"name":"bench-{}"},"spec":{"clusterRef":"bench-c{}","kubeedgeVersion":"v1.17.0"}}' &
    posting+=($!)
  done
  for poster in "${posting[@]}"; do wait "$poster"; done
  each await_units "$want"
}
# Waits until the selected build's list, served from the informer's cache,
# holds bench-1 .. bench-$1.
await_units() {
  local want=$1 seen=0
  ((want > have)) || return 0
  for _ in $(seq 100); do
    seen=$(curl -sf "$rest/apis/core.vorn.io/v1beta1/edgeunits?page=-1" -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" |
      grep -o '"name":"bench-[0-9]*"' | sort -u | wc -l || true)
    if ((seen >= want)); then
      have=$want
      return 0
    fi
    sleep 0.2
  done
  echo "only $seen of $want edge units were created on build $label" >&2
  exit 1
}

header() {
  printf '%-5s %-6s %-16s %9s %8s %8s %10s %7s %10s %7s %7s %6s\n' build door call "req/s" "p50 ms" "p99 ms" "CPU us/req" "cs/req" \
    "client us" "RSS MB" threads errors
}
row() { printf '%-5s %-6s %-16s %9s %8s %8s %10s %7s %10s %7s %7s %6s\n' "$@"; }

# CPU time of this shell's waited-for children: the load clients.
client_ticks() { awk '{print $16 + $17}' "/proc/$$/stat"; }
per_request() { awk -v d="$1" -v n="$2" -v t="$ticks" 'BEGIN {printf "%.0f", n ? d / t * 1e6 / n : 0}'; }
per_request_count() { awk -v d="$1" -v n="$2" 'BEGIN {printf "%.2f", n ? d / n : 0}'; }
# wrk's latencies carry their unit ("738.00us", "4.91ms", "1.02s"): in ms.
in_ms() { awk -v v="$1" 'BEGIN {
  if (v ~ /us$/) f = 0.001; else if (v ~ /ms$/) f = 1; else if (v ~ /m$/) f = 60000; else f = 1000
  sub(/[a-z]+$/, "", v); printf "%.3f", v * f }'; }

# The figures of each run, by "<build>|<phase><door> <call>", for the ratios
# at the end: the rounds' figures, one per word.
declare -A cpu_of cs_of p99_of rps_of
keys=()
phase=""
label=1
note() {
  local key="$label|$phase$1 $2"
  [[ -n ${rps_of[$key]+x} ]] || keys+=("$key")
  rps_of[$key]+="$5 "
  cpu_of[$key]+="$3 "
  p99_of[$key]+="$4 "
  cs_of[$key]+="$6 "
}
# Mean of the words of $1, and their spread: (max - min) / mean, in %.
mean() { awk -v l="${1:-}" -v f="${2:-%.1f}" 'BEGIN {n = split(l, a, " "); s = 0; for (i = 1; i <= n; i++) s += a[i]; printf f, n ? s / n : 0}'; }
spread() { awk -v l="${1:-}" 'BEGIN {n = split(l, a, " "); if (n < 2) {print "-"; exit}
  lo = hi = a[1]; s = 0; for (i = 1; i <= n; i++) {s += a[i]; if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i]}
  printf "%.0f%%", (s > 0 ? (hi - lo) / (s / n) * 100 : 0)}'; }
mean_rps() { mean "${rps_of[$label|$1]:-}" "%.0f"; }
mean_cpu() { mean "${cpu_of[$label|$1]:-}"; }
mean_cs() { mean "${cs_of[$label|$1]:-}" "%.2f"; }
mean_p99() { mean "${p99_of[$label|$1]:-}" "%.3f"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }

# The figures of a run: door, call, requests, rps, p50, p99 (with unit),
# portune's CPU ticks, its switches, the client's ticks, errors.
report() {
  local door=$1 call=$2 requests=$3 rps=$4 p50=$5 p99=$6 cpu_d=$7 cs_d=$8 client_d=$9 errors=${10}
  local cpu cs
  cpu=$(per_request "$cpu_d" "$requests")
  cs=$(per_request_count "$cs_d" "$requests")
  row "b$label" "$door" "$call" "$rps" "$p50" "$p99" "$cpu" "$cs" "$(per_request "$client_d" "$requests")" "$(rss_mb)" \
    "$(thread_count)" "$errors"
  note "$door" "$call" "$cpu" "$(in_ms "$p99")" "$rps" "$cs"
}

# The token of $1 on the selected build's sandbox: admin, user, or the
# rounds' own when not given.
bearer_of() {
  case "${1:-}" in
    admin) echo "$VORN_SANDBOX_ADMIN_TOKEN" ;;
    user) echo "$VORN_SANDBOX_USER_TOKEN" ;;
    *) echo "$token" ;;
  esac
}

# rest <call> <path> [admin|user]
rest_run() {
  local call=$1 path=$2 bearer out before after switched client_before client_after
  bearer=$(bearer_of "${3:-}")
  before=$(cpu_ticks)
  switches_by_thread >"$switches"
  client_before=$(client_ticks)
  out=$("${client_pin[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $bearer" "$rest$path") || true
  client_after=$(client_ticks)
  switched=$(switches_since "$switches")
  after=$(cpu_ticks)
  report REST "$call" "$(awk '/requests in/ {print $1}' <<<"$out")" "$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")" $((after - before)) \
    "$switched" $((client_after - client_before)) "$(awk '/Non-2xx/ {e = $NF} END {print e + 0}' <<<"$out")"
}

# grpc <call> <method> <request type> <json> [admin|user]
grpc_run() {
  local call=$1 bearer out before after switched client_before client_after
  bearer=$(bearer_of "${5:-}")
  before=$(cpu_ticks)
  switches_by_thread >"$switches"
  client_before=$(client_ticks)
  out=$("${client_pin[@]}" "$grpc_load" --target "$grpc" --method "$2" --request-type "$3" --json "$4" --token "$bearer" \
    --connections "$connections" --threads "$threads" --seconds "$seconds") || true
  client_after=$(client_ticks)
  switched=$(switches_since "$switches")
  after=$(cpu_ticks)
  report gRPC "$call" "$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")" "$(sed -n 's/.*rps=\([0-9]*\).*/\1/p' <<<"$out")" \
    "$(sed -n 's/.*p50_ms=\([0-9.]*\).*/\1ms/p' <<<"$out")" "$(sed -n 's/.*p99_ms=\([0-9.]*\).*/\1ms/p' <<<"$out")" \
    $((after - before)) "$switched" $((client_after - client_before)) \
    "$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$out")"
}

# The floor: the get's answer, as portune sent it, replayed by
# tools/bench/floor_server on portune's cores, so that what a request costs
# on this machine with no server work stands beside portune's figures.
floor_run() {
  [[ -x $floor_server ]] || return 0
  local path=$1 answer="$run.floor-answer" floor_cores=() floor_threads=$cores saved_pid=$pid saved_rest=$rest port=""
  curl -si -H "Authorization: Bearer $token" "$rest$path" >"$answer"
  if ((pinned > 0 && pinned < cores)); then
    floor_cores=(taskset -c "0-$((pinned - 1))")
    floor_threads=$pinned
  fi
  "${floor_cores[@]}" "$floor_server" "$answer" "$floor_threads" >"$answer.port" &
  pid=$!
  for _ in $(seq 100); do
    port=$(head -n1 "$answer.port" 2>/dev/null || true)
    [[ -n $port ]] && break
    sleep 0.1
  done
  rest="http://127.0.0.1:$port"
  rest_run "get floor" "$path"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=$saved_pid
  rest=$saved_rest
  rm -f "$answer" "$answer.port"
}

# The plain user reaches only the seeded cluster "edge-1": it reads a unit of
# its own there, while its lists hold only what it may see. Made when first
# needed, so that the administrator's lists of the rounds hold only bench-N.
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

get_method=/vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit
get_type=vorn.io.api.core.v1beta1.EdgeUnitNameRequest
list_method=/vorn.io.api.core.v1beta1.EdgeUnits/ListEdgeUnit
list_type=vorn.io.api.core.v1beta1.EdgeUnitListRequest
consts_method=/vorn.io.api.system.v1alpha1.Constants/Get

# Memory and threads of each round, by "<build>|<what>", one per word.
declare -A memory_of
remember() { memory_of[$label|$1]+="$2 "; }

# The selected build's memory and threads before its runs.
idle_memory() {
  local idle_rss idle_threads
  idle_rss=$(rss_mb)
  idle_threads=$(thread_count)
  remember "idle RSS" "$idle_rss"
  remember "idle threads" "$idle_threads"
  echo "build $label ($build), round $round: idle RSS $idle_rss MB, $idle_threads threads"
}
# Its memory right after the runs, then $settle s later, after the runs of $1
# ("rounds" or "runs"): the builds settle together, in one wait.
declare -a loaded_rss
loaded_memory() { loaded_rss[current]=$(rss_mb); }
settled_memory() {
  remember "RSS after the $1" "$(rss_mb)"
  remember "threads after the $1" "$(thread_count)"
  echo "build $label after $2: RSS ${loaded_rss[current]} MB, $(rss_mb) MB ${settle} s later, $(thread_count) threads"
}
# The unit the rounds' gets read: the plain user's own when it is the caller.
unit_of_round() {
  unit=bench-1
  if [[ $who == user ]]; then unit=bench-edge; fi
}

# One round: every figure once for every build, the builds' runs of each
# figure one after the other, in this round's order.
measure() {
  phase=""
  local labels=() b
  for b in "${order[@]}"; do labels+=($((b + 1))); done
  if ((pinned > 0 && pinned < cores)); then start_sandboxes "$pinned"; else start_sandboxes; fi
  # Idle as after the runs: settled for as long.
  sleep "$settle"
  each idle_memory
  echo "round $round: $units edge units; $connections connections, ${seconds} s a run;" \
    "load clients: ${client_pin[*]:-unpinned}; builds in the order$(printf ' b%s' "${labels[@]}")"
  header
  seed_units "$units"
  local unit
  unit_of_round
  if [[ $who == user ]]; then each make_user_unit; fi
  each rest_run get "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
  each floor_run "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
  each grpc_run get "$get_method" "$get_type" "{\"name\":\"$unit\"}"
  each rest_run "list $units" "/apis/core.vorn.io/v1beta1/edgeunits?page=-1"
  each grpc_run "list $units" "$list_method" "$list_type" '{"page":-1}'
  each rest_run consts "/apis/system.vorn.io/v1alpha1/consts"
  each grpc_run consts "$consts_method" google.protobuf.Empty '{}'
  # Through the member cluster as the plain user: no cache answers it.
  each rest_run "quarn list $quarn_maps" "$quarn_rest" user
  each grpc_run "quarn list $quarn_maps" /vorn.io.api.core.v1alpha2.ConfigMaps/ListConfigMaps \
    vorn.io.api.core.v1alpha2.configmap.ListConfigMapsRequest "$quarn_json" user
  # One connection: latency without queueing.
  local saved_connections=$connections saved_threads=$threads
  connections=1
  threads=1
  each rest_run "get c=1" "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
  each grpc_run "get c=1" "$get_method" "$get_type" "{\"name\":\"$unit\"}"
  connections=$saved_connections
  threads=$saved_threads
  # The same unit, read by each of the two. The sweep's lists hold it too.
  each make_user_unit
  each rest_run "get admin" "/apis/core.vorn.io/v1beta1/edgeunits/bench-edge" admin
  each rest_run "get user" "/apis/core.vorn.io/v1beta1/edgeunits/bench-edge" user
  each loaded_memory
  sleep "$settle"
  each settled_memory rounds "both doors' load"

  phase="sweep "
  for n in $sweep; do
    seed_units "$n"
    each rest_run "list $n" "/apis/core.vorn.io/v1beta1/edgeunits?page=-1"
    each grpc_run "list $n" "$list_method" "$list_type" '{"page":-1}'
  done
  each loaded_memory
  sleep "$settle"
  each settled_memory runs "the sweep"

  # Calls answered from caches should be bound by cores, not by threads.
  phase="scale "
  local n
  for n in "${scales[@]}"; do
    if ((n >= cores)); then
      echo "  $n cores: this machine has $cores, left out" >&2
      continue
    fi
    stop_sandboxes
    start_sandboxes "$n"
    seed_units "$units"
    unit_of_round
    if [[ $who == user ]]; then each make_user_unit; fi
    # A thread of each load client per core they have, so that they are not
    # what bounds the server's growth.
    local rounds_threads=$threads
    threads=$((cores - n > threads ? cores - n : threads))
    echo "on $n cores (the load clients on the other $((cores - n)), $threads threads each)"
    each rest_run "get ${n}c" "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
    each grpc_run "get ${n}c" "$get_method" "$get_type" "{\"name\":\"$unit\"}"
    each rest_run "consts ${n}c" "/apis/system.vorn.io/v1alpha1/consts"
    each grpc_run "consts ${n}c" "$consts_method" google.protobuf.Empty '{}'
    threads=$rounds_threads
  done
  stop_sandboxes
  client_pin=()
}

# The ratios the figures of build $label give.
ratios() {
  local call
  echo "build $label ($build), means over $rounds rounds:"
  for call in get "list $units" consts "quarn list $quarn_maps"; do
    printf '  gRPC/REST CPU per request, %-14s %s\n' "$call:" \
      "$(ratio "$(mean_cpu "gRPC $call")" "$(mean_cpu "REST $call")") ($(mean_cpu "gRPC $call") / $(mean_cpu "REST $call") us)"
  done
  printf '  REST get / the floor, CPU per request:    %s\n' \
    "$(ratio "$(mean_cpu "REST get")" "$(mean_cpu "REST get floor")") ($(mean_cpu "REST get") / $(mean_cpu "REST get floor") us)"
  printf '  REST/gRPC p99 at one connection:          %s\n' \
    "$(ratio "$(mean_p99 "REST get c=1")" "$(mean_p99 "gRPC get c=1")") ($(mean_p99 "REST get c=1") / $(mean_p99 "gRPC get c=1") ms)"
  printf '  user/admin CPU per REST get:              %s\n' \
    "$(ratio "$(mean_cpu "REST get user")" "$(mean_cpu "REST get admin")") ($(mean_cpu "REST get user") / $(mean_cpu "REST get admin") us)"
  local door
  for door in REST gRPC; do
    printf '  %s quarn list %s: %s us of CPU, %s voluntary switches per call\n' "$door" "$quarn_maps" \
      "$(mean_cpu "$door quarn list $quarn_maps")" "$(mean_cs "$door quarn list $quarn_maps")"
  done
  local sizes i
  read -ra sizes <<<"$sweep"
  per_unit() {
    printf '  %s list CPU per unit, %s to %s: %s us\n' "$1" "$2" "$3" \
      "$(awk -v x="$(mean_cpu "sweep $1 list $2")" -v y="$(mean_cpu "sweep $1 list $3")" -v m="$2" -v n="$3" \
        'BEGIN {printf "%.2f", n != m ? (y - x) / (n - m) : 0}')"
  }
  for door in REST gRPC; do
    for ((i = 1; i < ${#sizes[@]}; i++)); do per_unit "$door" "${sizes[i - 1]}" "${sizes[i]}"; done
    # And from the smallest to the largest list, when there are more than two.
    ((${#sizes[@]} > 2)) && per_unit "$door" "${sizes[0]}" "${sizes[${#sizes[@]} - 1]}"
  done
  local idle_rss idle_threads what
  idle_rss=$(mean "${memory_of[$label|idle RSS]:-}" "%.0f")
  idle_threads=$(mean "${memory_of[$label|idle threads]:-}" "%.0f")
  printf '  idle: %s MB, %s threads\n' "$idle_rss" "$idle_threads"
  for what in rounds runs; do
    local rss thr
    rss=$(mean "${memory_of[$label|RSS after the $what]:-}" "%.0f")
    thr=$(mean "${memory_of[$label|threads after the $what]:-}" "%.0f")
    printf '  after the %-6s RSS / idle %s (%s MB), threads %+d over idle (%s), %s s after the last run\n' "$what:" \
      "$(ratio "$rss" "$idle_rss")" "$rss" $((thr - idle_threads)) "$thr" "$settle"
  done
  ((${#scales[@]})) || return 0
  local grown=()
  for n in "${scales[@]}"; do ((n < cores)) && grown+=("$n"); done
  for door in REST gRPC; do
    for call in get consts; do
      printf '  %s %-6s req/s by cores:' "$door" "$call"
      for n in "${grown[@]}"; do printf ' %s: %s' "$n" "$(mean_rps "scale $door $call ${n}c")"; done
      for ((i = 1; i < ${#grown[@]}; i++)); do
        printf ' (%s to %s: %sx)' "${grown[i - 1]}" "${grown[i]}" \
          "$(ratio "$(mean_rps "scale $door $call ${grown[i]}c")" "$(mean_rps "scale $door $call ${grown[i - 1]}c")")"
      done
      echo
    done
  done
}

read -ra scales <<<"$scale"
client_pin=()
for round in $(seq "$rounds"); do
  order=("${!builds[@]}")
  # Every other round the other build goes first.
  if ((${#builds[@]} == 2 && round % 2 == 0)); then order=(1 0); fi
  measure
done

echo "ratios:"
for b in "${!builds[@]}"; do
  build=${builds[b]}
  label=$((b + 1))
  ratios
done

# Each figure of the builds side by side: the mean over the rounds and its
# spread, then the second build's over the first's.
echo "figures by build (mean, spread over the rounds):"
printf '%-26s' "run"
for b in "${!builds[@]}"; do printf ' | %-34s' "build $((b + 1)) req/s, CPU us, cs/req"; done
((${#builds[@]} == 2)) && printf ' | %s' "2/1 req/s, CPU"
echo
for key in "${keys[@]}"; do
  [[ $key == 1\|* ]] || continue
  run_name=${key#1|}
  printf '%-26s' "$run_name"
  for b in "${!builds[@]}"; do
    k="$((b + 1))|$run_name"
    printf ' | %7s %-4s %6s %-4s %6s' "$(mean "${rps_of[$k]:-}" "%.0f")" "$(spread "${rps_of[$k]:-}")" \
      "$(mean "${cpu_of[$k]:-}")" "$(spread "${cpu_of[$k]:-}")" "$(mean "${cs_of[$k]:-}" "%.2f")"
  done
  if ((${#builds[@]} == 2)); then
    printf ' | %s %s' "$(ratio "$(mean "${rps_of[2|$run_name]:-}")" "$(mean "${rps_of[1|$run_name]:-}")")" \
      "$(ratio "$(mean "${cpu_of[2|$run_name]:-}")" "$(mean "${cpu_of[1|$run_name]:-}")")"
  fi
  echo
done
