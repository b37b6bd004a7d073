/*
 * Fills and queries the per-workspace cluster holdings and keeps apart the records of workspaces
 * that may not act for the call. Add collects entries into workspaces_, Of reads one workspace or
 * merges them, and ActingOnly derives a new Grants without changing this one. An inert workspace
 * sits in both maps: listed in workspaces_, with its record in inert_.
 */
#include "pkg/domainobj/access/grants.h"

#include <algorithm>

namespace vorn::domainobj::access {

bool Grants::Add(int64_t workspace_id, const WorkspaceResource& resource) {
  // The workspace is recorded even when the type is unknown and false is returned.
  ClusterGrants& clusters = workspaces_[workspace_id];
  if (resource.type == kResourceTypeCluster) {
    clusters[resource.name].whole = true;
  } else if (resource.type == kResourceTypeSharedCluster) {
    ClusterGrant& grant = clusters[resource.name];
    grant.whole = grant.shared = true;
  } else if (resource.type == kResourceTypeClusterNamespace) {
    clusters[resource.scope].namespaces.insert(resource.name);
  } else {
    return false;
  }
  return true;
}

std::optional<ClusterGrant> Grants::Of(int64_t workspace_id, std::string_view cluster) const {
  if (workspace_id > 0) {
    auto ws = workspaces_.find(workspace_id);
    if (ws == workspaces_.end()) return std::nullopt;
    auto it = ws->second.find(cluster);
    if (it == ws->second.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ClusterGrant> merged;
  for (const auto& [id, clusters] : workspaces_) {
    auto it = clusters.find(cluster);
    if (it == clusters.end()) continue;
    // Created at the first holder, so no holder at all leaves nullopt and not an empty grant.
    if (!merged) merged.emplace();
    merged->whole = merged->whole || it->second.whole;
    merged->shared = merged->shared || it->second.shared;
    merged->namespaces.insert(it->second.namespaces.begin(), it->second.namespaces.end());
  }
  return merged;
}

std::shared_ptr<const Grants> Grants::ActingOnly(const std::vector<int64_t>& acting) const {
  auto out = std::make_shared<Grants>(unrestricted_);
  out->inert_ = inert_;
  for (const auto& [id, clusters] : workspaces_) {
    if (std::find(acting.begin(), acting.end(), id) != acting.end()) {
      out->workspaces_.emplace(id, clusters);
      // A leftover record would make Decide refuse this workspace's questions although it acts.
      out->inert_.erase(id);
      continue;
    }
    out->AddWorkspace(id);
    // A record carried over from these grants is kept rather than rebuilt from holdings.
    if (out->inert_.contains(id)) continue;
    auto own = std::make_shared<Grants>(false);
    own->workspaces_.emplace(id, clusters);
    out->inert_.emplace(id, std::move(own));
  }
  return out;
}

void Grants::AddInert(int64_t workspace_id, std::shared_ptr<const Grants> own) {
  AddWorkspace(workspace_id);
  inert_[workspace_id] = std::move(own);
}

const Grants* Grants::OwnRecordOfInert(int64_t workspace_id) const {
  auto it = inert_.find(workspace_id);
  return it == inert_.end() ? nullptr : it->second.get();
}

}  // namespace vorn::domainobj::access
