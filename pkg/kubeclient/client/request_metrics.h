// What the client reports of the requests it sends, for the process's
// metrics: rest_client_requests_total and rest_client_request_duration_seconds
// of Kubernetes clients. The sink is the process's, as one metrics listener
// serves every client the process holds; none until a program sets one.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace vorn::kubeclient::inline client {

class RequestMetrics {
 public:
  virtual ~RequestMetrics() = default;
  // A request was answered with `code` (its status code, or "<error>" when
  // it got no answer). `method` is the HTTP method, `host` the server's
  // "host:port".
  virtual void Result(std::string_view code, std::string_view method, std::string_view host) = 0;
  // A request other than a watch took `latency`, its limiter wait included.
  virtual void Latency(std::string_view verb, std::string_view host, std::chrono::duration<double> latency) = 0;
};

// Replaces the process's sink; null: requests are not counted.
void SetRequestMetrics(std::shared_ptr<RequestMetrics> metrics);
// The sink requests are counted in now; null when none is set.
std::shared_ptr<RequestMetrics> CurrentRequestMetrics();

}  // namespace vorn::kubeclient::client
