/*
 * Reads a NodeGroup custom resource, takes a node out of its list by a JSON patch, and deletes a
 * cluster's node if it carries the edge label. The group calls go through the container-management
 * service, while the node is read and deleted through the member cluster's own Kubernetes API.
 * DeleteEdgeNode returns the value of the group label, with which its caller fetches the group and
 * passes the decoded node list to PatchNodeOutOfGroup. No state is kept between the calls, and no
 * step undoes an earlier one.
 */
#include "pkg/portune/biz/edgenode/node_deletion.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/json_patch.h"
#include "pkg/integration/quarn/kubeconfig_source.h"
#include "pkg/portune/biz/edgeunit/call_contexts.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"

namespace vorn::portune::biz::edgenode {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// The read and the patch address the group by the same three values, so an index taken from the
// text that was read refers to the same kind of object in the patch.
constexpr char kNodeGroupGroup[] = "apps.kubeedge.io";
constexpr char kNodeGroupVersion[] = "v1alpha1";
constexpr char kNodeGroupResource[] = "nodegroups";

}  // namespace

absl::StatusOr<std::string> GetNodeGroupJSON(const CallContext& ctx, QuarnApiextensions& client,
                                             const std::string& cluster, const std::string& name) {
  ext::GetCustomResourceJSONRequest req;
  req.set_cluster(cluster);
  req.set_group(kNodeGroupGroup);
  req.set_version(kNodeGroupVersion);
  req.set_resource(kNodeGroupResource);
  req.set_name(name);
  ext::GetCustomResourceJSONResponse resp;
  integration::quarn::OutgoingCall call(ctx);
  if (absl::Status st = client.GetCustomResourceJSON(call.get(), req, &resp); !st.ok()) {
    return integration::quarn::CallError(st, "get NodeGroup failed");
  }
  return resp.data();
}

absl::Status PatchNodeOutOfGroup(const CallContext& ctx, QuarnApiextensions& client, const std::string& cluster,
                                 const std::string& group, const std::string& node,
                                 const std::vector<std::string>& group_nodes) {
  auto at = std::find(group_nodes.begin(), group_nodes.end(), node);
  if (at == group_nodes.end()) {
    LOG(WARNING) << "node " << node << " not found in node group " << group;
    // Success, so deleting a node whose label names a group that does not list it still ends well.
    return absl::OkStatus();
  }
  // The distance from the start of the list is the index in the JSON path: for the nodes {x,
  // member} and the node "member" it is 1, which gives "/spec/nodes/1".
  auto patch = integration::quarn::ParseJSONPatch(
      {{.op = "remove", .path = absl::StrCat("/spec/nodes/", at - group_nodes.begin()), .value = std::nullopt}});
  if (!patch.ok()) return absl::InternalError(absl::StrCat("failed to marshal patch data: ", patch.status().message()));

  ext::PatchCustomResourceRequest req;
  req.set_cluster(cluster);
  req.set_group(kNodeGroupGroup);
  req.set_version(kNodeGroupVersion);
  req.set_resource(kNodeGroupResource);
  req.set_name(group);
  req.set_patch_type(ext::PatchCustomResourceRequest::PATCH_TYPE_JSON);
  req.set_data(*patch);
  ext::PatchCustomResourceResponse resp;
  integration::quarn::OutgoingCall call(ctx);
  if (absl::Status st = client.PatchCustomResource(call.get(), req, &resp); !st.ok()) {
    return integration::quarn::CallError(st, "patch nodegroup failed");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::optional<std::string>> DeleteEdgeNode(const CallContext& ctx, QuarnClusters& clusters,
                                                          integration::kube::MemberClusterClients& member_clients,
                                                          const std::string& cluster, const std::string& name) {
  auto kube = integration::quarn::GetClusterKubeClient(ctx, clusters, member_clients, cluster);
  if (!kube.ok()) {
    return absl::InternalError(absl::StrCat("get worker cluster kube client err: ", kube.status().message()));
  }
  const auto& rest = (*kube)->CoreV1().RESTClient();
  const kubeclient::Context kctx = edgeunit::KubeContextOf(ctx);
  auto node = rest->DoJson(kctx, {.verb = "GET", .resource = "nodes", .name = name});
  // The code is NotFound whatever made the read fail; the real cause survives in the message text
  // alone.
  if (!node.ok()) return absl::NotFoundError(absl::StrCat("get node err: ", node.status().message()));

  // Points into `node`, so it is valid only as long as that value lives unchanged. Metadata or
  // labels that are missing or not an object leave it null, and the node is then refused as not
  // being an edge node.
  const kubeclient::Json* labels = nullptr;
  if (auto meta = node->find("metadata"); meta != node->end() && meta->is_object()) {
    if (auto l = meta->find("labels"); l != meta->end() && l->is_object()) labels = &*l;
  }
  // Only the presence of the label counts: "" and "true" are accepted alike.
  if (labels == nullptr || !labels->contains(std::string(kEdgeNodeLabel))) {
    return absl::InvalidArgumentError("only edge node can be deleted");
  }
  std::optional<std::string> group;
  // No label leaves nullopt, which tells the caller there is no group to edit. A label that is not
  // a string becomes an empty name, which still counts as a group.
  if (auto g = labels->find(std::string(kBelongingToLabel)); g != labels->end()) group = g->is_string() ? g->get<std::string>() : "";

  if (auto gone = rest->Do(kctx, {.verb = "DELETE", .resource = "nodes", .name = name}); !gone.ok()) {
    return absl::InternalError(absl::StrCat("delete node err: ", gone.status().message()));
  }
  return group;
}

}  // namespace vorn::portune::biz::edgenode
