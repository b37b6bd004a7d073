#include "cmd/portune/app/server.h"

#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "cmd/portune/app/integration.h"
#include "cmd/portune/app/options/options.h"
#include "cmd/portune/app/register_modules.h"
#include "glog/logging.h"
#include "pkg/module/idle_memory_release.h"
#include "pkg/module/module.h"
#include "pkg/module/process.h"
#include "pkg/utils/errors/errors.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::cmd::portune {

namespace {

// Lives as long as the process: modules keep references into it.
struct CommandState {
  options::PortuneOptions options = options::NewPortuneOptions();
  std::optional<domainobj::config::PortuneConfig> config;
  integration::platform::Integrations integrations;
  module::Framework framework;
};

// The stop signals stay blocked for the module framework's wait, but start-up
// may wait on an unreachable cluster for long: until it is done, a stop signal
// ends the process as a stop of a running one does, with status 0 (no module
// is registered yet, so none is cleaned up).
class StartupStopSignals {
 public:
  StartupStopSignals()
      : task_([](std::stop_token stop) {
          const sigset_t set = module::StopSignals();
          const timespec tick{0, 100'000'000};
          while (!stop.stop_requested()) {
            const int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig <= 0) continue;
            LOG(INFO) << "Get os signal " << module::SignalDescription(sig);
            module::ExitNow(0);
          }
        }) {}

 private:
  std::jthread task_;
};

}  // namespace

std::unique_ptr<utils::command::Command> NewCommand() {
  // Lock-order checking costs every lock on the request paths; tests keep it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  auto command = std::make_unique<utils::command::Command>("portune");
  command->long_description =
      "portune is the API server of the edge-computing module: the product's gRPC services, the same API as "
      "REST/JSON through a gateway, and the validating admission webhook for EdgeUnit objects.";
  auto* state = new CommandState();  // intentionally never freed
  state->options.InitFlags(*command);

  command->pre_run = [state]() -> absl::Status {
    // Until the modules are registered: a stop from then on waits for the
    // module framework, which cleans them up.
    std::optional<StartupStopSignals> stop_signals;
    stop_signals.emplace();
    state->options.InitLogConfig();
    auto config = state->options.Config();
    if (!config.ok()) return absl::InvalidArgumentError("failed to load config: " + std::string(config.status().message()));
    state->config = std::move(*config);
    VLOG(1) << "effective config: " << domainobj::config::PortuneConfigToYaml(*state->config);
    // Every port a module serves is bound before start-up waits for the
    // cluster: a taken port ends the start at once, whatever is still
    // loading, and none can be taken while its module waits to serve.
    ModulePorts ports;
    auto bind_ports = [&] {
      auto bound = BindModulePorts(*state->config);
      if (!bound.ok()) LOG(FATAL) << bound.status().message();
      ports = std::move(*bound);
    };
    if (auto st = InitIntegration(state->config->integration, state->config->namespace_name, state->integrations,
                                  bind_ports);
        !st.ok()) {
      return absl::UnavailableError("failed to init integration: " + std::string(st.message()));
    }
    stop_signals.reset();
    auto errs = RegisterModules(*state->config, state->integrations, std::move(ports), state->framework);
    if (!errs.empty()) {
      return absl::InternalError("failed to register modules, errs: " + utils::errors::SpliceErrors(errs));
    }
    return absl::OkStatus();
  };
  command->run = [state]() -> absl::Status {
    vornpprof::ListenAndServe(state->options.profile_opts);
    // What a burst of requests took goes back to the system once it is over,
    // also what the threads it woke keep in their caches.
    utils::httpserver::SetIdleThreadHook(&module::ReleaseThreadCache);
    // A few MiB for all threads, not 32: what a burst frees goes back to
    // the pages it came from, which then go back to the system.
    module::LimitThreadCaches(size_t{4} << 20);
    module::IdleMemoryRelease idle_memory_release;
    // The start-up's leftovers in this thread's cache are not its to keep
    // while it waits for a signal.
    module::ReleaseThreadCache();
    state->framework.Run();
    // Audit records still queued go out before the process ends.
    if (state->integrations.audit_sdk) state->integrations.audit_sdk->CloseAudit();
    return absl::OkStatus();
  };
  return command;
}

}  // namespace vorn::cmd::portune
