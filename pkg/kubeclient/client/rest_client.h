// The REST client of one group-version: builds Kubernetes API paths, waits
// for the rate limiter, sends through the HTTP transport and turns refused
// requests into API status errors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/watch.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/options.h"

namespace vorn::kubeclient::inline client {

struct RestRequest {
  std::string verb = "GET";
  // The "namespaces/NS" segment is written when the namespace is not empty.
  std::string namespace_;
  std::string resource;
  // Set for operations on one object; an empty name is refused.
  std::optional<std::string> name;
  std::vector<std::string> subresources;
  QueryParams params;
  std::optional<std::string> body;
  // The body's content type; the connection's when empty.
  std::string content_type;
  // Sent as "timeout"; also ends a non-watch call at the client.
  std::chrono::milliseconds timeout{0};
};

struct RestResult {
  int status = 0;
  std::string content_type;
  std::string body;
};

class RESTClient {
 public:
  // api_path is "/api" or "/apis". The limiter: the settings' own when set;
  // otherwise with qps 0 a bucket of 5 per second whose size is burst (10 when
  // burst is 0); qps above 0 a bucket of qps and burst; qps below 0 none.
  static absl::StatusOr<std::shared_ptr<RESTClient>> Create(const Config& config, std::string api_path, GroupVersion gv,
                                                            std::shared_ptr<HttpClient> http);

  // Sends the request after a limiter token. The request's time limit (its
  // own or the settings') and the caller's deadline bound the wait for the
  // token and the request together. A reply outside 200-206, or a Status
  // record that is not "Success", gives the API status error.
  absl::StatusOr<RestResult> Do(const Context& ctx, const RestRequest& req);
  // Do, then the body as JSON; an empty body is an error.
  absl::StatusOr<Json> DoJson(const Context& ctx, const RestRequest& req);
  // A watch takes no limiter token; it needs status 200.
  absl::StatusOr<std::unique_ptr<WatchStream>> Watch(const Context& ctx, RestRequest req);

  // The full address of a request, or the error that stops it being sent.
  absl::StatusOr<std::string> URL(const RestRequest& req) const;

  const GroupVersion& group_version() const { return gv_; }
  const std::shared_ptr<RateLimiter>& rate_limiter() const { return limiter_; }
  const Config& config() const { return config_; }
  const std::string& user_agent() const { return user_agent_; }

 private:
  RESTClient() = default;
  HttpRequest MakeHttp(const RestRequest& req, std::string url) const;
  absl::Status ErrorFromReply(const RestRequest& req, int status, const std::string& body) const;
  // Counts a request sent in the process's metrics: its status (none when
  // it got no answer) and, from `started` on, its latency.
  void Count(const RestRequest& req, std::optional<int> status,
             std::optional<std::chrono::steady_clock::time_point> started) const;

  Config config_;
  std::string base_;  // host + api path + group-version
  std::string host_;  // "host:port" of base_, as the metrics name the server
  GroupVersion gv_;
  std::string content_type_;
  std::string accept_;
  std::string user_agent_;
  std::shared_ptr<RateLimiter> limiter_;
  std::shared_ptr<HttpClient> http_;
};

// A duration text of whole milliseconds ("30s", "1m30s", "1.5s").
std::string DurationText(std::chrono::milliseconds d);

// Reasons a name cannot be one path segment: "may not be '.'",
// "may not contain '/'", ...
std::vector<std::string> PathSegmentNameProblems(std::string_view name);

}  // namespace vorn::kubeclient::client
