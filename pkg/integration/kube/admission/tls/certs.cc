/*
 * Creates the webhook's CA and server certificates through OpenSSL and returns them as DER
 * strings. GenerateCerts makes the CA first, then hands its certificate and key, still as DER, to
 * the server step, which parses them back to sign with. Both steps follow the same order: new key,
 * certificate fields, extensions, signature, encoding. The signature has to come last because it
 * covers everything set before it.
 */
#include "pkg/integration/kube/admission/tls/certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "pkg/integration/kube/admission/tls/openssl_util.h"

// SEC 1 key encoding has no non-deprecated one-call form in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vorn::integration::kube::admission::tls {
namespace {

// Comes to 3,153,600,000, more than a signed 32-bit integer holds; the L suffix makes the
// multiplication run in long.
constexpr long kValiditySeconds = 36500L * 24 * 3600;

// Whatever the cause, the code is kInternal; just its text is carried on.
absl::Status Wrap(const std::string& msg, const std::string& cause) {
  return absl::InternalError(absl::StrCat(msg, ": ", cause));
}

absl::StatusOr<PKey> NewPrivateKey() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return absl::InternalError(OpenSslError("generate ECDSA P-256 key"));
  return key;
}

absl::StatusOr<std::string> Sec1Der(EVP_PKEY* key) {
  // Borrowed from key, so it must not be freed here. It is null when the key is not an EC key, and
  // n = -1 then leads to the error below.
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself; it is copied into a string and then freed.
  int n = ec ? i2d_ECPrivateKey(const_cast<EC_KEY*>(ec), &der) : -1;
  if (n <= 0) return absl::InternalError(OpenSslError("encode EC private key"));
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

absl::StatusOr<std::string> CertDer(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return absl::InternalError(OpenSslError("encode certificate"));
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// The first -1 takes the length from the terminating zero, the second appends the entry at the
// end, and the 0 starts a new name component.
bool AddName(X509_NAME* name, const char* field, const char* value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                    0) == 1;
}

bool SetValidity(X509* cert) {
  // Both offsets count from the current time: valid from now until 36500 days later.
  return X509_gmtime_adj(X509_getm_notBefore(cert), 0) && X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds);
}

absl::StatusOr<std::string> NewSelfSignedCACertDERBytes(EVP_PKEY* key) {
  Cert cert(X509_new());
  // Points into the certificate, so AddName edits the subject in place and nothing has to be
  // freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version 2 is the encoded form of X.509 v3, which extensions require. The subject is filled in
  // before it is copied as the issuer; equal names are what a self-signed certificate needs.
  if (!X509_set_version(cert.get(), 2) || !ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1024) ||
      !AddName(name, "CN", "vorn") || !X509_set_issuer_name(cert.get(), name) || !SetValidity(cert.get()) ||
      !X509_set_pubkey(cert.get(), key)) {
    return absl::InternalError(OpenSslError("build CA certificate"));
  }
  X509V3_CTX ctx;
  // The certificate is both issuer and subject. The "hash" extension below is computed from its
  // public key, so the key must already be set.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // keyCertSign and CA:TRUE are what let this certificate vouch for the server certificate.
  if (!AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign") ||
      !AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash")) {
    return absl::InternalError(OpenSslError("add CA extensions"));
  }
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return absl::InternalError(OpenSslError("sign CA certificate"));
  return CertDer(cert.get());
}

}  // namespace

// Returns the certificate and its private key together, since NewCertAndKeyDer needs both to sign.
absl::StatusOr<DerPair> NewCertificateAuthorityDer() {
  auto key = NewPrivateKey();
  if (!key.ok()) return Wrap("failed to new a private key", std::string(key.status().message()));
  auto cert = NewSelfSignedCACertDERBytes(key->get());
  if (!cert.ok()) return Wrap("failed to new CA Cert", std::string(cert.status().message()));
  auto der = Sec1Der(key->get());
  if (!der.ok()) {
    return Wrap("failed to convert an EC private key to SEC 1, ASN.1 DER form", std::string(der.status().message()));
  }
  return DerPair{std::move(*cert), std::move(*der)};
}

absl::StatusOr<DerPair> NewCertAndKeyDer(const std::string& ca_cert_der, const std::string& ca_key_der,
                                         const std::vector<std::string>& dns_names) {
  auto key = NewPrivateKey();
  if (!key.ok()) return Wrap("failed to new a private key", std::string(key.status().message()));
  auto key_der = Sec1Der(key->get());
  if (!key_der.ok()) {
    return Wrap("failed to convert an EC private key to SEC 1, ASN.1 DER form",
                std::string(key_der.status().message()));
  }
  // The CA arrives as DER and is parsed again here, so malformed CA input fails before a
  // certificate is built.
  auto ca = ParseCertDer(ca_cert_der);
  if (!ca.ok()) return Wrap("failed to parse a caCert from the given ASN.1 DER data", std::string(ca.status().message()));
  auto ca_key = ParseSec1KeyDer(ca_key_der);
  if (!ca_key.ok()) return Wrap("failed to parse ECPrivateKey", std::string(ca_key.status().message()));
  auto serial = RandomSerial("read random");
  if (!serial.ok()) return Wrap("failed to generate random serial number", std::string(serial.status().message()));

  // Reads OpenSSL's error queue when called, so it should run straight after the failing call.
  auto fail = [] { return Wrap("failed to create certificate", OpenSslError("x509")); };
  Cert cert(X509_new());
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Writes the random number into the certificate's own serial field.
  if (!X509_set_version(cert.get(), 2) || !BN_to_ASN1_INTEGER(serial->get(), X509_get_serialNumber(cert.get())) ||
      !AddName(name, "O", "vorn") || !AddName(name, "CN", "vorn") ||
      !X509_set_issuer_name(cert.get(), X509_get_subject_name(ca->get())) || !SetValidity(cert.get()) ||
      !X509_set_pubkey(cert.get(), key->get())) {
    return fail();
  }
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca->get(), cert.get(), nullptr, nullptr, 0);
  std::vector<std::string> sans;
  // For names a and a.b the extension text becomes "DNS:a,DNS:a.b". As the CN is fixed, host name
  // checks rest on these entries; an empty list leaves the extension out.
  for (const auto& n : dns_names) sans.push_back("DNS:" + n);
  if (!AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") ||
      (!sans.empty() && !AddExtension(cert.get(), &ctx, NID_subject_alt_name, absl::StrJoin(sans, ",")))) {
    return fail();
  }
  // Signed with the CA's key, while the certificate carries the new key's public half.
  if (X509_sign(cert.get(), ca_key->get(), EVP_sha256()) <= 0) return fail();
  auto der = CertDer(cert.get());
  if (!der.ok()) return Wrap("failed to create certificate", std::string(der.status().message()));
  return DerPair{std::move(*der), std::move(*key_der)};
}

absl::StatusOr<GeneratedCerts> GenerateCerts(const SecretTLSOption& option) {
  auto ca = NewCertificateAuthorityDer();
  if (!ca.ok()) return ca.status();
  // Service "hook" in namespace "ns" gives hook, hook.ns and hook.ns.svc. A client that connects
  // under another name fails host name verification.
  std::vector<std::string> names = {option.service_name,
                                    absl::StrFormat("%s.%s", option.service_name, option.namespace_),
                                    absl::StrFormat("%s.%s.svc", option.service_name, option.namespace_)};
  auto server = NewCertAndKeyDer(ca->cert_der, ca->key_der, names);
  if (!server.ok()) return server.status();
  // The CA's private key is left out of the result, so a further server certificate needs a new
  // CA.
  return GeneratedCerts{std::move(ca->cert_der), std::move(server->cert_der), std::move(server->key_der)};
}

}  // namespace vorn::integration::kube::admission::tls
