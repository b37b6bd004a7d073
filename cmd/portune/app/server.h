// The portune command: flags, configuration, integrations, modules, run.
#pragma once

#include <memory>

#include "pkg/utils/command/command.h"

namespace vorn::cmd::portune {

std::unique_ptr<utils::command::Command> NewCommand();

}  // namespace vorn::cmd::portune
