// The Core service: nodes, pods, namespaces, secrets, events, config maps and
// services of member clusters.
#include <algorithm>

#include "pkg/kubeclient/machinery/options.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/namespace.pb.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"
#include "sandbox/quarn/kinds.h"
#include "sandbox/quarn/kube_to_proto.h"
#include "sandbox/quarn/methods.h"
#include "sandbox/quarn/resource_handlers.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
namespace core = ::quarn::io::api::core::v1alpha1;

namespace {

// The casts are unchecked, so this predicate may be bound only to ListNodes. The filters combine
// with "and", while several phases in one request are alternatives: a node passes if its phase is
// any of them.
bool NodeWanted(const pb::Message& request, const pb::Message& item) {
  const auto& req = static_cast<const core::ListNodesRequest&>(request);
  const auto& node = static_cast<const core::Node&>(item);
  if (req.phase_size() > 0 &&
      std::find(req.phase().begin(), req.phase().end(), node.status().status().phase()) == req.phase().end()) {
    return false;
  }
  // A node can have several roles; one match is enough.
  if (req.role() != core::NodeStatus::NODE_ROLE_UNSPECIFIED &&
      std::find(node.status().roles().begin(), node.status().roles().end(), req.role()) == node.status().roles().end()) {
    return false;
  }
  if (!req.node_ip().empty()) {
    bool found = false;
    for (const auto& a : node.status().addresses()) found = found || a.address().find(req.node_ip()) != std::string::npos;
    if (!found) return false;
  }
  return true;
}

// Bound only to ListClusterNamespaces, whose request type the cast assumes.
bool NamespaceWanted(const pb::Message& request, const pb::Message& item) {
  const auto& req = static_cast<const core::ListClusterNamespacesRequest&>(request);
  const auto& ns = static_cast<const core::Namespace&>(item);
  if (req.phase() != core::NAMESPACE_PHASE_UNSPECIFIED && ns.status().phase() != req.phase()) return false;
  if (req.exclude_system()) {
    const std::string& n = ns.metadata().name();
    // rfind with position 0 tests for a prefix: "kube-system" is dropped, "my-kube-tools" is kept.
    // "default" counts as a system namespace here.
    if (n.rfind("kube-", 0) == 0 || n == "default") return false;
  }
  return true;
}

bool SecretWanted(const pb::Message& request, const pb::Message& item) {
  // Read by field name instead of through a cast, because this predicate serves both
  // ListClusterSecrets and ListSecrets and so cannot assume one request type.
  std::string type = StringField(request, "type");
  return type.empty() || static_cast<const core::Secret&>(item).type() == type;
}

// Events of one object when the request names its kind and name.
bool EventWanted(const pb::Message& request, const pb::Message& item) {
  const auto& req = static_cast<const core::ListEventsRequest&>(request);
  const auto& ev = static_cast<const core::Event&>(item);
  // GroupVersionResource is treated like an unset kind and filters nothing. For the others, the
  // enum value's name is compared with the kind text in the event, so the enum must be spelled
  // exactly as Kubernetes spells the kind.
  if (req.kind() != core::ListEventsRequest::KIND_UNSPECIFIED && req.kind() != core::ListEventsRequest::GroupVersionResource &&
      ev.involved_object().kind() != core::ListEventsRequest::Kind_Name(req.kind())) {
    return false;
  }
  // Applies without a kind too: a bare name keeps the events of every kind of object called that.
  if (!req.kind_name().empty() && ev.involved_object().name() != req.kind_name()) return false;
  if (req.type_size() > 0 && std::find(req.type().begin(), req.type().end(), ev.type()) == req.type().end()) return false;
  return true;
}

// The workload or service a pod list is narrowed to selects the pods by its
// labels, as the controllers do.
Handler ListPods(MemberClusters& clusters) {
  ListOptions o;
  // Narrowing by owner works on the pods' JSON and may fail the call with a status, which is why
  // it is a pre step. The phase check needs the typed Pod message and is done in post.
  o.pre = [&clusters](const pb::Message& request, std::vector<Json>& pods) -> absl::Status {
    const auto& req = static_cast<const core::ListPodsRequest&>(request);
    // Kind and name are needed together; with just one of them the pods are left as they are.
    if (req.kind() == core::ListPodsRequest::KIND_UNSPECIFIED || req.kind_name().empty()) return absl::OkStatus();
    const Kind* owner = nullptr;
    switch (req.kind()) {
      case core::ListPodsRequest::Deployment: owner = &kinds::Deployments(); break;
      case core::ListPodsRequest::StatefulSet: owner = &kinds::StatefulSets(); break;
      case core::ListPodsRequest::DaemonSet: owner = &kinds::DaemonSets(); break;
      case core::ListPodsRequest::ReplicaSet: owner = &kinds::ReplicaSets(); break;
      case core::ListPodsRequest::Job: owner = &kinds::Jobs(); break;
      case core::ListPodsRequest::Service: owner = &kinds::Services(); break;
      // A kind without an entry above does not narrow the list and is not an error.
      default: return absl::OkStatus();
    }
    // The owner is looked up in the request's namespace. If it cannot be read, its error is
    // returned, so a missing Deployment is not mistaken for one without pods.
    auto obj = clusters.Get(req.cluster(), owner->resource, req.namespace_(), req.kind_name());
    if (!obj.ok()) return obj.status();
    const Json& spec = (*obj)["spec"];
    // A Service keeps its labels directly under selector, {"app":"web"}, while the workloads nest
    // them, {"matchLabels":{"app":"web"}}. Only matchLabels is read for workloads. Comparing
    // addresses works as long as kinds::Services() returns the same object on each call.
    Json selector = owner == &kinds::Services() ? spec.value("selector", Json::object())
                                                : spec.value("selector", Json::object()).value("matchLabels", Json::object());
    KeepSelected(selector, pods);
    return absl::OkStatus();
  };
  o.post = [](const pb::Message& request, const pb::Message& item) {
    const auto& req = static_cast<const core::ListPodsRequest&>(request);
    // An unset phase accepts every pod.
    return req.phase() == core::PodStatus::PHASE_UNSPECIFIED ||
           static_cast<const core::Pod&>(item).status().phase() == req.phase();
  };
  return ListHandler(clusters, kinds::Pods(), o);
}

// One handler serves both directions, with the flag fixed at registration. The response is filled
// from the node as the patch returned it, so it shows the new state.
Handler Cordon(MemberClusters& clusters, bool unschedulable) {
  return [&clusters, unschedulable](const CallContext&, const pb::Message& request, pb::Message& resp) -> grpc::Status {
    const auto& req = static_cast<const core::CordonNodeRequest&>(request);
    // Checked before the patch, so a request without a node name never reaches the cluster.
    if (auto st = NeedName(req.node()); !st.ok()) return st;
    // In a merge patch null removes a key. Uncordoning thus sends {"spec":{"unschedulable":null}}
    // and deletes the field instead of storing false; cordoning sends true. Other spec fields are
    // untouched in both cases.
    Json patch = {{"spec", {{"unschedulable", unschedulable ? Json(true) : Json(nullptr)}}}};
    // Nodes are cluster-scoped, hence the empty namespace.
    auto node = clusters.Patch(req.cluster(), kinds::Nodes().resource, "", req.node(),
                               kubeclient::kMergePatchType, patch.dump());
    if (!node.ok()) return ToGrpcStatus(node.status());
    ToQuarn(kinds::Nodes(), req.cluster(), *node, resp);
    return grpc::Status::OK;
  };
}

}  // namespace

// Binds each method name to a handler built for one kind. The handlers keep using the member
// clusters after this returns, so c must outlive the table. AddUntyped passes plain messages, so
// nothing checks at compile time that a filter fits the method it is registered for.
void RegisterCoreMethods(MethodTable& t, MemberClusters& c) {
  const std::string s = "Core";
  t.AddUntyped(s, "ListNodes", ListHandler(c, kinds::Nodes(), {.post = NodeWanted}));
  t.AddUntyped(s, "GetNode", GetHandler(c, kinds::Nodes()));
  t.AddUntyped(s, "GetNodeJSON", GetJSONHandler(c, kinds::Nodes()));
  t.AddUntyped(s, "UpdateNode", UpdateJSONHandler(c, kinds::Nodes()));
  t.AddUntyped(s, "CordonNode", Cordon(c, true));
  t.AddUntyped(s, "UnCordonNode", Cordon(c, false));

  t.AddUntyped(s, "ListPods", ListPods(c));
  t.AddUntyped(s, "GetPod", GetHandler(c, kinds::Pods()));
  t.AddUntyped(s, "DeletePod", DeleteHandler(c, kinds::Pods()));

  // Designated initializers must follow the order of the fields' declaration, so post stays ahead
  // of namespace_field.
  t.AddUntyped(s, "ListClusterNamespaces",
               ListHandler(c, kinds::Namespaces(), {.post = NamespaceWanted, .namespace_field = ""}));
  t.AddUntyped(s, "GetNamespace", GetHandler(c, kinds::Namespaces()));
  t.AddUntyped(s, "CreateNamespace", CreateJSONHandler(c, kinds::Namespaces()));
  t.AddUntyped(s, "DeleteNamespace", DeleteHandler(c, kinds::Namespaces()));

  // Differs from ListSecrets below only in the empty namespace_field, which leaves no request
  // field to take a namespace from. The config map and service pairs further down are built the
  // same way.
  t.AddUntyped(s, "ListClusterSecrets", ListHandler(c, kinds::Secrets(), {.post = SecretWanted, .namespace_field = ""}));
  t.AddUntyped(s, "ListSecrets", ListHandler(c, kinds::Secrets(), {.post = SecretWanted}));
  t.AddUntyped(s, "GetSecret", GetHandler(c, kinds::Secrets()));
  t.AddUntyped(s, "GetSecretJSON", GetJSONHandler(c, kinds::Secrets()));
  t.AddUntyped(s, "CreateSecret", CreateJSONHandler(c, kinds::Secrets()));
  t.AddUntyped(s, "UpdateSecret", UpdateJSONHandler(c, kinds::Secrets()));
  t.AddUntyped(s, "DeleteSecret", DeleteHandler(c, kinds::Secrets()));

  // EventWanted casts to ListEventsRequest, so it must not be reused for a method with another
  // request type.
  t.AddUntyped(s, "ListEvents", ListHandler(c, kinds::Events(), {.post = EventWanted}));

  t.AddUntyped(s, "ListClusterConfigMaps", ListHandler(c, kinds::ConfigMaps(), {.namespace_field = ""}));
  t.AddUntyped(s, "ListConfigMaps", ListHandler(c, kinds::ConfigMaps()));
  t.AddUntyped(s, "GetConfigMap", GetHandler(c, kinds::ConfigMaps()));
  t.AddUntyped(s, "GetConfigMapJSON", GetJSONHandler(c, kinds::ConfigMaps()));
  t.AddUntyped(s, "CreateConfigMap", CreateJSONHandler(c, kinds::ConfigMaps()));
  t.AddUntyped(s, "UpdateConfigMap", UpdateJSONHandler(c, kinds::ConfigMaps()));
  t.AddUntyped(s, "DeleteConfigMap", DeleteHandler(c, kinds::ConfigMaps()));

  t.AddUntyped(s, "ListClusterServices", ListHandler(c, kinds::Services(), {.namespace_field = ""}));
  t.AddUntyped(s, "ListServices", ListHandler(c, kinds::Services()));
  t.AddUntyped(s, "GetService", GetHandler(c, kinds::Services()));
  t.AddUntyped(s, "GetServiceJSON", GetJSONHandler(c, kinds::Services()));
  t.AddUntyped(s, "CreateService", CreateJSONHandler(c, kinds::Services()));
  t.AddUntyped(s, "UpdateService", UpdateJSONHandler(c, kinds::Services()));
  t.AddUntyped(s, "PatchService", PatchJSONHandler(c, kinds::Services()));
  t.AddUntyped(s, "DeleteService", DeleteHandler(c, kinds::Services()));
}

}  // namespace vorn::sandbox::quarn
