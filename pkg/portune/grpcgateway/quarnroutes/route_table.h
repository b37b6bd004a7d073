// The REST route table of the container-management API: the compiled path
// pattern of every HTTP binding of its service file, and the query filter
// of each binding that reads query parameters. Built once at start by both
// programs, which so validate every pattern; nothing serves these routes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/portune/grpcgateway/mux/route.h"

namespace vorn::portune::grpcgateway::quarnroutes {

struct RouteEntry {
  std::string name;         // "pattern_Apiextensions_ListCustomResourceDefinitions_0"
  std::string http_method;  // "GET"
  portune::grpcgateway::mux::PathTemplate pattern;
  // The path variables the query reader skips, in template order; absent
  // when the binding reads no query (body "*", or every field in the path).
  std::optional<std::vector<std::string>> filter;
};

struct RouteTable {
  std::vector<RouteEntry> routes;  // services in file order, methods in declaration order
};

// Fails on the first pattern that does not validate.
absl::StatusOr<RouteTable> BuildRouteTable();

// Builds the table for the process; a pattern that fails ends the process
// with "Pattern initialization failed: <cause>".
const RouteTable& InitRouteTable();

}  // namespace vorn::portune::grpcgateway::quarnroutes
