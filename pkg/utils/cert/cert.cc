#include "pkg/utils/cert/cert.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "pkg/utils/cert/x509.h"

// SEC 1 key encoding has no non-deprecated one-call form in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vorn::utils::cert {
namespace {

using Req = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

constexpr long kValiditySeconds = 365L * 24 * 3600;

// Subject attributes in the order they are encoded: C, ST, L, O, CN.
Name ClientSubject() {
  Name name(X509_NAME_new());
  for (auto [field, value] : {std::pair{"C", "CN"}, {"ST", "Shanghai"}, {"L", "Shanghai"}, {"O", "Vorn"}, {"CN", "vorn.io"}}) {
    X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  return name;
}

struct Csr {
  std::string key_pem;
  std::string request_der;
};

absl::StatusOr<Csr> GenCsr() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return absl::InternalError(OpenSslError("generate key"));
  Req req(X509_REQ_new());
  auto subject = ClientSubject();
  if (!X509_REQ_set_subject_name(req.get(), subject.get()) || !X509_REQ_set_pubkey(req.get(), key.get()) ||
      X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
    return absl::InternalError(OpenSslError("create certificate request"));
  }
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return absl::InternalError(OpenSslError("encode certificate request"));
  Csr out;
  out.request_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  Bio bio(BIO_new(BIO_s_mem()));
  if (!ec || !PEM_write_bio_ECPrivateKey(bio.get(), const_cast<EC_KEY*>(ec), nullptr, nullptr, 0, nullptr, nullptr)) {
    return absl::InternalError(OpenSslError("encode private key"));
  }
  out.key_pem = BioText(bio.get());
  return out;
}

const EVP_MD* DigestForCurve(const EC_KEY* key) {
  switch (EC_GROUP_get_curve_name(EC_KEY_get0_group(key))) {
    case NID_secp384r1: return EVP_sha384();
    case NID_secp521r1: return EVP_sha512();
    default: return EVP_sha256();
  }
}

absl::StatusOr<std::string> SignCerts(X509_NAME* subject, EVP_PKEY* public_key, const std::string& ca_cert_der,
                                      const std::string& ca_key_der) {
  auto ca = ParseCertDer(ca_cert_der);
  if (!ca.ok()) return absl::InvalidArgumentError("unable to ParseCertificate: x509: malformed certificate");
  auto ca_key = ParseSec1KeyDer(ca_key_der);
  if (!ca_key.ok()) {
    const auto* q = reinterpret_cast<const unsigned char*>(ca_key_der.data());
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(ca_key_der.size()));
    ERR_clear_error();
    if (p8) {
      PKCS8_PRIV_KEY_INFO_free(p8);
      return absl::InvalidArgumentError(
          "unable to ParseECPrivateKey: x509: failed to parse EC private key (use ParsePKCS8PrivateKey instead for "
          "this key format)");
    }
    return absl::InvalidArgumentError("unable to ParseECPrivateKey: x509: failed to parse EC private key");
  }
  auto serial = RandomSerial("read random serial");
  if (!serial.ok()) return serial.status();
  X509_NAME_ENTRY* cn = nullptr;
  int cn_index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (cn_index >= 0) cn = X509_NAME_get_entry(subject, cn_index);
  if (!cn || ASN1_STRING_length(X509_NAME_ENTRY_get_data(cn)) == 0) {
    return absl::InvalidArgumentError("must specify a CommonName");
  }
  auto fail = [] { return absl::InternalError("unable to NewCertFromCa: " + OpenSslError("x509: sign certificate")); };
  Cert cert(X509_new());
  if (!X509_set_version(cert.get(), 2) || !BN_to_ASN1_INTEGER(serial->get(), X509_get_serialNumber(cert.get())) ||
      !X509_set_subject_name(cert.get(), subject) || !X509_set_issuer_name(cert.get(), X509_get_subject_name(ca->get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) || !X509_set_pubkey(cert.get(), public_key)) {
    return fail();
  }
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca->get(), cert.get(), nullptr, nullptr, 0);
  if (!AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(cert.get(), &ctx, NID_ext_key_usage, "clientAuth")) {
    return fail();
  }
  if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(ca->get()); ski && ASN1_STRING_length(ski) > 0) {
    if (!AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always")) return fail();
  }
  if (X509_sign(cert.get(), ca_key->get(), DigestForCurve(EVP_PKEY_get0_EC_KEY(ca_key->get()))) <= 0) return fail();
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return fail();
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

absl::StatusOr<IssuedCert> Generate(const std::string& ca_cert_der, const std::string& ca_key_der) {
  auto csr = GenCsr();
  if (!csr.ok()) return csr.status();
  const auto* p = reinterpret_cast<const unsigned char*>(csr->request_der.data());
  Req req(d2i_X509_REQ(nullptr, &p, static_cast<long>(csr->request_der.size())));
  if (!req) return absl::InternalError("fail to ParseCertificateRequest error:" + OpenSslError("x509: malformed request"));
  PKey pub(X509_REQ_get_pubkey(req.get()));
  auto der = SignCerts(X509_REQ_get_subject_name(req.get()), pub.get(), ca_cert_der, ca_key_der);
  if (!der.ok()) {
    return absl::Status(der.status().code(), "fail to signCerts error:" + std::string(der.status().message()));
  }
  const auto* d = reinterpret_cast<const unsigned char*>(der->data());
  Cert cert(d2i_X509(nullptr, &d, static_cast<long>(der->size())));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!cert || !PEM_write_bio_X509(bio.get(), cert.get())) return absl::InternalError(OpenSslError("encode certificate"));
  return IssuedCert{BioText(bio.get()), std::move(csr->key_pem)};
}

}  // namespace vorn::utils::cert
