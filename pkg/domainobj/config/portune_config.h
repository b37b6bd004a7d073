// The configuration record of portune, loaded once at start-up over the
// built-in defaults and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "absl/status/status.h"

namespace vorn::domainobj::config {

// Built-in deployment defaults: in-cluster service addresses.
inline constexpr std::string_view kDefaultQuarnEndpoint = "quarn-apiserver.quarn-system.svc.cluster.local:80";
inline constexpr std::string_view kDefaultOmbrixEndpoint = "ombrix-apiserver.ombrix-system.svc.cluster.local:80";
inline constexpr std::string_view kDefaultOmbrixAuditEndpoint = "ombrix-audit-server.ombrix-system.svc.cluster.local:80";
inline constexpr std::string_view kDefaultImageRegistry = "registry-mirror.vorn.io";
inline constexpr std::string_view kDefaultNamespace = "vorn-system";

// edgeunitConfig: where the KubeEdge and product charts and images come from.
struct EdgeUnit {
  std::string kubeedge_helm_repo = "addon";  // kubeedgeHelmRepo
  std::string kubeedge_image_repo;           // kubeedgeImageRepo
  std::string vorn_helm_repo;                // vornHelmRepo
  std::string vorn_image_repo;               // vornImageRepo
};

struct GRPCServerConfig {
  int64_t port = 10080;
  bool enable_audit = true;  // enableAudit
  EdgeUnit edgeunit_config;  // edgeunitConfig
};

struct GRPCGatewayConfig {
  bool enable = true;
  int64_t port = 8080;
  int64_t read_timeout = 0;  // readTimeout, milliseconds
  // readBodyTimeout, milliseconds like readTimeout; 0 or less: 60 s.
  int64_t read_body_timeout = 0;
  bool access_log = true;    // accessLog
  bool swagger = true;
  // ioThreads: threads reading and writing the connections (and answering
  // from caches); 0 or less: one per core the process may run on, its
  // clients being elsewhere.
  int64_t io_threads = 0;
};

struct TLSConfig {
  std::string cert_file;     // certFile
  std::string key_file;      // keyFile
  std::string ca_cert_file;  // caCertFile
};

struct Admission {
  bool enable = true;
  int64_t port = 7001;
  std::string service_name = "vorn-portune";  // serviceName
  int64_t read_timeout = 0;                   // readTimeout
  // readBodyTimeout, nanoseconds like readTimeout; 0 or less: 60 s.
  int64_t read_body_timeout = 0;
  std::optional<TLSConfig> tls;               // only when the file has `tls`
};

struct Modules {
  GRPCServerConfig server;
  GRPCGatewayConfig gateway;
  Admission admission;
};

// How long an outbound unary call may wait unless its caller allows less.
inline constexpr int64_t kDefaultCallTimeoutMs = 30000;

struct GRPCEndpoint {
  std::string endpoint;  // host:port
  // callTimeout, milliseconds; 0: calls wait as long as their caller does.
  // The audit sender times its own attempts and does not read it.
  int64_t call_timeout = kDefaultCallTimeoutMs;
};

struct OmbrixEndpoint {
  int64_t informer_resync_seconds = 10;  // informerResyncSeconds
  GRPCEndpoint portune;
  GRPCEndpoint auditlog;
  // JWKS or PEM file of the public keys that bearer tokens are verified with;
  // empty: no keys, every token is refused.
  std::string jwks_file;  // jwksFile
};

struct KubeConfig {
  std::string kubeconfig;  // file path
  std::string master;      // URL; both empty: in-cluster configuration
  // requestTimeout, milliseconds: the longest any request but a watch may
  // take, in the management and the member clusters; 0: none.
  int64_t request_timeout = kDefaultCallTimeoutMs;
};

struct PortuneIntegration {
  GRPCEndpoint quarn;
  OmbrixEndpoint ombrix;
  KubeConfig kube;
};

struct PortuneConfig {
  std::string namespace_name = std::string(kDefaultNamespace);  // namespace
  Modules modules;
  PortuneIntegration integration;
};

PortuneConfig NewDefaultPortuneConfig();

// Decodes YAML text over `config`; errors are the decoder's texts.
absl::Status DecodePortuneConfig(std::string_view yaml, PortuneConfig& config,
                                 std::vector<std::string>* unknown_keys = nullptr);

// The record as one line of flow-style YAML, for the start-up log.
std::string PortuneConfigToYaml(const PortuneConfig& config);

}  // namespace vorn::domainobj::config
