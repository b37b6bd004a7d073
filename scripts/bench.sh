#!/usr/bin/env bash
# Measures portune's two doors side by side on the sandbox: wrk on the REST
# gateway and tools/bench/grpc_load on the RPC port, the same calls with the
# sandbox administrator's signed token, alternating, each for a fixed time.
# For each run it prints requests per second, p50 and p99 latency, portune's
# CPU time per request and its resident memory; then REST lists over a
# sweep of edge-unit counts.
#
#   scripts/bench.sh [--units N] [--seconds S] [--connections C] [--threads T]
#                    [--rounds R] [--sweep "20 200 1000"] [--token admin|user]
#                    [--build-dir DIR]
#
# --build-dir runs the programs of another build tree as they are (to compare
# two builds in the same conditions); by default ./build is brought up to date.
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
build=""
while (($#)); do
  case "$1" in
    --units) units="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --sweep) sweep="$2"; shift 2 ;;
    --token) who="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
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
cp -r sandbox/seed/. "$seed/"
for i in $(seq "$max_units"); do
  printf -- '---\nmetadata: {name: bench-c%d}\nspec: {provider: GENERIC, roles: [CLUSTER_ROLE_WORKER]}\nstatus: {kubernetesVersion: v1.27.6, phase: Running}\n' "$i"
done >>"$seed/quarn/clusters.yaml"
# Each with the nodes of the sandbox's member cluster (a unit needs a master).
for i in $(seq "$max_units"); do
  mkdir -p "$seed/kube/clusters/bench-c$i"
  cp sandbox/seed/kube/clusters/edge-1/10-objects.yaml "$seed/kube/clusters/bench-c$i/"
done
run=$(mktemp -d /tmp/vorn-bench.XXXXXX)
# The launcher empties its run directory: its output goes beside it.
out="$run.out"
"$build/sandbox/launcher/sandbox-run" --no-stewel --build-dir "$build" --run-dir "$run" --seed-dir "$seed" --rest-port 0 \
  --timeout 300 \
  >"$out" 2>&1 &
launcher=$!
cleanup() {
  kill -INT "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  rm -rf "$run" "$seed" "$out"
}
trap cleanup EXIT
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
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_mb() { awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status"; }
thread_count() { awk '/^Threads:/ {print $2}' "/proc/$pid/status"; }

# Creates edge units bench-1 .. bench-N that do not exist yet.
have=0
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

printf '%-6s %-10s %10s %9s %9s %12s %7s %8s %7s\n' door call "req/s" "p50 ms" "p99 ms" "CPU us/req" "RSS MB" threads errors
row() { printf '%-6s %-10s %10s %9s %9s %12s %7s %8s %7s\n' "$@"; }

# rest <call> <path>
rest_run() {
  local call=$1 path=$2 out before after requests
  before=$(cpu_ticks)
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$rest$path")
  after=$(cpu_ticks)
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  row REST "$call" "$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
    "$(awk -v d=$((after - before)) -v n="$requests" -v t="$ticks" 'BEGIN {printf "%.0f", n ? d / t * 1e6 / n : 0}')" "$(rss_mb)" "$(thread_count)" \
    "$(awk '/Non-2xx/ {e = $NF} END {print e + 0}' <<<"$out")"
}

# grpc <call> <method> <request type> <json>
grpc_run() {
  local call=$1 out before after requests
  before=$(cpu_ticks)
  out=$("$build/tools/bench/grpc_load" --target "$grpc" --method "$2" --request-type "$3" --json "$4" --token "$token" \
    --connections "$connections" --seconds "$seconds")
  after=$(cpu_ticks)
  requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  row gRPC "$call" "$(sed -n 's/.*rps=\([0-9]*\).*/\1/p' <<<"$out")" \
    "$(sed -n 's/.*p50_ms=\([0-9.]*\).*/\1ms/p' <<<"$out")" "$(sed -n 's/.*p99_ms=\([0-9.]*\).*/\1ms/p' <<<"$out")" \
    "$(awk -v d=$((after - before)) -v n="$requests" -v t="$ticks" 'BEGIN {printf "%.0f", n ? d / t * 1e6 / n : 0}')" "$(rss_mb)" "$(thread_count)" \
    "$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$out")"
}

echo "idle RSS: $(rss_mb) MB, $(thread_count) threads; $units edge units; $connections connections, ${seconds} s a run"
seed_units "$units"
# The plain user reaches only the seeded cluster "edge-1": it reads a unit of
# its own there, while its lists hold only what it may see.
unit=bench-1
if [[ $who == user ]]; then
  unit=bench-edge
  curl -sf -o /dev/null -X POST "$rest/apis/core.vorn.io/v1beta1/edgeunits" \
    -H "Authorization: Bearer $VORN_SANDBOX_ADMIN_TOKEN" -H "Content-Type: application/json" \
    -d '{"metadata":{"name":"bench-edge"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}}'
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$rest/apis/core.vorn.io/v1beta1/edgeunits/$unit" -H "Authorization: Bearer $token" && break
    sleep 0.2
  done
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
saved=$connections
connections=1
threads=1
rest_run "get c=1" "/apis/core.vorn.io/v1beta1/edgeunits/$unit"
grpc_run "get c=1" /vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit vorn.io.api.core.v1beta1.EdgeUnitNameRequest "{\"name\":\"$unit\"}"
connections=$saved
threads=4
echo "RSS after the rounds: $(rss_mb) MB, $(thread_count) threads"

echo "list sweep (REST, unpaged):"
for n in $sweep; do
  seed_units "$n"
  rest_run "list $n" "/apis/core.vorn.io/v1beta1/edgeunits?page=-1"
done
echo "RSS after the runs: $(rss_mb) MB, $(thread_count) threads"
