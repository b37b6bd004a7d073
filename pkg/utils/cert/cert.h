// Issues client certificates for edge machines from an edge unit's CA.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::utils::cert {

struct IssuedCert {
  std::string cert_pem;  // one "CERTIFICATE" block
  std::string key_pem;   // one "EC PRIVATE KEY" block (SEC 1)
};

// `ca_cert_der` is an X.509 certificate in DER, `ca_key_der` an EC private key
// in SEC 1 DER. Every call makes a new P-256 key pair; the certificate is for
// TLS client authentication only and valid for 365 days.
absl::StatusOr<IssuedCert> Generate(const std::string& ca_cert_der, const std::string& ca_key_der);

}  // namespace vorn::utils::cert
