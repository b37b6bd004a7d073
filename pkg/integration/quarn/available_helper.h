// Whether a component's workloads in a member cluster are up, through quarn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::integration::quarn {

struct Component {
  std::string name;
  // Every replica must be ready; otherwise one is enough.
  bool replicas_required = false;
};

struct AvailableHelper {
  std::vector<Component> deployments;
  std::vector<Component> daemon_sets;
  std::shared_ptr<api::AppsClient> apps_cli;

  // OK when available; else the first reason it is not (deployments first).
  absl::Status Available(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns) const;
};

}  // namespace vorn::integration::quarn
