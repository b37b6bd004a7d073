// The core services over what a caller may see and over edge nodes: the
// Workspaces and Nodes services of vorn.io.api.core.v1alpha1 and v1alpha2.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::cmd::portune {

struct CoreNodesInputs {
  const integration::platform::Integrations& platform;
  // The access model's view of the workspace SDK; null without one.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
  // Says once why a service is left out.
  std::function<void(std::string)> not_served;
};

// Each leaves its service out, saying why, when start-up left out a client
// it needs. Both versions of both services ask the access engine, so all
// need the workspace SDK.
void ServeWorkspacesV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                             const CoreNodesInputs& in);
void ServeWorkspacesV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                             const CoreNodesInputs& in);
void ServeNodesV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const CoreNodesInputs& in);
void ServeNodesV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const CoreNodesInputs& in);

}  // namespace vorn::cmd::portune
