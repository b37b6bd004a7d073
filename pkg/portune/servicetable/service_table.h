// The API's services, one row each: what the gRPC door registers and what
// the gateway routes and documents come from here. What each method does
// to whom its .proto declares (authorization/methodclass reads it). A new
// service adds one row here and its serve binding.
#pragma once

#include <string_view>
#include <vector>

namespace vorn::portune::servicetable {

struct ApiService {
  std::string_view service;  // full name, "vorn.io.api.core.v1beta1.EdgeUnits"
  std::string_view version;  // the API version of its package and objects, "v1beta1"
  // Its methods name the workspace and check the caller's reach in it
  // themselves, so the gateway leaves that check to them.
  bool workspace_scoped;
  // The gateway serves its HTTP rules as REST routes and names it so in its
  // registration texts; "" when the gateway serves none of its rules.
  std::string_view rest_name;
};

// Every service: core, batch, system, each in the gateway's route order.
const std::vector<ApiService>& Services();

// The row of a service by full name; null when it has none.
const ApiService* ServiceNamed(std::string_view full_name);

// "vorn.io.api.core.v1beta1" of "vorn.io.api.core.v1beta1.EdgeUnits".
std::string_view PackageOf(std::string_view service);

// Whether the services of a proto package ("vorn.io.api.core.v1beta2")
// check the caller's reach themselves; false for a package without rows.
bool PackageChecksReach(std::string_view proto_package);

}  // namespace vorn::portune::servicetable
