/*
 * Checks bearer JWTs against public keys read from a JWKS document or PEM text. ParseKeySet turns
 * the text into a KeySet, and VerifyWithKeys takes a token apart, tries the keys that fit and then
 * checks the time claims. Both verifier classes go through VerifyRemembered, which asks a store of
 * accepted tokens before doing that work. FileTokenVerifier also polls its key file on a thread
 * and swaps in each newly parsed set under a higher generation, while StaticTokenVerifier keeps
 * one set at generation 0.
 */
#include "pkg/domainobj/authn/token_verifier.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "glog/logging.h"
#include "pkg/utils/boundedfile/bounded_file.h"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/textconv/base64url.h"

namespace vorn::domainobj::authn {

// An empty kid fits a token with any kid. Keys from PEM text have none, so they are tried for
// every token of their type.
struct KeyEntry {
  std::string kid;
  std::shared_ptr<EVP_PKEY> key;
  int type = 0;  // EVP_PKEY_RSA or EVP_PKEY_EC
};

// Handed out as a pointer to const once parsed, so several threads can read it without a lock.
// Keys are tried in the order of the vector.
class KeySet {
 public:
  std::vector<KeyEntry> keys;
};

namespace {

using utils::textconv::DecodeRawURLBase64;

absl::Status Invalid(const std::string& reason) { return absl::UnauthenticatedError("invalid token: " + reason); }

std::shared_ptr<EVP_PKEY> Own(EVP_PKEY* k) { return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free); }

// Builds a public key from the parameters pushed so far. The builder stays the caller's to free;
// the params and the context are freed here. A failure at any step leaves key null, and the caller
// sees a null pointer.
std::shared_ptr<EVP_PKEY> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  ERR_clear_error();
  return key ? Own(key) : nullptr;
}

// Turns one JWK into a key: RSA needs n and e, EC needs crv, x and y. A kid that is not a string
// counts as absent and does not refuse the key.
absl::StatusOr<KeyEntry> JwkToKey(const nlohmann::json& jwk) {
  auto text = [&](const char* name) -> absl::StatusOr<std::string> {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) return absl::InvalidArgumentError(std::string("jwk lacks ") + name);
    return DecodeRawURLBase64(it->get<std::string>());
  };
  KeyEntry entry;
  if (auto kid = jwk.find("kid"); kid != jwk.end() && kid->is_string()) entry.kid = kid->get<std::string>();
  std::string kty = jwk.value("kty", "");
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::shared_ptr<OSSL_PARAM_BLD> guard(bld, OSSL_PARAM_BLD_free);
  if (kty == "RSA") {
    auto n = text("n");
    auto e = text("e");
    if (!n.ok()) return n.status();
    if (!e.ok()) return e.status();
    std::shared_ptr<BIGNUM> bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr), BN_free);
    std::shared_ptr<BIGNUM> bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr), BN_free);
    // The builder keeps pointers to the numbers until FromParams converts them, so bn_n and bn_e
    // must live past that call.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get());
    entry.key = FromParams("RSA", bld);
    entry.type = EVP_PKEY_RSA;
  } else if (kty == "EC") {
    if (jwk.value("crv", "") != "P-256") return absl::InvalidArgumentError("unsupported curve");
    auto x = text("x");
    auto y = text("y");
    if (!x.ok()) return x.status();
    if (!y.ok()) return y.status();
    // Both coordinates must come at full width, because the point below is read by position: a
    // 31-byte x would shift y.
    if (x->size() != 32 || y->size() != 32) return absl::InvalidArgumentError("bad EC point");
    // The uncompressed point form: 0x04, then x, then y, 65 bytes in all.
    std::string point = "\x04" + *x + *y;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    entry.key = FromParams("EC", bld);
    entry.type = EVP_PKEY_EC;
  } else {
    return absl::InvalidArgumentError("unsupported key type \"" + kty + "\"");
  }
  if (!entry.key) return absl::InvalidArgumentError("unusable " + kty + " key");
  return entry;
}

// Collects the RSA and EC keys of the PUBLIC KEY and CERTIFICATE blocks. Blocks with another
// label, another key type or contents that do not decode are passed over, and the loop ends at the
// first failed read, as at the end of the text. It is an error only if no key was found.
absl::StatusOr<std::shared_ptr<const KeySet>> ParsePem(const std::string& text) {
  auto set = std::make_shared<KeySet>();
  std::shared_ptr<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    // The d2i calls advance the pointer they are given, so they get a copy and data can still be
    // freed.
    const unsigned char* p = data;
    EVP_PKEY* key = nullptr;
    if (std::string(name) == "PUBLIC KEY") {
      key = d2i_PUBKEY(nullptr, &p, len);
    } else if (std::string(name) == "CERTIFICATE") {
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        key = X509_get_pubkey(cert);
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (key) {
      int type = EVP_PKEY_get_base_id(key);
      if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
        set->keys.push_back({"", Own(key), type});
      } else {
        EVP_PKEY_free(key);
      }
    }
  }
  ERR_clear_error();
  if (set->keys.empty()) return absl::InvalidArgumentError("no RSA or EC public key in PEM text");
  return std::shared_ptr<const KeySet>(set);
}

// A JWT carries an ES256 signature as r and s of 32 bytes each, but OpenSSL verifies the DER form,
// so those 64 bytes are encoded again first. An RS256 signature is passed on unchanged.
bool VerifySignature(const KeyEntry& key, const std::string& alg, const std::string& input, const std::string& sig) {
  std::string der;
  if (alg == "ES256") {
    if (sig.size() != 64) return false;
    ECDSA_SIG* s = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them as well.
    ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
    unsigned char* out = nullptr;
    int n = i2d_ECDSA_SIG(s, &out);
    ECDSA_SIG_free(s);
    if (n <= 0) return false;
    der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
  }
  const std::string& signature = alg == "ES256" ? der : sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.key.get()) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

}  // namespace

// Text with a PEM marker goes to ParsePem; anything else must be a JSON object. One unusable JWK
// refuses the whole document, whereas ParsePem skips what it cannot use. An empty "keys" array
// does parse, and VerifyWithKeys then refuses every token for lack of keys.
absl::StatusOr<std::shared_ptr<const KeySet>> ParseKeySet(const std::string& text) {
  if (text.find("-----BEGIN") != std::string::npos) return ParsePem(text);
  auto parsed = utils::depthlimit::ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return absl::InvalidArgumentError("neither a JWKS document nor PEM text");
  const nlohmann::json& doc = *parsed;
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return absl::InvalidArgumentError("JWKS document without \"keys\"");
  auto set = std::make_shared<KeySet>();
  for (const auto& jwk : *keys) {
    auto entry = JwkToKey(jwk);
    if (!entry.ok()) return entry.status();
    set->keys.push_back(std::move(*entry));
  }
  return std::shared_ptr<const KeySet>(set);
}

// The form of the token is checked first, then the signature, and only then are the claims read,
// so exp and nbf come from a payload that a key has signed. `expires` may be null and is written
// only on success.
absl::Status VerifyWithKeys(const KeySet* keys, const std::string& authorization, std::chrono::system_clock::time_point now,
                            std::chrono::system_clock::time_point* expires) {
  std::istringstream words(authorization);
  std::string scheme, token, extra;
  words >> scheme >> token >> extra;
  if (scheme != "Bearer" || token.empty() || !extra.empty()) return Invalid("malformed authorization header");
  auto dot1 = token.find('.');
  // If there is no first dot, npos carries over to dot2 and is refused below. Exactly two dots
  // pass: "a.b.c" gives 1 and 3, while "a.b" and "a.b.c.d" are malformed.
  auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) return Invalid("malformed token");
  auto header_raw = DecodeRawURLBase64(token.substr(0, dot1));
  auto payload_raw = DecodeRawURLBase64(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = DecodeRawURLBase64(token.substr(dot2 + 1));
  if (!header_raw.ok() || !payload_raw.ok() || !sig.ok()) return Invalid("malformed token");
  auto header_parsed = utils::depthlimit::ParseJson(*header_raw);
  auto claims_parsed = utils::depthlimit::ParseJson(*payload_raw);
  if (!header_parsed.ok() || !claims_parsed.ok()) return Invalid("malformed token");
  nlohmann::json& header = *header_parsed;
  nlohmann::json& claims = *claims_parsed;
  if (!header.is_object() || !claims.is_object()) return Invalid("malformed token");
  std::string alg = header.value("alg", "");
  // Only the two public-key algorithms pass, so a token that names "none" or an HMAC algorithm
  // stops before any key is tried.
  if (alg != "RS256" && alg != "ES256") return Invalid("unsupported signing algorithm \"" + alg + "\"");
  if (keys == nullptr || keys->keys.empty()) return Invalid("no verification keys configured");
  std::string kid = header.contains("kid") && header["kid"].is_string() ? header["kid"].get<std::string>() : "";
  const int want_type = alg == "RS256" ? EVP_PKEY_RSA : EVP_PKEY_EC;
  // The signature covers the encoded header and payload with the dot between them, as received.
  // Encoding the parsed JSON again could give other bytes.
  const std::string input = token.substr(0, dot2);
  bool verified = false;
  for (const auto& key : keys->keys) {
    if (key.type != want_type) continue;
    // The kid narrows the search only when both sides have one: a token with kid "a" skips a key
    // named "b" but still tries an unnamed key. Without a kid, the keys of the right type are
    // tried until one verifies.
    if (!kid.empty() && !key.kid.empty() && key.kid != kid) continue;
    if (VerifySignature(key, alg, input, *sig)) {
      verified = true;
      break;
    }
  }
  if (!verified) return Invalid("signature is invalid");
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  // A token without an expiry would be good forever.
  auto exp = claims.find("exp");
  if (exp == claims.end()) return Invalid("missing exp");
  if (!exp->is_number()) return Invalid("malformed exp claim");
  const double exp_seconds = exp->get<double>();
  // The expiry is exclusive and nbf inclusive, with no allowance for clock skew: with exp 1000,
  // second 999.5 passes and 1000 fails; with nbf 1000, second 1000 passes.
  if (seconds >= exp_seconds) return Invalid("token is expired");
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    if (!nbf->is_number()) return Invalid("malformed nbf claim");
    if (seconds < nbf->get<double>()) return Invalid("token is not valid yet");
  }
  if (expires != nullptr) {
    // The clock counts nanoseconds in 64 bits, up to the year 2262: a later exp
    // is held as the latest time it can count, not converted past its range.
    using Clock = std::chrono::system_clock;
    constexpr double kLatestSeconds = std::chrono::duration<double>(Clock::duration::max()).count();
    *expires = exp_seconds < kLatestSeconds
                   ? Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(exp_seconds)))
                   : Clock::time_point::max();
  }
  return absl::OkStatus();
}

namespace {

// A good token is checked once for its keys; the rest are cache hits.
absl::Status VerifyRemembered(const KeySet* keys, uint64_t generation, VerifiedTokens& verified,
                              const std::string& authorization, std::chrono::system_clock::time_point now) {
  // Null keys bypass the store, so the call reaches VerifyWithKeys and is refused there. The
  // generation goes into both lookup and insertion, to tell tokens accepted under earlier keys
  // apart.
  if (keys != nullptr && verified.Contains(authorization, generation, now)) return absl::OkStatus();
  std::chrono::system_clock::time_point expires;
  absl::Status st = VerifyWithKeys(keys, authorization, now, &expires);
  // Only successes are kept, so a refused token is checked in full each time it comes back.
  if (st.ok()) verified.Add(authorization, generation, expires);
  return st;
}

}  // namespace

FileTokenVerifier::FileTokenVerifier(std::string path, WallClock clock, std::chrono::milliseconds poll)
    : path_(std::move(path)), clock_(std::move(clock)), poll_(poll) {
  // Stored first because Verify and Refresh dereference what loaded_ holds, even when no file was
  // ever read.
  loaded_.Store(std::make_shared<const Loaded>());
  if (path_.empty()) return;
  // The first load runs here, before the thread starts, so a readable file is in use by the time
  // the constructor returns. With an empty path there is neither a load nor a thread.
  Refresh();
  watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

FileTokenVerifier::~FileTokenVerifier() {
  // The wait in Watch takes the stop token, so this request ends it without waiting out poll_. The
  // jthread joins when it is destroyed.
  watcher_.request_stop();
  wait_cv_.notify_all();
}

void FileTokenVerifier::Watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(wait_mu_);
      // The predicate is always false, so a stray wakeup goes back to waiting; only a stop or the
      // end of poll_ gets past this line.
      wait_cv_.wait_for(lock, stop, poll_, [] { return false; });
    }
    if (stop.stop_requested()) return;
    Refresh();
  }
}

// Loads the file again if its modification time or size has changed. Each failure returns before
// the Store at the end, so the keys loaded last stay in use.
void FileTokenVerifier::Refresh() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (mtime_ns_ != -2) LOG(WARNING) << "token keys file " << path_ << " cannot be read";
    // The value -2 marks a file that could not be found. It keeps the warning to one per outage,
    // and it differs from the real time when the file returns, so the file is loaded again even if
    // unchanged.
    mtime_ns_ = -2;
    return;
  }
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (mtime == mtime_ns_ && st.st_size == size_) return;
  // Recorded before the read, so a file that does not parse is logged once and tried again only
  // after its time or size changes.
  mtime_ns_ = mtime;
  size_ = st.st_size;
  // Bounded, and only a regular file: a device or a FIFO put in its place
  // keeps the keys loaded last.
  auto text = utils::boundedfile::ReadBoundedFile(path_);
  if (!text.ok()) {
    LOG(WARNING) << "token keys file " << path_ << " not loaded: " << text.status().message();
    return;
  }
  auto parsed = ParseKeySet(*text);
  if (!parsed.ok()) {
    LOG(WARNING) << "token keys file " << path_ << " not loaded: " << parsed.status().message();
    return;
  }
  const auto previous = loaded_.Load();
  // Keys and generation are swapped as one object, so a reader cannot pair new keys with the old
  // number.
  loaded_.Store(std::make_shared<const Loaded>(Loaded{*parsed, previous->generation + 1}));
}

absl::Status FileTokenVerifier::Verify(const std::string& authorization) const {
  // Holding this pointer keeps the key set alive through the check, even if Refresh replaces it
  // meanwhile.
  const std::shared_ptr<const Loaded> loaded = loaded_.Load();
  return VerifyRemembered(loaded->keys.get(), loaded->generation, verified_, authorization, clock_());
}

StaticTokenVerifier::StaticTokenVerifier(std::shared_ptr<const KeySet> keys, WallClock clock)
    : keys_(std::move(keys)), clock_(std::move(clock)) {}

absl::Status StaticTokenVerifier::Verify(const std::string& authorization) const {
  // keys_ is not replaced after construction here, so a constant generation is enough.
  return VerifyRemembered(keys_.get(), 0, verified_, authorization, clock_());
}

}  // namespace vorn::domainobj::authn
