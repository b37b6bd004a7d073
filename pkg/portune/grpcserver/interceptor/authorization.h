// The pipeline's authorization step, right after the origin check and
// before the call audit: every call from the network and every REST call
// handed over with its route is authorized; other in-process calls were
// authorized by the door that made them.
#pragma once

#include <memory>

#include "pkg/portune/grpcserver/interceptor/authorizer.h"
#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor {

// Without an authorizer, calls from the network are refused Unauthenticated
// and REST calls pass as handed over (a pipeline built to test routing
// alone; the program always has one).
UnaryServerInterceptor Authorization(std::shared_ptr<Authorizer> authorizer);

}  // namespace vorn::portune::grpcserver::interceptor
