/*
 * Works out the caller's permission codes for two API versions along one path. Each Permissions
 * overload gives Collect its own enumeration and a callback that picks workspaces; Collect gathers
 * code names in one set, first from platform roles and then from the roles in each workspace, and
 * turns them into that enumeration's numbers. An administrator skips the token check, the SDK and
 * the callback. The first failing step ends the call, so the response is filled completely or not
 * at all.
 */
#include "pkg/portune/service/system/user_service.h"

#include <set>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/domainobj/access/permission_decision.h"
#include "pkg/domainobj/access/workspace_filter.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/integration/ombrix/sdk_context.h"
#include "pkg/portune/service/system/permission_codes.h"

namespace vorn::portune::service::system {
namespace {

namespace keys = domainobj::keys;
namespace v1 = ::vorn::io::api::system::v1alpha1::types;
namespace v2 = ::vorn::io::api::system::v1alpha2::types;
using ::ombrix::api::wssdk::v1alpha1::types::ResourceType;
using ::ombrix::api::wssdk::v1alpha1::types::WorkspaceResource;

constexpr char kNotStarted[] = "workspace sdk is not started";

std::string Cause(const absl::Status& st) { return std::string(st.message()); }

}  // namespace

std::shared_ptr<UserService> NewUserService(std::shared_ptr<UserService::WorkspaceSDK> wscli) {
  return std::make_shared<UserService>(std::move(wscli));
}

// Names are gathered instead of numbers because PermissionCodeNames lists the v1alpha1 enumeration
// while `codes_enum` may be that of v1alpha2; CodeNumbers translates at the end.
absl::StatusOr<UserService::Answer> UserService::Collect(
    keys::CallContext& ctx, const google::protobuf::EnumDescriptor& codes_enum,
    const std::function<absl::StatusOr<std::vector<int64_t>>()>& workspace_ids) {
  std::set<std::string> codes;
  // Comes before the token and SDK checks, so an administrator gets an answer even when the SDK is
  // not started.
  if (domainobj::access::HoldsEveryPermission(keys::CallerOf(ctx))) {
    codes.insert(PermissionCodeNames().begin(), PermissionCodeNames().end());
    return Answer{true, CodeNumbers(codes, codes_enum)};
  }
  if (keys::GetAuthorizationToken(ctx).empty()) {
    return absl::InvalidArgumentError("Authorization has not exists with context");
  }
  // Covers both SDK calls in this method, which would otherwise go through a null pointer.
  if (!wscli_) return absl::InternalError(absl::StrCat("failed to list platform user permissions, err: ", kNotStarted));
  auto platform = wscli_->ListPlatformRolePermissionsForCurrentUser(integration::ombrix::SDKContext(ctx), "");
  if (!platform.ok()) {
    return absl::InternalError(absl::StrCat("failed to list platform user permissions, err: ", Cause(platform.status())));
  }
  VLOG(3) << "user platform permissions: " << FormatPerms(*platform);
  // The set merges all sources: a code granted by a platform role and again in two workspaces
  // appears once.
  PermissionsToCodes(codes, *platform);

  // Called once the platform listing has succeeded. Its status goes back unwrapped, so the
  // callback words its own errors; an empty list is fine and leaves just the platform codes.
  auto ids = workspace_ids();
  if (!ids.ok()) return ids.status();
  for (int64_t id : *ids) {
    auto perms = wscli_->ListRolePermissionsByWorkspaceForCurrentUser(integration::ombrix::SDKContext(ctx), id);
    if (!perms.ok()) {
      return absl::InternalError(
          absl::StrCat("failed to list user workspace ", id, " permissions, err: ", Cause(perms.status())));
    }
    VLOG(3) << "user workspace " << id << " permissions: " << FormatPerms(*perms);
    PermissionsToCodes(codes, *perms);
  }
  return Answer{false, CodeNumbers(codes, codes_enum)};
}

absl::Status UserService::Permissions(keys::CallContext& ctx, const v1::UserPermissionsRequest& request,
                                      v1::UserPermissionsResponse& response) {
  auto answer = Collect(ctx, *v1::PermissionCode_descriptor(), [&]() -> absl::StatusOr<std::vector<int64_t>> {
    std::vector<int64_t> ids = keys::CallerOf(ctx).workspace_ids;
    if (ids.empty()) {
      LOG(INFO) << "the workspaces ids has not exist or invalid with incoming context";
      // A caller without workspaces is no error: the empty list goes back and the filter is
      // skipped.
      return ids;
    }
    auto kept = FilterWorkspaceIDsWithResource(ctx, ids, request.cluster(), request.namespace_());
    // The filter passes on the SDK's own status code; here it becomes Internal, with the filter's
    // text after "err: ".
    if (!kept.ok()) {
      return absl::InternalError(absl::StrCat("failed to filter workspaces ids with cluster '", request.cluster(),
                                              "' namespace '", request.namespace_(), "', err: ", Cause(kept.status())));
    }
    return kept;
  });
  if (!answer.ok()) return answer.status();
  response.set_admin(answer->admin);
  // The cast is valid because the numbers were looked up in this same enumeration's descriptor.
  for (int code : answer->codes) response.add_permissions(static_cast<v1::PermissionCode>(code));
  return absl::OkStatus();
}

absl::Status UserService::Permissions(keys::CallContext& ctx, const v2::UserPermissionsRequest& request,
                                      v2::UserPermissionsResponse& response) {
  auto answer = Collect(ctx, *v2::PermissionCode_descriptor(), [&]() -> absl::StatusOr<std::vector<int64_t>> {
    // Workspace 7 in the request gives {7}; 0, which an unset field reads as, and negative numbers
    // fall through to the caller's own list.
    if (request.workspaceid() >= 1) return std::vector<int64_t>{request.workspaceid()};
    return keys::CallerOf(ctx).workspace_ids;
  });
  if (!answer.ok()) return answer.status();
  response.set_admin(answer->admin);
  for (int code : answer->codes) response.add_permissions(static_cast<v2::PermissionCode>(code));
  return absl::OkStatus();
}

// Gathers the resources of all workspaces into one list and judges them together at the end. One
// failed listing fails the whole call, so a workspace is not silently dropped.
absl::StatusOr<std::vector<int64_t>> UserService::FilterWorkspaceIDsWithResource(keys::CallContext& ctx,
                                                                                 const std::vector<int64_t>& ids,
                                                                                 const std::string& cluster,
                                                                                 const std::string& namespace_name) {
  static const std::vector<ResourceType> kTypes = {"cluster", "shared-cluster", "cluster-namespace"};
  std::vector<domainobj::access::BoundResource> resources;
  for (int64_t id : ids) {
    // Needed for direct callers, since the method is public and Collect's check does not cover
    // them. Without ids the loop body is not entered and no SDK is required.
    if (!wscli_) return absl::InternalError(absl::StrCat("failed to list visible workspace ", id, " resources: ", kNotStarted));
    auto listed = wscli_->ListVisibleWorkspaceResources(integration::ombrix::SDKContext(ctx), id, kTypes);
    if (!listed.ok()) {
      return absl::Status(listed.status().code(), absl::StrCat("failed to list visible workspace ", id,
                                                               " resources: ", Cause(listed.status())));
    }
    for (const WorkspaceResource& r : *listed) {
      // Keeps the workspace id with each resource, so that the decision can tell which workspace
      // it speaks for.
      resources.push_back(
          {r.workspace_id, {.type = r.resource_type.String(), .scope = r.resource_scope, .name = r.resource_name}});
    }
  }
  return domainobj::access::WorkspacesReaching(resources, ids, cluster, namespace_name);
}

}  // namespace vorn::portune::service::system
