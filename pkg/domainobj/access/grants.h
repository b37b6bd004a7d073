// What a caller's workspaces hold of the member clusters, as one call sees
// it: for each workspace and cluster whether the cluster is held whole (a
// "cluster" or "shared-cluster" entry) and which namespaces are granted one
// by one ("cluster-namespace" entries). Filled by the builder, then only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::domainobj::access {

inline constexpr std::string_view kResourceTypeCluster = "cluster";
inline constexpr std::string_view kResourceTypeClusterNamespace = "cluster-namespace";
inline constexpr std::string_view kResourceTypeSharedCluster = "shared-cluster";

// One resource bound to a workspace. For "cluster" and "shared-cluster" the
// name is the cluster; for "cluster-namespace" the scope is the cluster and
// the name the namespace.
struct WorkspaceResource {
  std::string type;
  std::string scope;
  std::string name;
};

// What one workspace, or all of the asked ones together, hold of a cluster.
struct ClusterGrant {
  bool whole = false;   // held as a cluster or shared with it: every namespace of it
  bool shared = false;  // held through a "shared-cluster" entry
  std::set<std::string, std::less<>> namespaces;  // granted one by one

  bool Reaches(std::string_view namespace_name) const {
    return whole || namespaces.find(namespace_name) != namespaces.end();
  }
};

using ClusterGrants = std::map<std::string, ClusterGrant, std::less<>>;

class Grants {
 public:
  // A caller with a global role: every check passes, whatever is recorded.
  explicit Grants(bool unrestricted) : unrestricted_(unrestricted) {}

  bool Unrestricted() const { return unrestricted_; }

  // Records a workspace that was asked, even one that holds nothing.
  void AddWorkspace(int64_t workspace_id) { workspaces_[workspace_id]; }
  // Applies one entry; false for a type it does not know (left out).
  bool Add(int64_t workspace_id, const WorkspaceResource& resource);

  // What workspace `workspace_id` holds of the cluster; for 0 or below what
  // the asked workspaces hold together (held whole by any of them, the
  // namespaces of all). Empty when none holds the cluster.
  std::optional<ClusterGrant> Of(int64_t workspace_id, std::string_view cluster) const;

  // The same grants with only the `acting` workspaces holding what they
  // hold; the others stay asked and hold nothing, their own records kept
  // apart (OwnRecordOfInert).
  std::shared_ptr<const Grants> ActingOnly(const std::vector<int64_t>& acting) const;

  // Records what a workspace whose roles do not grant what the call does
  // holds: it acts on nothing, but a question naming it is refused with
  // the text its own record gives.
  void AddInert(int64_t workspace_id, std::shared_ptr<const Grants> own);
  // That record (the workspace alone), or null for an acting workspace.
  const Grants* OwnRecordOfInert(int64_t workspace_id) const;

  // The asked workspaces, ascending, with the clusters each holds by name.
  const std::map<int64_t, ClusterGrants>& Workspaces() const { return workspaces_; }

 private:
  bool unrestricted_;
  std::map<int64_t, ClusterGrants> workspaces_;
  std::map<int64_t, std::shared_ptr<const Grants>> inert_;
};

}  // namespace vorn::domainobj::access
