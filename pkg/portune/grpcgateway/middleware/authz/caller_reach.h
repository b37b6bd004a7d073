// The gateway's horizontal check. It applies to the API versions whose
// services check no reach themselves; the workspace-scoped versions check the
// caller's reach in the request's workspace on their own, with their texts.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/users/user.h"
#include "pkg/portune/grpcgateway/middleware/authz/workspace_port.h"

namespace vorn::portune::grpcgateway::middleware::authz {

// Whether the services of a proto package ("vorn.io.api.core.v1beta2")
// check the caller's reach themselves: the workspace-scoped versions
// v1alpha2 and v1beta2 of every group but system.
bool ServicesCheckReach(std::string_view proto_package);

// OK when one of the caller's workspaces reaches the cluster and namespace:
// a cluster held whole, shared, or with namespaces of it granted; a
// namespace of a cluster held whole or shared, or granted one by one. A
// request that names no cluster passes. PermissionDenied with
// the access model's texts otherwise; Internal when a workspace's resources
// cannot be listed. `authorization` names the caller to the SDK.
absl::Status VerifyUserReach(WorkspaceSDK& sdk, const std::string& authorization, const domainobj::users::User& user,
                             const std::string& cluster, const std::string& namespace_name);

}  // namespace vorn::portune::grpcgateway::middleware::authz
