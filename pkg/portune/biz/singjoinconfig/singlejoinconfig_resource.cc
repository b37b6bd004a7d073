/*
 * Converts a single join configuration to the JSON stored as a custom resource and back. Writing
 * builds the spec by hand and leaves the envelope to the batchnode helpers; reading goes through
 * the protojson decoder.
 */
#include "pkg/portune/biz/singjoinconfig/singlejoinconfig_resource.h"

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"
#include "pkg/portune/biz/batchnode/resource_json.h"
#include "pkg/portune/biz/singjoinconfig/join_command.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::singjoinconfig {

std::string V1alpha1ToJSON(const ::vorn::io::api::common::v1alpha1::ObjectMeta* meta,
                           const joinconfig::SingleJoinConfigSpec& spec) {
  // Members print in the order they are assigned here, and the tests compare that text, so keep
  // the sequence.
  kubeclient::Json s = kubeclient::Json::object();
  if (!spec.desc().empty()) s["desc"] = spec.desc();
  if (!spec.nodelabels().empty()) s["nodeLabels"] = batchnode::LabelsJSON(spec.nodelabels());
  if (!spec.imagerepository().empty()) s["imageRepository"] = spec.imagerepository();
  if (!spec.remoteruntimeendpoint().empty()) s["remoteRuntimeEndpoint"] = spec.remoteruntimeendpoint();
  // Written even for the zero value, so a stored object states cgroupfs or websocket outright.
  s["cgroupDriver"] = CgroupDriverName(spec.cgroupdriver());
  s["hubProtocol"] = HubProtocolName(spec.hubprotocol());
  if (!spec.cloudcorehostip().empty()) s["cloudCoreHostIP"] = spec.cloudcorehostip();
  return batchnode::ResourceJSON(kSingleJoinConfigKind,
                                 absl::StrCat(batchnode::kBatchGroup, "/", batchnode::kBatchVersion), meta,
                                 std::move(s));
}

absl::StatusOr<joinconfig::SingleJoinConfig> V1alpha1FromJSON(const std::string& json) {
  joinconfig::SingleJoinConfig config;
  // Managed fields are taken out first, so they never reach the decoder.
  const std::string readable = batchnode::WithoutManagedFields(json);
  if (auto st = utils::protojson::Decode(readable, utils::protojson::Profile::kOwn, &config); !st.ok()) return st;
  return config;
}

}  // namespace vorn::portune::biz::singjoinconfig
