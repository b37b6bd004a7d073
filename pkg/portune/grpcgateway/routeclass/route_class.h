// Every classified RPC method of the API, keyed by its full method name:
// the methods' rows of the service table, so the gateway's check, the
// tests' access matrix and the documents read one table; a method without
// a row is refused by the tests.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/portune/servicetable/method_class.h"

namespace vorn::portune::grpcgateway::routeclass {

using servicetable::Operation;

struct RouteClass : servicetable::MethodClass {
  std::string_view method;  // "/<package>.<Service>/<Method>"
};

// Every classified method, in table order.
const std::vector<RouteClass>& RouteClasses();
// The row of a method; null when it has none.
const RouteClass* ClassOf(std::string_view full_method);

}  // namespace vorn::portune::grpcgateway::routeclass
