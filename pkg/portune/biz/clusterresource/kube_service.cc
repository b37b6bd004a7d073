/*
 * Round-trips a Service through the typed struct: decoded, both edge labels written over whatever
 * values the body gave them, then encoded from the struct rather than the text.
 */
#include "pkg/portune/biz/clusterresource/kube_service.h"

#include "pkg/integration/kube/objects.h"

namespace vorn::portune::biz::clusterresource {

absl::StatusOr<std::string> EdgeServiceJSON(const std::string& data) {
  auto service = kube::Decode<Service>(std::string_view(data));
  if (!service.ok()) return absl::InvalidArgumentError(service.status().message());
  service->metadata.labels[kAppLabel] = "";
  service->metadata.labels[kServiceProxyNameLabel] = "";
  return integration::kube::MarshalObj(&*service);
}

}  // namespace vorn::portune::biz::clusterresource
