/*
 * Works out what a call needs to reach and whether the caller's workspaces reach it.
 * ServicesCheckReach tells from the package name whether the services do this check themselves,
 * and OperationOf classes the call as a read or a write. VerifyUserReach builds a call context for
 * the user and hands it to access::CheckReach, with GatewayResourceSource supplying workspace
 * resources from the SDK.
 */
#include "pkg/portune/grpcgateway/middleware/authz/caller_reach.h"

#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/grpcgateway/routeclass/route_class.h"

namespace vorn::portune::grpcgateway::middleware::authz {

namespace access = domainobj::access;
namespace keys = domainobj::keys;

bool ServicesCheckReach(std::string_view proto_package) {
  // "...<group>.<version>"
  const size_t dot = proto_package.rfind('.');
  // A name with no group before the version, such as "v1beta2", is answered false. Ruling out dot
  // 0 also keeps dot - 1 below from wrapping around.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view version = proto_package.substr(dot + 1);
  const size_t group_dot = proto_package.rfind('.', dot - 1);
  const size_t group_start = group_dot == std::string_view::npos ? 0 : group_dot + 1;
  // "vorn.io.api.core.v1beta2" splits into group "core" and version "v1beta2", giving true;
  // "core.v1beta2" has no earlier dot, so its group starts at 0.
  const std::string_view group = proto_package.substr(group_start, dot - group_start);
  return group != "system" && (version == "v1alpha2" || version == "v1beta2");
}

access::Operation OperationOf(std::string_view full_method, std::string_view http_method,
                              std::string_view namespace_name, bool path_binds_namespace) {
  if (const routeclass::RouteClass* row = routeclass::ClassOf(full_method)) {
    // A namespaced write becomes a cluster-scoped one only if the route has a namespace variable
    // and the request left it empty. A route without that variable keeps the row's operation.
    if (row->cluster_scoped_without_namespace && path_binds_namespace && namespace_name.empty() &&
        row->op == access::Operation::kWriteNamespaced) {
      return access::Operation::kWriteClusterScoped;
    }
    return row->op;
  }
  // Without a row in the table the HTTP verb decides, and everything but GET counts as a write,
  // the stricter reading for an unlisted method.
  return http_method == "GET" ? access::Operation::kReadNamespaced : access::Operation::kWriteNamespaced;
}

absl::StatusOr<std::vector<access::WorkspaceResource>> GatewayResourceSource::ListWorkspaceResources(
    const keys::CallContext& ctx, int64_t workspace_id) {
  auto listed = sdk_.ListWorkspaceResources(ctx.metadata, workspace_id);
  if (!listed.ok()) return listed.status();
  std::vector<access::WorkspaceResource> out;
  out.reserve(listed->size());
  for (WorkspaceResource& r : *listed) out.push_back({std::move(r.type), std::move(r.scope), std::move(r.name)});
  return out;
}

absl::Status VerifyUserReach(WorkspaceSDK& sdk, const domainobj::users::User& user, const ReachRequest& request) {
  // Without a cluster there is nothing to check, even if a namespace is given.
  if (request.cluster.empty()) return absl::OkStatus();
  keys::CallContext ctx;
  // GatewayResourceSource passes this metadata on to the SDK, so workspace resources are listed
  // under the caller's own token.
  ctx.metadata.Add(keys::kAuthorization, request.authorization);
  ctx.caller = std::make_shared<const keys::Caller>(keys::Caller{.authorization = std::string(request.authorization),
                                                                 .admin = user.IsAdmin(),
                                                                 .platform_role = user.IsPlatformRole(),
                                                                 .workspace_ids = user.GetWorkspaceIDs()});
  if (request.grants) ctx.access_models = request.grants;
  GatewayResourceSource source(sdk);
  return access::CheckReach(ctx, source,
                            {.cluster = request.cluster, .namespace_name = request.namespace_name, .op = request.op});
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
