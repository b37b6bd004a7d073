// Owning handles and DER/PEM helpers over OpenSSL, for whoever makes or reads
// certificates and keys.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "absl/status/statusor.h"

namespace vorn::utils::cert {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// `what`, then ": " and OpenSSL's first queued error when there is one; the
// queue is left empty.
std::string OpenSslError(const std::string& what);

// All that was written to a memory BIO.
std::string BioText(BIO* bio);

absl::StatusOr<Cert> ParseCertDer(const std::string& der);
// An EC private key in SEC 1 DER only.
absl::StatusOr<PKey> ParseSec1KeyDer(const std::string& der);
// A private key in PKCS #1, PKCS #8 or SEC 1 DER, tried in that order.
absl::StatusOr<PKey> ParsePrivateKeyDer(const std::string& der);

// One PEM block of the given type around `der`.
std::string PemEncode(const std::string& type, const std::string& der);
// The DER content of the first PEM block of the text, whatever its type.
absl::StatusOr<std::string> PemDecodeFirst(const std::string& pem);

// Adds the extension written in OpenSSL's config form, e.g. "critical,CA:TRUE".
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value);

// A uniform serial in [0, 2^63 - 1). A failed random source is reported as
// OpenSslError(read_error).
absl::StatusOr<Bn> RandomSerial(const std::string& read_error);

}  // namespace vorn::utils::cert
