// The platform-wide EdgeUnits service of vorn.io.api.core.v1beta1.
#pragma once

#include <memory>

#include "core/v1beta1/edgeunit.pb.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/biz/edgeunit/edgeunit_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1beta1 {

namespace edgeunitpb = ::vorn::io::api::core::v1beta1;

// Tells the shared edge unit service template which message types to take and return, so its logic
// is written once and this API version is chosen at compile time. The template finds the types by
// these alias names, so an alias it uses must keep its name.
struct EdgeUnitMessages {
  using EdgeUnit = edgeunitpb::EdgeUnit;
  using EdgeUnitCreateRequest = edgeunitpb::EdgeUnitCreateRequest;
  using EdgeUnitUpdateRequest = edgeunitpb::EdgeUnitUpdateRequest;
  using EdgeUnitNameRequest = edgeunitpb::EdgeUnitNameRequest;
  using EdgeUnitListRequest = edgeunitpb::EdgeUnitListRequest;
  using EdgeUnitListResponse = edgeunitpb::EdgeUnitListResponse;
  using GetAddonsRequest = edgeunitpb::GetAddonsRequest;
  using GetAddonsResponse = edgeunitpb::GetAddonsResponse;
  using EdgeUnitComponentsRepositoryResponse = edgeunitpb::EdgeUnitComponentsRepositoryResponse;
  using CloudCoreHostIPsListRequest = edgeunitpb::CloudCoreHostIPsListRequest;
  using CloudCoreHostIPsListResponse = edgeunitpb::CloudCoreHostIPsListResponse;
  using ResourcePolicyListResponse = edgeunitpb::ResourcePolicyListResponse;
  // Worked out at compile time from the package name through the service table instead of being
  // set by hand. The string has to stay the package these messages belong to.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1beta1");
};

using EdgeUnitService = biz::edgeunit::EdgeUnitService<EdgeUnitMessages>;
// Null, with an error logged, when start-up left out a client it needs.
inline constexpr auto NewEdgeUnitService = biz::edgeunit::NewEdgeUnitService<EdgeUnitMessages>;

}  // namespace vorn::portune::service::core::v1beta1
