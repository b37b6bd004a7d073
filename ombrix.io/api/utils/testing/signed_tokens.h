// Test helpers: a fresh signing key, tokens signed with it, and a verifier
// that trusts it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix.io/api/utils/token_verifier.h"

namespace ombrix::api::utils::testing {

class SignedTokens {
 public:
  SignedTokens();
  // "Bearer <jwt>" with these claims (an hour of validity unless "exp" is given).
  std::string Bearer(nlohmann::json claims) const;
  // A user with its groups; no "groups" claim when groups is null.
  std::string User(const std::string& name, const nlohmann::json& groups = nlohmann::json(),
                   const std::string& id = "") const;
  // Trusts these tokens alone.
  std::shared_ptr<const TokenVerifier> Verifier() const { return verifier_; }
  const std::string& PrivateKey() const { return key_; }

 private:
  std::string key_;
  std::shared_ptr<const TokenVerifier> verifier_;
};

// A P-256 private key in PEM.
std::string NewECKey();

}  // namespace ombrix::api::utils::testing
