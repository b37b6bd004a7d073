/*
 * Keeps the clusters of each workspace in ordered maps, with one shared record per workspace and
 * cluster name. Adding takes the lock exclusively, while lookups and listings share it. The lock
 * covers the maps but not the records, which leave as shared pointers and can be changed through
 * them, so changes to records must end before other threads read them.
 */
#include "pkg/domainobj/users/user_resources.h"

#include <mutex>

namespace vorn::domainobj::users {

std::vector<std::string> ClusterResource::GetNamespaces() const {
  return std::vector<std::string>(namespaces_.begin(), namespaces_.end());
}

bool ClusterResource::HasNamespace(std::string_view name) const { return namespaces_.find(name) != namespaces_.end(); }

// The set drops repeated names and keeps the rest sorted, which is the order GetNamespaces
// returns.
void ClusterResource::AddUniqueNamespaces(std::initializer_list<std::string_view> names) {
  for (auto name : names) namespaces_.emplace(name);
}

void ClusterResource::AddUniqueNamespaces(const std::vector<std::string>& names) {
  for (const auto& name : names) namespaces_.emplace(name);
}

std::shared_ptr<ClusterResource> UserResources::AddClusterOrGet(int64_t workspace_id, const ClusterResource& value) {
  auto record = std::make_shared<ClusterResource>(value);
  std::unique_lock lock(lock_);
  auto& clusters = ws_clusters_[workspace_id];
  // When the name is taken, try_emplace inserts nothing: the new copy is dropped and the stored
  // record comes back, with nothing of `value` merged into it.
  auto [it, inserted] = clusters.try_emplace(record->Name, std::move(record));
  return it->second;
}

std::shared_ptr<ClusterResource> UserResources::GetCluster(int64_t workspace_id, std::string_view cluster_name) const {
  std::shared_lock lock(lock_);
  if (workspace_id > 0) {
    auto ws = ws_clusters_.find(workspace_id);
    if (ws == ws_clusters_.end()) return nullptr;
    // The map's transparent std::less<> allows this search by string_view without building a
    // string.
    auto it = ws->second.find(cluster_name);
    return it == ws->second.end() ? nullptr : it->second;
  }
  // Workspaces are walked in ascending id order, so the same model always
  // gives the same answer.
  for (const auto& [id, clusters] : ws_clusters_) {
    auto it = clusters.find(cluster_name);
    if (it != clusters.end()) return it->second;
  }
  return nullptr;
}

std::vector<std::string> UserResources::Clusters(int64_t workspace_id) const {
  std::shared_lock lock(lock_);
  std::vector<std::string> names;
  auto add = [&names](const ClusterResourceMapper& clusters) {
    for (const auto& [name, record] : clusters) names.push_back(name);
  };
  if (workspace_id > 0) {
    auto ws = ws_clusters_.find(workspace_id);
    if (ws != ws_clusters_.end()) add(ws->second);
    return names;
  }
  for (const auto& [id, clusters] : ws_clusters_) add(clusters);
  return names;
}

std::shared_ptr<UserResources> NewUserResources(bool platform_role) {
  return std::make_shared<UserResources>(platform_role);
}

}  // namespace vorn::domainobj::users
