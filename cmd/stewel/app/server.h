// The stewel command: flags, configuration, integrations, then the controller.
#pragma once

#include <memory>

#include "pkg/utils/command/command.h"

namespace vorn::cmd::stewel {

// "stewel": the pre-run step loads the configuration and opens the
// integrations; the run step builds the manager and runs it until the
// process is told to stop.
std::unique_ptr<utils::command::Command> NewCommand();

}  // namespace vorn::cmd::stewel
