/*
 * Runs a set of runnables side by side and answers metrics and probe requests over HTTP while they
 * run. New parses the addresses, the Add methods collect checks and runnables, and Start freezes
 * both sets, opens the listeners, gives each runnable a thread and waits for a stop. mu_ guards
 * the checks, the runnables, the server pointers and started_; it is not held while checks or
 * runnables execute. Registration has to come before Start, since started_ is never reset.
 */
#include "pkg/controller/manager.h"

#include <condition_variable>
#include <thread>

#include "absl/strings/numbers.h"

namespace vorn::controller {

namespace httpserver = utils::httpserver;

namespace {

// Adapts a Controller to the Runnable interface. Ownership is shared with the caller of
// NewController, so the controller lives as long as either side holds it.
class ControllerRunnable final : public Runnable {
 public:
  explicit ControllerRunnable(std::shared_ptr<Controller> c) : c_(std::move(c)) {}
  absl::Status Start(std::stop_token stop) override { return c_->Start(stop); }

 private:
  std::shared_ptr<Controller> c_;
};

// "host:port"; the host may be empty (all interfaces) or bracketed IPv6.
absl::Status SplitHostPort(const std::string& address, std::string& host, int& port) {
  // The last colon separates the port, so the colons of an IPv6 host do no harm: "[::1]:8080"
  // splits into "[::1]" and "8080", and the brackets are then removed.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return absl::InvalidArgumentError("address " + address + ": missing port in address");
  host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Port 0 is accepted. The port reported later is read from the running server and not from this
  // value.
  if (!absl::SimpleAtoi(address.substr(colon + 1), &port) || port < 0 || port > 65535) {
    return absl::InvalidArgumentError("address " + address + ": invalid port");
  }
  return absl::OkStatus();
}

bool Off(const std::string& address) { return address.empty() || address == "0"; }

// A small listener of the manager's own: its few requests never wait long.
absl::StatusOr<std::unique_ptr<httpserver::Server>> Listen(const std::string& host, int port,
                                                            httpserver::Handler handler) {
  httpserver::ServerOptions so;
  so.host = host;
  so.port = port;
  so.io_threads = 1;
  so.max_workers = 8;
  return httpserver::Server::Start(so, std::move(handler));
}

}  // namespace

absl::Status Ping() { return absl::OkStatus(); }

absl::StatusOr<std::unique_ptr<Manager>> Manager::New(ManagerOptions options) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Manager> m(new Manager(std::move(options)));
  // An address that is off skips the parse and leaves the port at -1, which Start takes as "no
  // listener".
  if (!Off(m->options_.health_probe_bind_address)) {
    if (auto st = SplitHostPort(m->options_.health_probe_bind_address, m->probe_host_, m->probe_port_); !st.ok()) {
      return st;
    }
  }
  if (!Off(m->options_.metrics_bind_address)) {
    if (auto st = SplitHostPort(m->options_.metrics_bind_address, m->metrics_host_, m->metrics_port_); !st.ok()) {
      return st;
    }
  }
  return m;
}

Manager::~Manager() {
  // The request handlers capture this, so a server still held here is shut down before the members
  // it uses are destroyed. That is the case when Start opened the metrics listener and then failed
  // on the probe listener.
  if (probe_server_) probe_server_->Shutdown();
  if (metrics_server_) metrics_server_->Shutdown();
}

absl::Status Manager::AddHealthzCheck(const std::string& name, Checker check) {
  std::lock_guard lock(mu_);
  if (started_) return absl::FailedPreconditionError("unable to add a health check after the manager started");
  // emplace does not replace an existing entry: on a duplicate name the first check stays
  // registered.
  if (!healthz_.emplace(name, std::move(check)).second) {
    return absl::AlreadyExistsError("healthz check " + name + " already exists");
  }
  return absl::OkStatus();
}

absl::Status Manager::AddReadyzCheck(const std::string& name, Checker check) {
  std::lock_guard lock(mu_);
  if (started_) return absl::FailedPreconditionError("unable to add a ready check after the manager started");
  if (!readyz_.emplace(name, std::move(check)).second) {
    return absl::AlreadyExistsError("readyz check " + name + " already exists");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<Controller>> Manager::NewController(const std::string& name,
                                                                    std::shared_ptr<Reconciler> reconciler,
                                                                    std::shared_ptr<RateLimiter> rate_limiter) {
  auto c = std::make_shared<Controller>(
      ControllerOptions{.name = name,
                        .max_concurrent_reconciles = 1,
                        .clock = options_.clock,
                        .logger = options_.logger,
                        .metrics = metrics_,
                        .rate_limiter = std::move(rate_limiter)},
      std::move(reconciler));
  // Registered before it is handed out. Once the manager has started, Add refuses, and the caller
  // gets that error instead of a controller that nothing would run.
  if (auto st = Add(std::make_shared<ControllerRunnable>(c)); !st.ok()) return st;
  return c;
}

absl::Status Manager::Add(std::shared_ptr<Runnable> runnable) {
  std::lock_guard lock(mu_);
  if (started_) return absl::FailedPreconditionError("unable to add a runnable after the manager started");
  runnables_.push_back(std::move(runnable));
  return absl::OkStatus();
}

int Manager::ProbePort() const {
  std::lock_guard lock(mu_);
  return probe_server_ ? probe_server_->Port() : 0;
}

int Manager::MetricsPort() const {
  std::lock_guard lock(mu_);
  return metrics_server_ ? metrics_server_->Port() : 0;
}

void Manager::ServeMetrics(const httpserver::Request& req, httpserver::ResponseWriter& w) {
  if (req.path != "/metrics") {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetStatus(404);
    w.Write("404 page not found\n");
    return;
  }
  w.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.SetStatus(200);
  w.Write(metrics_->Text());
}

void Manager::ServeProbe(const httpserver::Request& req, httpserver::ResponseWriter& w) {
  // "/healthz" and "/readyz" run every check; "/healthz/<name>" one of them.
  const std::map<std::string, Checker>* checks = nullptr;
  std::string rest;
  for (const auto& [prefix, set] : {std::pair{std::string("/healthz"), &healthz_}, std::pair{std::string("/readyz"), &readyz_}}) {
    // The prefix must be the whole path or be followed by a slash, so "/healthzfoo" matches
    // neither set and ends in a 404.
    if (req.path == prefix || req.path.rfind(prefix + "/", 0) == 0) {
      checks = set;
      // "/healthz/ping" has 13 characters against a prefix of 8, so the name starts at index 9 and
      // is "ping". "/healthz/" leaves the name empty and runs the whole set, as "/healthz" does.
      rest = req.path.size() > prefix.size() + 1 ? req.path.substr(prefix.size() + 1) : "";
    }
  }
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  if (checks == nullptr) {
    w.SetStatus(404);
    w.Write("404 page not found\n");
    return;
  }
  std::map<std::string, Checker> run;
  {
    // The checks are copied under the lock and called after it is released, so a slow check does
    // not hold up ProbePort or another probe request.
    std::lock_guard lock(mu_);
    if (rest.empty()) {
      run = *checks;
    } else if (auto it = checks->find(rest); it != checks->end()) {
      run.emplace(*it);
    } else {
      w.SetStatus(404);
      w.Write("404 page not found\n");
      return;
    }
  }
  std::string failed;
  for (const auto& [name, check] : run) {
    // A failure does not end the loop, so the answer names every failed check. The status text is
    // kept out of it.
    if (auto st = check(); !st.ok()) failed += "[-]" + name + " failed: reason withheld\n";
  }
  if (!failed.empty()) {
    w.SetStatus(500);
    w.Write(failed + (checks == &healthz_ ? "healthz" : "readyz") + " check failed\n");
    return;
  }
  // Also reached when no check is registered: an empty set counts as healthy.
  w.SetStatus(200);
  w.Write("ok");
}

absl::Status Manager::Start(std::stop_token stop) {
  std::vector<std::shared_ptr<Runnable>> runnables;
  {
    std::lock_guard lock(mu_);
    if (started_) return absl::FailedPreconditionError("manager already started");
    // Set before any listener opens and left set on failure, so a Start that fails to listen
    // cannot be tried again on the same manager.
    started_ = true;
    runnables = runnables_;
  }
  if (metrics_port_ >= 0) {
    auto server = Listen(metrics_host_, metrics_port_,
                         [this](const httpserver::Request& req, httpserver::ResponseWriter& w) { ServeMetrics(req, w); });
    if (!server.ok()) return server.status();
    // The lock covers the pointer because MetricsPort may read it from another thread.
    std::lock_guard lock(mu_);
    metrics_server_ = std::move(*server);
    options_.logger.Info("Starting server", {{"path", "/metrics"},
                                             {"kind", "metrics"},
                                             {"addr", httpserver::JoinHostPort(metrics_host_, metrics_server_->Port())}});
  }
  if (probe_port_ >= 0) {
    auto server = Listen(probe_host_, probe_port_,
                         [this](const httpserver::Request& req, httpserver::ResponseWriter& w) { ServeProbe(req, w); });
    if (!server.ok()) return server.status();
    std::lock_guard lock(mu_);
    probe_server_ = std::move(*server);
    options_.logger.Info("Starting server", {{"kind", "health probe"},
                                             {"addr", httpserver::JoinHostPort(probe_host_, probe_server_->Port())}});
  }

  // Runnables stop together: on the caller's stop or the first failure.
  std::stop_source inner;
  // If stop was already requested, the callback runs right here, and the runnables then start with
  // a token that is already stopped. It is declared after inner, so it is unregistered before
  // inner goes away.
  std::stop_callback forward(stop, [&inner] { inner.request_stop(); });
  std::mutex err_mu;
  absl::Status first_error;
  {
    // Declared before the wait objects but inside this block: leaving the block joins every
    // thread, while err_mu, first_error and inner, which the threads use by reference, still
    // exist.
    std::vector<std::jthread> tasks;
    for (const auto& r : runnables) {
      tasks.emplace_back([&, r] {
        auto st = r->Start(inner.get_token());
        // An error returned after the stop began is taken as part of shutting down and dropped. A
        // runnable that returns OK early does not stop the others.
        if (!st.ok() && !inner.stop_requested()) {
          std::lock_guard lock(err_mu);
          // Two runnables may fail at once and both pass the test above; the one that gets the
          // lock first sets the result.
          if (first_error.ok()) first_error = st;
          inner.request_stop();
        }
      });
    }
    std::mutex wait_mu;
    std::condition_variable_any wait_cv;
    std::unique_lock lock(wait_mu);
    // The predicate is constantly false, so only a stop request ends the wait.
    wait_cv.wait(lock, inner.get_token(), [] { return false; });
  }
  std::unique_ptr<httpserver::Server> probes;
  std::unique_ptr<httpserver::Server> metrics;
  {
    // The runnables have been joined by now, so the probes kept answering while they wound down.
    // The servers are moved out and shut down without mu_, since a probe request still in progress
    // may need that lock to finish.
    std::lock_guard lock(mu_);
    probes = std::move(probe_server_);
    metrics = std::move(metrics_server_);
  }
  if (probes) probes->Shutdown();
  if (metrics) metrics->Shutdown();
  std::lock_guard lock(err_mu);
  return first_error;
}

}  // namespace vorn::controller
