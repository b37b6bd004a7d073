// Registers portune's modules with the module framework.
#pragma once

#include <vector>

#include "absl/status/status.h"
#include "cmd/portune/app/module_ports.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/module/module.h"

namespace vorn::cmd::portune {

// The errors of the modules that could not be registered; empty on success.
// `config` and `platform` outlive the modules (they keep references into
// them). Each module takes its port from `ports`.
std::vector<absl::Status> RegisterModules(const domainobj::config::PortuneConfig& config,
                                          const integration::platform::Integrations& platform, ModulePorts ports,
                                          module::Framework& framework);

}  // namespace vorn::cmd::portune
