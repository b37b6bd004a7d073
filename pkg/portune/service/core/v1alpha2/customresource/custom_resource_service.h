// The workspace-scoped CustomResources service of vorn.io.api.core.v1alpha2.
#pragma once

#include "core/v1alpha2/customresource/customresource.pb.h"
#include "pkg/portune/biz/customresource/custom_resource_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

// Unlike the v1alpha1 struct of the same name, all five messages come from one package. The two
// structs live in different namespaces and so give two separate instantiations of the shared
// template.
struct CustomResourceMessages {
  using GetGVRRequest = ::vorn::io::api::core::v1alpha2::customresource::GetGVRRequest;
  using GetGVRResponse = ::vorn::io::api::core::v1alpha2::customresource::GetGVRResponse;
  using CreateCustomResourceRequest = ::vorn::io::api::core::v1alpha2::customresource::CreateCustomResourceRequest;
  using UpdateCustomResourceRequest = ::vorn::io::api::core::v1alpha2::customresource::UpdateCustomResourceRequest;
  using GetCustomResourceJSONRequest = ::vorn::io::api::core::v1alpha2::customresource::GetCustomResourceJSONRequest;
  // The string stops at v1alpha2 although the messages sit one level deeper, in customresource: it
  // is the service's package that is looked up.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using CustomResourceService = biz::customresource::CustomResourceService<CustomResourceMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
