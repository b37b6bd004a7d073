/*
 * Makes a P-256 private key as PEM text and signs JWTs with such a key. A launcher generates the
 * key once and passes it to TokenFor with a key id for each user, so that the tokens share one
 * signer; neither function keeps state.
 */
#include "sandbox/launcher/sandbox_tokens.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>

#include "nlohmann/json.hpp"
#include "pkg/domainobj/authn/jwt_signer.h"

namespace vorn::sandbox::launcher {

absl::StatusOr<std::string> NewSigningKey() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return absl::InternalError("cannot generate a P-256 key");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher and passphrase arguments leave the PEM unencrypted, so it can be read without
  // a password.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return absl::InternalError("cannot write the key");
  }
  char* data = nullptr;
  // The bytes belong to the BIO, so they are copied into a string before it is freed on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

absl::StatusOr<std::string> TokenFor(const std::string& private_key_pem, const std::string& kid, const SandboxUser& user,
                                     std::chrono::seconds lifetime) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Times are in Unix seconds. With now at 1000 and a lifetime of 3600, nbf is 940 and exp is
  // 4600; the minute before now lets a verifier whose clock runs slightly behind accept a fresh
  // token.
  nlohmann::json claims = {{"iss", "vorn-sandbox"},
                           {"sub", user.id},
                           {"preferred_username", user.name},
                           {"groups", user.groups},
                           {"iat", now},
                           {"nbf", now - 60},
                           {"exp", now + lifetime.count()}};
  return domainobj::authn::SignJWT(private_key_pem, claims, kid);
}

}  // namespace vorn::sandbox::launcher
