// The product's services: one row per served service and API version, in
// registration order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::cmd::portune {

struct ServiceInputs;

struct ServiceRow {
  std::string_view service;  // full name, "vorn.io.api.core.v1beta1.EdgeUnits"
  std::string_view version;  // the API version of the service's objects
  bool workspace_scoped;     // its methods name the workspace and check the caller's reach themselves
  // Builds the service object from the inputs and implements its methods;
  // leaves the service out, saying why once, when start-up left out a
  // client it needs.
  void (*serve)(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& inputs);
};

// In this order: the system services, core v1beta1 and v1beta2.
const std::vector<ServiceRow>& ServiceTable();

// Registers every row of the table. Services keep what they take from
// `platform`, which outlives the server.
void RegisterServices(vorn::portune::grpcserver::ServiceRegistry& registry,
                      const domainobj::config::GRPCServerConfig& cfg,
                      const integration::platform::Integrations& platform);

}  // namespace vorn::cmd::portune
