#include "cmd/stewel/app/server.h"

#include <optional>

#include "cmd/stewel/app/integration.h"
#include "cmd/stewel/app/manager.h"
#include "cmd/stewel/app/options/options.h"
#include "glog/logging.h"
#include "pkg/kubeclient/client/request_metrics.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

namespace vorn::cmd::stewel {
namespace {

struct CommandState {
  options::StewelOptions options = options::NewStewelOptions();
  std::optional<domainobj::config::StewelConfig> config;
  StewelIntegrations integrations;
  // Set as the process's request metrics before the integrations open, so
  // that their first list is counted too; the manager serves it.
  std::shared_ptr<controller::Metrics> metrics = std::make_shared<controller::Metrics>();
};

absl::Status Wrap(absl::StatusCode code, const std::string& message, const absl::Status& cause) {
  return absl::Status(code, message + ": " + std::string(cause.message()));
}

// Registers the program's types (the Kubernetes built-ins and core.vorn.io);
// a failure here is a programming error.
void Init() { (void)::vorn::api::crds::clientset::Scheme(); }

}  // namespace

std::unique_ptr<utils::command::Command> NewCommand(std::stop_token stop) {
  auto command = std::make_unique<utils::command::Command>("stewel");
  command->long_description = "The stewel run a bunch of controllers";
  auto* state = new CommandState();  // lives as long as the process
  state->options.InitFlags(*command);
  command->pre_run = [state]() -> absl::Status {
    state->options.InitLogConfig();
    auto config = state->options.Config();
    if (!config.ok()) return Wrap(absl::StatusCode::kInvalidArgument, "failed to load config", config.status());
    state->config = std::move(*config);
    VLOG(1) << "effective config: " << domainobj::config::StewelConfigToYaml(*state->config);
    kubeclient::SetRequestMetrics(state->metrics->ForRestClient());
    if (auto st = InitIntegration(state->config->integration, state->config->namespace_name, state->integrations);
        !st.ok()) {
      return Wrap(absl::StatusCode::kUnavailable, "failed to init integration", st);
    }
    return absl::OkStatus();
  };
  command->run = [state, stop]() -> absl::Status {
    vornpprof::ListenAndServe(state->options.profile_opts);
    Init();
    const controller::Context ctx{stop, {}};
    auto mgr = NewManager(ctx, state->integrations, state->config->manager, state->metrics);
    if (!mgr.ok()) return Wrap(mgr.status().code(), "failed to get stewel", mgr.status());
    LOG(INFO) << "stewel running ...";
    // Blocks until the first termination signal.
    if (auto st = mgr->manager->Start(stop); !st.ok()) {
      return Wrap(st.code(), "failed to start stewel", st);
    }
    return absl::OkStatus();
  };
  return command;
}

}  // namespace vorn::cmd::stewel
