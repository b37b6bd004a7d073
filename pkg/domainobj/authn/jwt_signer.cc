/*
 * Signs claims into a compact JWT and derives the matching JWKS document from the same kind of PEM
 * private key, using OpenSSL. Both functions load the key with ReadKey and branch on whether it is
 * EC. Big numbers leave as big-endian bytes through BnBytes and are then base64url encoded.
 * Passing the same kid to both lets a verifier pair a token with its key.
 */
#include "pkg/domainobj/authn/jwt_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "pkg/utils/textconv/base64url.h"

namespace vorn::domainobj::authn {
namespace {

using utils::textconv::EncodeRawURLBase64;


// Returns null when the text holds no readable private key, so callers must check. A failed read
// leaves entries in the thread's OpenSSL error queue, which are cleared so that later calls do not
// report them.
std::shared_ptr<EVP_PKEY> ReadKey(const std::string& pem) {
  std::shared_ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();
  return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

// A width pads with leading zero bytes, so a 31-byte number still fills 32. With width 0 the
// result has the number's own length.
std::string BnBytes(const BIGNUM* bn, int width = 0) {
  int n = width > 0 ? width : BN_num_bytes(bn);
  std::string out(static_cast<size_t>(n), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

}  // namespace

absl::StatusOr<std::string> SignJWT(const std::string& private_key_pem, const nlohmann::json& claims, const std::string& kid) {
  auto key = ReadKey(private_key_pem);
  if (!key) return absl::InvalidArgumentError("unreadable private key");
  const bool ec = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC;
  nlohmann::json header = {{"alg", ec ? "ES256" : "RS256"}, {"typ", "JWT"}};
  if (!kid.empty()) header["kid"] = kid;
  // The signature covers exactly these bytes, so they are encoded once and reused in the returned
  // token.
  std::string input = EncodeRawURLBase64(header.dump()) + "." + EncodeRawURLBase64(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
    // The call with a null buffer gave only an upper bound. The next one sets len to the bytes
    // written, and a DER-encoded ECDSA signature can be shorter.
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      sig.clear();
    }
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) return absl::InternalError("signing failed");
  if (ec) {
    // OpenSSL writes r and s as a DER sequence, while a JWT carries them joined at fixed width: 32
    // + 32 = 64 bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    if (!s) return absl::InternalError("signing failed");
    sig = BnBytes(ECDSA_SIG_get0_r(s), 32) + BnBytes(ECDSA_SIG_get0_s(s), 32);
    ECDSA_SIG_free(s);
  }
  return input + "." + EncodeRawURLBase64(sig);
}

absl::StatusOr<nlohmann::json> PublicJWKS(const std::string& private_key_pem, const std::string& kid) {
  auto key = ReadKey(private_key_pem);
  if (!key) return absl::InvalidArgumentError("unreadable private key");
  nlohmann::json jwk;
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC) {
    // An uncompressed point with 32-byte coordinates takes 65 bytes: the prefix 0x04, x from
    // offset 1 and y from offset 33.
    unsigned char point[65];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65) {
      return absl::InvalidArgumentError("only P-256 keys are supported");
    }
    jwk = {{"kty", "EC"}, {"crv", "P-256"},
           {"x", EncodeRawURLBase64(std::string(reinterpret_cast<char*>(point) + 1, 32))},
           {"y", EncodeRawURLBase64(std::string(reinterpret_cast<char*>(point) + 33, 32))}};
  } else {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    if (!n || !e) return absl::InvalidArgumentError("unsupported key");
    jwk = {{"kty", "RSA"}, {"n", EncodeRawURLBase64(BnBytes(n))}, {"e", EncodeRawURLBase64(BnBytes(e))}};
    BN_free(n);
    BN_free(e);
  }
  if (!kid.empty()) jwk["kid"] = kid;
  return nlohmann::json{{"keys", nlohmann::json::array({jwk})}};
}

}  // namespace vorn::domainobj::authn
