#include "pkg/portune/biz/nodegroup/workspace_access.h"

#include "pkg/integration/userresources/user_resources.h"

namespace vorn::portune::biz::nodegroup {

absl::Status WorkspaceAccess::Check(const domainobj::keys::CallContext& ctx, int64_t workspace_id,
                                    const std::string& cluster, const std::string& namespace_name) const {
  if (!Enabled()) return absl::OkStatus();
  auto model = integration::userresources::GetUserResources(ctx, *wscli_, workspace_id);
  if (!model.ok()) return model.status();
  return integration::userresources::CheckResources(**model, workspace_id, cluster, namespace_name);
}

}  // namespace vorn::portune::biz::nodegroup
