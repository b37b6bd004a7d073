// The stewel command: flags, configuration, integrations, then the controller.
#pragma once

#include <memory>
#include <stop_token>

#include "pkg/utils/command/command.h"

namespace vorn::cmd::stewel {

// "stewel": the pre-run step loads the configuration and opens the
// integrations; the run step builds the manager and runs it until `stop`.
std::unique_ptr<utils::command::Command> NewCommand(std::stop_token stop);

}  // namespace vorn::cmd::stewel
