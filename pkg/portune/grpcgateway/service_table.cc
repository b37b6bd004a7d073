/*
 * Selects the services that have a REST name from the shared service table and splits them by API
 * group. Each group is filtered once, on first use, and then returned by reference, while
 * AllServices joins copies into a new vector on each call.
 */
#include "pkg/portune/grpcgateway/service_table.h"

#include <string_view>

#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::grpcgateway {
namespace {

// The routed rows of one API group, "vorn.io.api.<group>.".
std::vector<GRPCServiceInfo> RoutedServicesOf(std::string_view group_prefix) {
  std::vector<GRPCServiceInfo> rows;
  for (const servicetable::ApiService& row : servicetable::Services()) {
    // The prefix ends in a dot, so vorn.io.api.core. takes vorn.io.api.core.v1.X but not
    // vorn.io.api.corex.v1.X.
    if (row.rest_name.empty() || !row.service.starts_with(group_prefix)) continue;
    rows.push_back({std::string(row.rest_name), std::string(row.service)});
  }
  return rows;
}

}  // namespace

const std::vector<GRPCServiceInfo>& CoreServices() {
  static const std::vector<GRPCServiceInfo> table = RoutedServicesOf("vorn.io.api.core.");
  return table;
}

const std::vector<GRPCServiceInfo>& BatchServices() {
  static const std::vector<GRPCServiceInfo> table = RoutedServicesOf("vorn.io.api.batch.");
  return table;
}

const std::vector<GRPCServiceInfo>& SystemServices() {
  static const std::vector<GRPCServiceInfo> table = RoutedServicesOf("vorn.io.api.system.");
  return table;
}

std::vector<GRPCServiceInfo> AllServices() {
  std::vector<GRPCServiceInfo> all = CoreServices();
  all.insert(all.end(), BatchServices().begin(), BatchServices().end());
  all.insert(all.end(), SystemServices().begin(), SystemServices().end());
  return all;
}

}  // namespace vorn::portune::grpcgateway
