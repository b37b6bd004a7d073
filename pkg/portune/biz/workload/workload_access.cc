/*
 * Decides whether a caller may touch a cluster or namespace by handing the question to the device
 * access rules, so workloads and devices are judged alike. The check methods return a status for
 * one object, while ListModel() fetches the model that KeepShown() later applies to a list through
 * Shows().
 */
#include "pkg/portune/biz/workload/workload_access.h"

#include "pkg/integration/userresources/user_resources.h"
#include "pkg/portune/biz/device/device_access.h"

namespace vorn::portune::biz::workload {

absl::Status WorkloadAccess::CheckCluster(const CallContext& ctx, int64_t workspace_id,
                                          const std::string& cluster) const {
  return CheckNamespace(ctx, workspace_id, cluster, "");
}

absl::Status WorkloadAccess::CheckNamespace(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                                            const std::string& namespace_name) const {
  if (!workspace_scoped_ || wscli_ == nullptr) return absl::OkStatus();
  auto model = device::DeviceAccess(wscli_).CheckCluster(ctx, workspace_id, cluster);
  // One return serves two cases: a refused cluster gives its error, and an empty namespace gives
  // the OK of the cluster check.
  if (!model.ok() || namespace_name.empty()) return model.status();
  return device::DeviceAccess::CheckNamespace(**model, workspace_id, cluster, namespace_name);
}

absl::StatusOr<std::shared_ptr<const UserResources>> WorkloadAccess::ListModel(const CallContext& ctx,
                                                                               int64_t workspace_id,
                                                                               const std::string& cluster) const {
  if (wscli_ == nullptr) return std::shared_ptr<const UserResources>();
  if (workspace_scoped_) return device::DeviceAccess(wscli_).CheckCluster(ctx, workspace_id, cluster);
  // Neither the request's workspace nor its cluster is consulted here, so no cluster is refused;
  // the list is only narrowed afterwards.
  auto model = integration::userresources::GetUserResources(ctx, *wscli_, 0);
  if (!model.ok()) return model.status();
  return std::shared_ptr<const UserResources>(std::move(*model));
}

bool WorkloadAccess::Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                           const std::string& namespace_name) {
  return device::DeviceAccess::Shows(model, workspace_id, cluster, namespace_name);
}

}  // namespace vorn::portune::biz::workload
