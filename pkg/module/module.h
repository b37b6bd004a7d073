// The module framework: named modules, each started on a thread of its own,
// and a process that runs until a stop signal arrives.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn::module {

class Module {
 public:
  virtual ~Module() = default;
  virtual std::string Name() const = 0;
  virtual std::string Group() const = 0;
  virtual bool Enable() const = 0;
  // Runs the module; may block for the life of the process. Called once.
  virtual void Start() = 0;
};

class Framework {
 public:
  // Keeps an enabled module for Run; sets a disabled one aside.
  void Register(std::unique_ptr<Module> module);

  // Starts every registered module, waits for the first stop signal, requests
  // the stop and cleans up. Returns the signal that ended it.
  // The caller must have called BlockStopSignals before any thread started.
  int Run();

  // Stopped by Run's stop signal; modules that serve until then take it when
  // they are registered.
  std::stop_token StopToken() const { return stop_.get_token(); }

  const std::vector<std::unique_ptr<Module>>& Modules() const { return modules_; }

 private:
  std::stop_source stop_;
  std::vector<std::unique_ptr<Module>> modules_;
};

}  // namespace vorn::module
