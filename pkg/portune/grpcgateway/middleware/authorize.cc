/*
 * Wraps a handler so that requests without a matched route are authorized by path before they go
 * on. Matched requests and those on the skip list pass straight through; the others have their
 * path segments and token handed to the authorizer, and a refusal is written without calling the
 * next handler.
 */
#include "pkg/portune/grpcgateway/middleware/authorize.h"

#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"
#include "pkg/portune/grpcgateway/mux/errors.h"

namespace vorn::portune::grpcgateway::middleware {
namespace {

namespace keys = domainobj::keys;

absl::Status Authorize(grpcserver::interceptor::Authorizer* authorizer, Exchange& ex) {
  if (authorizer == nullptr) return absl::UnavailableError("the authorization is not configured");
  std::vector<std::string> path_segments;
  // Segments already split during matching are used again; otherwise the path is split here in its
  // escaped form.
  if (ex.match != nullptr && !ex.match->path_segments.empty()) {
    path_segments = ex.match->path_segments;
  } else {
    mux::SplitEscapedPath(ex.request.path, &path_segments);
  }
  keys::CallContext ctx;
  // A missing or empty header adds nothing to the metadata, which leaves the verdict on an
  // anonymous caller to AuthorizePath.
  if (std::string_view token = ex.request.HeaderValue("Authorization"); !token.empty()) {
    ctx.metadata.Add(keys::kAuthorization, std::string(token));
  }
  return authorizer->AuthorizePath({.http_method = ex.request.method, .path_segments = &path_segments}, ctx);
}

}  // namespace

Middleware AuthorizeUnrouted(std::shared_ptr<grpcserver::interceptor::Authorizer> authorizer) {
  return [authorizer = std::move(authorizer)](Handler next) -> Handler {
    return [authorizer, next = std::move(next)](Exchange& ex) {
      // A match object alone is not enough: with any outcome but kMatched the request still counts
      // as unrouted and is checked.
      const bool routed = ex.match != nullptr && ex.outcome == mux::MatchOutcome::kMatched;
      // The skip list is asked first, so a path on it passes even when there is no authorizer.
      if (!routed && !SkipLoggerMatcher().MatchSkip(ex.request.method, ex.decoded_path)) {
        if (absl::Status st = Authorize(authorizer.get(), ex); !st.ok()) {
          mux::WriteRefusal(*ex.writer, st);
          return;
        }
      }
      next(ex);
    };
  };
}

}  // namespace vorn::portune::grpcgateway::middleware
