/*
 * Builds the caller's access model from the workspace SDK and decides whether a cluster or
 * namespace lies within it. VerifyCallerReach gets the model from GetUserResources, which hands a
 * builder to the access_models store on the call, so the call must carry one. The builder picks
 * the workspace ids, and WorkspaceResourceGetter asks the SDK for each and folds the entries into
 * one record through Apply. CheckResources then works on that record alone, without the SDK.
 */
#include "pkg/integration/userresources/user_resources.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "glog/logging.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::integration::userresources {

using domainobj::users::ClusterResource;
using domainobj::users::UserResources;

const std::vector<std::string>& AccessResourceTypes() {
  static const std::vector<std::string> types = {std::string(kResourceTypeCluster),
                                                 std::string(kResourceTypeClusterNamespace),
                                                 std::string(kResourceTypeSharedCluster)};
  return types;
}

namespace {

const std::string kExclusive(domainobj::users::kClusterResourceExclusive);
const std::string kShared(domainobj::users::kClusterResourceShared);

// Turns one SDK entry into a change of the record. A namespace entry carries its cluster in the
// scope: scope "alpha" with name "red" puts namespace red under cluster alpha. An unknown type is
// logged and skipped, so it does not fail the build.
void Apply(UserResources& record, int64_t workspace_id, const WorkspaceResource& res) {
  if (res.resource_type == kResourceTypeCluster) {
    record.AddClusterOrGet(workspace_id, ClusterResource(res.resource_name, kExclusive));
  } else if (res.resource_type == kResourceTypeSharedCluster) {
    // Type is set on the returned entry as well, so a cluster recorded earlier as exclusive still
    // becomes shared. The exclusive branch sets nothing afterwards, so it does not turn a shared
    // one back.
    record.AddClusterOrGet(workspace_id, ClusterResource(res.resource_name, kShared))->Type = kShared;
  } else if (res.resource_type == kResourceTypeClusterNamespace) {
    record.AddClusterOrGet(workspace_id, ClusterResource(res.resource_scope, kExclusive))
        ->AddUniqueNamespaces({res.resource_name});
  } else {
    LOG(WARNING) << "unsupport resource: " << res.resource_name << " type: " << res.resource_type << ", ignored";
  }
}

}  // namespace

absl::StatusOr<std::shared_ptr<UserResources>> WorkspaceResourceGetter::UserResources(
    const domainobj::keys::CallContext& ctx, bool platform_role, const std::vector<int64_t>& workspace_ids) const {
  VLOG(3) << "generates user resources platform role: " << (platform_role ? "true" : "false")
          << ", workspace ids: [" << absl::StrJoin(workspace_ids, " ") << "]";
  auto record = domainobj::users::NewUserResources(platform_role);
  // With ids given, a platform role still goes through the loop and the record lists what those
  // workspaces hold.
  if (platform_role && workspace_ids.empty()) return record;
  for (int64_t id : workspace_ids) {
    auto resources = sdk_.ListVisibleWorkspaceResources(ctx, id, AccessResourceTypes());
    if (!resources.ok()) {
      // The cause's code is kept at this level; GetUserResources replaces it with Internal and
      // carries on only the text.
      return absl::Status(resources.status().code(),
                          absl::StrFormat("failed to list visible workspace %d resources: %s", id,
                                          std::string(resources.status().message())));
    }
    for (const auto& res : *resources) {
      VLOG(3) << "resources[name: " << res.resource_name << ", scope: " << res.resource_scope
              << ", type: " << res.resource_type << "]";
      Apply(*record, id, res);
    }
  }
  return record;
}

absl::StatusOr<std::shared_ptr<UserResources>> GetUserResources(const domainobj::keys::CallContext& ctx,
                                                                VisibleWorkspaceResources& sdk, int64_t workspace_id) {
  // The store's key is the id as passed, so 0 stands for the caller's whole set of workspaces. The
  // builder captures its variables by reference and may therefore run only while this call lasts.
  return ctx.access_models->GetOrBuild(
      workspace_id, [&]() -> absl::StatusOr<std::shared_ptr<UserResources>> {
        const domainobj::keys::Caller caller = domainobj::keys::CallerOf(ctx);
        std::vector<int64_t> ids;
        // A positive id replaces the caller's own list: with workspace ids 1 and 2 and an id of 5,
        // only 5 is asked.
        if (workspace_id > 0) {
          ids.push_back(workspace_id);
        } else {
          ids = caller.workspace_ids;
        }
        // A positive id was just added to ids, so they can be empty only when none was given. A
        // caller with neither role nor ids goes on from here and gets a record without clusters,
        // which refuses any cluster or namespace named.
        if (caller.platform_role && ids.empty()) return domainobj::users::NewUserResources(true);
        auto record = NewWorkspaceResourceGetter(sdk).UserResources(ctx, caller.platform_role, ids);
        if (!record.ok()) {
          return absl::InternalError(
              absl::StrCat("failed to get user resources, err: ", std::string(record.status().message())));
        }
        return record;
      });
}

namespace {

// Without a workspace id a cluster may stand in several workspaces with
// different namespace grants: each of them counts.
std::vector<std::shared_ptr<ClusterResource>> ClusterRecords(const UserResources& resources, int64_t workspace_id,
                                                             const std::string& cluster) {
  if (workspace_id <= 0) return resources.GetClusterInAllWorkspaces(cluster);
  std::vector<std::shared_ptr<ClusterResource>> records;
  // A null result is left out, so callers may dereference each record and read an empty list as
  // "not visible".
  if (auto record = resources.GetCluster(workspace_id, cluster)) records.push_back(std::move(record));
  return records;
}

// A cluster held whole (no namespace granted one by one) holds them all.
bool AnyHoldsNamespace(const std::vector<std::shared_ptr<ClusterResource>>& records, const std::string& name) {
  // One matching record is enough: if workspace 3 grants only red in a cluster and workspace 7
  // only blue, blue passes on the second record. An empty list gives false.
  for (const auto& record : records) {
    if (record->GetNamespaces().empty() || record->HasNamespace(name)) return true;
  }
  return false;
}

}  // namespace

// The platform role passes before any lookup. A named cluster must be visible before its namespace
// is looked at, so the refusal names the part that failed. A request that names neither passes.
absl::Status CheckResources(const UserResources& resources, int64_t workspace_id, const std::string& cluster,
                            const std::string& namespace_name) {
  if (resources.IsPlatformRole()) return absl::OkStatus();
  if (!cluster.empty()) {
    auto records = ClusterRecords(resources, workspace_id, cluster);
    if (records.empty()) {
      return absl::PermissionDeniedError(
          absl::StrFormat("cannot to access the %s cluster in %d workspace", cluster, workspace_id));
    }
    // Without a namespace, any record of the cluster suffices, even one that grants only some of
    // its namespaces.
    if (namespace_name.empty() || AnyHoldsNamespace(records, namespace_name)) return absl::OkStatus();
    return absl::PermissionDeniedError(
        absl::StrFormat("cannot to access the %s namespace in %s clsuter", namespace_name, cluster));
  }
  if (!namespace_name.empty()) {
    // Clusters yields names only, so the grants behind each name are fetched again under the same
    // workspace id.
    for (const auto& name : resources.Clusters(workspace_id)) {
      if (AnyHoldsNamespace(ClusterRecords(resources, workspace_id, name), namespace_name)) return absl::OkStatus();
    }
    return absl::PermissionDeniedError(
        absl::StrFormat("cannot to access the %s namespace in any visible clsuters", namespace_name));
  }
  return absl::OkStatus();
}

absl::Status VerifyCallerReach(const domainobj::keys::CallContext& ctx, VisibleWorkspaceResources& sdk,
                               const std::string& cluster, const std::string& namespace_name) {
  // Nothing named leaves nothing to check, and returning here spares the SDK asks.
  if (cluster.empty() && namespace_name.empty()) return absl::OkStatus();
  // The build and the check must use the same id: 0 builds over the caller's workspaces and makes
  // the check look through all of them.
  auto resources = GetUserResources(ctx, sdk, 0);
  if (!resources.ok()) return resources.status();
  return CheckResources(**resources, 0, cluster, namespace_name);
}

}  // namespace vorn::integration::userresources
