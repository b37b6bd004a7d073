// The services reachable over REST: the rows of the service table that the
// gateway serves routes for, in its order, grouped by API (core, batch,
// system). A service whose rules the gateway leaves unbound (the table
// names it no REST name) has no routes.
#pragma once

#include <string>
#include <vector>

namespace vorn::portune::grpcgateway {

struct GRPCServiceInfo {
  std::string name;     // used only in the registration error text
  std::string service;  // full name of the RPC service whose routes are registered
};

const std::vector<GRPCServiceInfo>& CoreServices();
const std::vector<GRPCServiceInfo>& BatchServices();
const std::vector<GRPCServiceInfo>& SystemServices();

// The three groups joined in their order.
std::vector<GRPCServiceInfo> AllServices();

}  // namespace vorn::portune::grpcgateway
