// The access model asks the workspace SDK through this adapter.
#pragma once

#include <memory>

#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::integration::ombrix {

// Lets code ask through the VisibleWorkspaceResources interface while the SDK does the lookup. The
// shared pointer keeps the SDK alive as long as the adapter. Lookups fail until the SDK has been
// started, which the adapter does not do itself.
class VisibleResourcesSDK final : public userresources::VisibleWorkspaceResources {
 public:
  explicit VisibleResourcesSDK(std::shared_ptr<::ombrix::api::wssdk::v1alpha1::types::Interface> sdk)
      : sdk_(std::move(sdk)) {}

  absl::StatusOr<std::vector<userresources::WorkspaceResource>> ListVisibleWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id,
      const std::vector<std::string>& resource_types) override;

 private:
  std::shared_ptr<::ombrix::api::wssdk::v1alpha1::types::Interface> sdk_;
};

}  // namespace vorn::integration::ombrix
