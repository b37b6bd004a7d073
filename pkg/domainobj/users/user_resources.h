// The caller's access model inside the services: per reachable workspace, the
// member clusters it may use and, where the grant is narrower, the namespaces
// in them. Built once per call, then only read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::domainobj::users {

using ClusterResourceType = std::string;
// The workspace holds the cluster, or namespaces of it, for itself.
inline constexpr std::string_view kClusterResourceExclusive = "exclusive";
// The cluster is shared with the workspace.
inline constexpr std::string_view kClusterResourceShared = "shared";

// One member cluster a workspace reaches. Carries no lock: the builder
// changes records before it hands the model out; readers only read.
class ClusterResource {
 public:
  ClusterResource(std::string name, ClusterResourceType type) : Name(std::move(name)), Type(std::move(type)) {}

  std::string Name;
  ClusterResourceType Type;

  // The namespaces granted one by one; empty for a cluster granted whole.
  std::vector<std::string> GetNamespaces() const;
  bool HasNamespace(std::string_view name) const;
  void AddUniqueNamespaces(std::initializer_list<std::string_view> names);
  void AddUniqueNamespaces(const std::vector<std::string>& names);

 private:
  std::set<std::string, std::less<>> namespaces_;
};

using ClusterResourceMapper = std::map<std::string, std::shared_ptr<ClusterResource>, std::less<>>;

class UserResources {
 public:
  explicit UserResources(bool platform_role) : platform_role_(platform_role) {}
  UserResources(const UserResources&) = delete;
  UserResources& operator=(const UserResources&) = delete;

  // A caller with a global role reaches every cluster and namespace.
  bool IsPlatformRole() const { return platform_role_; }

  // Stores a record with `value`'s name, type and namespaces under the
  // workspace unless one of that name is stored already; returns the stored
  // record, which the caller may go on to change.
  std::shared_ptr<ClusterResource> AddClusterOrGet(int64_t workspace_id, const ClusterResource& value);

  // For an id above 0 the record in that workspace; for 0 or below the
  // record of the lowest workspace id that has one. Null when none has it.
  std::shared_ptr<ClusterResource> GetCluster(int64_t workspace_id, std::string_view cluster_name) const;

  // For an id above 0 the cluster names of that workspace; for 0 or below
  // those of every workspace one after another (a cluster two workspaces
  // reach is listed twice).
  std::vector<std::string> Clusters(int64_t workspace_id) const;

 private:
  const bool platform_role_;
  mutable std::shared_mutex lock_;
  std::map<int64_t, ClusterResourceMapper> ws_clusters_;
};

std::shared_ptr<UserResources> NewUserResources(bool platform_role);

}  // namespace vorn::domainobj::users
