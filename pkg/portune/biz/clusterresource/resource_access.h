// Who may see which objects of a member cluster. The workspace-scoped
// services check the caller's reach of the request's cluster (and
// namespace) first; in both versions a list across the namespaces of a
// cluster shows a caller whose grant there is namespaces one by one only
// the objects of those namespaces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/users/user_resources.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::clusterresource {

using domainobj::keys::CallContext;
using domainobj::users::UserResources;

class ResourceAccess {
 public:
  // `wscli` may be null for the unscoped version: its lists then show all.
  ResourceAccess(std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli, bool workspace_scoped)
      : wscli_(std::move(wscli)), workspace_scoped_(workspace_scoped) {}

  // Workspace-scoped: the caller's model of that workspace must reach the
  // cluster and, when one is given, the namespace. Unscoped: passes.
  absl::Status Check(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                     const std::string& namespace_name) const;

  // A list: the check of the workspace-scoped version (the cluster, and the
  // namespace when `namespace_checked`), and the model the answer is
  // narrowed by when the list spans every namespace of the cluster (an empty
  // `list_namespace`; null: everything is shown). The unscoped version
  // narrows by the caller's own workspaces.
  absl::StatusOr<std::shared_ptr<const UserResources>> CheckList(const CallContext& ctx, int64_t workspace_id,
                                                                 const std::string& cluster,
                                                                 const std::string& list_namespace,
                                                                 bool namespace_checked) const;

  // Whether the owner of `model` sees an object of that namespace in a
  // list across the cluster: a platform role, a workspace holding the
  // cluster whole or shared, or one granted that namespace.
  static bool Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                    const std::string& namespace_name);

  // An event stands in the namespace of the object it is about.
  template <class Item>
  static const std::string& NamespaceOf(const Item& item) {
    if constexpr (requires { item.involved_object(); }) {
      return item.involved_object().namespace_();
    } else {
      return item.metadata().namespace_();
    }
  }

  // Drops the items (objects or events) the model's owner may not see.
  // The page records stay the upstream's.
  template <class Items>
  static void KeepShown(Items& items, const UserResources* model, int64_t workspace_id, const std::string& cluster) {
    if (model == nullptr) return;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const auto& item) {
                                 return !Shows(model, workspace_id, cluster, NamespaceOf(item));
                               }),
                items.end());
  }

 private:
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
  bool workspace_scoped_;
};

}  // namespace vorn::portune::biz::clusterresource
