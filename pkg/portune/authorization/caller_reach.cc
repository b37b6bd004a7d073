#include "pkg/portune/authorization/caller_reach.h"

#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/grpcgateway/routeclass/route_class.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::authorization {

namespace access = domainobj::access;
namespace keys = domainobj::keys;

bool ServicesCheckReach(std::string_view proto_package) { return servicetable::PackageChecksReach(proto_package); }

access::Operation OperationOf(std::string_view full_method, std::string_view http_method,
                              std::string_view namespace_name, bool path_binds_namespace) {
  if (const grpcgateway::routeclass::RouteClass* row = grpcgateway::routeclass::ClassOf(full_method)) {
    if (row->cluster_scoped_without_namespace && path_binds_namespace && namespace_name.empty() &&
        row->op == access::Operation::kWriteNamespaced) {
      return access::Operation::kWriteClusterScoped;
    }
    return row->op;
  }
  return http_method == "GET" ? access::Operation::kReadNamespaced : access::Operation::kWriteNamespaced;
}

absl::StatusOr<std::vector<access::WorkspaceResource>> GatewayResourceSource::ListWorkspaceResources(
    const keys::CallContext& ctx, int64_t workspace_id) {
  auto listed = sdk_.ListWorkspaceResources(ctx, workspace_id);
  if (!listed.ok()) return listed.status();
  std::vector<access::WorkspaceResource> out;
  out.reserve(listed->size());
  for (WorkspaceResource& r : *listed) out.push_back({std::move(r.type), std::move(r.scope), std::move(r.name)});
  return out;
}

absl::Status VerifyUserReach(WorkspaceSDK& sdk, const domainobj::users::User& user, const ReachRequest& request) {
  if (request.cluster.empty()) return absl::OkStatus();
  keys::CallContext ctx;
  ctx.metadata.Add(keys::kAuthorization, request.authorization);
  ctx.caller = request.caller ? request.caller
                              : std::make_shared<const keys::Caller>(
                                    keys::Caller{.authorization = std::string(request.authorization),
                                                 .admin = user.IsAdmin(),
                                                 .platform_role = user.IsPlatformRole(),
                                                 .workspace_ids = user.GetWorkspaceIDs()});
  if (request.grants) ctx.access_models = request.grants;
  GatewayResourceSource source(sdk);
  return access::CheckReach(ctx, source,
                            {.cluster = request.cluster, .namespace_name = request.namespace_name, .op = request.op});
}

}  // namespace vorn::portune::authorization
