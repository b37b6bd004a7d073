/*
 * Asks the Quarn core service for a cluster's nodes by label selector and reduces the answer to
 * what edge units need. One path tries the master labels in turn and takes the address of the
 * first node found. The other narrows the caller's selector to edge nodes, lists them, and then
 * marks them against the version in the unit that references the cluster. That unit is looked up
 * after the remote call, so a listing failure is reported before a missing unit.
 */
#include "pkg/portune/biz/edgeunit/master_node.h"

#include <array>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/edge_selector.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/node_ip.h"
#include "pkg/kubeclient/machinery/labels.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;
namespace core = ::quarn::io::api::core::v1alpha1;

// The order counts: the search stops at the first label that yields a node, so the second is asked
// only when the first matches none.
constexpr std::array<const char*, 2> kMasterNodeLabels = {"node-role.kubernetes.io/control-plane",
                                                               "node-role.kubernetes.io/master"};
constexpr std::string_view kEdgeNodeLabel = "node-role.kubernetes.io/edge";

}  // namespace

absl::StatusOr<std::string> FirstMasterNodeIP(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                              const std::string& cluster) {
  for (const char* key : kMasterNodeLabels) {
    // Exists takes no values, so the label matches whatever its value is, and the selector text is
    // the bare key.
    auto requirement = kube::LabelRequirement::Make(key, kube::SelectorOperator::kExists, {});
    if (!requirement.ok()) {
      return absl::UnknownError(absl::StrCat("failed to new label requirement ", key, ": ", requirement.status().message()));
    }
    core::ListNodesRequest request;
    request.set_cluster(cluster);
    request.set_label_selector(kube::Selector().Add(*requirement).String());
    core::ListNodesResponse answer;
    integration::quarn::OutgoingCall call(ctx);
    absl::Status st = core.ListNodes(call.get(), request, &answer);
    // A failed listing ends the search at once; only an empty answer moves on to the next label.
    if (!st.ok()) {
      return absl::UnknownError(
          absl::StrCat("failed to list master node with label ", key, ": ", integration::quarn::CallText(st)));
    }
    if (answer.items_size() == 0) continue;
    const core::Node& first = answer.items(0);
    // The first node decides. If m1 has no internal address, the result is an error even when m2
    // has one.
    std::string ip = integration::quarn::GetNodeIP(&first);
    if (ip.empty()) return absl::UnknownError(absl::StrCat("not obtained the node ", first.metadata().name(), " internal ip"));
    return ip;
  }
  return absl::UnknownError("not exists any master node");
}

absl::StatusOr<core::ListNodesResponse> ListNode(const domainobj::keys::CallContext& ctx, QuarnCore& quarn_core,
                                                 const integration::kube::EdgeUnitInformer& informer,
                                                 const core::ListNodesRequest& request) {
  // The caller's condition is kept and joined by AND: "zone=a" becomes
  // "node-role.kubernetes.io/edge=,zone=a". A selector that does not parse fails here, before any
  // request is sent.
  auto selector = integration::kube::AppendEdgeLabelSelectorCondition(std::string(kEdgeNodeLabel), request.label_selector());
  if (!selector.ok()) return absl::InternalError(selector.status().message());

  // Fields are copied one by one, so others in the request, such as the fuzzy name or node IP, do
  // not reach the service. A new filter has to be added here to take effect.
  core::ListNodesRequest narrowed;
  narrowed.set_cluster(request.cluster());
  narrowed.set_page(request.page());
  narrowed.set_page_size(request.page_size());
  narrowed.set_name(request.name());
  narrowed.set_label_selector(*selector);
  core::ListNodesResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  absl::Status st = quarn_core.ListNodes(call.get(), narrowed, &answer);
  if (!st.ok()) {
    return integration::quarn::CallError(st, "list batch nodes failed");
  }

  auto unit = informer.GetByCluster(request.cluster());
  if (!unit.ok()) {
    return absl::InternalError(absl::StrCat("failed to list edgeunit with cluster, err: ", unit.status().message()));
  }
  // Null means that no unit references the cluster, which is blamed on the request; a lookup
  // error, such as two units sharing the cluster, is internal.
  if (*unit == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("not found edgeunit by ref cluster ", request.cluster()));
  }
  const std::string& version = (*unit)->spec.kubeedge_version;
  for (core::Node& node : *answer.mutable_items()) {
    // The version is compared as a suffix. With v1.12.1, "v1.22.6-kubeedge-v1.12.1" is left alone,
    // while "v1.12.1-x" is marked. A node without a version is marked too, but an empty unit
    // version marks none, since every text ends with it.
    if (absl::EndsWith(node.status().system_info().kubelet_version(), version)) continue;
    (*node.mutable_metadata()->mutable_annotations())[std::string(kNeedUpgradeAnnotation)] = "";
  }
  return answer;
}

}  // namespace vorn::portune::biz::edgeunit
