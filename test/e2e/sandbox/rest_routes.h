// The REST routes the gateway serves, read from the same service table and
// descriptors it reads, each with a request path that reaches it.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::e2e {

struct RestRoute {
  std::string method;    // "GET", "POST", ...
  std::string path;      // the template, "/apis/.../{name}"
  std::string service;   // the RPC method, "/<package>.<Service>/<Method>"
  // A path the route matches: the workspace "1", the cluster "edge-1", the
  // namespace "default" and "x" for any other variable.
  std::string sample;
};

absl::StatusOr<std::vector<RestRoute>> GatewayRoutes();

// Splits a path at its slashes, the leading empty segment kept, as the
// permission table matches it.
std::vector<std::string> PathSegments(const std::string& path);

}  // namespace vorn::e2e
