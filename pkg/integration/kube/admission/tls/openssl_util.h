// Owning handles and DER/PEM helpers over OpenSSL for the webhook's
// certificates.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "absl/status/statusor.h"

namespace vorn::integration::kube::admission::tls {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// `what`, then ": " and OpenSSL's first queued error when there is one.
std::string OpenSslError(const std::string& what);

absl::StatusOr<Cert> ParseCertDer(const std::string& der);
// An EC private key in SEC 1 DER only.
absl::StatusOr<PKey> ParseSec1KeyDer(const std::string& der);
// A private key in PKCS #1, PKCS #8 or SEC 1 DER, tried in that order.
absl::StatusOr<PKey> ParsePrivateKeyDer(const std::string& der);

// One PEM block of the given type around `der`.
std::string PemEncode(const std::string& type, const std::string& der);
// The DER content of the first PEM block of the text, whatever its type.
absl::StatusOr<std::string> PemDecodeFirst(const std::string& pem);

}  // namespace vorn::integration::kube::admission::tls
