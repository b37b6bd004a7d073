// One HTTPS POST of an admission review to a webhook, trusting only the CA
// bundle of its configuration (the system's roots when the bundle is empty).
#pragma once

#include <chrono>
#include <string>

#include "absl/status/statusor.h"

namespace vorn::sandbox::kube {

struct WebhookCall {
  std::string url;  // "https://<name>.<namespace>.svc:<port>/<path>?timeout=10s" or the configured URL
  // "host:port" to connect to in place of the URL's host and port, keeping
  // the URL's host name for the certificate check; empty connects to the URL.
  std::string connect_to;
  std::string ca_bundle;  // PEM
  std::string body;
  std::chrono::seconds timeout{10};
};

struct WebhookReply {
  int status = 0;
  std::string body;
};

// The reply, whatever its status; an error when no reply came (refused,
// timed out, TLS failure), with the transport's reason.
absl::StatusOr<WebhookReply> PostToWebhook(const WebhookCall& call);

}  // namespace vorn::sandbox::kube
