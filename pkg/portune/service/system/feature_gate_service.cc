/*
 * Copies the gates of a fresh read one by one into the response, name and switch alike, off gates
 * included; a failed read returns before any gate is added.
 */
#include "pkg/portune/service/system/feature_gate_service.h"

#include "pkg/portune/service/system/dynamic_properties_reads.h"

namespace vorn::portune::service::system {

absl::Status FeatureGateService::List(domainobj::keys::CallContext&, const google::protobuf::Empty&,
                                      ::vorn::io::api::system::v1alpha1::types::FeatureGatesResponse& response) {
  auto gates = ReadFeatureGates(properties_);
  if (!gates.ok()) return gates.status();
  for (const auto& g : *gates) {
    auto* out = response.add_featuregates();
    out->set_name(g.name);
    out->set_enable(g.enable);
  }
  return absl::OkStatus();
}

}  // namespace vorn::portune::service::system
