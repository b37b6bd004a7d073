// The KubeEdge NodeGroup objects written into member clusters: the creation
// object in the message's own JSON form, and the replacement, a
// Kubernetes-style document.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "common/v1alpha1/objectmeta.pb.h"
#include "pkg/integration/crds/nodegroup/v1alpha1/nodegroup.h"
#include "pkg/portune/biz/nodegroup/own_json.h"

namespace vorn::portune::biz::nodegroup {

// Members of a group that carry its name in this label.
inline constexpr char kBelongingToLabel[] = "apps.kubeedge.io/belonging-to";

// {"kind","apiVersion","metadata","spec":{"nodes","matchLabels"},"status":{}}:
// the metadata in Kubernetes form ("creationTimestamp" always present, null
// when unset), empty members of the desired state left out.
std::string NodeGroupReplacementJSON(const ::vorn::io::api::common::v1alpha1::ObjectMeta* metadata,
                                     const std::vector<std::string>& nodes,
                                     const std::map<std::string, std::string>& match_labels);

// The replacement of a version's spec message.
template <class Spec>
absl::StatusOr<std::string> ConvNodeGroupSpecToCRJSON(const ::vorn::io::api::common::v1alpha1::ObjectMeta* metadata,
                                                      const Spec& spec) {
  return NodeGroupReplacementJSON(metadata, {spec.nodes().begin(), spec.nodes().end()},
                                  {spec.matchlabels().begin(), spec.matchlabels().end()});
}

// The creation object: the version's NodeGroup with its type, the request's
// metadata and spec, no status.
template <class NodeGroup, class Request>
absl::StatusOr<std::string> NodeGroupCreationJSON(const Request& req) {
  const auto gvk = integration::crds::nodegroup::v1alpha1::GetNodeGroupGVK();
  NodeGroup group;
  group.set_apiversion(gvk.APIVersion());
  group.set_kind(gvk.kind);
  if (req.has_metadata()) *group.mutable_metadata() = req.metadata();
  if (req.has_spec()) *group.mutable_spec() = req.spec();
  return EncodeOwnJSON(group);
}

}  // namespace vorn::portune::biz::nodegroup
