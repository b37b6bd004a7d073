#include "pkg/portune/grpcgateway/middleware/authz/middleware.h"

#include "pkg/domainobj/authn/authentication_token.h"
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::portune::grpcgateway::middleware::authz {

namespace keys = domainobj::keys;

AccessRequest AccessRequestOf(const Exchange& ex) {
  AccessRequest ar;
  ar.method = ex.request.method;
  ar.authorization = domainobj::authn::NewAuthenticationTokenWithRequest(ex.request);
  if (ex.match != nullptr && ex.outcome == mux::MatchOutcome::kMatched) {
    ar.path_segments = ex.match->path_segments;
    for (const mux::PathParam& p : ex.match->route->params) {
      if (p.fields.size() != 1 || p.end != p.begin + 1 || p.deep) continue;
      const std::string& name = p.fields[0]->name();
      if (name == "cluster") ar.cluster = ex.match->segments[p.begin];
      if (name == "namespace") ar.namespace_name = ex.match->segments[p.begin];
    }
  } else if (ex.match != nullptr && !ex.match->path_segments.empty()) {
    ar.path_segments = ex.match->path_segments;
  } else {
    mux::SplitEscapedPath(ex.request.path, &ar.path_segments);
  }
  return ar;
}

int RefusalStatus(const absl::Status& status) {
  switch (status.code()) {
    case absl::StatusCode::kUnauthenticated: return 401;
    case absl::StatusCode::kPermissionDenied: return 403;
    case absl::StatusCode::kUnavailable: return 503;
    default: return 500;
  }
}

Handler Middleware::Validator(Handler next) const {
  return [vaild = vaild_, next = std::move(next)](Exchange& ex) {
    if (SkipLoggerMatcher().MatchSkip(ex.request.method, ex.decoded_path)) {
      next(ex);
      return;
    }
    auto refuse = [&](const absl::Status& st) { utils::errors::ErrorCode(*ex.writer, st, RefusalStatus(st)); };
    if (!vaild->Ready()) {
      refuse(absl::UnavailableError("the api permissions are not loaded yet"));
      return;
    }
    const AccessRequest ar = AccessRequestOf(ex);
    auto user = vaild->GetUserResource(ar, &ex.metadata);
    if (!user.ok()) {
      refuse(user.status());
      return;
    }
    ex.metadata.Set(keys::kIsAdmin, user->IsAdmin() ? "true" : "false");
    ex.metadata.Set(keys::kIsPlatformRole, user->IsPlatformRole() ? "true" : "false");
    if (!user->IsAdmin()) {
      if (absl::Status st = vaild->VerifyHorizontalAccess(ar, *user); !st.ok()) {
        refuse(st);
        return;
      }
      if (absl::Status st = vaild->VerifyVerticalAccess(ar, *user); !st.ok()) {
        refuse(st);
        return;
      }
    }
    next(ex);
  };
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
