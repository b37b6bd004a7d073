// For tests: the sandbox Kubernetes API server with one member cluster and the
// sandbox quarn over it on loopback, with a client set connected to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/client/clock.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::integration::quarn::testing {

// A clock whose sleeps end at once, for tests not about waiting.
class NoWaitClock final : public kubeclient::Clock {
 public:
  TimePoint Now() override { return TimePoint{}; }
  bool SleepUntil(TimePoint, std::stop_token) override { return true; }
};

class SandboxMember {
 public:
  static constexpr char kCluster[] = "edge-1";

  // Also registers the Helm repositories named.
  absl::Status Start(const std::vector<std::string>& helm_repos = {"addon"});

  sandbox::kube::ApiServer& Kube() { return *kube_; }
  sandbox::kube::Cluster& Member() { return kube_->MemberCluster(kCluster); }
  sandbox::quarn::Server& Quarn() { return *quarn_; }
  const Client& Clients() const { return client_; }

  // The requests of the journaled calls of a method ("Service/Method").
  template <class Request>
  std::vector<Request> Requests(const std::string& method) const {
    std::vector<Request> out;
    for (const auto& call : quarn_->Journal().CallsOf(method)) {
      Request r;
      if (call.request) r.CopyFrom(*call.request);
      out.push_back(std::move(r));
    }
    return out;
  }
  size_t CallCount(const std::string& method) const { return quarn_->Journal().CallsOf(method).size(); }

 private:
  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_;
  Client client_;
};

}  // namespace vorn::integration::quarn::testing
