// The access step of the workspace-scoped device and device-model services:
// the caller's workspace must hold the request's cluster and, where the
// request names one, its namespace. Without a workspace SDK (the unscoped
// services) every step passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/users/user_resources.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::device {

using domainobj::keys::CallContext;
using domainobj::users::UserResources;

class DeviceAccess {
 public:
  // Null: no checks.
  explicit DeviceAccess(std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : wscli_(std::move(wscli)) {}

  bool Enabled() const { return wscli_ != nullptr; }

  // The caller's model once it reaches the cluster (null when not Enabled).
  absl::StatusOr<std::shared_ptr<const UserResources>> CheckCluster(const CallContext& ctx, int64_t workspace_id,
                                                                    const std::string& cluster) const;
  // The cluster, then the namespace.
  absl::Status Check(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                     const std::string& namespace_name) const;

  // Whether a cluster-wide list may show an object of that namespace to the
  // owner of `model` (every object when there is no model).
  static bool Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                    const std::string& namespace_name);

  // Drops from a cluster-wide list the objects the model's owner may not see:
  // a caller granted single namespaces sees only the objects in them.
  template <class Items>
  static void KeepShown(Items& items, const UserResources* model, int64_t workspace_id, const std::string& cluster) {
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const auto& item) { return !Shows(model, workspace_id, cluster, item.namespace_()); }),
                items.end());
  }

  // The check of a single delete: a batch that checked the cluster itself
  // (its model given and its mark in the context) checks the namespace alone.
  absl::Status CheckDelete(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                           const std::string& namespace_name, const UserResources* batch_model) const;

  // A platform user reaches every namespace; otherwise a workspace (the
  // given one above 0, else any) must hold the cluster whole or shared, or
  // with that namespace. PermissionDenied otherwise.
  static absl::Status CheckNamespace(const UserResources& model, int64_t workspace_id, const std::string& cluster,
                                     const std::string& namespace_name);

 private:
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::device
