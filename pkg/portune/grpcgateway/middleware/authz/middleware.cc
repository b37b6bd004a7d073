/*
 * Turns each exchange into an AccessRequest, has the validator judge it, and either passes the
 * exchange on or answers with a refusal. The request is described from the matched route when
 * there is one and from the bare path otherwise. The check runs before the next layer, so a
 * refused request never reaches its route.
 */
#include "pkg/portune/grpcgateway/middleware/authz/middleware.h"

#include "pkg/domainobj/authn/authentication_token.h"
#include "pkg/portune/grpcgateway/middleware/authz/access_decision.h"
#include "pkg/portune/grpcgateway/middleware/authz/caller_reach.h"
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::portune::grpcgateway::middleware::authz {

AccessRequest AccessRequestOf(const Exchange& ex) {
  AccessRequest ar;
  ar.method = ex.request.method;
  ar.authorization = domainobj::authn::NewAuthenticationTokenWithRequest(ex.request);
  if (ex.match != nullptr && ex.outcome == mux::MatchOutcome::kMatched) {
    ar.path_segments = ex.match->path_segments;
    if (const auto* method = ex.match->route->method) {
      ar.reach_checked_by_service = ServicesCheckReach(method->service()->file()->package());
    }
    ar.grants = ex.access_models;
    bool path_binds_namespace = false;
    for (const mux::PathParam& p : ex.match->route->params) {
      // Only a variable bound to one top-level field and exactly one segment counts: with segments
      // clusters, c1 and a cluster variable at begin 1, end 2, the cluster is c1. Nested or longer
      // variables are passed over.
      if (p.fields.size() != 1 || p.end != p.begin + 1 || p.deep) continue;
      const std::string& name = p.fields[0]->name();
      if (name == "cluster") ar.cluster = ex.match->segments[p.begin];
      if (name == "namespace") {
        ar.namespace_name = ex.match->segments[p.begin];
        path_binds_namespace = true;
      }
    }
    ar.op = OperationOf(ex.match->route->full_method, ar.method, ar.namespace_name, path_binds_namespace);
  } else if (ex.match != nullptr && !ex.match->path_segments.empty()) {
    ar.path_segments = ex.match->path_segments;
  } else {
    // The router left no segments to reuse, so the request's own path is split.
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
  // The handler holds its own reference to the validator, so it may outlive this Middleware.
  return [validator = validator_, next = std::move(next)](Exchange& ex) {
    if (SkipLoggerMatcher().MatchSkip(ex.request.method, ex.decoded_path)) {
      next(ex);
      return;
    }
    if (absl::Status st = AuthorizeAccess(*validator, AccessRequestOf(ex), &ex.metadata, &ex.caller); !st.ok()) {
      utils::errors::ErrorCode(*ex.writer, st, RefusalStatus(st));
      return;
    }
    next(ex);
  };
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
