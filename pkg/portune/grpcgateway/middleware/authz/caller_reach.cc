#include "pkg/portune/grpcgateway/middleware/authz/caller_reach.h"

#include <set>

#include "absl/strings/str_format.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/integration/userresources/user_resources.h"

namespace vorn::portune::grpcgateway::middleware::authz {
namespace {

namespace keys = domainobj::keys;
namespace ur = integration::userresources;

// What the caller's workspaces hold of one cluster.
struct ClusterReach {
  bool held = false;                 // whole, shared, or some of its namespaces
  bool whole = false;                // whole or shared: every namespace of it
  std::set<std::string> namespaces;  // granted one by one

  void Add(const std::string& cluster, const WorkspaceResource& r) {
    if ((r.type == ur::kResourceTypeCluster || r.type == ur::kResourceTypeSharedCluster) && r.name == cluster) {
      held = whole = true;
    } else if (r.type == ur::kResourceTypeClusterNamespace && r.scope == cluster) {
      held = true;
      namespaces.insert(r.name);
    }
  }
  bool Admits(const std::string& namespace_name) const {
    return held && (namespace_name.empty() || whole || namespaces.contains(namespace_name));
  }
};

}  // namespace

bool ServicesCheckReach(std::string_view proto_package) {
  // "...<group>.<version>"
  const size_t dot = proto_package.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view version = proto_package.substr(dot + 1);
  const size_t group_dot = proto_package.rfind('.', dot - 1);
  const size_t group_start = group_dot == std::string_view::npos ? 0 : group_dot + 1;
  const std::string_view group = proto_package.substr(group_start, dot - group_start);
  return group != "system" && (version == "v1alpha2" || version == "v1beta2");
}

absl::Status VerifyUserReach(WorkspaceSDK& sdk, const std::string& authorization, const domainobj::users::User& user,
                             const std::string& cluster, const std::string& namespace_name) {
  if (user.IsPlatformRole() || cluster.empty()) return absl::OkStatus();
  keys::CallMetadata caller;
  caller.Add(keys::kAuthorization, authorization);
  ClusterReach reach;
  for (int64_t id : user.GetWorkspaceIDs()) {
    auto resources = sdk.ListWorkspaceResources(caller, id);
    if (!resources.ok()) {
      return absl::InternalError(
          absl::StrFormat("failed to get user resources, err: failed to list visible workspace %d resources: %s", id,
                          std::string(resources.status().message())));
    }
    for (const WorkspaceResource& r : *resources) reach.Add(cluster, r);
    if (reach.Admits(namespace_name)) return absl::OkStatus();
  }
  // No workspace is named here: the refusal speaks of all of them, as id 0.
  if (!reach.held) {
    return absl::PermissionDeniedError(absl::StrFormat("cannot to access the %s cluster in %d workspace", cluster, 0));
  }
  return absl::PermissionDeniedError(
      absl::StrFormat("cannot to access the %s namespace in %s clsuter", namespace_name, cluster));
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
