/*
 * Writes a whole NodeGroup object as JSON from its metadata, node names and match labels, with
 * kind and API version taken from the resource's own definition.
 */
#include "pkg/portune/biz/nodegroup/nodegroup_object.h"

#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/portune/biz/device/object_json.h"

namespace vorn::portune::biz::nodegroup {

std::string NodeGroupReplacementJSON(const ::vorn::io::api::common::v1alpha1::ObjectMeta* metadata,
                                     const std::vector<std::string>& nodes,
                                     const std::map<std::string, std::string>& match_labels) {
  const auto gvk = integration::crds::nodegroup::v1alpha1::GetNodeGroupGVK();
  kubeclient::Json doc = kubeclient::Json::object();
  doc["kind"] = gvk.kind;
  doc["apiVersion"] = gvk.APIVersion();
  doc["metadata"] = integration::kube::ToKubeMetadata(metadata);
  kubeclient::Json spec = kubeclient::Json::object();
  // Empty lists leave their key out, but spec itself is always written: nodes {"a", "b"} without
  // labels give {"nodes":["a","b"]}, and neither gives {}.
  if (!nodes.empty()) spec["nodes"] = nodes;
  if (!match_labels.empty()) spec["matchLabels"] = match_labels;
  doc["spec"] = std::move(spec);
  doc["status"] = kubeclient::Json::object();
  return device::WriteJSON(doc);
}

}  // namespace vorn::portune::biz::nodegroup
