// The InternalResource and CustomResources services of
// vorn.io.api.core.v1alpha1: the product's requests for the internal
// resources and the definition lookup, the container-management service's
// own requests for custom resources.
#pragma once

#include "core/v1alpha1/customresource.pb.h"
#include "core/v1alpha1/internalresourcerequest.pb.h"
#include "pkg/portune/biz/customresource/custom_resource_service.h"
#include "pkg/portune/biz/customresource/internal_resource_service.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha1 {

// The alias names are what the shared InternalResourceService template looks up. The v1alpha2
// struct of the same name offers the same set, so renaming one means changing the template and
// both structs.
struct InternalResourceMessages {
  using CreateWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha1::CreateWorkloadByJSONRequest;
  using UpdateWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha1::UpdateWorkloadByJSONRequest;
  using GetWorkloadByJSONRequest = ::vorn::io::api::core::v1alpha1::GetWorkloadByJSONRequest;
  // Worked out at compile time from the package name, so the shared template can choose its way of
  // checking reach without a runtime setting.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

// Draws on two packages: the definition lookup uses the product's messages, while create, update
// and the JSON read use the container-management service's. The template is also compiled with
// v1alpha2 messages, so shared code can rely only on what both sets offer.
struct CustomResourceMessages {
  using GetGVRRequest = ::vorn::io::api::core::v1alpha1::GetGVRRequest;
  using GetGVRResponse = ::vorn::io::api::core::v1alpha1::GetGVRResponse;
  using CreateCustomResourceRequest = ::quarn::io::api::apiextensions::v1alpha1::CreateCustomResourceRequest;
  using UpdateCustomResourceRequest = ::quarn::io::api::apiextensions::v1alpha1::UpdateCustomResourceRequest;
  using GetCustomResourceJSONRequest = ::quarn::io::api::apiextensions::v1alpha1::GetCustomResourceJSONRequest;
  // The package is that of the service, even though three of the requests above belong to another
  // one.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

using InternalResourceService = biz::customresource::InternalResourceService<InternalResourceMessages>;
using CustomResourceService = biz::customresource::CustomResourceService<CustomResourceMessages>;

}  // namespace vorn::portune::service::core::v1alpha1
