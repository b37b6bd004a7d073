// Where the webhook's serving certificate comes from: certificate files
// named in the settings, or the Secret in the product namespace, generated on
// first start and reused afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/kube/admission/tls/certs.h"
#include "pkg/kubeclient/client/clientset.h"

namespace boost::asio::ssl {
class context;
}

namespace vorn::integration::kube::admission::tls {

inline constexpr std::string_view kServiceNameAnnotation = "admission.vorn.io/service-name";

struct ServingTLS {
  std::string ca_bundle;  // PEM, for the webhook configuration
  // TLS 1.2 at least, the server certificate, no client certificate asked.
  std::shared_ptr<boost::asio::ssl::context> context;
};

// The CA file's bytes as the bundle; the pair from the PEM files.
absl::StatusOr<ServingTLS> LoadLocalTLS(const std::optional<domainobj::config::TLSConfig>& settings);

// Reads the Secret, creating it with new certificates when absent. An
// existing Secret is used as it is.
absl::StatusOr<ServingTLS> LoadOrGenerateSecretTLS(const kubeclient::Context& ctx, const kubeclient::Clientset& client,
                                                   const SecretTLSOption& option);

// A server context from a PEM certificate chain and a PEM private key (PKCS
// #1, PKCS #8 or SEC 1 content under any key label).
absl::StatusOr<std::shared_ptr<boost::asio::ssl::context>> NewServerContext(const std::string& cert_pem,
                                                                            const std::string& key_pem);

}  // namespace vorn::integration::kube::admission::tls
