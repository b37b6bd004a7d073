/*
 * Makes bearer tokens that can stand a real signature check in tests. The constructor creates one
 * EC key and derives from its public half the key set that the verifier holds, so Bearer and
 * Verifier of one object belong together, while another SignedTokens has a different key. User
 * builds the claims and leaves signing to Bearer. A failure to set up or to sign is thrown, so the
 * helpers return plain values.
 */
#include "ombrix.io/api/utils/testing/signed_tokens.h"

#include <chrono>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "pkg/domainobj/authn/jwt_signer.h"
#include "pkg/domainobj/authn/token_verifier.h"

namespace ombrix::api::utils::testing {
namespace {

class KeyVerifier final : public TokenVerifier {
 public:
  explicit KeyVerifier(std::shared_ptr<const vorn::domainobj::authn::KeySet> keys) : verifier_(std::move(keys)) {}
  absl::Status Verify(const std::string& authorization) const override { return verifier_.Verify(authorization); }

 private:
  vorn::domainobj::authn::StaticTokenVerifier verifier_;
};

}  // namespace

std::string NewECKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) throw std::runtime_error("EC key generation failed");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the bytes must be copied into pem before BIO_free
  // releases it.
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

SignedTokens::SignedTokens() : key_(NewECKey()) {
  auto jwks = vorn::domainobj::authn::PublicJWKS(key_);
  if (!jwks.ok()) throw std::runtime_error("no JWKS: " + std::string(jwks.status().message()));
  auto keys = vorn::domainobj::authn::ParseKeySet(jwks->dump());
  if (!keys.ok()) throw std::runtime_error("no key set: " + std::string(keys.status().message()));
  verifier_ = std::make_shared<KeyVerifier>(*keys);
}

std::string SignedTokens::Bearer(nlohmann::json claims) const {
  // An "exp" passed in is kept, so a test can ask for a token that has already expired.
  if (!claims.contains("exp")) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    claims["exp"] = now + 3600;
  }
  auto jwt = vorn::domainobj::authn::SignJWT(key_, claims);
  if (!jwt.ok()) throw std::runtime_error("signing failed: " + std::string(jwt.status().message()));
  return "Bearer " + *jwt;
}

std::string SignedTokens::User(const std::string& name, const nlohmann::json& groups, const std::string& id) const {
  // With name "ann" and no id, "sub" becomes "id-ann".
  nlohmann::json claims = {{"sub", id.empty() ? "id-" + name : id}, {"preferred_username", name}};
  if (!groups.is_null()) claims["groups"] = groups;
  return Bearer(std::move(claims));
}

}  // namespace ombrix::api::utils::testing
