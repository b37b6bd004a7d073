// The stewel command: flags, configuration, integrations, then the controller.
#pragma once

#include <memory>
#include <string>

#include "pkg/utils/command/command.h"

namespace vorn::cmd::stewel {

// The product namespace, set from the configuration before the integrations start.
const std::string& VornNamespace();

std::unique_ptr<utils::command::Command> NewCommand();

}  // namespace vorn::cmd::stewel
