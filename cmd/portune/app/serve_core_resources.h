// The core services over the ordinary objects of member clusters: config
// maps, secrets, services, pods, events, metrics, Helm repositories, GPU
// settings and (unscoped version only) cloud shells, in both API versions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/integration/quarn/client.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::cmd::portune {

struct CoreResourceInputs {
  std::shared_ptr<const integration::quarn::Client> quarn;
  // Null without a workspace SDK: no service is then served, since each
  // checks the caller's reach through it.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
  // Says once why a service is left out.
  std::function<void(std::string)> not_served;
};

// The full names of the services, in registration order.
const std::vector<std::string_view>& CoreResourceServices();

// Builds and implements the named service (one of CoreResourceServices).
void ServeCoreResource(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                       const CoreResourceInputs& inputs);

}  // namespace vorn::cmd::portune
