/*
 * Wraps OpenSSL's C calls for parsing DER, converting to and from PEM and reporting errors.
 * Parsers return owning handles, so callers free nothing. OpenSSL keeps its errors in a per-thread
 * queue; the functions here empty it after a failed parse, so that an old error does not turn up
 * in a later message.
 */
#include "pkg/integration/kube/admission/tls/openssl_util.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vorn::integration::kube::admission::tls {
namespace {

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// True when d2i consumed the whole input.
bool Whole(const unsigned char* p, const std::string& der) { return p == Bytes(der) + der.size(); }

}  // namespace

// Reports the oldest queued error and discards the rest, so a second call for the same failure
// returns just the plain text.
std::string OpenSslError(const std::string& what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return what + ": " + buf;
}

absl::StatusOr<Cert> ParseCertDer(const std::string& der) {
  const unsigned char* p = Bytes(der);
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes left over after the certificate make it malformed, even if the certificate itself
  // parsed.
  if (!cert || !Whole(p, der)) return absl::InvalidArgumentError(OpenSslError("x509: malformed certificate"));
  return cert;
}

absl::StatusOr<PKey> ParseSec1KeyDer(const std::string& der) {
  const unsigned char* p = Bytes(der);
  EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (!ec) return absl::InvalidArgumentError(OpenSslError("x509: failed to parse EC private key"));
  PKey key(EVP_PKEY_new());
  // On success the new key owns ec. On failure ownership has not moved, so ec must be freed here.
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return absl::InternalError(OpenSslError("wrap EC private key"));
  }
  return key;
}

// Tries PKCS #1 RSA, then PKCS #8, then SEC 1, and returns the first that parses. If none does,
// one general message replaces the separate errors.
absl::StatusOr<PKey> ParsePrivateKeyDer(const std::string& der) {
  if (der.empty()) return absl::InvalidArgumentError("tls: failed to find any PEM data in key input");
  {
    // d2i calls advance the pointer they are given, so each attempt takes a fresh one.
    const unsigned char* p = Bytes(der);
    RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (rsa) {
      PKey key(EVP_PKEY_new());
      if (key && EVP_PKEY_assign_RSA(key.get(), rsa) == 1) return key;
      RSA_free(rsa);
    }
    // A failed attempt is expected here; its errors must not show up in a later report.
    ERR_clear_error();
  }
  {
    const unsigned char* p = Bytes(der);
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (p8) {
      PKey key(EVP_PKCS82PKEY(p8));
      // The conversion builds a separate key, so p8 is freed whether or not it worked.
      PKCS8_PRIV_KEY_INFO_free(p8);
      if (key) return key;
    }
    ERR_clear_error();
  }
  auto sec1 = ParseSec1KeyDer(der);
  if (sec1.ok()) return sec1;
  return absl::InvalidArgumentError("tls: failed to parse private key");
}

std::string PemEncode(const std::string& type, const std::string& der) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio(bio.get(), type.c_str(), "", Bytes(der), static_cast<long>(der.size()));
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before the BIO is released.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Skips text ahead of the first PEM block and returns that block's content whatever its label;
// later blocks are ignored.
absl::StatusOr<std::string> PemDecodeFirst(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return absl::InvalidArgumentError("tls: failed to find any PEM data in key input");
  }
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  // PEM_read_bio allocates all three buffers, and the caller has to free each of them.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

}  // namespace vorn::integration::kube::admission::tls
