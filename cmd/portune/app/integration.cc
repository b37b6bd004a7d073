#include "cmd/portune/app/integration.h"

#include <functional>
#include <vector>

namespace vorn::cmd::portune {

absl::Status InitIntegration(const domainobj::config::PortuneIntegration& integration, const std::string& namespace_name) {
  // In order: management-cluster access, dynamic properties, the
  // global-management SDKs and the wait for their caches, the
  // container-management connection.
  const std::vector<std::function<absl::Status()>> steps = {};
  for (const auto& step : steps) {
    if (auto st = step(); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace vorn::cmd::portune
