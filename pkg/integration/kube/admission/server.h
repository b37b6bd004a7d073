// The webhook's HTTPS server: certificates first, then the init hook (which
// points the cluster at the webhook with the CA bundle), then the listener.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/kube/admission/tls/load_tls.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::integration::kube::admission {

using InitFunc = std::function<absl::Status(const kubeclient::Context& ctx, const std::string& ca_bundle)>;

struct Server {
  std::string host;  // "" for all interfaces
  int port = 0;
  // Read-header timeout; 0 or less means 5 seconds.
  std::chrono::nanoseconds read_timeout{0};
  // Whole-body read timeout; 0 or less means 60 seconds.
  std::chrono::nanoseconds read_body_timeout{0};
  tls::SecretTLSOption secret_tls;
  std::optional<domainobj::config::TLSConfig> tls_config;
  // Used for the Secret when no files are named.
  std::shared_ptr<kubeclient::Clientset> client;
  InitFunc init;

  // Binds the port without listening, so that it is held while the
  // certificates load and `init` runs. The error reads "failed to listen
  // http tls server: <cause>".
  absl::StatusOr<utils::httpserver::HeldPort> Bind() const;
  // Binds the port, loads the certificates, runs `init` and starts
  // listening; the returned server serves until shut down.
  absl::StatusOr<std::unique_ptr<utils::httpserver::Server>> Listen(const kubeclient::Context& ctx,
                                                                     utils::httpserver::Handler handler) const;
  // The same on a port that Bind holds.
  absl::StatusOr<std::unique_ptr<utils::httpserver::Server>> Listen(const kubeclient::Context& ctx,
                                                                     utils::httpserver::Handler handler,
                                                                     utils::httpserver::HeldPort port) const;
  // Listen, then block until the listener stops.
  absl::Status Serve(const kubeclient::Context& ctx, utils::httpserver::Handler handler) const;
};

}  // namespace vorn::integration::kube::admission
