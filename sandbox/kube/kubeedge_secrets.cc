/*
 * Turns one freshly made certificate authority into two stored Secrets that belong together: the
 * CA's certificate and key, and a token that opens with the hash of that same certificate. The
 * seeding function first looks for reasons to leave the cluster alone, then makes the CA, derives
 * the token from it and creates both Secrets through the cluster's normal write path. Nothing is
 * kept between calls; what the cluster already stores decides whether a call does anything.
 */
#include "sandbox/kube/kubeedge_secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/admission/tls/certs.h"

namespace vorn::sandbox::kube {
namespace {

using kubeclient::Json;

constexpr char kNamespace[] = "kubeedge";

// "<CA hash>.<header>.<payload>.<signature>" as KubeEdge hands it out. The
// payload is padded with blanks to a whole number of base64 groups, so it
// reads with or without "=" padding.
std::string MakeToken(const std::string& ca_der) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(ca_der.data()), ca_der.size(), hash);
  // Hashes the raw DER, not the base64 text stored in the Secret, so whoever compares it must
  // decode "cadata" first. The result is 64 hex digits.
  const std::string ca_hash = absl::BytesToHexString(std::string(reinterpret_cast<char*>(hash), sizeof hash));
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                       .count();
  // With a ten-digit time the payload is 7 + 10 + 1 = 18 bytes, a multiple of 3, so the loop adds
  // no blank.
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
  // HMAC sets mac_len to 32 for SHA-256; the buffer is larger, so the length must be passed on.
  return absl::StrCat(ca_hash, ".", signed_part, ".",
                      absl::WebSafeBase64Escape(std::string(reinterpret_cast<char*>(mac), mac_len)));
}

// The values in `data` must be base64 already, as a Secret's "data" field requires; nothing is
// encoded here.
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
  // "casecret" alone decides, before a CA is made, so a repeated call keeps the stored CA.
  if (cluster.Get(*secrets, kNamespace, "casecret").code == 200) return absl::OkStatus();
  auto ca = integration::kube::admission::tls::NewCertificateAuthorityDer();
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
