#include "pkg/portune/biz/nodegroup/workspace_access.h"

#include "pkg/integration/userresources/user_resources.h"
#include "pkg/portune/biz/device/device_access.h"

namespace vorn::portune::biz::nodegroup {

absl::Status WorkspaceAccess::Check(const domainobj::keys::CallContext& ctx, int64_t workspace_id,
                                    const std::string& cluster, const std::string& namespace_name) const {
  if (!Enabled()) return absl::OkStatus();
  auto model = integration::userresources::GetUserResources(ctx, *wscli_, workspace_id);
  if (!model.ok()) return model.status();
  if (auto st = integration::userresources::CheckResources(**model, workspace_id, cluster, ""); !st.ok()) return st;
  if (namespace_name.empty()) return absl::OkStatus();
  // A workspace holding the cluster whole or shared reaches its namespaces,
  // as the gateway's check and the device services see it.
  return device::DeviceAccess::CheckNamespace(**model, workspace_id, cluster, namespace_name);
}

}  // namespace vorn::portune::biz::nodegroup
