/*
 * Asks the authorizer about network calls and routed REST calls before passing them on; a refusal
 * returns at once, so the next step never runs.
 */
#include "pkg/portune/grpcserver/interceptor/authorization.h"

#include <utility>

namespace vorn::portune::grpcserver::interceptor {

UnaryServerInterceptor Authorization(std::shared_ptr<Authorizer> authorizer) {
  return [authorizer = std::move(authorizer)](CallContext& ctx, const google::protobuf::Message& request,
                                              google::protobuf::Message& response, const UnaryServerInfo& info,
                                              UnaryHandler next) -> absl::Status {
    if (ctx.origin == domainobj::keys::CallOrigin::kNetwork) {
      if (!authorizer) return absl::UnauthenticatedError("direct calls cannot be authorized");
      // The null match stands for a call without a REST route, judged on the method's primary HTTP
      // binding.
      if (absl::Status st = authorizer->Authorize(*info.question, request, ctx, nullptr); !st.ok()) return st;
    } else if (info.rest != nullptr && authorizer) {
      if (absl::Status st = authorizer->Authorize(*info.question, request, ctx, &info.rest->match); !st.ok()) {
        // The status alone could equally have come from the service, so the flag tells the two
        // apart.
        info.rest->refused = true;
        return st;
      }
    }
    return next(ctx, request, response);
  };
}

}  // namespace vorn::portune::grpcserver::interceptor
