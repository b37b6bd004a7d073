/*
 * Converts batch nodes between their API messages and the JSON of the custom resource. Both API
 * versions share one writer template and one reader template, and the public functions just pick
 * the message type. Writing builds the spec and hands it to ResourceJSON with the metadata;
 * reading runs the text through WithoutManagedFields before decoding it.
 */
#include "pkg/portune/biz/batchnode/batchnode_resource.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/portune/biz/batchnode/resource_json.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::batchnode {
namespace {

// A plain integer, so that the shared template can compare it with either version's field.
constexpr int kQuic = 1;

// Any Spec with these accessors fits, so a field added here must exist in both versions.
template <class Spec>
std::string ToJSON(const common::ObjectMeta* meta, const Spec& spec) {
  kubeclient::Json s = kubeclient::Json::object();
  if (!spec.desc().empty()) s["desc"] = spec.desc();
  if (!spec.nodelabels().empty()) s["nodeLabels"] = LabelsJSON(spec.nodelabels());
  s["nodeNamePrefix"] = spec.nodenameprefix();
  if (!spec.edgerepo().empty()) s["edgeRepo"] = spec.edgerepo();
  if (!spec.socketaddress().empty()) s["socketAddress"] = spec.socketaddress();
  // Zero gives "cgroupfs" and every other number "systemd", so an unknown value is written without
  // an error.
  s["driverType"] = spec.drivertype() == 0 ? "cgroupfs" : "systemd";
  // Here the fallback is "websocket": 0 or 2 gives that, and 1 alone gives "quic".
  s["transportProtocol"] = spec.transportprotocol() == kQuic ? "quic" : "websocket";
  if (!spec.cloudcorehostip().empty()) s["cloudCoreHostIP"] = spec.cloudcorehostip();
  return ResourceJSON(kBatchNodeKind, absl::StrCat(kBatchGroup, "/", kBatchVersion), meta, std::move(s));
}

template <class Node>
absl::StatusOr<Node> FromJSON(const std::string& json) {
  Node node;
  const std::string readable = WithoutManagedFields(json);
  // On failure the status is returned and the partly filled node is dropped.
  if (auto st = utils::protojson::Decode(readable, utils::protojson::Profile::kOwn, &node); !st.ok()) return st;
  return node;
}

}  // namespace

std::string V1alpha1ToJSON(const common::ObjectMeta* meta, const batchv1alpha1::BatchNodeSpec& spec) {
  return ToJSON(meta, spec);
}
std::string V1alpha2ToJSON(const common::ObjectMeta* meta, const batchv1alpha2::BatchNodeSpec& spec) {
  return ToJSON(meta, spec);
}

absl::StatusOr<batchv1alpha1::BatchNode> V1alpha1FromJSON(const std::string& json) {
  return FromJSON<batchv1alpha1::BatchNode>(json);
}
absl::StatusOr<batchv1alpha2::BatchNode> V1alpha2FromJSON(const std::string& json) {
  return FromJSON<batchv1alpha2::BatchNode>(json);
}

}  // namespace vorn::portune::biz::batchnode
