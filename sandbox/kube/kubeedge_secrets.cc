#include "sandbox/kube/kubeedge_secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace vorn::sandbox::kube {
namespace {

using kubeclient::Json;

constexpr char kNamespace[] = "kubeedge";

struct Ca {
  std::string cert_der;
  std::string key_der;  // SEC 1
};

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::string Der(int (*encode)(const X509*, unsigned char**), const X509* cert) {
  unsigned char* der = nullptr;
  int len = encode(cert, &der);
  std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), len) : "";
  OPENSSL_free(der);
  return out;
}

absl::StatusOr<Ca> MakeCa() {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) return absl::InternalError("cannot make the KubeEdge CA key");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("KubeEdge"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return absl::InternalError("cannot sign the KubeEdge CA certificate");
  }
  Ca ca;
  ca.cert_der = Der(i2d_X509, cert.get());
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(key.get(), &der);
  if (len > 0) ca.key_der.assign(reinterpret_cast<char*>(der), len);
  OPENSSL_free(der);
  if (ca.cert_der.empty() || ca.key_der.empty()) return absl::InternalError("cannot encode the KubeEdge CA");
  return ca;
}

// "<CA hash>.<header>.<payload>.<signature>" as KubeEdge hands it out. The
// payload is padded with blanks to a whole number of base64 groups, so it
// reads with or without "=" padding.
std::string MakeToken(const std::string& ca_der) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(ca_der.data()), ca_der.size(), hash);
  const std::string ca_hash = absl::BytesToHexString(std::string(reinterpret_cast<char*>(hash), sizeof hash));
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                       .count();
  std::string payload = absl::StrCat(R"({"exp":)", exp, "}");
  while (payload.size() % 3 != 0) payload.push_back(' ');
  const std::string signed_part =
      absl::StrCat(absl::WebSafeBase64Escape(R"({"alg":"HS256","typ":"JWT"})"), ".", absl::WebSafeBase64Escape(payload));
  unsigned char secret[32];
  RAND_bytes(secret, sizeof secret);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), secret, sizeof secret, reinterpret_cast<const unsigned char*>(signed_part.data()),
       signed_part.size(), mac, &mac_len);
  return absl::StrCat(ca_hash, ".", signed_part, ".",
                      absl::WebSafeBase64Escape(std::string(reinterpret_cast<char*>(mac), mac_len)));
}

Json Secret(const std::string& name, Json data) {
  return Json{{"apiVersion", "v1"},
              {"kind", "Secret"},
              {"metadata", {{"name", name}, {"namespace", kNamespace}}},
              {"type", "Opaque"},
              {"data", std::move(data)}};
}

}  // namespace

absl::Status SeedKubeEdgeSecrets(Cluster& cluster) {
  auto namespaces = cluster.FindKind("v1", "Namespace");
  auto secrets = cluster.FindKind("v1", "Secret");
  if (!namespaces || !secrets) return absl::OkStatus();
  if (cluster.Get(*namespaces, "", kNamespace).code != 200) return absl::OkStatus();
  if (cluster.Get(*secrets, kNamespace, "casecret").code == 200) return absl::OkStatus();
  auto ca = MakeCa();
  if (!ca.ok()) return ca.status();
  const Json objects[] = {
      Secret("casecret", {{"cadata", absl::Base64Escape(ca->cert_der)}, {"cakeydata", absl::Base64Escape(ca->key_der)}}),
      Secret("tokensecret", {{"tokendata", absl::Base64Escape(MakeToken(ca->cert_der))}}),
  };
  for (const Json& secret : objects) {
    Result r = cluster.Create(*secrets, kNamespace, secret);
    if (r.code != 201) {
      return absl::InternalError(absl::StrCat("cannot store the KubeEdge secrets: ", r.body.value("message", "")));
    }
  }
  return absl::OkStatus();
}

}  // namespace vorn::sandbox::kube
