// The core API's workload, internal-resource and custom-resource services,
// both versions: rows of the service table.
#pragma once

#include <memory>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::cmd::portune {

using WorkspaceResourcesPtr = std::shared_ptr<integration::userresources::VisibleWorkspaceResources>;

// The row's version (workspace-scoped or not) of each service. A service is
// left out, with the reason logged, without a quarn client set or without a
// workspace SDK: every version checks the caller's reach through it.
void ServeDeploymentApp(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces);
void ServeInternalResource(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                           const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces);
void ServeCustomResources(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                          const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces);

}  // namespace vorn::cmd::portune
