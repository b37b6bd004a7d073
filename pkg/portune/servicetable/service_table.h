// The API's services, one row each: what the gRPC door registers and what
// the gateway routes and documents come from here. What each method does
// to whom its .proto declares (authorization/methodclass reads it). A new
// service adds one row here and its serve binding.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace vorn::portune::servicetable {

struct ApiService {
  std::string_view service;  // full name, "vorn.io.api.core.v1beta1.EdgeUnits"
  std::string_view version;  // the API version of its package and objects, "v1beta1"
  // The gateway serves its HTTP rules as REST routes and names it so in its
  // registration texts; "" when the gateway serves none of its rules.
  std::string_view rest_name;
};

// The proto packages of the workspace-scoped versions. Their methods judge
// a call in the workspace its request names, and their reach is asked
// after the call is decoded and validated, as the handler's first step (the
// call pipeline asks it); the authorization step before the pipeline asks
// them only the permission table. Every other package has its reach asked
// by that step, in all the caller's workspaces together.
inline constexpr std::array<std::string_view, 3> kWorkspaceScopedPackages = {
    "vorn.io.api.core.v1alpha2", "vorn.io.api.core.v1beta2", "vorn.io.api.batch.v1alpha2"};

// "vorn.io.api.core.v1beta1" of "vorn.io.api.core.v1beta1.EdgeUnits".
constexpr std::string_view PackageOf(std::string_view service) {
  const size_t dot = service.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : service.substr(0, dot);
}

// Whether a proto package ("vorn.io.api.core.v1beta2") is one of them.
constexpr bool PackageChecksReach(std::string_view proto_package) {
  return std::find(kWorkspaceScopedPackages.begin(), kWorkspaceScopedPackages.end(), proto_package) !=
         kWorkspaceScopedPackages.end();
}

// Whether the row's service is of a workspace-scoped version.
constexpr bool WorkspaceScoped(const ApiService& row) { return PackageChecksReach(PackageOf(row.service)); }

// Every service: core, batch, system, each in the gateway's route order.
const std::vector<ApiService>& Services();

// The row of a service by full name; null when it has none.
const ApiService* ServiceNamed(std::string_view full_name);

}  // namespace vorn::portune::servicetable
