/*
 * Answers from a fresh read of the properties, appending each listed version to the response; a
 * failed read returns its status before the response is touched.
 */
#include "pkg/portune/service/system/addon_version_service.h"

#include "pkg/portune/service/system/dynamic_properties_reads.h"

namespace vorn::portune::service::system {

absl::Status AddonVersionService::KubeEdgeVersions(
    domainobj::keys::CallContext&, const google::protobuf::Empty&,
    ::vorn::io::api::system::v1alpha1::types::KubeEdgeVersionsResponse& response) {
  auto props = ReadVornPortuneProperties(properties_);
  if (!props.ok()) return props.status();
  for (const std::string& v : props->kubeedge_versions) response.add_versions(v);
  return absl::OkStatus();
}

}  // namespace vorn::portune::service::system
