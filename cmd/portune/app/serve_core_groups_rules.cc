/*
 * Registers the node-group, rule and rule-endpoint services of both core API versions. Each
 * exported function only picks the service class; two templates do the work, one for node groups,
 * which need more clients, and one for the services that need just the custom-resource client and
 * the workspace view. Both templates check their clients first and report a missing one through
 * `not_served`, returning before the registry is touched.
 */
#include "cmd/portune/app/serve_core_groups_rules.h"

#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/core/v1alpha1/nodegroup/nodegroup_service.h"
#include "pkg/portune/service/core/v1alpha1/rule/rule_services.h"
#include "pkg/portune/service/core/v1alpha2/nodegroup/nodegroup_service.h"
#include "pkg/portune/service/core/v1alpha2/rule/rule_services.h"

namespace vorn::cmd::portune {
namespace {

namespace grpcserver = vorn::portune::grpcserver;
namespace nodegroup = vorn::portune::biz::nodegroup;
namespace v1 = vorn::portune::service::core::v1alpha1;
namespace v2 = vorn::portune::service::core::v1alpha2;

// The custom-resource client and the workspace SDK the access engine asks,
// in either version; false, said once, when one is missing.
bool HasClients(const ServiceRow& row, const GroupsRulesInputs& in) {
  // Tests the client set before its member, so a null set is not dereferenced. Once this function
  // returns true, callers may use `in.platform.quarn` without checking it again.
  if (!in.platform.quarn || !in.platform.quarn->apiextensions_client) {
    in.not_served("no quarn client set, the node-group, rule and rule-endpoint services are not served");
    return false;
  }
  // Reached only when the custom-resource client is present, so a start-up that lacks both gives
  // the first reason alone.
  if (!in.workspaces) {
    in.not_served("no workspace SDK, the " + std::string(row.version) +
                  " node-group, rule and rule-endpoint services are not served");
    return false;
  }
  return true;
}

// Needs a core client and an edge-unit informer on top of what HasClients checks.
template <class Service>
void ServeNodeGroups(grpcserver::ServiceRegistry& registry, const ServiceRow& row, const GroupsRulesInputs& in) {
  if (!HasClients(row, in)) return;
  // Prefers the platform's own edge-unit informer. Failing that, it wraps the custom-resource
  // informer in a new one, which is not stored back in the platform: each call that takes this
  // path makes its own and hands it to the service it builds. With neither at hand `units` stays
  // null and the next check leaves the service out.
  auto units = in.platform.edge_units;
  if (!units && in.platform.crd_informer) {
    units = std::make_shared<integration::kube::EdgeUnitInformer>(in.platform.crd_informer);
  }
  if (!in.platform.quarn->core_client || !units) {
    in.not_served("no quarn core client or edge-unit informer, the node-group services are not served");
    return;
  }
  grpcserver::HandleRpcs(registry.RegisterService(row.service),
                  std::make_shared<Service>(nodegroup::NodeGroupServiceDeps{
                      .core_client = in.platform.quarn->core_client,
                      .apiextensions_client = in.platform.quarn->apiextensions_client,
                      .edge_unit_informer = std::move(units),
                      .wscli = in.workspaces,
                  }));
}

// Fits any service class whose constructor takes the custom-resource client and the workspace
// view, in that order.
template <class Service>
void ServeOverCustomResources(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                              const GroupsRulesInputs& in) {
  if (!HasClients(row, in)) return;
  grpcserver::HandleRpcs(registry.RegisterService(row.service),
                  std::make_shared<Service>(in.platform.quarn->apiextensions_client, in.workspaces));
}

}  // namespace

// The template argument sets the version of the implementation and `row.service` the name it is
// registered under. Nothing in these functions compares the two, so the caller must pair each
// function with the row of its own version.
void ServeNodeGroupsV1alpha1(grpcserver::ServiceRegistry& registry, const ServiceRow& row, const GroupsRulesInputs& in) {
  ServeNodeGroups<v1::NodeGroupService>(registry, row, in);
}
void ServeNodeGroupsV1alpha2(grpcserver::ServiceRegistry& registry, const ServiceRow& row, const GroupsRulesInputs& in) {
  ServeNodeGroups<v2::NodeGroupService>(registry, row, in);
}
void ServeRuleEndpointsV1alpha1(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                const GroupsRulesInputs& in) {
  ServeOverCustomResources<v1::RuleEndpointService>(registry, row, in);
}
void ServeRuleEndpointsV1alpha2(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                const GroupsRulesInputs& in) {
  ServeOverCustomResources<v2::RuleEndpointService>(registry, row, in);
}
void ServeRulesV1alpha1(grpcserver::ServiceRegistry& registry, const ServiceRow& row, const GroupsRulesInputs& in) {
  ServeOverCustomResources<v1::RuleService>(registry, row, in);
}
void ServeRulesV1alpha2(grpcserver::ServiceRegistry& registry, const ServiceRow& row, const GroupsRulesInputs& in) {
  ServeOverCustomResources<v2::RuleService>(registry, row, in);
}

// Breaks the build if the `v1` and `v2` aliases are ever crossed for node groups: only the
// v1alpha2 messages may be workspace-scoped.
static_assert(!v1::NodeGroupMessages::kWorkspaceScoped && v2::NodeGroupMessages::kWorkspaceScoped);
// The same guard for the rule messages.
static_assert(!v1::RuleMessages::kWorkspaceScoped && v2::RuleMessages::kWorkspaceScoped);

}  // namespace vorn::cmd::portune
