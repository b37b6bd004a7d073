// The signing key of one sandbox run and the bearer tokens of its users. The
// key is made fresh at every launch and lives only in the run directory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::sandbox::launcher {

// A new P-256 private key, PEM.
absl::StatusOr<std::string> NewSigningKey();

struct SandboxUser {
  std::string id;    // "sub"
  std::string name;  // "preferred_username"
  std::vector<std::string> groups;
};

// An ES256 token of the user, valid from now for `lifetime`.
absl::StatusOr<std::string> TokenFor(const std::string& private_key_pem, const std::string& kid, const SandboxUser& user,
                                     std::chrono::seconds lifetime);

}  // namespace vorn::sandbox::launcher
