// What stewel's start-up opens before its controller runs: the
// management-cluster clients and informers, the dynamic properties and the
// container-management connection. Written once, then only read.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/config/stewel_config.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/integration/kube/management_cluster.h"
#include "pkg/integration/quarn/client.h"

namespace vorn::cmd::stewel {

struct StewelIntegrations {
  // Both share in owning the management cluster as it was opened.
  std::shared_ptr<const integration::kube::ManagementClients> kube;
  std::shared_ptr<const integration::kube::CRDClients> crds;
  std::shared_ptr<const integration::quarn::Client> quarn;
  std::shared_ptr<const integration::dynamicproperties::Reader> dynamic_properties;
  std::string namespace_name;  // the product namespace the integrations were opened for
};

// In order: management-cluster clients with the ConfigMap and EdgeUnit
// informers, the dynamic-properties reader over the ConfigMap informer and
// the product namespace, the container-management connection. The first
// error is returned unchanged.
absl::Status InitIntegration(const domainobj::config::StewelIntegration& integration, const std::string& namespace_name,
                             StewelIntegrations& out);

}  // namespace vorn::cmd::stewel
