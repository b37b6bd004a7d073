// The node-group, rule and rule-endpoint services of core v1alpha1 and
// their workspace-scoped v1alpha2 twins.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::cmd::portune {

struct GroupsRulesInputs {
  const integration::platform::Integrations& platform;
  // What the access engine asks, in either version; null without a
  // workspace SDK (the services are then left out).
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
  // Says once why a service is left out.
  std::function<void(std::string)> not_served;
};

void ServeNodeGroupsV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                             const GroupsRulesInputs& in);
void ServeNodeGroupsV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                             const GroupsRulesInputs& in);
void ServeRuleEndpointsV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                const GroupsRulesInputs& in);
void ServeRuleEndpointsV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                const GroupsRulesInputs& in);
void ServeRulesV1alpha1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const GroupsRulesInputs& in);
void ServeRulesV1alpha2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const GroupsRulesInputs& in);

}  // namespace vorn::cmd::portune
