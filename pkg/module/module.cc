/*
 * Keeps the enabled modules in the order of registration, starts each on its own thread, then
 * blocks until a stop signal arrives and passes it on through the stop token.
 */
#include "pkg/module/module.h"

#include <thread>

#include "glog/logging.h"
#include "pkg/module/process.h"

namespace vorn::module {

void Framework::Register(std::unique_ptr<Module> module) {
  if (!module->Enable()) {
    LOG(WARNING) << "Module " << module->Name() << " is disabled, do not register";
    return;
  }
  LOG(INFO) << "Module " << module->Name() << " registered successfully";
  modules_.push_back(std::move(module));
}

int Framework::Run() {
  for (auto& m : modules_) {
    // The thread only borrows the module; modules_ owns it, so the Framework must outlive the
    // running threads.
    Module* raw = m.get();
    // Detached: listeners are not drained at exit, the process just ends.
    std::thread([raw] { raw->Start(); }).detach();
    LOG(INFO) << "starting module " << raw->Name();
  }
  int sig = WaitForSignal(StopSignals());
  LOG(INFO) << "Get os signal " << SignalDescription(sig);
  stop_.request_stop();
  for (auto& m : modules_) {
    LOG(INFO) << "Cleanup module " << m->Name();
  }
  return sig;
}

}  // namespace vorn::module
