/*
 * Runs the launcher as a child process and talks to what it started. The constructor blocks until
 * the launcher reports ready, then loads sandbox.env into a map that Env and Port read; after a
 * failed start that map stays empty, so callers check Ready() first. The destructor stops the
 * launcher through Interrupt. HttpCall is independent of the class and makes a single request with
 * a client of its own.
 */
#include "test/e2e/sandbox/sandbox_run.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::e2e {

SandboxRun::SandboxRun(const std::string& run_dir, const std::string& extra_args) {
  std::vector<std::string> argv = {testsupport::BuildPath("sandbox/launcher/sandbox-run"), "--rest-port", "0",
                                   "--run-dir", run_dir, "--timeout", "60"};
  // Arguments are split at spaces with no quoting, so one argument can't contain a space; an empty
  // string adds none.
  for (auto a : absl::StrSplit(extra_args, ' ', absl::SkipEmpty())) argv.emplace_back(a);
  process_ = std::make_unique<testsupport::Subprocess>(argv);
  // The settings file is read only after this wait succeeds.
  ready_ = process_->WaitFor("sandbox ready", std::chrono::seconds(120));
  if (!ready_) return;
  std::ifstream in(run_dir + "/sandbox.env");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("export ")) line.erase(0, strlen("export "));
    auto eq = line.find('=');
    // Splits at the first "=", so a value may contain more of them: "export A=b=c" stores "b=c"
    // under "A".
    if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

// Also runs when the sandbox never became ready, and can block for up to the 60 seconds Interrupt
// waits.
SandboxRun::~SandboxRun() {
  if (process_) Interrupt();
}

std::string SandboxRun::Env(const std::string& key) const {
  // Keys are stored with their prefix, so Env("REST_URL") looks up "VORN_SANDBOX_REST_URL".
  auto it = env_.find("VORN_SANDBOX_" + key);
  return it == env_.end() ? "" : it->second;
}

int SandboxRun::Port(const std::string& key) const {
  std::string v = Env(key);
  int port = 0;
  (void)absl::SimpleAtoi(v.substr(v.rfind(':') + 1), &port);
  return port;
}

std::optional<int> SandboxRun::Interrupt() {
  if (!process_) return std::nullopt;
  process_->Signal(SIGINT);
  auto st = process_->Wait(std::chrono::seconds(60));
  return st;
}

std::string SandboxRun::Output() { return process_ ? process_->Stdout() + process_->Stderr() : ""; }

HttpAnswer HttpCall(const std::string& method, const std::string& url, const std::string& body,
                    const std::string& bearer, const std::vector<std::pair<std::string, std::string>>& headers) {
  kubeclient::Config config;
  config.host = url;
  auto client = kubeclient::HttpClient::Create(config);
  if (!client.ok()) return {};
  kubeclient::HttpRequest req;
  req.method = method;
  req.url = url;
  const bool typed = std::any_of(headers.begin(), headers.end(),
                                 [](const auto& h) { return absl::EqualsIgnoreCase(h.first, "Content-Type"); });
  // An empty body is set only when the caller names a Content-Type; the default JSON type is added
  // only to a non-empty body, so the header is never sent twice.
  if (!body.empty() || typed) req.body = body;
  if (!body.empty() && !typed) req.headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
  for (const auto& h : headers) req.headers.push_back(h);
  req.timeout = std::chrono::seconds(20);
  auto resp = (*client)->Do(kubeclient::Context::Background(), req);
  // A failed exchange becomes status 0 with an empty body, while an HTTP error such as 403 keeps
  // its own status and body.
  if (!resp.ok()) return {};
  return {resp->status, resp->body};
}

}  // namespace vorn::e2e
