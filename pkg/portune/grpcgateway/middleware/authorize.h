// The innermost layer of the gateway, for the requests no route of the API
// takes (an unknown path, the Swagger UI): the caller and the permission
// the path needs, answered in the gateway's refusal form. A request that
// matched a route goes on untouched: the call pipeline's authorization step
// checks it on that route once the request is decoded.
#pragma once

#include <memory>

#include "pkg/portune/grpcgateway/middleware/exchange.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"

namespace vorn::portune::grpcgateway::middleware {

// Without an authorizer every such request answers 503.
Middleware AuthorizeUnrouted(std::shared_ptr<grpcserver::interceptor::Authorizer> authorizer);

}  // namespace vorn::portune::grpcgateway::middleware
