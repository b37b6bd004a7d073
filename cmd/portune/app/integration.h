// Brings up what portune talks to, in order, before any module starts.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"

namespace vorn::cmd::portune {

// Each step runs only after the previous one succeeded; the first error ends
// start-up. Returns once the workspace SDK and the management cluster's
// informers have synced, so the modules start on real data; against an
// unreachable cluster it waits. Fills `out` as it goes. `before_waiting`
// runs after the steps that open clients and before the first that waits
// for the cluster.
absl::Status InitIntegration(const domainobj::config::PortuneIntegration& integration, const std::string& namespace_name,
                             integration::platform::Integrations& out, const std::function<void()>& before_waiting);

}  // namespace vorn::cmd::portune
