// The edge-application services of both batch versions.
#pragma once

#include <memory>
#include <string>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::cmd::portune {

// Registers the row's EdgeApp service (v1alpha1 or v1alpha2 by the row's
// scope). Answers why it was left out, or "" when served: both need the
// quarn client set, the edge-unit cache and the workspace SDK
// (`workspaces`).
std::string ServeEdgeApps(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                          const integration::platform::Integrations& platform,
                          std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces);

}  // namespace vorn::cmd::portune
