/*
 * Decides reach from the caller's resource model, fetched through the workspace SDK. Check gives a
 * pass or a refusal. CheckList uses it for a single namespace, and for a list across the cluster
 * returns the model itself, by which KeepShown and Shows then drop items; a null model drops
 * nothing.
 */
#include "pkg/portune/biz/clusterresource/resource_access.h"

#include "pkg/integration/userresources/user_resources.h"
#include "pkg/portune/biz/device/device_access.h"

namespace vorn::portune::biz::clusterresource {

namespace ur = integration::userresources;

absl::Status ResourceAccess::Check(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                                   const std::string& namespace_name) const {
  // Comes before the null test so that an unscoped service built without an SDK passes.
  if (!workspace_scoped_) return absl::OkStatus();
  if (wscli_ == nullptr) return absl::InternalError("failed to get user resources, err: no workspace SDK");
  auto model = ur::GetUserResources(ctx, *wscli_, workspace_id);
  if (!model.ok()) return model.status();
  return ur::CheckResources(**model, workspace_id, cluster, namespace_name);
}

absl::StatusOr<std::shared_ptr<const UserResources>> ResourceAccess::CheckList(const CallContext& ctx,
                                                                               int64_t workspace_id,
                                                                               const std::string& cluster,
                                                                               const std::string& list_namespace,
                                                                               bool namespace_checked) const {
  if (!list_namespace.empty()) {
    // Without namespace_checked the empty string is passed and only the cluster is checked.
    if (absl::Status st = Check(ctx, workspace_id, cluster, namespace_checked ? list_namespace : ""); !st.ok()) return st;
    return std::shared_ptr<const UserResources>();
  }
  if (wscli_ == nullptr) {
    // A scoped list must fail here, since returning a null model would show everything.
    if (workspace_scoped_) return absl::InternalError("failed to get user resources, err: no workspace SDK");
    return std::shared_ptr<const UserResources>();
  }
  // The unscoped version names no workspace: the caller's own count.
  const int64_t scope = workspace_scoped_ ? workspace_id : 0;
  auto model = ur::GetUserResources(ctx, *wscli_, scope);
  if (!model.ok()) return model.status();
  if (workspace_scoped_) {
    // The unscoped version skips this, so a cluster out of the caller's reach gives no error at
    // this point; the model decides item by item.
    if (absl::Status st = ur::CheckResources(**model, scope, cluster, ""); !st.ok()) return st;
  }
  return std::shared_ptr<const UserResources>(std::move(*model));
}

bool ResourceAccess::Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                           const std::string& namespace_name) {
  // Sharing the device rule keeps both kinds of list showing the same namespaces to a caller.
  return device::DeviceAccess::Shows(model, workspace_id, cluster, namespace_name);
}

}  // namespace vorn::portune::biz::clusterresource
