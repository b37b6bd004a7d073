// Connection settings of a Kubernetes API server: from a kubeconfig document,
// from the pod's service account (in-cluster), or from a master address.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/client/rate_limiter.h"

namespace vorn::kubeclient::inline client {

struct TlsClientConfig {
  bool insecure = false;  // skip server certificate checks
  std::string server_name;
  std::string ca_file;
  std::string ca_data;  // PEM
  std::string cert_file;
  std::string cert_data;  // PEM
  std::string key_file;
  std::string key_data;  // PEM
};

struct Config {
  // Scheme, host, port and an optional path prefix: "https://10.0.0.1:6443".
  std::string host;
  // "/api" for the core group, "/apis" for the others; set by group clients.
  std::string api_path;
  std::string bearer_token;
  // Read again for every request, so a rotated service-account token is used.
  std::string bearer_token_file;
  std::string username;
  std::string password;
  TlsClientConfig tls;
  std::string user_agent;
  // The body content type; "application/json" when empty.
  std::string content_type;
  // The "Accept" header; the content type followed by ", */*" when empty.
  std::string accept_content_types;
  // Requests per second and burst of the client-side limiter (see RESTClient).
  float qps = 0;
  int burst = 0;
  std::shared_ptr<RateLimiter> rate_limiter;
  // Whole-request limit of every non-watch request; zero means none.
  std::chrono::milliseconds timeout{0};
  // Clock of the limiters made from these settings; the real one when unset.
  std::shared_ptr<Clock> clock;
};

// Kubeconfig text (YAML or JSON) with its current context. Relative file
// names in it are taken from base_dir.
absl::StatusOr<Config> ConfigFromKubeconfig(std::string_view text, std::string_view base_dir = "");
absl::StatusOr<Config> ConfigFromKubeconfigFile(const std::string& path);

// The pod's service account: KUBERNETES_SERVICE_HOST/PORT and the token and CA
// under /var/run/secrets/kubernetes.io/serviceaccount/.
absl::StatusOr<Config> InClusterConfig();
// Same, reading the token and CA from another directory (tests).
absl::StatusOr<Config> InClusterConfigFrom(std::string_view host, std::string_view port, const std::string& dir);

// The kubeconfig file gives the cluster and master overrides its server; with
// both empty the in-cluster configuration is used.
absl::StatusOr<Config> BuildConfigFromFlags(const std::string& master, const std::string& kubeconfig_path);

// The content of a regular file of at most 4 MiB; NotFound naming it when
// it does not exist, another error naming it when it is no such file.
absl::StatusOr<std::string> ReadFileContents(const std::string& path);

// "<program>/<version> (linux/<arch>) kubernetes/<commit>".
std::string DefaultUserAgent();

}  // namespace vorn::kubeclient::client
