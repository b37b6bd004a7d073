// One access per method, compiled once from its request's
// descriptor and the method's class: which fields carry the workspace, the
// cluster and the namespace (the request's own field, the object's
// `metadata.namespace`, the namespace inside an object's JSON text, the
// place an object names of its own), and whether the kind is namespaced;
// whether its answer holds join credentials; its HTTP bindings. QuestionOf
// reads a request against it; the engine decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/access/access_binding.h"
#include "pkg/domainobj/access/decision.h"

namespace vorn::domainobj::access {

using FieldPath = std::vector<const google::protobuf::FieldDescriptor*>;

// What the method's class says its request names (field paths, proto
// names dotted through messages; "" for none).
struct MethodReach {
  Operation op = Operation::kReadNamespaced;
  std::string_view workspace;
  std::string_view cluster;
  std::string_view namespace_name;
  // The cluster is that of an edge unit the service reads first.
  std::string_view edge_unit;
  // A batch: its items are answered one by one by the service.
  std::string_view items;
  // A call without a namespace of its own addresses a cluster-scoped object
  // (objects of any kind: custom resources, the internal-resource passthrough).
  bool cluster_scoped_without_namespace = false;
  // The service narrows its answer to the caller's grants itself.
  bool filters_by_grants = false;
  // The call reads or writes one named object, whatever its name says (a
  // list of what one edge application targets is no list across the
  // cluster).
  bool one_object = false;
  // The request's own namespace says where the call acts: naming none, it
  // acts across the cluster, whatever namespace its objects name. The
  // places its objects name are asked besides, each of its own.
  bool own_namespace_places = false;
  // The version's services judge reach themselves, in the workspace the
  // request names, once the call is decoded and validated.
  bool workspace_scoped = false;
  // The answer lets its holder add machines to the cluster.
  bool join_credentials = false;
};

// Where an object the request carries says it stands: its metadata's
// cluster and namespace.
struct ObjectPlace {
  FieldPath cluster;
  FieldPath namespace_name;
};

struct CompiledQuestion {
  const google::protobuf::MethodDescriptor* method = nullptr;
  Operation op = Operation::kReadNamespaced;
  FieldPath workspace;
  FieldPath cluster;
  FieldPath namespace_name;
  // `metadata.namespace` of each object the request carries.
  std::vector<FieldPath> object_namespaces;
  // String fields holding an object as JSON text.
  std::vector<FieldPath> json_objects;
  // Objects that name a place of their own (their namespaces are not among
  // `object_namespaces`).
  std::vector<ObjectPlace> object_places;
  // The plural resource name of a call on objects of any kind ("resource").
  FieldPath resource;
  // The kind lives in namespaces: a call that names none reaches across the
  // cluster.
  bool namespaced_kind = false;
  // A list: without a namespace it lists across the cluster.
  bool lists = false;
  bool batch = false;
  bool cluster_scoped_without_namespace = false;
  bool own_namespace_places = false;
  // Nothing is asked before the service (grants narrow its answer, or the
  // cluster is known only once an edge unit is read).
  bool left_to_service = false;
  // The cluster is that of an edge unit the service reads first.
  bool names_edge_unit = false;
  // Asked as the handler's first step, not by the authorization step.
  bool workspace_scoped = false;
  // The right to create edge nodes is needed besides the route's own.
  bool join_credentials = false;
  // The method's HTTP bindings, by binding index (the rule, then its
  // additional ones): the permission table is asked on them.
  std::vector<AccessBinding> bindings;
};

// The operation only reads: a get, a list, a query.
bool Reads(Operation op);

// InvalidArgument when a path of `reach` is not a field of the request.
absl::StatusOr<CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method, const MethodReach& reach);

// One more place a call acts in, asked as it stands in the same workspace.
struct AskedPlace {
  std::string cluster;
  std::string namespace_name;  // "": across the cluster
  Operation op = Operation::kReadNamespaced;
  friend bool operator==(const AskedPlace&, const AskedPlace&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const AskedPlace& p) {
    return H::combine(std::move(h), p.cluster, p.namespace_name, static_cast<int>(p.op));
  }
};

// What one request asks: the cluster in the workspace with each namespace
// named, as `op` (a request naming no cluster: each namespace it names held
// in some cluster, or else the caller's grants loaded), then each place its
// objects name of their own; nothing (`asks` false) when the compiled
// question leaves the call to its service.
struct AskedQuestion {
  bool asks = false;
  int64_t workspace_id = 0;
  std::string cluster;
  std::vector<std::string> namespaces;  // distinct, non-empty; none: the cluster alone
  Operation op = Operation::kReadNamespaced;
  std::vector<AskedPlace> places;  // distinct, none the request's own

  std::vector<Question> Questions() const;
};

AskedQuestion QuestionOf(const CompiledQuestion& compiled, const google::protobuf::Message& request);

// What the request names in its own fields, as QuestionOf reads them, also
// where its service asks the rest once it has read more: a batch names its
// cluster alone, an edge unit no cluster. Always `asks`.
AskedQuestion NamedBy(const CompiledQuestion& compiled, const google::protobuf::Message& request);

// The workspace id the request names where the method reads one; 0 else.
int64_t WorkspaceAsked(const CompiledQuestion& compiled, const google::protobuf::Message& request);

// `metadata.namespace` of a JSON object; "" for a text that is not a JSON
// object or names none.
std::string NamespaceInJSON(std::string_view text);

// Whether a member cluster serves the built-in kind of this plural name
// cluster-scoped (namespaces, nodes, cluster roles, ...).
bool BuiltInClusterScoped(std::string_view resource);

// Every field of the request, messages followed (repeated ones and maps
// too), whose name says it can carry a cluster or a namespace, as dotted
// proto-name paths: what a descriptor test holds the compiled question to.
std::vector<std::string> NamingFields(const google::protobuf::Descriptor& request);

// The dotted proto-name paths the compiled question reads, batch items
// and edge units included.
std::vector<std::string> ReadPaths(const CompiledQuestion& compiled, const MethodReach& reach);

}  // namespace vorn::domainobj::access
