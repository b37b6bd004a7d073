// Verification of a caller's bearer token (signature, expiry, not-before)
// before anything is read from it.
#pragma once

#include <string_view>

#include "absl/status/status.h"

namespace vorn::portune::grpcgateway::middleware::authz {

class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  // `authorization` is the header value ("Bearer <jwt>"). A token that does
  // not verify is Unauthenticated "invalid token: <reason>".
  virtual absl::Status Verify(std::string_view authorization) = 0;
};

// With no keys configured every token fails.
class NoKeysTokenVerifier final : public TokenVerifier {
 public:
  absl::Status Verify(std::string_view) override {
    return absl::UnauthenticatedError("invalid token: no verification keys are configured");
  }
};

}  // namespace vorn::portune::grpcgateway::middleware::authz
