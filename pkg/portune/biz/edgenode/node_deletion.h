// Deleting an edge node: straight through the member cluster's Kubernetes
// API (never a node without the edge label), then out of the KubeEdge node
// group its label names, by a JSON patch of the group. The node goes first:
// a failure to edit the group reaches the caller with the node already gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/member_cluster_clients.h"
#include "pkg/integration/quarn/resources_json.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"

namespace vorn::portune::biz::edgenode {

using domainobj::keys::CallContext;
using QuarnClusters = ::quarn::io::api::v1alpha1::ClusterClient;
using QuarnApiextensions = ::quarn::io::api::v1alpha1::ApiextensionsClient;

inline constexpr std::string_view kEdgeNodeLabel = "node-role.kubernetes.io/edge";
inline constexpr std::string_view kBelongingToLabel = "apps.kubeedge.io/belonging-to";

// The group's JSON text as the cluster holds it; an error keeps the
// container-management service's code ("get NodeGroup failed: <cause>").
absl::StatusOr<std::string> GetNodeGroupJSON(const CallContext& ctx, QuarnApiextensions& ext,
                                             const std::string& cluster, const std::string& name);

// Removes the first entry `node` of the group's `nodes`, by index, with no
// precondition; a group that does not list it is left alone with a warning.
absl::Status PatchNodeOutOfGroup(const CallContext& ctx, QuarnApiextensions& ext, const std::string& cluster,
                                 const std::string& group, const std::string& node,
                                 const std::vector<std::string>& group_nodes);

// Reads the group, decoded into the API version's NodeGroup message, and
// patches the node out of it.
template <class NodeGroup>
absl::Status RemoveNodeFromNodeGroup(const CallContext& ctx, QuarnApiextensions& ext, const std::string& cluster,
                                     const std::string& group, const std::string& node) {
  auto json = GetNodeGroupJSON(ctx, ext, cluster, group);
  if (!json.ok()) return absl::InternalError(absl::StrCat("get nodegroup failed: ", json.status().message()));
  NodeGroup decoded;
  if (absl::Status st = integration::quarn::ParseJSONToResources(*json, &decoded); !st.ok()) {
    // A plain error: it reaches the caller as Unknown.
    return absl::UnknownError(absl::StrCat("parse JSON to resources failed: ", st.message()));
  }
  const auto& nodes = decoded.spec().nodes();
  return PatchNodeOutOfGroup(ctx, ext, cluster, group, node, std::vector<std::string>(nodes.begin(), nodes.end()));
}

// The member cluster's node, deleted when it carries the edge label; the
// value of its node-group label, when it has one. Errors: Internal
// "get worker cluster kube client err: <cause>", NotFound "get node err:
// <cause>", InvalidArgument "only edge node can be deleted", Internal
// "delete node err: <cause>".
absl::StatusOr<std::optional<std::string>> DeleteEdgeNode(const CallContext& ctx, QuarnClusters& clusters,
                                                          integration::kube::MemberClusterClients& member_clients,
                                                          const std::string& cluster, const std::string& name);

}  // namespace vorn::portune::biz::edgenode
