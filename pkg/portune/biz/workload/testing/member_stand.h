// For the workload and raw-resource services' tests: the member cluster
// "edge-1" behind the sandbox container-management service, on loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::portune::biz::workload::testing {

inline constexpr char kCluster[] = "edge-1";

class MemberStand {
 public:
  absl::Status Start();

  const integration::quarn::Client& Quarn() const { return client_; }
  sandbox::quarn::Server& Server() { return *quarn_; }
  // Calls of "Service/Method" since the last Forget().
  std::vector<sandbox::quarn::CallRecord> Calls(const std::string& method) const;
  void Forget() { quarn_->Journal().Clear(); }

  // Writes an object into kCluster as it is.
  absl::Status Seed(const kubeclient::Json& object);
  // The stored object of a sandbox kind, or null.
  kubeclient::Json Stored(const sandbox::quarn::KubeResource& resource, const std::string& ns, const std::string& name);

 private:
  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_;
  integration::quarn::Client client_;
};

}  // namespace vorn::portune::biz::workload::testing
