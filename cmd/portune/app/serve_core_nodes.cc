/*
 * Registers the Workspaces and Nodes services of both core API versions. Each exported function
 * picks a service class and passes it to one of two templates, which run a shared check of the
 * start-up clients, fill in a dependency struct and attach the handlers. When the check fails, the
 * reason goes to `not_served` and the registry is left as it was.
 */
#include "cmd/portune/app/serve_core_nodes.h"

#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/core/v1alpha1/node/node_service.h"
#include "pkg/portune/service/core/v1alpha1/workspace/workspaces_service.h"
#include "pkg/portune/service/core/v1alpha2/node/node_service.h"
#include "pkg/portune/service/core/v1alpha2/workspace/workspaces_service.h"

namespace vorn::cmd::portune {
namespace {

namespace corev1alpha1 = vorn::portune::service::core::v1alpha1;
namespace corev1alpha2 = vorn::portune::service::core::v1alpha2;
using vorn::portune::grpcserver::ServiceRegistry;

// Returns true only when the client set and the edge-unit informer are both there, which is what
// lets the templates below dereference `in.platform.quarn` freely.
bool HasCoreNodeClients(const ServiceRow& row, const CoreNodesInputs& in, bool needs_workspaces) {
  // Two causes share one message, so the text alone does not tell which of the two was missing.
  if (!in.platform.quarn || !in.platform.edge_units) {
    in.not_served("no quarn client set or edge-unit informer, the core workspace and node services are not served");
    return false;
  }
  // Both the access view and the SDK itself must be present; having one of them is not enough.
  // Both templates pass true, so this holds for Workspaces and Nodes in either version, although
  // only Workspaces is handed the SDK directly.
  if (needs_workspaces && (!in.workspaces || !in.platform.ws_sdk)) {
    in.not_served("no workspace SDK, the " + std::string(row.service) + " service is not served");
    return false;
  }
  return true;
}

// Both versions take the same dependency struct, so a client added to it here reaches v1alpha1 and
// v1alpha2 alike.
template <class Service>
void ServeWorkspaces(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  // Has to run first, since the initialisers below read members through `quarn`.
  if (!HasCoreNodeClients(row, in, true)) return;
  vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(row.service),
                  std::make_shared<Service>(vorn::portune::biz::workspace::WorkspacesServiceDeps{
                      .wscli = in.workspaces,
                      .workspaces = in.platform.ws_sdk,
                      .cluster_client = in.platform.quarn->cluster_client,
                      .core_client = in.platform.quarn->core_client,
                      .edge_unit_informer = in.platform.edge_units,
                  }));
}

// Nodes get the custom-resource client and the member clients in addition. `member_clients` is no
// part of the check above, so its absence does not keep the service out. The designated
// initialisers have to follow the order in which the struct declares its fields, or the code does
// not compile.
template <class Service>
void ServeNodes(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  if (!HasCoreNodeClients(row, in, true)) return;
  vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(row.service),
                  std::make_shared<Service>(vorn::portune::biz::edgenode::NodeServiceDeps{
                      .wscli = in.workspaces,
                      .core_client = in.platform.quarn->core_client,
                      .cluster_client = in.platform.quarn->cluster_client,
                      .apiextensions_client = in.platform.quarn->apiextensions_client,
                      .edge_unit_informer = in.platform.edge_units,
                      .member_clients = in.platform.member_clients,
                  }));
}

}  // namespace

// The row supplies only the registered name; the version of the code behind it is fixed here, so a
// row must be matched to the function of its own version.
void ServeWorkspacesV1alpha1(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  ServeWorkspaces<corev1alpha1::WorkspacesService>(registry, row, in);
}
void ServeWorkspacesV1alpha2(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  ServeWorkspaces<corev1alpha2::WorkspacesService>(registry, row, in);
}
void ServeNodesV1alpha1(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  ServeNodes<corev1alpha1::NodeService>(registry, row, in);
}
void ServeNodesV1alpha2(ServiceRegistry& registry, const ServiceRow& row, const CoreNodesInputs& in) {
  ServeNodes<corev1alpha2::NodeService>(registry, row, in);
}

}  // namespace vorn::cmd::portune
