// Bounded fuzzing of gateway routes through the REST door: each route gets
// mutated JSON bodies (and query strings) built from its request message,
// the same on every run for one seed. A request that gets no answer at all
// means the server died or hung on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test/e2e/sandbox/rest_routes.h"

namespace vorn::e2e {

struct FuzzOptions {
  std::string rest_url;  // "http://127.0.0.1:<port>"
  std::string bearer;
  int bodies_per_route = 12;
  uint32_t seed = 1;
  // Bodies sent to every route before the mutations (each also mutated).
  std::vector<std::string> seed_bodies;
};

struct FuzzReport {
  int sent = 0;
  // "<METHOD> <path>: <first bytes of the body>" of each unanswered request.
  std::vector<std::string> unanswered;
  std::map<int, int> statuses;  // HTTP status -> count
  // Per HTTP status, the first request that got it and the answer's first bytes.
  std::map<int, std::string> first_of_status;
};

// The routes whose RPC belongs to one of `services` ("vorn.io.api.batch.v1alpha1.BatchNodes").
std::vector<RestRoute> RoutesOfServices(const std::vector<RestRoute>& all, const std::vector<std::string>& services);

FuzzReport FuzzRoutes(const std::vector<RestRoute>& routes, const FuzzOptions& options);

// The mutated bodies FuzzRoutes sends for one request type (exposed for its test).
std::vector<std::string> MutatedBodies(const std::string& request_type, int count, uint32_t seed,
                                       const std::vector<std::string>& seed_bodies = {});

}  // namespace vorn::e2e
