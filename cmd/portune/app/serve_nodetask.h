// Node upgrade jobs (v1alpha1) and image pre-pull jobs (v1alpha1, v1alpha2)
// of the batch API.
#pragma once

#include <memory>
#include <string>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::cmd::portune {

struct NodeTaskInputs {
  const integration::platform::Integrations& platform;
  // Null without a workspace SDK.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
};

// Each registers the row's service; "" when served, else why it is not.
std::string ServeNodeUpgradeJobsV1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                   const NodeTaskInputs& in);
std::string ServeImagePrePullJobsV1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                    const NodeTaskInputs& in);
std::string ServeImagePrePullJobsV2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                    const NodeTaskInputs& in);

}  // namespace vorn::cmd::portune
