/*
 * Puts a call's workspace-scoped reach question to the authorizer before the inner layers run, and
 * ends the call with the authorizer's own status when it refuses.
 */
#include "pkg/portune/grpcserver/interceptor/workspace_reach.h"

#include <utility>

namespace vorn::portune::grpcserver::interceptor {

UnaryServerInterceptor WorkspaceReach(std::shared_ptr<Authorizer> authorizer) {
  return [authorizer = std::move(authorizer)](CallContext& ctx, const google::protobuf::Message& request,
                                              google::protobuf::Message& response, const UnaryServerInfo& info,
                                              UnaryHandler next) -> absl::Status {
    // A call that did not come from the network and carries no REST route goes on without being
    // asked.
    const bool authorized = ctx.origin == domainobj::keys::CallOrigin::kNetwork || info.rest != nullptr;
    if (authorizer && authorized && info.question != nullptr && info.question->workspace_scoped) {
      if (absl::Status st = authorizer->AuthorizeReach(*info.question, request, ctx); !st.ok()) return st;
    }
    return next(ctx, request, response);
  };
}

}  // namespace vorn::portune::grpcserver::interceptor
