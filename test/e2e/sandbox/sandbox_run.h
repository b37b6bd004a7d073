// One sandbox for an end-to-end test: the launcher in the background on free
// loopback ports and a run directory of its own, and what it reported.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test/support/subprocess.h"

namespace vorn::e2e {

class SandboxRun {
 public:
  // Starts the launcher and waits for "sandbox ready"; check Ready().
  explicit SandboxRun(const std::string& run_dir, const std::string& extra_args = "");
  ~SandboxRun();

  bool Ready() const { return ready_; }
  // A value of the launcher's sandbox.env ("" when absent), e.g. "QUARN_ADDRESS".
  // Every seeded user's token is "TOKEN_<NAME>": "TOKEN_WHOLE", "TOKEN_NOBODY".
  std::string Env(const std::string& key) const;
  // Port of a "127.0.0.1:<port>" or "http://127.0.0.1:<port>" value.
  int Port(const std::string& key) const;
  // SIGINT, then the exit status (nullopt on time-out).
  std::optional<int> Interrupt();
  std::string Output();

 private:
  std::unique_ptr<testsupport::Subprocess> process_;
  std::map<std::string, std::string> env_;
  bool ready_ = false;
};

// The sandbox's HTTP answer: status and body (status 0 when nothing answered).
struct HttpAnswer {
  int status = 0;
  std::string body;
};
// A body is sent as JSON unless `headers` name its Content-Type.
HttpAnswer HttpCall(const std::string& method, const std::string& url, const std::string& body = "",
                    const std::string& bearer = "",
                    const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace vorn::e2e
