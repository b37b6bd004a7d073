// The services the gRPC door serves, in registration order: each binding
// names a row of the service table, which gives the service's version and
// scope, and says how the service is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/grpcserver/service_registry.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::cmd::portune {

struct ServiceInputs;

// What a serve function reads of its service: the table's row.
using ServiceRow = vorn::portune::servicetable::ApiService;

struct ServiceBinding {
  std::string_view service;  // full name of a row of the service table
  // Builds the service object from the inputs and implements its methods;
  // leaves the service out, saying why once, when start-up left out a
  // client it needs.
  void (*serve)(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& inputs);
};

// In this order: the system services, core v1beta1 and v1beta2, then the
// rest by area.
const std::vector<ServiceBinding>& ServiceBindings();

// Registers the service of every binding. Services keep what they take from
// `platform`, which outlives the server.
void RegisterServices(vorn::portune::grpcserver::ServiceRegistry& registry,
                      const domainobj::config::GRPCServerConfig& cfg,
                      const integration::platform::Integrations& platform);

}  // namespace vorn::cmd::portune
