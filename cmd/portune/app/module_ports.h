// The ports portune's modules serve, bound before start-up waits for
// anything and handed to the modules, which listen once they can serve.
#pragma once

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/utils/httpserver/held_port.h"

namespace vorn::cmd::portune {

struct ModulePorts {
  utils::httpserver::HeldPort server;
  utils::httpserver::HeldPort gateway;
  // Held only when the webhook is enabled.
  utils::httpserver::HeldPort admission;
};

// Binds the RPC, gateway and webhook ports, in this order. The error is
// the one the module whose port it is reports ("listening on port :10080
// falied: listen tcp :10080: bind: address already in use").
absl::StatusOr<ModulePorts> BindModulePorts(const domainobj::config::PortuneConfig& config);

}  // namespace vorn::cmd::portune
