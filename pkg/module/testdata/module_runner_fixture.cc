// Registers modules named on the command line ("-name" for a disabled one)
// and runs the framework, for the module tests.
#include <cstring>
#include <cstdio>
#include <string>

#include "pkg/module/module.h"
#include "pkg/module/process.h"
#include "pkg/utils/logging/logging.h"

namespace {

class FakeModule : public vorn::module::Module {
 public:
  FakeModule(std::string name, bool enabled, std::stop_token stop)
      : name_(std::move(name)), enabled_(enabled), stop_(std::move(stop)) {}
  std::string Name() const override { return name_; }
  std::string Group() const override { return "test"; }
  bool Enable() const override { return enabled_; }
  void Start() override {
    // One write per line: modules start at once and must not interleave.
    std::string line = "started " + name_ + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // A module that serves until the framework stops.
    while (vorn::module::SleepUnlessStopped(stop_, std::chrono::hours(1))) {
    }
    std::string done = "context cancelled in " + name_ + "\n";
    std::fwrite(done.data(), 1, done.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::string name_;
  bool enabled_;
  std::stop_token stop_;
};

}  // namespace

int main(int argc, char** argv) {
  vorn::module::BlockStopSignals();
  vorn::utils::logging::InitProcessLogging(argv[0]);
  vorn::module::Framework fw;
  for (int i = 1; i < argc; ++i) {
    bool enabled = argv[i][0] != '-';
    fw.Register(std::make_unique<FakeModule>(enabled ? argv[i] : argv[i] + 1, enabled, fw.StopToken()));
  }
  fw.Run();
  vorn::module::ExitNow(0);
}
