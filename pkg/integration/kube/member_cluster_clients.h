// The cache of member-cluster clients built from the kubeconfig texts the
// container-management product hands out.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/management.h"
#include "pkg/utils/cache/local_map.h"

namespace vorn::integration::kube {

inline constexpr std::chrono::minutes kDefaultLocalCacheEffectiveTime{10};

// A member cluster's kubeconfig document as the container-management
// product returns it.
class KubeConfigSource {
 public:
  virtual ~KubeConfigSource() = default;
  virtual absl::StatusOr<std::string> GetClusterKubeConfig(const std::string& cluster) = 0;
};

// Start-up makes one, with the management cluster's request limit, and hands
// it to the services that reach member clusters.
class MemberClusterClients {
 public:
  // The clients' requests other than watches are limited to request_timeout
  // (zero: none).
  explicit MemberClusterClients(
      utils::cache::Clock clock = [] { return std::chrono::steady_clock::now(); },
      std::chrono::milliseconds request_timeout = std::chrono::milliseconds(0))
      : cache_(std::move(clock)), request_timeout_(request_timeout) {}

  // From the cache, else loaded through `source` and kept for 10 minutes.
  // A failed load is not kept. Errors: "get cluster kube config failed:
  // <cause>", "failed to create rest.Config: <cause>", "falied to create
  // kubernetes client: <cause>".
  absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> Get(KubeConfigSource& source, const std::string& cluster);

 private:
  utils::cache::LocalMap<absl::StatusOr<std::shared_ptr<kubeclient::Clientset>>> cache_;
  std::chrono::milliseconds request_timeout_;
};


}  // namespace vorn::integration::kube
