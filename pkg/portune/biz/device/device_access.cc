/*
 * Decides from the caller's resource model whether a cluster and a namespace in it are within
 * reach. CheckCluster loads the model and settles the cluster; CheckNamespace then compares the
 * grants without loading anything. Check runs the two in that order, while Shows and CheckDelete
 * can start from a model that was loaded earlier, so lists and batches need not fetch it per
 * object.
 */
#include "pkg/portune/biz/device/device_access.h"

#include "absl/strings/str_format.h"
#include "pkg/integration/userresources/user_resources.h"
#include "pkg/utils/batchtask/context.h"

namespace vorn::portune::biz::device {
namespace {

// An entry without namespaces stands for the whole cluster: an empty list admits "a" and "c", a
// list of "a" and "b" admits "a" and refuses "c". A null entry admits nothing.
bool Admits(const domainobj::users::ClusterResource* cluster, const std::string& namespace_name) {
  return cluster != nullptr && (cluster->GetNamespaces().empty() || cluster->HasNamespace(namespace_name));
}

}  // namespace

absl::StatusOr<std::shared_ptr<const UserResources>> DeviceAccess::CheckCluster(const CallContext& ctx,
                                                                                int64_t workspace_id,
                                                                                const std::string& cluster) const {
  // OK with a null pointer means "no checks", so callers must test the pointer as well as the
  // status before using the model.
  if (!Enabled()) return std::shared_ptr<const UserResources>();
  auto model = integration::userresources::GetUserResources(ctx, *wscli_, workspace_id);
  if (!model.ok()) return model.status();
  absl::Status st = integration::userresources::CheckResources(**model, workspace_id, cluster, "");
  if (!st.ok()) return st;
  return std::shared_ptr<const UserResources>(std::move(*model));
}

absl::Status DeviceAccess::Check(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                                 const std::string& namespace_name) const {
  auto model = CheckCluster(ctx, workspace_id, cluster);
  if (!model.ok()) return model.status();
  if (*model == nullptr) return absl::OkStatus();
  return CheckNamespace(**model, workspace_id, cluster, namespace_name);
}

absl::Status DeviceAccess::CheckDelete(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                                       const std::string& namespace_name, const UserResources* batch_model) const {
  if (!Enabled()) return absl::OkStatus();
  // Both signs are required. A model without the mark, or the mark without a model, falls through
  // to the full check, which loads the model again.
  if (batch_model != nullptr && utils::batchtask::UserResourceCheckedByContext(ctx)) {
    return CheckNamespace(*batch_model, workspace_id, cluster, namespace_name);
  }
  return Check(ctx, workspace_id, cluster, namespace_name);
}

bool DeviceAccess::Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                         const std::string& namespace_name) {
  return model == nullptr || CheckNamespace(*model, workspace_id, cluster, namespace_name).ok();
}

absl::Status DeviceAccess::CheckNamespace(const UserResources& model, int64_t workspace_id, const std::string& cluster,
                                          const std::string& namespace_name) {
  if (model.IsPlatformRole()) return absl::OkStatus();
  bool admitted = false;
  if (workspace_id > 0) {
    admitted = Admits(model.GetCluster(workspace_id, cluster).get(), namespace_name);
  } else {
    // One admitting workspace is enough; with no entry at all the flag stays false and the caller
    // is refused.
    for (const auto& c : model.GetClusterInAllWorkspaces(cluster))
      admitted = admitted || Admits(c.get(), namespace_name);
  }
  if (admitted) return absl::OkStatus();
  return absl::PermissionDeniedError(
      absl::StrFormat("cannot to access the %s namespace in %s clsuter", namespace_name, cluster));
}

}  // namespace vorn::portune::biz::device
