// The webhook's certificates: a self-signed CA and a server certificate for
// the webhook's Service names, ECDSA P-256, DER encoded. The CA key lives only
// while the server certificate is signed.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::integration::kube::admission::tls {

struct SecretTLSOption {
  std::string secret_name;
  std::string service_name;
  std::string namespace_;
};

struct DerPair {
  std::string cert_der;
  std::string key_der;  // EC private key, SEC 1
};

struct GeneratedCerts {
  std::string ca_der;
  std::string cert_der;
  std::string key_der;
};

// CA: serial 1024, CN "vorn", 36500 days, a CA without path-length limit.
absl::StatusOr<DerPair> NewCertificateAuthorityDer();

// Server certificate signed by the CA for `dns_names`: random serial below
// 2^63 - 1, CN "vorn", O "vorn", server authentication, 36500 days.
absl::StatusOr<DerPair> NewCertAndKeyDer(const std::string& ca_cert_der, const std::string& ca_key_der,
                                         const std::vector<std::string>& dns_names);

// The CA and a server certificate for the service, "<service>.<namespace>"
// and "<service>.<namespace>.svc".
absl::StatusOr<GeneratedCerts> GenerateCerts(const SecretTLSOption& option);

}  // namespace vorn::integration::kube::admission::tls
