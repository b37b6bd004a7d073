// Who reaches what, for every REST route the gateway serves: each route, as
// its class describes it, is called by callers of every grant shape against
// a granted namespace, another namespace of the same cluster and another
// cluster, through the real programs on loopback. The expected answer comes
// from the route's class and the access rules alone; the call journal of the
// quarn stand-in shows that a refused call reached no member cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/util/json_util.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/portune/authorization/method_questions.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/authorization/methodclass/method_class.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/e2e/sandbox/seed_table.h"
#include "vorn.io/api/validate/access.pb.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace gw = portune::grpcgateway;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using portune::authorization::methodclass::Operation;
using portune::authorization::methodclass::MethodClass;
using kubeclient::Json;

// What a caller holds of the member cluster "edge-1"; none holds anything of
// "edge-2" but the unrestricted ones.
enum class Holding { kUnrestricted, kWhole, kNamespacesOnly, kNothing };

// A workspace of a caller whose roles differ between its workspaces.
struct Membership {
  int64_t workspace;
  std::string role;
  Holding edge1;
};

struct Caller {
  std::string name;
  std::string token_key;  // in sandbox.env
  int64_t workspace;      // put into the workspace-scoped routes
  Holding edge1;          // what all its workspaces hold together
  // Without any role the permission table may refuse before reach is asked.
  bool has_role = true;
  // The workspace put into the scoped routes is not the caller's: it holds
  // no role there, so whatever the table lists is refused there, and
  // nothing is held there, whatever its own workspaces hold.
  bool borrows = false;
  std::string token;
  // Set where the roles differ: a call's reach is what the workspaces whose
  // role grants the call's permission hold.
  std::vector<Membership> memberships;
};

struct Target {
  std::string cluster;
  std::string namespace_name;
};

constexpr char kGrantedNamespace[] = "res-apps";
constexpr char kAbsent[] = "matrix-absent";
constexpr char kNoPermission[] = "the current user has no ";
constexpr int kWorkers = 8;

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"edge-1", kGrantedNamespace}, {"edge-1", "default"}, {"edge-2", "default"}};
  return targets;
}

std::vector<Caller> SeededCallers() {
  return {
      {"admin", "ADMIN_TOKEN", 1, Holding::kUnrestricted},
      {"platform", "TOKEN_PLATFORM", 1, Holding::kUnrestricted},
      {"whole", "TOKEN_WHOLE", 11, Holding::kWhole},
      {"shared", "TOKEN_SHARED", 12, Holding::kWhole},
      {"tenant", "TOKEN_TENANT", 13, Holding::kNamespacesOnly},
      {"mixed", "TOKEN_MIXED", 14, Holding::kWhole},
      {"outsider", "TOKEN_OUTSIDER", 15, Holding::kNothing},
      // A member of no workspace names one that holds edge-1.
      {"nobody", "TOKEN_NOBODY", 11, Holding::kNothing, false},
      // The whole-cluster holder names the tenant's workspace.
      {"whole-in-13", "TOKEN_WHOLE", 13, Holding::kWhole, true, true},
      // A viewer of a workspace holding edge-1 whole and an editor of one
      // holding its namespace res-apps, calling in the viewer's workspace.
      {"split", "TOKEN_SPLIT", 16, Holding::kWhole, true, false, "",
       {{16, "workspace-viewer", Holding::kWhole}, {17, "workspace-editor", Holding::kNamespacesOnly}}},
      // A viewer and an editor of two workspaces that both hold only
      // edge-1/res-apps, calling in the viewer's.
      {"crossed", "TOKEN_CROSSED", 6, Holding::kNamespacesOnly, true, false, "",
       {{6, "workspace-viewer", Holding::kNamespacesOnly}, {13, "workspace-editor", Holding::kNamespacesOnly}}},
  };
}

// What the seed says each role may do, and what each route needs.
struct SeededRights {
  portune::authorization::APIPermissions table;
  std::map<std::string, std::vector<std::string>> roles;

  bool RoleGrants(const std::string& role, const std::string& permission) const {
    auto it = roles.find(role);
    if (it == roles.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& glob) { return GlobGrants(glob, permission); });
  }
};
const SeededRights* g_rights = nullptr;

// One call of the matrix apart from its caller: a route against a target,
// the namespace left out when `without_namespace` (a list across the
// cluster, a custom resource created cluster-scoped).
struct Cell {
  const gw::mux::Route* route = nullptr;
  const MethodClass* row = nullptr;
  Target target;
  bool without_namespace = false;
  std::string unit;  // the edge unit standing for the target's cluster
  // Changes or deletes the edge unit the other cells use: called only by
  // callers that must be refused, after everything else.
  bool destroys_unit = false;
  // The namespace is named by the object the request carries
  // (`<object>.metadata.namespace`, dotted), the request's own left empty.
  std::string object_namespace;

  std::string Describe() const {
    return absl::StrCat(route->http_method, " ", route->path.text, " @", target.cluster, "/",
                        without_namespace ? "-" : target.namespace_name, object_namespace.empty() ? "" : " (object)");
  }
};

struct Expected {
  bool skip = false;
  bool refused = false;
  std::vector<std::string> texts;  // one of them, when refused
  // Refused by a service's own check, as an RPC error (REST: {"code":7,...}).
  bool by_service = false;
};

std::string PermissionOf(const Cell& cell, const Caller& caller);

// The role the caller holds in `workspace`: each seeded user of a grant
// shape edits its own workspace and holds nothing elsewhere.
std::string RoleIn(const Caller& caller, int64_t workspace) {
  for (const Membership& m : caller.memberships) {
    if (m.workspace == workspace) return m.role;
  }
  if (!caller.memberships.empty() || caller.borrows || !caller.has_role) return "";
  return workspace == caller.workspace ? "workspace-editor" : "";
}

bool NeedsJoinRight(const Cell& cell) {
  return cell.route->method->options().GetExtension(::vorn::io::api::validate::access).join_credentials();
}

// What the call needs in the named workspace (its route's permission, then
// the right to create edge nodes for join credentials); none where the
// table lists nothing.
std::vector<std::string> NeededIn(const Cell& cell, const Caller& caller) {
  std::vector<std::string> needed;
  if (const std::string perm = PermissionOf(cell, caller); !perm.empty()) needed.push_back(perm);
  if (NeedsJoinRight(cell)) needed.push_back("vorn.edgenode.create");
  return needed;
}

// Some workspace of the caller grants `permission`.
bool GrantedAnywhere(const Caller& caller, const std::string& permission) {
  if (!caller.memberships.empty()) {
    return std::any_of(caller.memberships.begin(), caller.memberships.end(),
                       [&](const Membership& m) { return g_rights->RoleGrants(m.role, permission); });
  }
  return caller.has_role && g_rights->RoleGrants("workspace-editor", permission);
}

// What `workspace` holds of the target's cluster (only edge-1 is held by
// anyone restricted).
Holding HoldingIn(const Caller& caller, int64_t workspace, const Cell& cell) {
  if (cell.target.cluster != "edge-1") return Holding::kNothing;
  for (const Membership& m : caller.memberships) {
    if (m.workspace == workspace) return m.edge1;
  }
  if (!caller.memberships.empty() || caller.borrows || workspace != caller.workspace) return Holding::kNothing;
  return caller.edge1;
}
bool NamesNamespace(const MethodClass& row) { return !row.namespace_name.empty() || !row.items.empty(); }
// The authorization step asks the reach itself (the versions whose services
// do not), before the request's own checks; otherwise the service does.
bool AskedAtTheStep(const MethodClass& row) {
  return !row.workspace_scoped && !row.filters_by_grants && row.edge_unit.empty() && !row.cluster.empty();
}
bool NamesCluster(const MethodClass& row) { return !row.cluster.empty() || !row.edge_unit.empty(); }
bool IsBatch(const MethodClass& row) { return !row.items.empty(); }
bool Lists(const Cell& cell) { return absl::StartsWith(cell.route->method->name(), "List"); }
// A batch answers each item on its own, refusals included.
bool AnswersPerItem(const Cell& cell) {
  return IsBatch(*cell.row) || cell.route->method->input_type()->FindFieldByName("dataList") != nullptr;
}

// The named workspace reaches what the call names in its own fields, as
// the engine judges it: the cluster (whole or shared for a cluster-scoped
// write) and the namespace; for a call naming neither, anything at all.
bool NamedReaches(const Cell& cell, const Caller& caller, int64_t workspace, Operation op, const std::string& ns) {
  const MethodClass& row = *cell.row;
  const Holding held = HoldingIn(caller, workspace, cell);
  const bool names_ns = !ns.empty() && !IsBatch(row);
  const bool ns_reached = held == Holding::kWhole || (held == Holding::kNamespacesOnly && ns == kGrantedNamespace);
  if (!row.cluster.empty()) {
    if (held == Holding::kNothing) return false;
    if (op == Operation::kWriteClusterScoped && held != Holding::kWhole) return false;
    return !names_ns || ns_reached;
  }
  if (names_ns) return ns_reached;
  Cell in_edge1 = cell;
  in_edge1.target.cluster = "edge-1";
  return HoldingIn(caller, workspace, in_edge1) != Holding::kNothing;
}

// The rules, from the route's class: an unrestricted caller passes; a
// cluster must be held (whole, shared or through namespaces), a
// cluster-scoped write needs it whole or shared, a namespace needs its
// cluster held whole or the namespace granted.
Expected Expect(const Cell& cell, const Caller& caller) {
  const MethodClass& row = *cell.row;
  Expected out;
  const std::string ns = NamesNamespace(row) && !cell.without_namespace ? cell.target.namespace_name : "";
  if (row.filters_by_grants || (!row.edge_unit.empty() && cell.unit.empty())) {
    out.skip = true;
    return out;
  }
  const int64_t workspace = row.workspace.empty() ? 0 : caller.workspace;
  Operation op = row.op;
  const bool reads = op == Operation::kReadNamespaced || op == Operation::kReadClusterScoped;
  // A read of a namespaced kind without a namespace reaches across the
  // cluster (the matrix's kinds all live in namespaces); a kind named by
  // its resource is known namespaced only once its service read its
  // definition.
  const bool kind_read_by_service = cell.route->method->input_type()->FindFieldByName("resource") != nullptr;
  if (row.cluster_scoped_without_namespace && ns.empty()) {
    op = Operation::kWriteClusterScoped;
  } else if (NamesNamespace(row) && ns.empty() && !IsBatch(row) && op != Operation::kListClusterWide) {
    // A namespaced kind without a namespace reaches across the cluster: a
    // list is narrowed, anything else needs the cluster held whole.
    op = Lists(cell) && !row.one_object ? Operation::kListClusterWide : Operation::kWriteClusterScoped;
  } else if (row.own_namespace_places && !cell.object_namespace.empty()) {
    // The call acts where the request's own namespace says, and it names
    // none: across the cluster. The object's namespace is asked besides.
    op = Operation::kWriteClusterScoped;
  }
  // A call that names a workspace is judged there alone. Where that
  // workspace's role lacks what the call needs, the step refuses it if no
  // workspace grants it, or if the named one reaches what the call names;
  // otherwise nothing acts in the named workspace, and its reach check
  // refuses the call there.
  bool named_acts = true;
  if (workspace > 0 && caller.has_role && caller.edge1 != Holding::kUnrestricted) {
    const std::string role = RoleIn(caller, workspace);
    for (const std::string& perm : NeededIn(cell, caller)) {
      if (g_rights->RoleGrants(role, perm)) continue;
      if (!GrantedAnywhere(caller, perm) || NamedReaches(cell, caller, workspace, op, ns)) {
        out.refused = true;
        out.texts.push_back(absl::StrCat(kNoPermission, perm, " permission"));
        return out;
      }
      named_acts = false;
    }
  }
  // A route that names no cluster or namespace (at most the caller's own
  // workspace) asks no reach: any caller with a role there gets through.
  if (!NamesCluster(row) && ns.empty()) {
    out.skip = !caller.has_role || caller.borrows || !named_acts;
    return out;
  }
  if (caller.edge1 == Holding::kUnrestricted) {
    out.skip = cell.destroys_unit;
    return out;
  }
  const bool in_borrowed = caller.borrows && !row.workspace.empty();
  Holding held = cell.target.cluster == "edge-1" && !in_borrowed ? caller.edge1 : Holding::kNothing;
  if (!caller.memberships.empty() && cell.target.cluster == "edge-1") {
    // Only the workspaces granting the permission count (the one named, in
    // the workspace-scoped versions). A named one whose role does not
    // grant it reaches nothing of what the call names (or the step would
    // have refused): what it holds gives the refusal's text.
    const std::string perm = PermissionOf(cell, caller);
    const bool join = NeedsJoinRight(cell);
    held = Holding::kNothing;
    for (const Membership& m : caller.memberships) {
      if (named_acts && !perm.empty() && !g_rights->RoleGrants(m.role, perm)) continue;
      if (named_acts && join && !g_rights->RoleGrants(m.role, "vorn.edgenode.create")) continue;
      if (workspace > 0 && m.workspace != workspace) continue;
      if (m.edge1 == Holding::kWhole || held == Holding::kNothing) held = m.edge1;
    }
  }
  // The workspace-scoped versions' services judge reach after the
  // permission; the step judges it before, where it asks it.
  out.by_service = !AskedAtTheStep(row) || (row.cluster_scoped_without_namespace && ns.empty() && reads &&
                                             kind_read_by_service && held != Holding::kNothing);
  auto refuse = [&](std::string text) {
    out.refused = true;
    if (!caller.has_role && (row.workspace_scoped || !AskedAtTheStep(row))) {
      out.texts.push_back(kNoPermission);
      out.by_service = false;
      return;
    }
    out.texts.push_back(std::move(text));
    if (!caller.has_role) out.texts.push_back(kNoPermission);
  };
  if (!NamesCluster(row)) {
    const bool reached = held == Holding::kWhole || (held == Holding::kNamespacesOnly && ns == kGrantedNamespace);
    if (!reached) refuse(absl::StrCat("cannot to access the ", ns, " namespace in any visible clsuters"));
    return out;
  }
  const std::string cluster_text =
      absl::StrCat("cannot to access the ", cell.target.cluster, " cluster in ", workspace, " workspace");
  if (held == Holding::kNothing) {
    refuse(cluster_text);
  } else if (op == Operation::kWriteClusterScoped && held != Holding::kWhole) {
    refuse(cluster_text);
  } else if (!ns.empty() && held == Holding::kNamespacesOnly && ns != kGrantedNamespace) {
    refuse(absl::StrCat("cannot to access the ", ns, " namespace in ", cell.target.cluster, " clsuter"));
  }
  if (!out.refused && cell.destroys_unit) out.skip = true;
  return out;
}

// The value a request carries at each field path the class names.
std::map<std::string, Json> NamedValues(const Cell& cell, const Caller& caller) {
  const MethodClass& row = *cell.row;
  std::map<std::string, Json> v;
  if (!row.cluster.empty()) v[std::string(row.cluster)] = cell.target.cluster;
  if (!cell.object_namespace.empty()) {
    v[cell.object_namespace] = cell.target.namespace_name;
  } else if (!row.namespace_name.empty() && !cell.without_namespace) {
    v[std::string(row.namespace_name)] = cell.target.namespace_name;
  }
  if (!row.workspace.empty()) v[std::string(row.workspace)] = caller.workspace;
  if (!row.edge_unit.empty()) v[std::string(row.edge_unit)] = cell.unit;
  return v;
}

std::string Last(const std::string& dotted) { return dotted.substr(dotted.rfind('.') + 1); }

void SetAt(Json& j, const std::string& dotted, const Json& value) {
  Json* at = &j;
  for (const std::string& part : std::vector<std::string>(absl::StrSplit(dotted, '.'))) at = &(*at)[part];
  *at = value;
}

bool IsSingularMessage(const FieldDescriptor* f) {
  return f != nullptr && !f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
}

// A name and a spec for the object a body describes, and one item for a
// batch, so that fewer requests are refused for lacking them before reach is
// asked.
void FillBody(const Descriptor& d, Json& j) {
  const FieldDescriptor* meta = d.FindFieldByName("metadata");
  if (IsSingularMessage(meta) && meta->message_type()->FindFieldByName("name") != nullptr &&
      !j["metadata"].contains("name")) {
    j["metadata"]["name"] = kAbsent;
  }
  const FieldDescriptor* spec = d.FindFieldByName("spec");
  if (IsSingularMessage(spec)) {
    // What the validation rules of some specs ask for.
    static const std::map<std::string, Json> samples = {
        {"EdgeUnitSpec", {{"kubeedgeVersion", "v1.17.0"}}},
        {"BatchNodeSpec", {{"nodeNamePrefix", "matrix"}}},
        {"RuleSpec", {{"source", "matrix"}, {"sourceResource", {{"k", "v"}}}, {"target", "matrix"},
                      {"targetResource", {{"k", "v"}}}}},
    };
    Json& at = j["spec"];
    if (at.is_null()) at = Json::object();
    if (auto sample = samples.find(spec->message_type()->name()); sample != samples.end()) {
      for (const auto& [key, value] : sample->second.items()) {
        if (!at.contains(key)) at[key] = value;
      }
    }
  }
  const FieldDescriptor* items = d.FindFieldByName("dataList");
  if (items != nullptr && items->is_repeated() && !j.contains("dataList")) {
    j["dataList"] = Json::array({Json{{"id", kAbsent}}});
  }
}

struct RestRequest {
  std::string method;
  std::string target;  // path and query
  std::string body;
};

RestRequest BuildRest(const Cell& cell, const Caller& caller) {
  const gw::mux::Route& r = *cell.route;
  const MethodClass& row = *cell.row;
  std::map<std::string, Json> named = NamedValues(cell, caller);
  std::set<std::string> bound;
  std::vector<std::string> parts;
  for (size_t i = 0; i < r.path.segments.size(); ++i) {
    const auto& seg = r.path.segments[i];
    if (seg.kind == gw::mux::TemplateSegment::Kind::kLiteral) {
      parts.push_back(seg.literal);
      continue;
    }
    std::string value = kAbsent;
    for (const auto& var : r.path.variables) {
      if (i < var.begin || i >= var.end) continue;
      bound.insert(var.name);
      auto it = named.find(var.name);
      if (it != named.end()) {
        value = it->second.is_string() ? it->second.get<std::string>() : it->second.dump();
      } else if (Last(var.name) == "kind") {
        value = "deployments";
      }
    }
    parts.push_back(value);
  }
  RestRequest out{r.http_method, "/" + absl::StrJoin(parts, "/"), ""};
  if (!r.path.verb.empty()) out.target += ":" + r.path.verb;

  const Descriptor& request = *r.method->input_type();
  std::string body_field;
  if (r.body == gw::mux::BodyKind::kField) {
    body_field = absl::StrJoin(r.body_field, ".", [](std::string* s, const FieldDescriptor* f) { s->append(f->name()); });
  }
  Json body = Json::object();
  std::vector<std::string> query;
  for (const auto& [path, value] : named) {
    if (bound.contains(path)) continue;
    if (r.body == gw::mux::BodyKind::kWhole) {
      SetAt(body, path, value);
    } else if (!body_field.empty() && absl::StartsWith(path, body_field + ".")) {
      SetAt(body, path.substr(body_field.size() + 1), value);
    } else {
      query.push_back(path + "=" + (value.is_string() ? value.get<std::string>() : value.dump()));
    }
  }
  if (IsBatch(row)) {
    Json item = {{"id", kAbsent}};
    SetAt(item, std::string(row.item_namespace), cell.target.namespace_name);
    if (!row.item_cluster.empty()) SetAt(item, std::string(row.item_cluster), cell.target.cluster);
    body[std::string(row.items)] = Json::array({item});
  }
  if (!query.empty()) out.target += "?" + absl::StrJoin(query, "&");
  if (r.body == gw::mux::BodyKind::kWhole) {
    FillBody(request, body);
    out.body = body.dump();
  } else if (r.body == gw::mux::BodyKind::kField) {
    const FieldDescriptor* f = r.body_field.back();
    if (f->is_repeated()) {
      out.body = "[]";
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      FillBody(*f->message_type(), body);
      out.body = body.dump();
    } else {
      out.body = "\"\"";
    }
  }
  return out;
}

// The permission the seeded table asks of the call the cell makes by REST;
// "" where the table lists none.
std::string PermissionOf(const Cell& cell, const Caller& caller) {
  if (cell.route->path.segments.empty()) return "";
  const RestRequest req = BuildRest(cell, caller);
  std::string path = req.target.substr(0, req.target.find('?'));
  std::vector<std::string> segments = absl::StrSplit(path, '/');
  return g_rights->table.Match(segments, req.method).value_or("");
}

// The namespaces of the objects an answer shows.
void CollectNamespaces(const Json& j, std::set<std::string>& out) {
  if (j.is_object()) {
    auto meta = j.find("metadata");
    if (meta != j.end() && meta->is_object()) {
      auto ns = meta->find("namespace");
      if (ns != meta->end() && ns->is_string() && !ns->get<std::string>().empty()) out.insert(ns->get<std::string>());
    }
    for (const auto& [k, v] : j.items()) CollectNamespaces(v, out);
  } else if (j.is_array()) {
    for (const auto& v : j) CollectNamespaces(v, out);
  }
}

void RunAll(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (auto& t : threads) t.join();
}

class AccessMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rights = std::make_unique<SeededRights>();
    auto table = SeededPermissionTable();
    auto roles = SeededRolePermissions();
    if (table.ok() && roles.ok()) {
      rights->table = std::move(*table);
      rights->roles = std::move(*roles);
      g_rights = rights.release();
    }
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-access-matrix-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
  }
  static void TearDownTestSuite() {
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_NE(g_rights, nullptr) << "the seeded permission table and roles do not read";
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    control_ = run_->Env("QUARN_CONTROL_URL");
    callers_ = SeededCallers();
    for (Caller& c : callers_) {
      c.token = run_->Env(c.token_key);
      ASSERT_FALSE(c.token.empty()) << c.token_key << " missing from sandbox.env";
    }
    for (const gw::GRPCServiceInfo& info : gw::AllServices()) {
      const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(info.service);
      ASSERT_NE(service, nullptr) << info.service;
      auto routes = gw::mux::RoutesOfService(*service);
      ASSERT_TRUE(routes.ok()) << routes.status();
      routes_.insert(routes_.end(), routes->begin(), routes->end());
    }
    ASSERT_FALSE(routes_.empty());
    // One edge unit per member cluster, for the routes that name a unit.
    for (const auto& [cluster, unit] : std::map<std::string, std::string>{{"edge-1", "matrix-unit-1"},
                                                                           {"edge-2", "matrix-unit-2"}}) {
      MakeUnit(unit, cluster);
      if (HasFatalFailure()) return;
      units_[cluster] = unit;
    }
  }

  void MakeUnit(const std::string& name, const std::string& cluster) {
    Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
                 {"kind", "EdgeUnit"},
                 {"metadata", {{"name", name}}},
                 {"spec",
                  {{"clusterRef", cluster},
                   {"kubeedgeVersion", "v1.17.0"},
                   {"manageType", "internal"},
                   {"replicas", 1},
                   {"cloudCoreProtocol", {{"cloudcoreHost", "10.20.0.1"}, {"websocketPort", 30000}}}}}};
    HttpAnswer made = HttpCall("POST", run_->Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits", unit.dump());
    ASSERT_TRUE(made.status == 201 || made.status == 409) << made.body;
    // The service reads units from its cache.
    const std::string url = rest_ + "/apis/core.vorn.io/v1beta1/edgeunits/" + name;
    for (int i = 0; i < 300 && HttpCall("GET", url, "", admin().token).status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(HttpCall("GET", url, "", admin().token).status, 200) << name << " not served";
  }

  const Caller& admin() const { return callers_.front(); }

  std::vector<Cell> Cells() const { return CellsOf(routes_); }

  std::vector<Cell> CellsOf(const std::vector<gw::mux::Route>& routes) const {
    std::vector<Cell> cells;
    for (const gw::mux::Route& route : routes) {
      const MethodClass* row = portune::authorization::methodclass::ClassOf(route.full_method);
      if (row == nullptr) {
        ADD_FAILURE() << route.full_method << " has no class";
        continue;
      }
      bool namespace_in_path = false;
      for (const auto& p : route.params) namespace_in_path |= p.name == row->namespace_name;
      const bool optional_namespace = !row->namespace_name.empty() && !namespace_in_path;
      for (size_t t = 0; t < Targets().size(); ++t) {
        const Target& target = Targets()[t];
        for (bool without : {false, true}) {
          if (without && !optional_namespace) continue;
          // A request without a namespace is the same in both namespaces.
          if ((without || !NamesNamespace(*row)) && t == 1) continue;
          if (!NamesCluster(*row) && !NamesNamespace(*row) && t != 0) continue;
          Cell cell{&route, row, target, without};
          if (!row->edge_unit.empty()) {
            auto it = units_.find(target.cluster);
            if (it != units_.end()) cell.unit = it->second;
            cell.destroys_unit = row->edge_unit == "name" && row->op == Operation::kWriteClusterScoped;
          }
          cells.push_back(std::move(cell));
        }
      }
    }
    return cells;
  }

  // The first `metadata.namespace` of an object the method's request
  // carries, as its compiled question reads it; "" for none.
  static std::string ObjectNamespaceOf(const gw::mux::Route& route) {
    const auto compiled = portune::authorization::CompileQuestion(*route.method);
    if (!compiled.ok() || compiled->object_namespaces.empty()) return "";
    return absl::StrJoin(compiled->object_namespaces.front(), ".",
                         [](std::string* out, const FieldDescriptor* f) { out->append(f->name()); });
  }

  Json Journal() const {
    HttpAnswer a = HttpCall("GET", control_ + "/calls");
    auto j = kubeclient::ParseJson(a.body);
    return a.status == 200 && j.ok() ? *j : Json::array();
  }
  void ClearJournal() const { EXPECT_EQ(HttpCall("DELETE", control_ + "/calls").status, 200); }

  // The member-cluster calls a caller's phase made where it holds nothing:
  // edge-2 for everyone but the unrestricted, edge-1 for those holding
  // nothing of it, edge-1/default for the tenant.
  std::vector<std::string> Leaks(const Caller& caller) const {
    std::vector<std::string> out;
    if (caller.edge1 == Holding::kUnrestricted) return out;
    for (const Json& call : Journal()) {
      const Json& req = call.contains("request") && call["request"].is_object() ? call["request"] : Json::object();
      const std::string cluster = req.value("cluster", req.value("clusterName", ""));
      const std::string ns = req.value("namespace", "");
      if (cluster == "edge-2" || (caller.edge1 == Holding::kNothing && cluster == "edge-1") ||
          (caller.edge1 == Holding::kNamespacesOnly && cluster == "edge-1" && ns == "default")) {
        out.push_back(call.value("method", "") + " " + req.dump());
      }
    }
    return out;
  }

  static fs::path* dir_;
  static SandboxRun* run_;
  std::string rest_, control_;
  std::vector<Caller> callers_;
  std::vector<gw::mux::Route> routes_;
  // The methods without a served route, standing in as routes of no binding.
  std::vector<gw::mux::Route> direct_only_;
  std::map<std::string, std::string> units_;  // cluster -> edge unit
};

fs::path* AccessMatrixTest::dir_ = nullptr;
SandboxRun* AccessMatrixTest::run_ = nullptr;

std::string Shorten(const std::string& body) { return body.size() > 200 ? body.substr(0, 200) + "..." : body; }

TEST_F(AccessMatrixTest, EveryRouteRefusesWhatTheCallerDoesNotReachOverREST) {
  const std::vector<Cell> cells = Cells();
  ASSERT_FALSE(cells.empty());
  // The administrator's answers first: a refused caller's answer equal to
  // an unrestricted one's 400 was stopped by a check that precedes reach.
  std::vector<HttpAnswer> baseline(cells.size());
  std::vector<std::vector<std::string>> faults(callers_.size());
  std::vector<std::string> masked;
  std::mutex mu;

  auto phase = [&](size_t c, bool destructive) {
    const Caller& caller = callers_[c];
    std::vector<size_t> picked;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].destroys_unit == destructive && !Expect(cells[i], caller).skip) picked.push_back(i);
    }
    ClearJournal();
    std::map<int, size_t> statuses;
    RunAll(picked.size(), [&](size_t k) {
      const Cell& cell = cells[picked[k]];
      const Expected want = Expect(cell, caller);
      const RestRequest req = BuildRest(cell, caller);
      const HttpAnswer got = HttpCall(req.method, rest_ + req.target, req.body, caller.token);
      {
        std::lock_guard<std::mutex> l(mu);
        ++statuses[got.status];
      }
      std::string fault;
      const bool has_text = std::any_of(want.texts.begin(), want.texts.end(),
                                        [&](const std::string& t) { return absl::StrContains(got.body, t); });
      if (want.refused) {
        bool refused = has_text && (got.status == 403 || AnswersPerItem(cell));
        // A service's refusal is an RPC error; the step's has its own form.
        if (refused && got.status == 403) {
          const bool rpc_form = absl::StartsWith(got.body, "{\"code\":7,");
          if (rpc_form != want.by_service) {
            fault = absl::StrCat("want the ", want.by_service ? "service's" : "authorization step's",
                                 " refusal form, got ", Shorten(got.body));
          }
        }
        const HttpAnswer& base = baseline[picked[k]];
        // Only a check that comes after the request's own may be masked by it.
        if (!refused && got.status == 400 && base.status == 400 && base.body == got.body && want.by_service) {
          std::lock_guard<std::mutex> l(mu);
          masked.push_back(caller.name + " " + cell.Describe() + " " + Shorten(base.body));
        } else if (!refused) {
          fault = absl::StrCat("want 403 \"", want.texts.front(), "\", got ", got.status, " ", Shorten(got.body));
        }
      } else if (got.status == 403 || absl::StrContains(got.body, "cannot to access")) {
        fault = absl::StrCat("want reach, got ", got.status, " ", Shorten(got.body));
      } else if (caller.edge1 == Holding::kNamespacesOnly &&
                 (cell.row->op == Operation::kListClusterWide || (Lists(cell) && NamesNamespace(*cell.row))) &&
                 (cell.without_namespace || cell.row->namespace_name.empty()) && cell.target.cluster == "edge-1" &&
                 got.status == 200) {
        std::set<std::string> shown;
        if (auto j = kubeclient::ParseJson(got.body); j.ok()) CollectNamespaces(*j, shown);
        shown.erase(kGrantedNamespace);
        if (!shown.empty()) fault = "the list shows namespaces " + absl::StrJoin(shown, ",");
      }
      if (caller.edge1 == Holding::kUnrestricted && c == 0) baseline[picked[k]] = got;
      if (!fault.empty()) {
        std::lock_guard<std::mutex> l(mu);
        faults[c].push_back(req.method + " " + req.target + ": " + fault);
      }
    });
    size_t refusals = 0;
    for (size_t i : picked) refusals += Expect(cells[i], caller).refused ? 1 : 0;
    std::cout << caller.name << (destructive ? " (unit writes)" : "") << ": " << picked.size() << " calls, "
              << refusals << " to be refused; answers "
              << absl::StrJoin(statuses, " ", [](std::string* out, const auto& st) {
                   absl::StrAppend(out, st.first, "x", st.second);
                 })
              << "\n";
    // The journal sees what the administrator did in edge-2, or it could
    // not see a leak either.
    if (c == 0 && !destructive) {
      bool into_edge2 = false;
      for (const Json& call : Journal()) {
        into_edge2 |= call.contains("request") && call["request"].is_object() &&
                      call["request"].value("cluster", "") == "edge-2";
      }
      EXPECT_TRUE(into_edge2) << "the journal shows no call into edge-2";
    }
    for (const std::string& leak : Leaks(caller)) {
      faults[c].push_back(absl::StrCat(destructive ? "(unit writes) " : "", "reached a cluster it holds nothing of: ",
                                       Shorten(leak)));
    }
  };
  for (size_t c = 0; c < callers_.size(); ++c) phase(c, false);
  for (size_t c = 0; c < callers_.size(); ++c) phase(c, true);

  for (size_t c = 0; c < callers_.size(); ++c) {
    std::vector<std::string>& f = faults[c];
    std::sort(f.begin(), f.end());
    const size_t shown = std::min<size_t>(f.size(), 80);
    EXPECT_TRUE(f.empty()) << callers_[c].name << ": " << f.size() << " cells\n  "
                           << absl::StrJoin(f.begin(), f.begin() + shown, "\n  ");
  }
  if (!masked.empty()) {
    std::sort(masked.begin(), masked.end());
    std::cout << masked.size() << " refusals stopped earlier by the request's own check (400 as for the administrator):\n  "
              << absl::StrJoin(masked, "\n  ") << "\n";
  }
}

// The request a REST call of the cell would decode to: the names, a name,
// a spec and batch items as BuildRest puts them into path, query and body.
std::unique_ptr<Message> BuildDirect(const Cell& cell, const Caller& caller) {
  const Descriptor& type = *cell.route->method->input_type();
  Json j = Json::object();
  for (const auto& [path, value] : NamedValues(cell, caller)) SetAt(j, path, value);
  const FieldDescriptor* name = type.FindFieldByName("name");
  if (name != nullptr && name->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !name->is_repeated() &&
      cell.row->edge_unit != "name") {
    j["name"] = kAbsent;
  }
  FillBody(type, j);
  std::unique_ptr<Message> req(google::protobuf::MessageFactory::generated_factory()->GetPrototype(&type)->New());
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  const auto parsed = google::protobuf::util::JsonStringToMessage(j.dump(), req.get(), options);
  EXPECT_TRUE(parsed.ok()) << cell.row->method << ": " << parsed.ToString();
  return req;
}

grpc::Status CallDirect(grpc::GenericStub& stub, const std::string& method, const Message& request,
                        const std::string& token) {
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + token);
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  std::string bytes;
  request.SerializeToString(&bytes);
  grpc::Slice slice(bytes);
  grpc::ByteBuffer send(&slice, 1);
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(&ctx, method, send, &cq);
  call->StartCall();
  grpc::ByteBuffer answer;
  grpc::Status status;
  call->Finish(&answer, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  cq.Next(&tag, &ok);
  return status;
}

// The gRPC door asks the same engine, without the gateway in front: every
// method, those the gateway serves no route of included, with the
// namespace-less and the object-namespace variants of each namespaced one.
TEST_F(AccessMatrixTest, TheGrpcDoorRefusesTheSameCalls) {
  auto channel = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  std::vector<Cell> sample;
  for (const Cell& cell : Cells()) {
    if (cell.destroys_unit || AnswersPerItem(cell) || cell.route->binding != 0) continue;
    sample.push_back(cell);
  }
  ASSERT_FALSE(sample.empty());
  // Every method of the services the gRPC door serves alone.
  std::set<std::string> served;
  for (const gw::mux::Route& r : routes_) served.insert(r.full_method);
  std::vector<gw::mux::Route> direct_only;
  for (const MethodClass& row : portune::authorization::methodclass::MethodClasses()) {
    if (served.contains(std::string(row.method))) continue;
    gw::mux::Route r;
    r.full_method = std::string(row.method);
    std::string dotted = r.full_method.substr(1);
    dotted[dotted.find('/')] = '.';
    r.method = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(dotted);
    ASSERT_NE(r.method, nullptr) << row.method;
    // Its primary binding, which the permission table lists though the
    // gateway serves it not.
    if (auto bound = gw::mux::RoutesOfService(*r.method->service()); bound.ok()) {
      for (gw::mux::Route& b : *bound) {
        if (b.method == r.method && b.binding == 0) r = std::move(b);
      }
    }
    direct_only.push_back(std::move(r));
  }
  direct_only_ = std::move(direct_only);
  const std::vector<Cell> direct_cells = CellsOf(direct_only_);
  size_t without_rest = 0;
  for (const Cell& cell : direct_cells) {
    if (cell.destroys_unit || AnswersPerItem(cell)) continue;
    sample.push_back(cell);
    ++without_rest;
  }
  // A path may force a namespace on REST; a request message names it or
  // not, in its own field or only in its object.
  std::set<std::string> without_taken;
  for (const Cell& cell : sample) {
    if (cell.without_namespace) without_taken.insert(cell.route->full_method);
  }
  const size_t plain = sample.size();
  for (size_t i = 0; i < plain; ++i) {
    Cell cell = sample[i];
    if (cell.without_namespace || cell.row->namespace_name.empty() || IsBatch(*cell.row)) continue;
    if (const std::string object_ns = ObjectNamespaceOf(*cell.route); !object_ns.empty()) {
      Cell by_object = cell;
      by_object.object_namespace = object_ns;
      sample.push_back(std::move(by_object));
    }
    if (cell.target.namespace_name == kGrantedNamespace && !without_taken.contains(cell.route->full_method)) {
      cell.without_namespace = true;
      sample.push_back(std::move(cell));
    }
  }
  std::set<std::string> methods;
  size_t by_object = 0, without = 0;
  for (const Cell& cell : sample) {
    methods.insert(cell.route->full_method);
    by_object += cell.object_namespace.empty() ? 0 : 1;
    without += cell.without_namespace ? 1 : 0;
  }
  std::cout << by_object << " calls name the namespace by the object alone, " << without << " name none\n";

  std::vector<grpc::Status> baseline(sample.size());
  std::vector<std::string> faults, masked_calls;
  std::mutex mu;
  std::cout << sample.size() << " direct calls per caller over " << methods.size() << " methods, " << without_rest
            << " of them to services without REST routes\n";
  for (const Caller& caller : callers_) {
    ClearJournal();
    RunAll(sample.size(), [&](size_t k) {
      const Cell& cell = sample[k];
      const Expected want = Expect(cell, caller);
      if (want.skip) return;
      const std::unique_ptr<Message> req = BuildDirect(cell, caller);
      const grpc::Status got = CallDirect(stub, cell.route->full_method, *req, caller.token);
      if (caller.name == "admin") baseline[k] = got;
      std::string fault;
      if (want.refused) {
        const bool refused = got.error_code() == grpc::StatusCode::PERMISSION_DENIED &&
                             std::any_of(want.texts.begin(), want.texts.end(), [&](const std::string& t) {
                               return absl::StrContains(got.error_message(), t);
                             });
        const bool masked = want.by_service && got.error_code() == grpc::StatusCode::INVALID_ARGUMENT &&
                            baseline[k].error_code() == grpc::StatusCode::INVALID_ARGUMENT &&
                            baseline[k].error_message() == got.error_message();
        if (masked) {
          std::lock_guard<std::mutex> l(mu);
          masked_calls.push_back(absl::StrCat(caller.name, " ", cell.route->full_method, " ", got.error_message()));
        } else if (!refused) {
          fault = absl::StrCat("want PermissionDenied \"", want.texts.front(), "\", got ", got.error_code(), " ",
                               got.error_message());
        }
      } else if (got.error_code() == grpc::StatusCode::PERMISSION_DENIED) {
        fault = "want reach, got PermissionDenied " + got.error_message();
      }
      if (!fault.empty()) {
        std::lock_guard<std::mutex> l(mu);
        faults.push_back(absl::StrCat(caller.name, " ", cell.route->full_method, " @", cell.target.cluster, "/",
                                      cell.without_namespace ? "-" : cell.target.namespace_name,
                                      cell.object_namespace.empty() ? "" : " (object)", ": ", fault));
      }
    });
    for (const std::string& leak : Leaks(caller)) {
      faults.push_back(absl::StrCat(caller.name, " reached a cluster it holds nothing of: ", Shorten(leak)));
    }
  }
  std::sort(faults.begin(), faults.end());
  EXPECT_TRUE(faults.empty()) << faults.size() << " cells\n  " << absl::StrJoin(faults, "\n  ");
  if (!masked_calls.empty()) {
    std::cout << masked_calls.size() << " refusals stopped earlier by the request's own check:\n  "
              << absl::StrJoin(masked_calls, "\n  ") << "\n";
  }
}

}  // namespace
}  // namespace vorn::e2e
