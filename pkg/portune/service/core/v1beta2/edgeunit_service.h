// The workspace-scoped EdgeUnits service of vorn.io.api.core.v1beta2.
#pragma once

#include <memory>

#include "core/v1beta2/edgeunit/edgeunit.pb.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/biz/edgeunit/edgeunit_service.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::service::core::v1beta2 {

namespace api = ::vorn::io::api::core::v1beta2::edgeunit;

// Binds the shared biz::edgeunit::EdgeUnitService template to the v1beta2 protobuf messages. It
// holds no state and serves purely as a template argument, so the aliases and the flag are read at
// compile time, and a message that does not fit the shared handlers shows up as a build error
// rather than at run time.
struct EdgeUnitMessages {
  using EdgeUnit = api::EdgeUnit;
  using EdgeUnitCreateRequest = api::EdgeUnitCreateRequest;
  using EdgeUnitUpdateRequest = api::EdgeUnitUpdateRequest;
  using EdgeUnitNameRequest = api::EdgeUnitNameRequest;
  using EdgeUnitListRequest = api::EdgeUnitListRequest;
  using EdgeUnitListResponse = api::EdgeUnitListResponse;
  using GetAddonsRequest = api::GetAddonsRequest;
  using GetAddonsResponse = api::GetAddonsResponse;
  using EdgeUnitComponentsRepositoryResponse = api::EdgeUnitComponentsRepositoryResponse;
  using CloudCoreHostIPsListRequest = api::CloudCoreHostIPsListRequest;
  using CloudCoreHostIPsListResponse = api::CloudCoreHostIPsListResponse;
  using ResourcePolicyListResponse = api::ResourcePolicyListResponse;
  // Marks this binding as the workspace-scoped one. The tests show the behaviour that goes with
  // it: the request's workspaceId, or the call's own workspaces when it is 0, decides which
  // clusters a caller may touch.
  static constexpr bool kWorkspaceScoped = true;
};

using EdgeUnitService = biz::edgeunit::EdgeUnitService<EdgeUnitMessages>;

// Null, with an error logged, when start-up left out a client it needs.
std::shared_ptr<EdgeUnitService> NewEdgeUnitService(const domainobj::config::EdgeUnit& cfg,
                                                    const integration::platform::Integrations& platform);

// All nine RPCs under "vorn.io.api.core.v1beta2.EdgeUnits".
void RegisterEdgeUnitsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<EdgeUnitService> service);

}  // namespace vorn::portune::service::core::v1beta2
