#include "pkg/utils/cert/x509.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdint>

// SEC 1 and PKCS #1 keys have no non-deprecated one-call form in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vorn::utils::cert {
namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// True when d2i consumed the whole input.
bool Whole(const unsigned char* p, const std::string& der) { return p == Bytes(der) + der.size(); }

}  // namespace

std::string OpenSslError(const std::string& what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return what + ": " + buf;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

absl::StatusOr<Cert> ParseCertDer(const std::string& der) {
  const unsigned char* p = Bytes(der);
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || !Whole(p, der)) return absl::InvalidArgumentError(OpenSslError("x509: malformed certificate"));
  return cert;
}

absl::StatusOr<PKey> ParseSec1KeyDer(const std::string& der) {
  const unsigned char* p = Bytes(der);
  EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (!ec) return absl::InvalidArgumentError(OpenSslError("x509: failed to parse EC private key"));
  PKey key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return absl::InternalError(OpenSslError("wrap EC private key"));
  }
  return key;
}

absl::StatusOr<PKey> ParsePrivateKeyDer(const std::string& der) {
  if (der.empty()) return absl::InvalidArgumentError("tls: failed to find any PEM data in key input");
  {
    const unsigned char* p = Bytes(der);
    RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (rsa) {
      PKey key(EVP_PKEY_new());
      if (key && EVP_PKEY_assign_RSA(key.get(), rsa) == 1) return key;
      RSA_free(rsa);
    }
    ERR_clear_error();
  }
  {
    const unsigned char* p = Bytes(der);
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (p8) {
      PKey key(EVP_PKCS82PKEY(p8));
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
  return BioText(bio.get());
}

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
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

absl::StatusOr<Bn> RandomSerial(const std::string& read_error) {
  for (;;) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return absl::InternalError(OpenSslError(read_error));
    bytes[0] &= 0x7F;
    uint64_t v = 0;
    for (unsigned char b : bytes) v = v << 8 | b;
    // 2^63 - 1 itself is drawn again, so that every serial below it is as likely.
    if (v == 0x7FFFFFFFFFFFFFFFULL) continue;
    Bn bn(BN_new());
    if (!bn || !BN_set_word(bn.get(), v)) return absl::InternalError(OpenSslError("set serial"));
    return bn;
  }
}

}  // namespace vorn::utils::cert
