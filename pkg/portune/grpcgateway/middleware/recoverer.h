// The outermost layer: writes the audit keys of the call ("api-path",
// "audit", "audit-user-agent") and turns a failure escaping the inner
// layers into status 500 with an empty body.
#pragma once

#include "pkg/portune/grpcgateway/middleware/exchange.h"

namespace vorn::portune::grpcgateway::middleware {

Handler Recoverer(Handler next);

}  // namespace vorn::portune::grpcgateway::middleware
