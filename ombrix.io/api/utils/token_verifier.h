// What the SDKs ask before they read an identity from a bearer token.
#pragma once

#include <string>

#include "absl/status/status.h"

namespace ombrix::api::utils {

class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  // `authorization` is "Bearer <jwt>". A token that fails answers
  // Unauthenticated "invalid token: <reason>".
  virtual absl::Status Verify(const std::string& authorization) const = 0;
};

}  // namespace ombrix::api::utils
