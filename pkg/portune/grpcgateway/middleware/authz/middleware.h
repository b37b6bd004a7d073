// The innermost layer of the gateway: authorizes every REST request before
// it reaches its route and writes the caller's identity keys for the call.
// Refusals answer {"message": ...}: 401 for a token that does not verify,
// 500 when the caller cannot be told, 403 when a check refuses, 503 until the
// permission table has loaded once.
#pragma once

#include <memory>

#include "pkg/portune/grpcgateway/middleware/authz/validator.h"
#include "pkg/portune/grpcgateway/middleware/exchange.h"

namespace vorn::portune::grpcgateway::middleware::authz {

class Middleware {
 public:
  explicit Middleware(std::shared_ptr<IValidator> validator) : validator_(std::move(validator)) {}
  Handler Validator(Handler next) const;

 private:
  std::shared_ptr<IValidator> validator_;
};

// The request as the checks see it: the route's method and matched segments
// (or the path's own when no route matched), the cluster and namespace its
// path variables name, and the Authorization header.
AccessRequest AccessRequestOf(const Exchange& ex);

// 401, 500, 403 or 503 for the status a check returned.
int RefusalStatus(const absl::Status& status);

}  // namespace vorn::portune::grpcgateway::middleware::authz
