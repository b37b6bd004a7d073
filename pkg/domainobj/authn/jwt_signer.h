// Signs JWTs with a private key, for the local sandbox's users and for tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "absl/status/statusor.h"

namespace vorn::domainobj::authn {

// `private_key_pem` is an RSA (RS256) or P-256 EC (ES256) private key.
absl::StatusOr<std::string> SignJWT(const std::string& private_key_pem, const nlohmann::json& claims,
                                    const std::string& kid = "");

// The public half of a private key as a JWKS document.
absl::StatusOr<nlohmann::json> PublicJWKS(const std::string& private_key_pem, const std::string& kid = "");

}  // namespace vorn::domainobj::authn
