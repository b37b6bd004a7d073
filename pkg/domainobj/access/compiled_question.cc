#include "pkg/domainobj/access/compiled_question.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"

namespace vorn::domainobj::access {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Messages are followed this deep: the objects requests carry sit at most
// two levels down ("data.metadata.namespace").
constexpr int kDepth = 4;

absl::StatusOr<FieldPath> Resolve(const Descriptor& request, std::string_view dotted) {
  FieldPath path;
  if (dotted.empty()) return path;
  const Descriptor* at = &request;
  for (absl::string_view part : absl::StrSplit(absl::string_view(dotted.data(), dotted.size()), '.')) {
    const FieldDescriptor* f = at == nullptr ? nullptr : at->FindFieldByName(std::string(part));
    if (f == nullptr) {
      return absl::InvalidArgumentError(request.full_name() + " has no field " + std::string(dotted));
    }
    path.push_back(f);
    at = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type() : nullptr;
  }
  return path;
}

bool WellKnown(const Descriptor& d) { return absl::StartsWith(d.full_name(), "google.protobuf."); }

bool SingularMessage(const FieldDescriptor& f) {
  return !f.is_repeated() && f.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !WellKnown(*f.message_type());
}

// A message field to follow: singular, or the repeated objects of a list
// (a map is not one).
bool ObjectField(const FieldDescriptor& f) {
  return f.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f.is_map() && !WellKnown(*f.message_type());
}

bool SingularString(const FieldDescriptor* f) {
  return f != nullptr && !f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING;
}

// `metadata.namespace` below `prefix` in every message of `d`, the objects
// of repeated fields included (manifests an application deploys).
void FindObjectNamespaces(const Descriptor& d, FieldPath prefix, int depth, std::vector<FieldPath>& out) {
  if (depth > kDepth) return;
  if (const FieldDescriptor* meta = d.FindFieldByName("metadata"); meta != nullptr && SingularMessage(*meta)) {
    if (const FieldDescriptor* ns = meta->message_type()->FindFieldByName("namespace"); SingularString(ns)) {
      FieldPath path = prefix;
      path.push_back(meta);
      path.push_back(ns);
      out.push_back(std::move(path));
    }
  }
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor* f = d.field(i);
    if (!ObjectField(*f) || f->name() == "metadata") continue;
    FieldPath next = prefix;
    next.push_back(f);
    FindObjectNamespaces(*f->message_type(), std::move(next), depth + 1, out);
  }
}

// The place of the object whose `metadata.namespace` is at `ns`, where its
// metadata names a cluster too and no list lies on the way (one object).
std::optional<ObjectPlace> PlaceOf(const FieldPath& ns) {
  if (ns.size() < 2) return std::nullopt;
  for (const FieldDescriptor* f : ns) {
    if (f->is_repeated()) return std::nullopt;
  }
  const FieldDescriptor* cluster = ns[ns.size() - 2]->message_type()->FindFieldByName("cluster");
  if (!SingularString(cluster)) return std::nullopt;
  ObjectPlace place{.cluster = ns, .namespace_name = ns};
  place.cluster.back() = cluster;
  return place;
}

// Every value at a path, through repeated messages on the way.
void StringsAt(const Message& m, const FieldPath& path, size_t at, std::vector<std::string>& out) {
  const FieldDescriptor* f = path[at];
  const auto* r = m.GetReflection();
  if (at + 1 == path.size()) {
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !f->is_repeated()) out.push_back(r->GetString(m, f));
    return;
  }
  if (f->is_repeated()) {
    for (int i = 0; i < r->FieldSize(m, f); ++i) StringsAt(r->GetRepeatedMessage(m, f, i), path, at + 1, out);
  } else if (r->HasField(m, f)) {
    StringsAt(r->GetMessage(m, f), path, at + 1, out);
  }
}

// The value at a path of singular fields; "" where a message on the way is unset.
std::string StringAt(const Message& request, const FieldPath& path) {
  if (path.empty()) return "";
  const Message* m = &request;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!m->GetReflection()->HasField(*m, path[i])) return "";
    m = &m->GetReflection()->GetMessage(*m, path[i]);
  }
  const FieldDescriptor* f = path.back();
  const auto* r = m->GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: return r->GetString(*m, f);
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(*m, f));
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(*m, f));
    default: return "";
  }
}

int64_t IntAt(const Message& request, const FieldPath& path) {
  const std::string text = StringAt(request, path);
  int64_t value = 0;
  return absl::SimpleAtoi(text, &value) ? value : 0;
}


std::string Dotted(const FieldPath& path) {
  return absl::StrJoin(path, ".", [](std::string* out, const FieldDescriptor* f) { out->append(f->name()); });
}

bool Names(std::string_view field_name) {
  const std::string lower = absl::AsciiStrToLower(std::string(field_name));
  return absl::StrContains(lower, "cluster") || absl::StrContains(lower, "namespace");
}

void CollectNaming(const Descriptor& d, const std::string& prefix, int depth, std::vector<std::string>& out) {
  if (depth > kDepth) return;
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor* f = d.field(i);
    const std::string path = prefix.empty() ? f->name() : prefix + "." + f->name();
    const bool message = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    // Only a text can name a cluster or a namespace ("shareProcessNamespace"
    // does not).
    if (Names(f->name()) && (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING || f->is_map())) out.push_back(path);
    if (message && !f->is_map() && !WellKnown(*f->message_type())) CollectNaming(*f->message_type(), path, depth + 1, out);
  }
}

}  // namespace

absl::StatusOr<CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method, const MethodReach& reach) {
  const Descriptor& request = *method.input_type();
  CompiledQuestion q;
  q.method = &method;
  q.op = reach.op;
  for (auto [dotted, into] : {std::pair{reach.workspace, &q.workspace}, std::pair{reach.cluster, &q.cluster},
                              std::pair{reach.namespace_name, &q.namespace_name}}) {
    auto path = Resolve(request, dotted);
    if (!path.ok()) return path.status();
    *into = std::move(*path);
  }
  FindObjectNamespaces(request, {}, 0, q.object_namespaces);
  // The request's own namespace field is read as such.
  std::erase_if(q.object_namespaces, [&](const FieldPath& p) { return p == q.namespace_name; });
  if (const FieldDescriptor* data = request.FindFieldByName("data"); SingularString(data)) q.json_objects.push_back({data});
  if (reach.cluster_scoped_without_namespace) {
    if (const FieldDescriptor* resource = request.FindFieldByName("resource"); SingularString(resource)) {
      q.resource = {resource};
    }
  }
  // Objects of cluster-scoped kinds carry a metadata namespace too: only the
  // namespaced operations read one.
  if (reach.op != Operation::kReadNamespaced && reach.op != Operation::kWriteNamespaced) {
    q.object_namespaces.clear();
    q.json_objects.clear();
  }
  if (reach.own_namespace_places) {
    std::erase_if(q.object_namespaces, [&](const FieldPath& ns) {
      std::optional<ObjectPlace> place = PlaceOf(ns);
      if (place) q.object_places.push_back(std::move(*place));
      return place.has_value();
    });
  }
  q.namespaced_kind = !q.namespace_name.empty() || !q.object_namespaces.empty() || !q.json_objects.empty() ||
                      !q.object_places.empty();
  q.lists = absl::StartsWith(method.name(), "List") && !reach.one_object;
  q.batch = !reach.items.empty();
  q.cluster_scoped_without_namespace = reach.cluster_scoped_without_namespace;
  q.own_namespace_places = reach.own_namespace_places;
  q.workspace_scoped = reach.workspace_scoped;
  q.join_credentials = reach.join_credentials;
  auto bindings = AccessBindingsOf(method);
  if (!bindings.ok()) return bindings.status();
  q.bindings = std::move(*bindings);
  q.names_edge_unit = !reach.edge_unit.empty();
  q.left_to_service = reach.filters_by_grants || q.names_edge_unit || q.cluster.empty();
  return q;
}

bool Reads(Operation op) {
  return op == Operation::kReadNamespaced || op == Operation::kReadClusterScoped || op == Operation::kListClusterWide;
}

std::vector<Question> AskedQuestion::Questions() const {
  std::vector<Question> out;
  if (!asks) return out;
  if (namespaces.empty()) out.push_back({.workspace_id = workspace_id, .cluster = cluster, .op = op});
  for (const std::string& ns : namespaces) {
    out.push_back({.workspace_id = workspace_id, .cluster = cluster, .namespace_name = ns, .op = op});
  }
  for (const AskedPlace& p : places) {
    out.push_back({.workspace_id = workspace_id, .cluster = p.cluster, .namespace_name = p.namespace_name, .op = p.op});
  }
  return out;
}

namespace {

AskedQuestion Read(const CompiledQuestion& compiled, const Message& request) {
  AskedQuestion asked;
  asked.cluster = StringAt(request, compiled.cluster);
  // A request naming no cluster is still asked: the caller's grants must
  // load, and each namespace it names must be held in some cluster.
  asked.asks = true;
  asked.workspace_id = WorkspaceAsked(compiled, request);
  asked.op = compiled.op;
  if (compiled.batch) return asked;
  const std::string own = StringAt(request, compiled.namespace_name);
  auto add = [&](std::string ns) {
    if (!ns.empty() && std::find(asked.namespaces.begin(), asked.namespaces.end(), ns) == asked.namespaces.end()) {
      asked.namespaces.push_back(std::move(ns));
    }
  };
  add(own);
  // A list across a cluster that names a namespace asks that one too.
  if (compiled.op == Operation::kListClusterWide) return asked;
  for (const FieldPath& p : compiled.object_namespaces) {
    std::vector<std::string> values;
    StringsAt(request, p, 0, values);
    for (std::string& ns : values) add(std::move(ns));
  }
  for (const FieldPath& p : compiled.json_objects) add(NamespaceInJSON(StringAt(request, p)));
  for (const ObjectPlace& p : compiled.object_places) {
    const std::string cluster = StringAt(request, p.cluster), ns = StringAt(request, p.namespace_name);
    if (cluster.empty() && ns.empty()) continue;
    // What the object leaves unnamed is where the request stands; a name
    // it gives is never paired with the request's other one.
    AskedPlace place{.cluster = cluster.empty() ? asked.cluster : cluster, .namespace_name = ns.empty() ? own : ns};
    if (place.cluster == asked.cluster && place.namespace_name == own) continue;
    // Naming no namespace, the place spans its cluster.
    place.op = !place.namespace_name.empty()  ? compiled.op
               : compiled.lists               ? Operation::kListClusterWide
                                              : Operation::kWriteClusterScoped;
    if (std::find(asked.places.begin(), asked.places.end(), place) == asked.places.end()) {
      asked.places.push_back(std::move(place));
    }
  }
  const bool reads = compiled.op == Operation::kReadNamespaced || compiled.op == Operation::kReadClusterScoped;
  if (compiled.cluster_scoped_without_namespace &&
      ((own.empty() && asked.namespaces.empty()) ||
       (!reads && BuiltInClusterScoped(StringAt(request, compiled.resource))))) {
    // Naming no namespace, in the request or in its object, the call
    // addresses the cluster's scope; so does a write of a kind the member
    // cluster serves cluster-scoped, whatever namespace it names.
    asked.namespaces.clear();
    // A read of a kind named by its resource is across the cluster only
    // for a namespaced kind, which its service learns from the kind's
    // definition; the fixed kinds of the other calls all live in
    // namespaces.
    asked.op = reads && !compiled.resource.empty() ? Operation::kReadClusterScoped : Operation::kWriteClusterScoped;
  } else if (compiled.namespaced_kind && (asked.namespaces.empty() || (compiled.own_namespace_places && own.empty()))) {
    // Across the cluster: a list is narrowed by its service, anything else
    // needs the cluster held whole or shared. The namespaces its objects
    // name are still asked, as they are asked of the whole cluster.
    asked.op = compiled.lists ? Operation::kListClusterWide : Operation::kWriteClusterScoped;
  }
  return asked;
}

}  // namespace

AskedQuestion QuestionOf(const CompiledQuestion& compiled, const Message& request) {
  if (compiled.left_to_service) return {};
  return Read(compiled, request);
}

AskedQuestion NamedBy(const CompiledQuestion& compiled, const Message& request) { return Read(compiled, request); }

int64_t WorkspaceAsked(const CompiledQuestion& compiled, const Message& request) {
  return IntAt(request, compiled.workspace);
}

std::string NamespaceInJSON(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return "";
  auto meta = j.find("metadata");
  if (meta == j.end() || !meta->is_object()) return "";
  auto ns = meta->find("namespace");
  return ns != meta->end() && ns->is_string() ? ns->get<std::string>() : "";
}

bool BuiltInClusterScoped(std::string_view resource) {
  static constexpr std::string_view kKinds[] = {
      "namespaces",          "nodes",
      "persistentvolumes",   "storageclasses",
      "clusterroles",        "clusterrolebindings",
      "customresourcedefinitions", "mutatingwebhookconfigurations",
      "validatingwebhookconfigurations", "validatingadmissionpolicies",
      "validatingadmissionpolicybindings", "priorityclasses",
      "runtimeclasses",      "ingressclasses",
      "csidrivers",          "csinodes",
      "apiservices",         "certificatesigningrequests",
      "volumeattachments",
  };
  return std::find(std::begin(kKinds), std::end(kKinds), resource) != std::end(kKinds);
}

std::vector<std::string> NamingFields(const Descriptor& request) {
  std::vector<std::string> out;
  CollectNaming(request, "", 0, out);
  return out;
}

std::vector<std::string> ReadPaths(const CompiledQuestion& compiled, const MethodReach& reach) {
  std::vector<std::string> out = {Dotted(compiled.cluster), Dotted(compiled.namespace_name)};
  for (const FieldPath& p : compiled.object_namespaces) out.push_back(Dotted(p));
  for (const FieldPath& p : compiled.json_objects) out.push_back(Dotted(p));
  for (const ObjectPlace& p : compiled.object_places) {
    out.push_back(Dotted(p.cluster));
    out.push_back(Dotted(p.namespace_name));
  }
  if (!reach.edge_unit.empty()) out.emplace_back(reach.edge_unit);
  if (!reach.items.empty()) out.push_back(std::string(reach.items) + ".*");
  std::erase(out, "");
  return out;
}

}  // namespace vorn::domainobj::access
