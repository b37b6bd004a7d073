/*
 * Produces what the HTTPS server needs to serve: a TLS context and the CA bundle in PEM. The
 * material comes either from configured files or from a Kubernetes Secret, which is filled with
 * generated certificates when it does not exist. Both routes end in NewServerContext, which checks
 * that certificate and key belong together. The Secret stores DER, so that route converts to PEM
 * first.
 */
#include "pkg/integration/kube/admission/tls/load_tls.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "pkg/integration/kube/admission/tls/openssl_util.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/boundedfile/bounded_file.h"

namespace vorn::integration::kube::admission::tls {

using kubeclient::Clientset;
using kubeclient::Context;
using kubeclient::IsApiNotFound;
using kubeclient::Secret;
using utils::boundedfile::ReadBoundedFile;
namespace {

// Keeps the cause's code and puts the context in front of its text.
absl::Status Wrap(const std::string& msg, const absl::Status& cause) {
  return absl::Status(cause.code(), absl::StrCat(msg, ": ", std::string(cause.message())));
}

}  // namespace

absl::StatusOr<std::shared_ptr<boost::asio::ssl::context>> NewServerContext(const std::string& cert_pem,
                                                                            const std::string& key_pem) {
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  boost::system::error_code ec;
  // The first certificate in the PEM is the server's own; those after it are sent as its chain.
  ctx->use_certificate_chain(boost::asio::buffer(cert_pem), ec);
  if (ec) return absl::InvalidArgumentError(absl::StrCat("tls: failed to load certificate: ", ec.message()));
  // The key is decoded by hand so that its content, not its PEM label, decides the format. Secret
  // keys rely on this.
  auto der = PemDecodeFirst(key_pem);
  if (!der.ok()) return der.status();
  auto key = ParsePrivateKeyDer(*der);
  if (!key.ok()) return key.status();
  // The certificate is already loaded, so a key of another pair is caught here and not at the
  // first handshake. The context takes its own reference, so key may go out of scope.
  if (SSL_CTX_use_PrivateKey(native, key->get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    return absl::InvalidArgumentError(OpenSslError("tls: private key does not match public key"));
  }
  return ctx;
}

absl::StatusOr<ServingTLS> LoadLocalTLS(const std::optional<domainobj::config::TLSConfig>& settings) {
  if (!settings) return absl::InvalidArgumentError("tls configuration must be not nil");
  // The CA bytes go into the bundle as read; they are neither parsed here nor compared with the
  // server certificate.
  auto ca = ReadBoundedFile(settings->ca_cert_file);
  if (!ca.ok()) return Wrap("unable to read cacert file", ca.status());
  auto cert = ReadBoundedFile(settings->cert_file);
  // Each step runs only if the one before it succeeded and otherwise passes that error along, so
  // one check below covers the certificate file, the key file and the context.
  absl::StatusOr<std::string> key = cert.ok() ? ReadBoundedFile(settings->key_file) : cert.status();
  absl::StatusOr<std::shared_ptr<boost::asio::ssl::context>> context =
      key.ok() ? NewServerContext(*cert, *key) : key.status();
  if (!context.ok()) return Wrap("failed to generate admission tls certificates with tls files", context.status());
  return ServingTLS{std::move(*ca), std::move(*context)};
}

absl::StatusOr<ServingTLS> LoadOrGenerateSecretTLS(const Context& ctx, const Clientset& client,
                                                   const SecretTLSOption& option) {
  auto secrets = client.CoreV1().Secrets(option.namespace_);
  std::string ca_der, cert_der, key_der;
  auto existing = secrets.Get(ctx, option.secret_name);
  if (existing.ok()) {
    // A missing entry reads as empty. Without certData or keyData, NewServerContext then fails;
    // nothing is generated to replace them.
    auto value = [&](const char* key) {
      auto it = existing->data.find(key);
      return it == existing->data.end() ? std::string() : it->second;
    };
    ca_der = value("caData");
    cert_der = value("certData");
    key_der = value("keyData");
  } else if (IsApiNotFound(existing.status())) {
    auto generated = GenerateCerts(option);
    if (!generated.ok()) return Wrap("failed to generate tls certs", generated.status());
    Secret secret;
    secret.metadata.name = option.secret_name;
    secret.metadata.namespace_ = option.namespace_;
    secret.metadata.annotations[std::string(kServiceNameAnnotation)] = option.service_name;
    secret.data = {{"caData", generated->ca_der}, {"certData", generated->cert_der}, {"keyData", generated->key_der}};
    // The new certificates are used only once they are stored; otherwise a restart would generate
    // a different CA than the one already handed out.
    auto created = secrets.Create(ctx, secret);
    if (!created.ok()) {
      return Wrap(absl::StrFormat("failed to create tls secret %s/%s", option.namespace_, option.secret_name),
                  created.status());
    }
    ca_der = std::move(generated->ca_der);
    cert_der = std::move(generated->cert_der);
    key_der = std::move(generated->key_der);
  } else {
    return Wrap(absl::StrFormat("failed to get tls secret %s/%s", option.namespace_, option.secret_name),
                existing.status());
  }
  // The generated key is SEC 1, not the PKCS #8 that this label normally stands for. It loads
  // because the label is ignored when the key is parsed.
  auto context = NewServerContext(PemEncode("CERTIFICATE", cert_der), PemEncode("PRIVATE KEY", key_der));
  if (!context.ok()) return Wrap("failed to generate admission tls certificates with tls secret", context.status());
  return ServingTLS{PemEncode("CERTIFICATE", ca_der), std::move(*context)};
}

}  // namespace vorn::integration::kube::admission::tls
