// The first step of a workspace-scoped call's handler: the reach its
// request names, asked once the request is decoded and validated, so an
// invalid request hears of that first and the call audit records a
// refusal as it records any failed call.
#pragma once

#include <memory>

#include "pkg/portune/grpcserver/interceptor/authorizer.h"
#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor {

// Asked of the calls the authorization step authorized (network calls and
// REST calls handed over with their route); without an authorizer every
// call passes.
UnaryServerInterceptor WorkspaceReach(std::shared_ptr<Authorizer> authorizer);

}  // namespace vorn::portune::grpcserver::interceptor
