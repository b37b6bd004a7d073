// The batch-node services of both API versions and the single-join service:
// each is built from what start-up opened, or left out, with the reason
// logged once, when a client it needs is missing.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::cmd::portune {

// `workspaces`: what the access engine asks; null without a workspace SDK.
using BatchNodeServe = void (*)(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                                const integration::platform::Integrations& platform,
                                std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces);

void ServeBatchNodesV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                             const integration::platform::Integrations& platform,
                             std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces);
void ServeBatchNodesV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                             const integration::platform::Integrations& platform,
                             std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces);
void ServeSingleJoinConfigs(vorn::portune::grpcserver::ServiceRegistry& registry, std::string_view service,
                            const integration::platform::Integrations& platform,
                            std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces);

}  // namespace vorn::cmd::portune
