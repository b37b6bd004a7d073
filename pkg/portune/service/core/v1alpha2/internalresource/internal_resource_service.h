// The workspace-scoped InternalResource service of vorn.io.api.core.v1alpha2.
#pragma once

#include "core/v1alpha2/internalresource/internalresource.pb.h"
#include "pkg/portune/biz/customresource/internal_resource_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

// Offers the same three aliases as the v1alpha1 struct, so one template serves both versions and a
// change to it must compile against both.
struct InternalResourceMessages {
  using CreateWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha2::internalresource::CreateWorkloadByJSONRequest;
  using UpdateWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha2::internalresource::UpdateWorkloadByJSONRequest;
  using GetWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha2::internalresource::GetWorkloadByJSONRequest;
  // Asks about v1alpha2, not v1alpha1; a string copied from the other version would give this
  // service that version's reach rule.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using InternalResourceService = biz::customresource::InternalResourceService<InternalResourceMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
