#!/usr/bin/env bash
# Checks that includes only look down the floors of the tree:
#   - pkg/utils, beneath the other floors, includes nothing of them
#     (pkg/kubeclient, pkg/domainobj, the API modules, the product) but the
#     field-rule annotations below;
#   - the API modules (staging/src, quarn.io, ombrix.io) include of pkg/ only
#     the Kubernetes machinery types (pkg/kubeclient/machinery) and pkg/utils;
#     their clients (the clientset/, informers/ and listers/ folders and the
#     SDKs wssdk/ and auditsdk/), like pkg/domainobj, include nothing of
#     pkg/portune, pkg/stewel, pkg/integration; those of ombrix.io nothing
#     of pkg/domainobj either (the SDKs take a context, caller and token
#     verifier of their own); nor does pkg/domainobj include the API modules;
#   - pkg/integration includes nothing of pkg/portune or pkg/stewel;
#   - the Kubernetes client (pkg/kubeclient) includes nothing of the API
#     modules or the product, the ports (pkg/ports) nothing of the product;
#   - the authorization (pkg/portune/authorization) stands on its own floor:
#     it includes nothing of the REST gateway, the admission webhook or the
#     business code; each method's bindings are compiled with its access;
#   - the business code (pkg/portune/biz) knows no transport: it includes
#     nothing of the RPC server, the REST gateway, the authorization step or
#     the admission webhook; it lists its RPCs as plain records
#     (pkg/ports/rpc_list.h) that the server registers;
#   - product code includes nothing of sandbox/.
# Then, the wrong-way includes set aside, that no folders include each other,
# directly or around a ring: neither floors (staging/src, quarn.io, ombrix.io,
# cmd, each folder of pkg/) nor, inside one floor of pkg/, its modules (the
# folders one level further down, such as pkg/portune/biz or
# pkg/kubeclient/client). A generated protobuf header belongs to the folder of
# its .proto; the field-rule annotations (staging/src/vorn.io/api/validate),
# which include nothing and which every API module and pkg/utils/validate
# read, are a floor of their own.
# Test code (*_test.cc, *_benchmark.cc, *_fixture.*, files under testing/,
# testdata/ or test/) may include anything and is left out of the loops.
#
# Usage: check-layers.sh [root]   (default: the repository holding this script)
# Prints each wrong-way include as "file:line: <include> (<rule>)", each loop
# once as "loop of floors|modules: a -> b -> a" followed by the includes of its
# steps (three a step at most), and exits 1 when there is any.
set -euo pipefail

root="${1:-$(dirname "$0")/..}"
cd "$root"

# Known wrong-way includes, "file -> include prefix", each with its reason.
allowed=(
)

list_files() {
  if [[ "$(git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
    git ls-files -co --exclude-standard
  else
    find . -type f ! -path './build*' | sed 's|^\./||' | LC_ALL=C sort
  fi
}
files=$(list_files)
sources=$(grep -E '\.(h|hh|hpp|cc|cpp|cxx|inc)$' <<<"$files" || true)

# One stream into awk: the sources ("F path"), the .proto files ("P path"),
# then every include line of non-test code ("I file:line:text").
{
  sed 's/^/F /' <<<"$sources"
  grep -E '\.proto$' <<<"$files" | sed 's/^/P /' || true
  grep -vE '(^|/)(test|testing|testdata)/|_test\.cc$|_benchmark\.cc$|_fixture\.[^/]*$' <<<"$sources" |
    xargs -r -d '\n' grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' | sed 's/^/I /' || true
} |
  awk -v allowed="$(printf '%s\n' "${allowed[@]}")" '
    BEGIN {
      n = split(allowed, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] != "") { split(lines[i], p, " -> "); allow_file[i] = p[1]; allow_inc[i] = p[2] }
      # The folders the protobuf build compiles .proto files from.
      nroots = split(" staging/src/ staging/src/vorn.io/api/ ombrix.io/api/protogen/", proto_roots, " ")
      proto_roots[0] = ""
    }
    # The include prefixes a file must not use (unless it starts with one
    # of `permit`), and the rule that says so.
    function rule_of(file) {
      permit = ""
      if (file ~ /^ombrix\.io\// && file ~ /\/(clientset|informers|listers|wssdk|auditsdk)\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ pkg/domainobj/ sandbox/"; return "api-client" }
      if (file ~ /^(staging\/src|quarn\.io|ombrix\.io)\// && file ~ /\/(clientset|informers|listers|wssdk|auditsdk)\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ sandbox/"; return "api-client" }
      if (file ~ /^(staging\/src|quarn\.io|ombrix\.io)\//) { permit = "pkg/kubeclient/machinery/ pkg/utils/"; forbid = "pkg/ sandbox/"; return "api-module" }
      if (file ~ /^pkg\/utils\//) { permit = "pkg/utils/"; forbid = "pkg/ staging/ quarn.io/ ombrix.io/ cmd/ sandbox/"; return "utils-domainobj" }
      if (file ~ /^pkg\/domainobj\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ staging/ quarn.io/ ombrix.io/ sandbox/"; return "utils-domainobj" }
      if (file ~ /^pkg\/kubeclient\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ staging/ quarn.io/ ombrix.io/ sandbox/"; return "kubeclient" }
      if (file ~ /^pkg\/ports\//) { forbid = "pkg/portune/ pkg/stewel/ pkg/integration/ sandbox/"; return "ports" }
      if (file ~ /^pkg\/integration\//) { forbid = "pkg/portune/ pkg/stewel/ sandbox/"; return "integration" }
      if (file ~ /^pkg\/portune\/authorization\//) { forbid = "pkg/portune/grpcgateway/ pkg/portune/admission/ pkg/portune/biz/ cmd/ sandbox/"; return "authorization" }
      if (file ~ /^pkg\/portune\/biz\//) { forbid = "pkg/portune/grpcserver/ pkg/portune/grpcgateway/ pkg/portune/authorization/ pkg/portune/admission/ cmd/ sandbox/"; return "biz" }
      if (file ~ /^(sandbox|third_party)\//) { forbid = ""; return "" }
      forbid = "sandbox/"; return "product"
    }
    # The file an include names: a path of the tree (a source, or a path
    # under one of its top folders), the .proto a generated header comes
    # from, or "" for a header from outside.
    function resolve(inc,   stem, i) {
      if (inc in source) return inc
      stem = inc
      if (sub(/(\.grpc\.pb\.h|\.pb\.h|\.client_fwd\.h|_[a-z0-9]+\.client(_unimplemented)?\.h)$/, "", stem))
        for (i = 0; i <= nroots; i++) if ((proto_roots[i] stem ".proto") in proto) return proto_roots[i] stem ".proto"
      if (match(inc, /^[^\/]+\//) && (substr(inc, 1, RLENGTH - 1) in top_folder)) return inc
      return ""
    }
    function floor_of(path) {
      if (path ~ /^staging\/src\/vorn\.io\/api\/validate\//) return "staging/src/vorn.io/api/validate"
      if (path ~ /^staging\/src\//) return "staging/src"
      if (match(path, /^pkg\/[^\/]+\//)) return substr(path, 1, RLENGTH - 1)
      if (match(path, /^[^\/]+\//)) return substr(path, 1, RLENGTH - 1)
      return ""
    }
    function module_of(path) {
      if (match(path, /^pkg\/[^\/]+\/[^\/]+\//)) return substr(path, 1, RLENGTH - 1)
      return floor_of(path)
    }
    function add_edge(kind, from, to, where,   k) {
      if (from == "" || to == "" || from == to) return
      k = kind SUBSEP from SUBSEP to
      if (!(k in edge_count)) { edge_count[k] = 0; nedges[kind]++; edges[kind, nedges[kind]] = from SUBSEP to; adj[kind, from] = adj[kind, from] " " to }
      if (++edge_count[k] <= 3) edge_where[k, edge_count[k]] = where
    }
    # The shortest way from `from` to `to` over edges of `kind`, as nodes
    # joined by SUBSEP, or "" when there is none.
    function path_between(kind, from, to,   queue, head, tail, prev, seen, u, m, nb, j, v, out) {
      head = 1; tail = 1; queue[1] = from; seen[from] = 1
      while (head <= tail) {
        u = queue[head++]
        if (u == to) break
        m = split(adj[kind, u], nb, " ")
        for (j = 1; j <= m; j++) { v = nb[j]; if (!(v in seen)) { seen[v] = 1; prev[v] = u; queue[++tail] = v } }
      }
      if (!(to in seen)) return ""
      out = to
      for (v = to; v != from; v = prev[v]) out = prev[v] SUBSEP out
      return out
    }
    function report_loops(kind,   i, e, p, cyc, c, k, best, key, j, s, w) {
      for (i = 1; i <= nedges[kind]; i++) {
        split(edges[kind, i], e, SUBSEP)
        p = path_between(kind, e[2], e[1])
        if (p == "") continue
        c = split(p, cyc, SUBSEP)  # e[2] ... e[1]; the loop closes with e[1] -> e[2]
        # One report per loop, whichever step found it: start at the least name.
        best = 1
        for (k = 2; k <= c; k++) if (cyc[k] < cyc[best]) best = k
        key = ""
        for (k = 0; k < c; k++) key = key " -> " cyc[(best - 1 + k) % c + 1]
        if (key in reported) continue
        reported[key] = 1; bad++
        print "loop of " kind ": " substr(key, 5) " -> " cyc[best]
        for (k = 0; k < c; k++) {
          s = cyc[(best - 1 + k) % c + 1]; w = cyc[(best + k) % c + 1]
          for (j = 1; j <= 3 && ((kind, s, w, j) in edge_where); j++) print "  " edge_where[kind, s, w, j]
          if (edge_count[kind, s, w] > 3) print "  (and " edge_count[kind, s, w] - 3 " more from " s " to " w ")"
        }
      }
    }
    $1 == "F" { f = substr($0, 3); source[f] = 1; if (match(f, /^[^\/]+\//)) top_folder[substr(f, 1, RLENGTH - 1)] = 1; next }
    $1 == "P" { proto[substr($0, 3)] = 1; next }
    {
      $0 = substr($0, 3)
      first = index($0, ":"); file = substr($0, 1, first - 1)
      rest = substr($0, first + 1); second = index(rest, ":"); line = substr(rest, 1, second - 1)
      text = substr(rest, second + 1)
      if (!match(text, /["<][^">]*[">]/)) next
      inc = substr(text, RSTART + 1, RLENGTH - 2)
      rule = rule_of(file)
      wrong = 0
      k = split(forbid, prefixes, " ")
      np = split(permit, permits, " ")
      for (j = 1; j <= np; j++) if (index(inc, permits[j]) == 1) k = 0
      for (j = 1; j <= k; j++) {
        if (index(inc, prefixes[j]) != 1) continue
        ok = 0
        for (i in allow_file) if (allow_file[i] == file && index(inc, allow_inc[i]) == 1) ok = 1
        if (!ok) { print file ":" line ": " inc " (" rule ")"; bad++; wrong = 1 }
        break
      }
      if (wrong) next
      target = resolve(inc)
      if (target == "") next
      where = file ":" line ": " inc
      add_edge("floors", floor_of(file), floor_of(target), where)
      # A ring of modules across floors is a ring of floors already.
      if (floor_of(file) == floor_of(target)) add_edge("modules", module_of(file), module_of(target), where)
    }
    END {
      report_loops("floors")
      report_loops("modules")
      exit bad > 0 ? 1 : 0
    }
  ' || { echo "check-layers: wrong-way includes or loops between folders found" >&2; exit 1; }
