// The services reachable over REST, walked in the order core, batch,
// system, each in row order. Two services that carry HTTP rules have no row
// and so no routes: vorn.io.api.batch.v1alpha2.ImagePrePullJobs and
// vorn.io.api.core.v1alpha2.CloudShell.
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

// The three tables joined in their order.
std::vector<GRPCServiceInfo> AllServices();

}  // namespace vorn::portune::grpcgateway
