// Brings up what portune talks to, in order, before any module starts.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"

namespace vorn::cmd::portune {

// Each step runs only after the previous one succeeded; the first error ends
// start-up.
absl::Status InitIntegration(const domainobj::config::PortuneIntegration& integration, const std::string& namespace_name);

}  // namespace vorn::cmd::portune
