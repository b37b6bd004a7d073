#include "cmd/stewel/app/server.h"

#include <functional>
#include <optional>
#include <vector>

#include "cmd/stewel/app/options/options.h"
#include "glog/logging.h"
#include "pkg/module/process.h"

namespace vorn::cmd::stewel {
namespace {

struct CommandState {
  options::StewelOptions options = options::NewStewelOptions();
  std::optional<domainobj::config::StewelConfig> config;
};

std::string& NamespaceSlot() {
  static std::string* ns = new std::string(domainobj::config::kDefaultNamespace);
  return *ns;
}

absl::Status InitIntegration(const domainobj::config::StewelIntegration& integration) {
  // In order: management-cluster access, dynamic properties, the
  // container-management connection.
  const std::vector<std::function<absl::Status()>> steps = {};
  for (const auto& step : steps) {
    if (auto st = step(); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace

const std::string& VornNamespace() { return NamespaceSlot(); }

std::unique_ptr<utils::command::Command> NewCommand() {
  auto command = std::make_unique<utils::command::Command>("stewel");
  auto* state = new CommandState();  // lives as long as the process
  state->options.InitFlags(*command);
  command->pre_run = [state]() -> absl::Status {
    state->options.InitLogConfig();
    auto config = state->options.Config();
    if (!config.ok()) return absl::InvalidArgumentError("failed to load config: " + std::string(config.status().message()));
    state->config = std::move(*config);
    VLOG(1) << "effective config:\n" << domainobj::config::StewelConfigToYaml(*state->config);
    NamespaceSlot() = state->config->namespace_name;
    if (auto st = InitIntegration(state->config->integration); !st.ok()) {
      return absl::UnavailableError("failed to init integration: " + std::string(st.message()));
    }
    return absl::OkStatus();
  };
  command->run = [state]() -> absl::Status {
    vornpprof::ListenAndServe(state->options.profile_opts);
    // The controller manager runs until the termination context is cancelled.
    while (module::SleepUnlessCancelled(std::chrono::hours(1))) {
    }
    return absl::OkStatus();
  };
  return command;
}

}  // namespace vorn::cmd::stewel
