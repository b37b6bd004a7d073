// The HTTP transport of the Kubernetes client over libcurl: TLS with a CA,
// client certificates, bearer tokens and basic auth from the connection
// settings; whole replies or replies read as they arrive (watches).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"

namespace vorn::kubeclient::inline client {

// Cancellation and deadline of one call.
struct Context {
  std::stop_token cancel;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static Context Background() { return {}; }
  static Context WithTimeout(std::chrono::milliseconds d) {
    return Context{{}, std::chrono::steady_clock::now() + d};
  }
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Ends the call at the client; zero means none.
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  int status = 0;
  std::string content_type;
  std::string body;
};

// A reply whose body is read as it arrives.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual int Status() const = 0;
  virtual std::string ContentType() const = 0;
  // The next line of the body without its "\n"; none once the body ended,
  // the transfer broke or Stop was called.
  virtual std::optional<std::string> NextLine() = 0;
  // The rest of the body (for error replies).
  virtual std::string ReadAll() = 0;
  // OK when the body ended cleanly; the transport's error when it broke.
  virtual absl::Status EndStatus() const = 0;
  // Ends the transfer; safe from any thread.
  virtual void Stop() = 0;
};

class HttpClient {
 public:
  // Checks the TLS material and credentials of the settings.
  static absl::StatusOr<std::shared_ptr<HttpClient>> Create(const Config& config);
  virtual ~HttpClient() = default;
  virtual absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& req) = 0;
  // Returns once the reply's headers arrived.
  virtual absl::StatusOr<std::unique_ptr<HttpStream>> Stream(const Context& ctx, const HttpRequest& req) = 0;
};

}  // namespace vorn::kubeclient::client
