// Reads the caller's identity from the claims of a bearer token. It checks
// neither signature nor expiry: give it only tokens that were verified.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "absl/status/statusor.h"

namespace ombrix::api::utils {

struct TokenInfo {
  std::string id;        // claim "sub"
  std::string username;  // claim "preferred_username"
  std::optional<std::vector<std::string>> groups;  // absent when no group name was found
};

// `authorization` holds the incoming metadata values under "authorization",
// or is null when the call carries no metadata. On error, the info holds what
// was read before the failing step (for instance the user name).
struct ExtractResult {
  TokenInfo info;
  absl::Status error;
};
ExtractResult ExtractInfoFromCtx(const std::vector<std::string>* authorization);

// The claims of "Bearer <header>.<payload>.<signature>".
absl::StatusOr<nlohmann::json> FormatPayload(const std::string& authorization);

}  // namespace ombrix::api::utils
