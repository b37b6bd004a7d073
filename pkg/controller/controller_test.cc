/*
 * Runs the controller and its manager against a sandbox Kubernetes API server, with real informers
 * and HTTP scrapes, while a fake clock drives the queue's delays. The fixture brings up the
 * server, the client and the informer factory. The controller tests plug in a reconciler with
 * known answers and create ConfigMaps to trigger it. The reconcilers count their calls under a
 * mutex, and the tests wait for that count before they move the clock or read results. Metrics are
 * read as text and compared series by series, with polling where a worker may still be counting.
 */
#include "pkg/controller/controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "absl/strings/numbers.h"
#include "absl/time/clock.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/kube_informers.h"
#include "pkg/controller/manager.h"
#include "pkg/kubeclient/client/request_metrics.h"
#include "sandbox/kube/api_server.h"
#include "test/support/exposition_check.h"
#include "test/support/silent_peer.h"

namespace vorn::controller {
namespace {

namespace kube = kubeclient;
namespace sb = sandbox::kube;
using std::chrono::seconds;

// Answers with the scripted results in turn (done once they run out) and
// records every call.
class ScriptedReconciler final : public Reconciler {
 public:
  explicit ScriptedReconciler(std::deque<absl::StatusOr<Result>> script) : script_(std::move(script)) {}
  // The call is recorded before the answer is returned. A waiter therefore learns that the call
  // has begun, not that the worker has acted on its result.
  absl::StatusOr<Result> Reconcile(const Context&, const Request& req) override {
    std::lock_guard lock(mu_);
    calls_.push_back(req.Key());
    cv_.notify_all();
    if (script_.empty()) return Result{};
    auto r = script_.front();
    script_.pop_front();
    return r;
  }
  bool WaitForCalls(size_t n) {
    std::unique_lock lock(mu_);
    // The limit is ten seconds of real time, whatever the fake clock does. On a timeout this
    // returns false, so the test fails instead of hanging.
    return cv_.wait_for(lock, seconds(10), [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    // Returns a copy, so the caller can read it while a worker records further calls.
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<absl::StatusOr<Result>> script_;
  std::vector<std::string> calls_;
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    kube::Config config;
    config.host = server_->URL();
    auto cs = kube::Clientset::NewForConfig(config);
    ASSERT_TRUE(cs.ok()) << cs.status();
    client_ = *cs;
    // The resync period of 30 minutes is far longer than a test, so resyncs do not add calls to
    // the ones being counted.
    informers_ = std::make_unique<kube::KubeInformerFactory>(client_, std::chrono::minutes(30));
  }
  void TearDown() override {
    stop_.request_stop();
    // GoogleTest calls TearDown even after a failed assertion in SetUp, when the factory may not
    // have been made yet.
    if (informers_) informers_->Shutdown();
  }
  void CreateConfigMap(const std::string& ns, const std::string& name) {
    kube::ConfigMap cm;
    cm.metadata.namespace_ = ns;
    cm.metadata.name = name;
    ASSERT_TRUE(client_->CoreV1().ConfigMaps(ns).Create({}, cm).ok());
  }

  // The answers RunScript walks through.
  static std::shared_ptr<ScriptedReconciler> Script() {
    return std::make_shared<ScriptedReconciler>(std::deque<absl::StatusOr<Result>>{
        Result{.requeue_after = seconds(30)},  // first call: again in 30 s
        absl::UnavailableError("flaky"),       // second: back-off
        Result{},                              // third: done
    });
  }
  // Creates ns1/cm1 and moves the clock until the controller has called the
  // reconciler of Script three times.
  void RunScript(kube::FakeClock& clock, ScriptedReconciler& rec) {
    CreateConfigMap("ns1", "cm1");
    ASSERT_TRUE(rec.WaitForCalls(1));
    // The reconciler records its call before the worker has queued the delayed add. If the clock
    // moved too early, the 30 s would count from the later time and the second call would not
    // come.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(seconds(30));
    ASSERT_TRUE(rec.WaitForCalls(2));
    // The error's back-off starts at a few milliseconds.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // One second is well past that first back-off, so the exact delay does not matter here.
    clock.Advance(seconds(1));
    ASSERT_TRUE(rec.WaitForCalls(3));
  }

  // Runs the manager on `run` with a controller `name` of `rec` over the
  // ConfigMap informer, and waits for its metrics listener.
  void RunWithMetrics(Manager& m, const std::string& name, std::shared_ptr<Reconciler> rec, std::jthread& run) {
    // A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The watch is attached before the informers and the manager start,
    // as Watch is refused once the controller runs.
    auto c = m.NewController(name, std::move(rec));
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->Watch(informers_->ConfigMaps().Informer()).ok());
    informers_->Start(stop_.get_token());
    // The thread holds the manager by reference, so it has to be joined before the manager is
    // destroyed. The token is captured by value.
    run = std::jthread([&m, stop = stop_.get_token()] { EXPECT_TRUE(m.Start(stop).ok()); });
    // The port reads 0 until the listener is up. The loop gives up after 1000 sleeps of 5 ms,
    // about five seconds.
    for (int i = 0; i < 1000 && m.MetricsPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(m.MetricsPort(), 0);
  }

  // Members are destroyed in reverse order, so the informers and the client go before the server
  // they talk to.
  std::unique_ptr<sb::ApiServer> server_;
  std::shared_ptr<kube::Clientset> client_;
  std::unique_ptr<kube::KubeInformerFactory> informers_;
  std::stop_source stop_;
};

// Follows one key through an event, a fixed delay, a back-off and a final answer, and then through
// a delete.
TEST_F(ControllerTest, EventsReachTheReconcilerAndResultsRequeue) {
  auto clock = std::make_shared<kube::FakeClock>();
  auto rec = Script();
  // No metrics registry is given, so the controller also has to work without one here.
  Controller c({.name = "widgets", .clock = clock}, rec);
  ASSERT_TRUE(c.Watch(informers_->ConfigMaps().Informer()).ok());
  informers_->Start(stop_.get_token());
  std::jthread run([&] { EXPECT_TRUE(c.Start(stop_.get_token()).ok()); });

  ASSERT_NO_FATAL_FAILURE(RunScript(*clock, *rec));
  EXPECT_EQ(rec->Calls()[0], "ns1/cm1");
  // The third answer asks for nothing more, so no delayed add may be left in the queue.
  EXPECT_EQ(c.Queue().Waiting(), 0);

  // A delete is an event too.
  ASSERT_TRUE(client_->CoreV1().ConfigMaps("ns1").Delete({}, "cm1").ok());
  // Nothing was waiting in the queue, so this fourth call comes from the delete. The reconciler
  // gets the same key as before and is not told which kind of event it was.
  ASSERT_TRUE(rec->WaitForCalls(4));
  EXPECT_EQ(rec->Calls(), (std::vector<std::string>(4, "ns1/cm1")));

  // The jthread is joined at the end of this scope, before TearDown runs. Without the request
  // here, that join would wait for a Start that does not return.
  stop_.request_stop();
}

TEST_F(ControllerTest, ManagerServesProbesWhileRunning) {
  ManagerOptions opts;
  // Port 0 lets the system pick a free port, which ProbePort reports once the listener is up.
  opts.health_probe_bind_address = "127.0.0.1:0";
  auto m = Manager::New(opts);
  ASSERT_TRUE(m.ok()) << m.status();
  ASSERT_TRUE((*m)->AddHealthzCheck("base", Ping).ok());
  ASSERT_TRUE((*m)->AddReadyzCheck("base", Ping).ok());
  // A name can be taken once for each kind of check: "base" is accepted for healthz and for
  // readyz, and the second readyz one is refused.
  EXPECT_EQ((*m)->AddReadyzCheck("base", Ping).code(), absl::StatusCode::kAlreadyExists);
  // Atomic because the check reads it while serving a probe and the test thread changes it.
  std::atomic<bool> ready{false};
  ASSERT_TRUE((*m)->AddReadyzCheck("informers", [&] {
                  return ready ? absl::OkStatus() : absl::UnavailableError("not yet");
                }).ok());
  std::jthread run([&] { EXPECT_TRUE((*m)->Start(stop_.get_token()).ok()); });
  for (int i = 0; i < 1000 && (*m)->ProbePort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE((*m)->ProbePort(), 0);

  auto http = kube::HttpClient::Create(kube::Config{});
  ASSERT_TRUE(http.ok());
  auto get = [&](const std::string& path) {
    auto r = (*http)->Do({}, {.method = "GET", .url = "http://127.0.0.1:" + std::to_string((*m)->ProbePort()) + path});
    EXPECT_TRUE(r.ok()) << r.status();
    // A failed request becomes status 0 with an empty body, which matches no case, so the
    // comparison fails and names the path.
    return r.ok() ? std::pair{r->status, r->body} : std::pair{0, std::string()};
  };
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // `ready` is still false, so the combined /readyz fails, while /readyz/base, asked by itself,
  // passes. The body names the failing check but withholds its "not yet" message. No metrics
  // address was set, and the probe listener answers /metrics with 404.
  const std::vector<Case> cases = {
      {"/healthz", 200, "ok"},
      {"/healthz/base", 200, "ok"},
      {"/readyz/base", 200, "ok"},
      {"/readyz", 500, "[-]informers failed: reason withheld\nreadyz check failed\n"},
      {"/readyz/nothing", 404, "404 page not found\n"},
      {"/metrics", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(c.path), (std::pair{c.status, c.body})) << c.path;
  }
  ready = true;
  // The check is evaluated again for this request, so the change shows without a restart.
  EXPECT_EQ(get("/readyz"), (std::pair{200, std::string("ok")}));

  stop_.request_stop();
  run.join();
  // Start has returned after the join, and the port reads 0 again.
  EXPECT_EQ((*m)->ProbePort(), 0);
}

// The value of one series in a scrape ("" when it is absent).
std::string Sample(const std::string& text, const std::string& series) {
  // The newline ties the match to the start of a line, and the space ends the series name. So a
  // longer name with the same beginning or ending does not match. For "\nworkqueue_depth{...} 0\n"
  // the result is "0".
  const std::string line = "\n" + series + " ";
  auto at = text.find(line);
  if (at == std::string::npos) return "";
  at += line.size();
  return text.substr(at, text.find('\n', at) - at);
}

TEST_F(ControllerTest, ManagerServesMetricsOfItsControllersAndTheProcess) {
  // A bare port number without a colon is no valid address, and New refuses it before anything is
  // started.
  EXPECT_EQ(Manager::New({.metrics_bind_address = "8080"}).status().code(), absl::StatusCode::kInvalidArgument);

  auto clock = std::make_shared<kube::FakeClock>();
  auto m = Manager::New({.metrics_bind_address = "127.0.0.1:0", .clock = clock});
  ASSERT_TRUE(m.ok()) << m.status();
  auto rec = Script();
  std::jthread run;
  ASSERT_NO_FATAL_FAILURE(RunWithMetrics(**m, "widgets", rec, run));

  auto http = kube::HttpClient::Create(kube::Config{});
  ASSERT_TRUE(http.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string((*m)->MetricsPort());
  auto scrape = [&] {
    auto r = (*http)->Do({}, {.method = "GET", .url = base + "/metrics"});
    EXPECT_TRUE(r.ok() && r->status == 200);
    // A failed scrape yields an empty text, in which Sample finds nothing.
    return r.ok() ? r->body : std::string();
  };
  // Before any reconcile every result is there at zero.
  std::string text = scrape();
  EXPECT_EQ(Sample(text, R"(controller_runtime_reconcile_total{controller="widgets",result="success"})"), "0");
  EXPECT_EQ(Sample(text, R"(controller_runtime_reconcile_errors_total{controller="widgets"})"), "0");

  ASSERT_NO_FATAL_FAILURE(RunScript(*clock, *rec));
  // The third result is counted once the worker is done with the key.
  std::string success;
  // Success is counted after the reconciler has returned, so waiting for the third call is not
  // enough. If the count does not arrive in about five seconds, the comparison below fails and
  // prints the scrape.
  for (int i = 0; i < 1000 && success != "1"; ++i) {
    text = scrape();
    success = Sample(text, R"(controller_runtime_reconcile_total{controller="widgets",result="success"})");
    if (success != "1") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The script's three answers are a 30 s delay, an error and a plain success, so each of these
  // results counts 1 and "requeue" stays at 0. The three calls give three observed times. Two of
  // the three adds were requeues, hence 2 retries.
  const std::vector<std::pair<std::string, std::string>> want = {
      {R"(controller_runtime_reconcile_total{controller="widgets",result="requeue_after"})", "1"},
      {R"(controller_runtime_reconcile_total{controller="widgets",result="error"})", "1"},
      {R"(controller_runtime_reconcile_total{controller="widgets",result="requeue"})", "0"},
      {R"(controller_runtime_reconcile_total{controller="widgets",result="success"})", "1"},
      {R"(controller_runtime_reconcile_errors_total{controller="widgets"})", "1"},
      {R"(controller_runtime_reconcile_time_seconds_count{controller="widgets"})", "3"},
      {R"(controller_runtime_reconcile_time_seconds_bucket{controller="widgets",le="60"})", "3"},
      // The create, the requeue after 30 s and the back-off's re-add.
      {R"(workqueue_adds_total{controller="widgets",name="widgets"})", "3"},
      {R"(workqueue_retries_total{controller="widgets",name="widgets"})", "2"},
      {R"(workqueue_depth{controller="widgets",name="widgets"})", "0"},
      {R"(workqueue_queue_duration_seconds_count{controller="widgets",name="widgets"})", "3"},
      {R"(workqueue_work_duration_seconds_count{controller="widgets",name="widgets"})", "3"},
      // Measured on the test's clock, which the script may move on (30 s,
      // then 1 s) while the worker still holds a key.
      {R"(workqueue_work_duration_seconds_bucket{controller="widgets",name="widgets",le="100"})", "3"},
  };
  for (const auto& [series, value] : want) EXPECT_EQ(Sample(text, series), value) << series << "\n" << text;
  EXPECT_NE(text.find("# TYPE controller_runtime_reconcile_time_seconds histogram\n"), std::string::npos);
  // Reconcile times are real time, so how many fall under 5 ms is not fixed. The test asks only
  // that the bucket is present.
  EXPECT_NE(Sample(text, R"(controller_runtime_reconcile_time_seconds_bucket{controller="widgets",le="0.005"})"), "");

  // The process's own series, named and typed as controller-runtime's. Its
  // CPU time moves in clock ticks, so this early it may still read 0; it
  // never goes down.
  const std::vector<std::pair<std::string, std::string>> process = {
      {"process_cpu_seconds_total", "counter"}, {"process_resident_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},            {"process_max_fds", "gauge"},
      {"process_virtual_memory_bytes", "gauge"}, {"process_start_time_seconds", "gauge"},
  };
  // Each series needs its TYPE line and a value that parses as a number.
  for (const auto& [name, type] : process) {
    EXPECT_NE(text.find("\n# TYPE " + name + " " + type + "\n"), std::string::npos) << name << "\n" << text;
    double v = -1;
    EXPECT_TRUE(absl::SimpleAtod(Sample(text, name), &v)) << name << "\n" << text;
    if (name == "process_cpu_seconds_total") {
      EXPECT_GE(v, 0) << text;
    } else {
      EXPECT_GT(v, 0) << name << "\n" << text;
    }
  }
  double cpu = 0, cpu_later = 0;
  ASSERT_TRUE(absl::SimpleAtod(Sample(text, "process_cpu_seconds_total"), &cpu));
  // A second scrape, to compare the CPU time with the earlier one.
  ASSERT_TRUE(absl::SimpleAtod(Sample(scrape(), "process_cpu_seconds_total"), &cpu_later));
  EXPECT_GE(cpu_later, cpu);
  double started = 0;
  ASSERT_TRUE(absl::SimpleAtod(Sample(text, "process_start_time_seconds"), &started));
  // The start time must be in seconds since the Unix epoch. An hour of tolerance is wide enough
  // for a slow run, yet still catches a wrong unit or a time counted from boot.
  EXPECT_NEAR(started, absl::ToUnixSeconds(absl::Now()), 3600);

  auto other = (*http)->Do({}, {.method = "GET", .url = base + "/healthz"});
  ASSERT_TRUE(other.ok());
  // The metrics listener does not answer probes, just as the probe listener does not serve
  // metrics.
  EXPECT_EQ(other->status, 404);

  stop_.request_stop();
  run.join();
  EXPECT_EQ((*m)->MetricsPort(), 0);
}

// Holds its first call until released, throws in its second, and is done
// with every call after.
class HoldThenThrowReconciler final : public Reconciler {
 public:
  absl::StatusOr<Result> Reconcile(const Context&, const Request&) override {
    // The wait below gives the mutex up while it blocks, so WaitForCalls and Release can still
    // take it during the held call.
    std::unique_lock lock(mu_);
    const int call = ++calls_;
    cv_.notify_all();
    if (call == 1) cv_.wait(lock, [&] { return released_; });
    // Unwinding releases the lock, so later calls are not blocked by the throw.
    if (call == 2) throw std::runtime_error("index out of range");
    return Result{};
  }
  bool WaitForCalls(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return calls_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    // The flag keeps a release that comes before the first call from being lost.
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
};

// The "le" bounds of a histogram series, in the scrape's order; `series` is
// the bucket's name and its labels up to the "le" label.
std::vector<std::string> Bounds(const std::string& text, const std::string& series) {
  std::vector<std::string> out;
  // `series` ends in a comma, so the "le" label follows directly. A line with le="0.1" adds "0.1"
  // to the result.
  const std::string head = "\n" + series + "le=\"";
  for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const auto from = at + head.size();
    out.push_back(text.substr(from, text.find('"', from) - from));
  }
  return out;
}

// The process's Kubernetes requests count in the registry for the test.
struct RequestMetricsFor {
  // The setting belongs to the whole process, so the destructor takes it back and later tests do
  // not count into this registry.
  explicit RequestMetricsFor(Metrics& m) { kube::SetRequestMetrics(m.ForRestClient()); }
  ~RequestMetricsFor() { kube::SetRequestMetrics(nullptr); }
};

// Takes a scrape while a reconcile is held, polls again after one has thrown, and finally checks
// the counts of the client's own requests.
TEST_F(ControllerTest, ScrapeShowsWorkersPanicsWorkInProgressAndRequests) {
  auto metrics = std::make_shared<Metrics>();
  // Declared after the registry, so the setting is undone before this scope lets go of it. The
  // fixture's client was built earlier, in SetUp, and its requests are counted all the same.
  RequestMetricsFor counting(*metrics);
  auto clock = std::make_shared<kube::FakeClock>();
  // The manager is given the same registry, so controller, queue and request series appear in one
  // scrape.
  auto m = Manager::New({.metrics_bind_address = "127.0.0.1:0", .clock = clock, .metrics = metrics});
  ASSERT_TRUE(m.ok()) << m.status();
  auto rec = std::make_shared<HoldThenThrowReconciler>();
  std::jthread run;
  ASSERT_NO_FATAL_FAILURE(RunWithMetrics(**m, "panicky", rec, run));
  auto http = kube::HttpClient::Create(kube::Config{});
  ASSERT_TRUE(http.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string((*m)->MetricsPort()) + "/metrics";
  auto scrape = [&] {
    auto r = (*http)->Do({}, {.method = "GET", .url = url});
    EXPECT_TRUE(r.ok() && r->status == 200);
    return r.ok() ? r->body : std::string();
  };
  auto well_formed = [](const std::string& text) {
    EXPECT_EQ(testsupport::ExpositionProblems(text), std::vector<std::string>{}) << text;
    // The result is optional: where promtool gives no answer, the check above stands alone.
    if (auto promtool = testsupport::PromtoolProblems(text)) {
      EXPECT_EQ(*promtool, "") << text;
    }
  };
  const std::string by = R"({controller="panicky"})";
  const std::string queue = R"({controller="panicky",name="panicky"})";

  // During a reconcile: its worker busy, its work in progress on the clock.
  CreateConfigMap("ns1", "held");
  ASSERT_TRUE(rec->WaitForCalls(1));
  // The one key in progress was taken before this step, and the clock moves by exactly 2 s. Both
  // the unfinished work and the longest running processor therefore read "2".
  clock->Advance(seconds(2));
  std::string text = scrape();
  well_formed(text);
  const std::vector<std::pair<std::string, std::string>> during = {
      {"controller_runtime_active_workers" + by, "1"},
      {"controller_runtime_max_concurrent_reconciles" + by, "1"},
      {"controller_runtime_reconcile_panics_total" + by, "0"},
      {"controller_runtime_terminal_reconcile_errors_total" + by, "0"},
      {"workqueue_unfinished_work_seconds" + queue, "2"},
      {"workqueue_longest_running_processor_seconds" + queue, "2"},
  };
  for (const auto& [series, value] : during) EXPECT_EQ(Sample(text, series), value) << series << "\n" << text;
  // Powers of ten from 1e-08 to 1000 make twelve bounds, and "+Inf" closes the list.
  EXPECT_EQ(Bounds(text, R"(workqueue_queue_duration_seconds_bucket{controller="panicky",name="panicky",)"),
            (std::vector<std::string>{"1e-08", "1e-07", "1e-06", "1e-05", "0.0001", "0.001", "0.01", "0.1", "1", "10",
                                      "100", "1000", "+Inf"}));
  rec->Release();

  // A panic: counted, answered as an error, and the worker goes on.
  CreateConfigMap("ns1", "boom");
  ASSERT_TRUE(rec->WaitForCalls(2));
  // The throw counts once as a panic and once as an error, because the worker turns it into an
  // error status. With no key in progress the two time gauges fall back to 0.
  const std::vector<std::pair<std::string, std::string>> after = {
      {"controller_runtime_active_workers" + by, "0"},
      {"controller_runtime_reconcile_panics_total" + by, "1"},
      {"controller_runtime_reconcile_errors_total" + by, "1"},
      {R"(controller_runtime_reconcile_total{controller="panicky",result="error"})", "1"},
      {"controller_runtime_terminal_reconcile_errors_total" + by, "0"},
      {"workqueue_unfinished_work_seconds" + queue, "0"},
      {"workqueue_longest_running_processor_seconds" + queue, "0"},
  };
  // A scrape reads the series one by one while the worker counts.
  auto all_there = [&] {
    return std::all_of(after.begin(), after.end(), [&](const auto& sv) { return Sample(text, sv.first) == sv.second; });
  };
  // `text` is still the scrape from the held call, with a busy worker, so the first test fails and
  // a fresh scrape follows.
  for (int i = 0; i < 1000 && !all_there(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text = scrape();
  }
  for (const auto& [series, value] : after) EXPECT_EQ(Sample(text, series), value) << series << "\n" << text;
  CreateConfigMap("ns1", "later");
  // The clock is not moved again, so "boom" stays in its back-off and the third call belongs to
  // "later". It shows that the single worker survived the exception.
  ASSERT_TRUE(rec->WaitForCalls(3));

  // Kubernetes requests: each answer's code, or "<error>" when none came.
  const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
  // This gives the one GET answered with 404 that is checked below.
  EXPECT_FALSE(client_->CoreV1().ConfigMaps("ns1").Get({}, "missing").ok());
  testsupport::SilentPeer silent;
  ASSERT_TRUE(silent.ok());
  kube::Config to_silent;
  to_silent.host = "http://" + silent.Address();
  auto silent_client = kube::Clientset::NewForConfig(to_silent);
  ASSERT_TRUE(silent_client.ok());
  // The peer sends no answer, so the 50 ms limit ends the request and it is counted without a
  // status code.
  EXPECT_FALSE(
      (*silent_client)->CoreV1().ConfigMaps("ns1").Get(kube::Context::WithTimeout(std::chrono::milliseconds(50)), "x").ok());
  text = scrape();
  well_formed(text);
  auto count = [&](const std::string& series) {
    double v = -1;
    // An absent series gives -1, which keeps it apart from one that is present at 0.
    return absl::SimpleAtod(Sample(text, series), &v) ? v : -1;
  };
  const std::string at = "\",host=\"" + host + "\",method=\"";
  // The three creates "held", "boom" and "later" give at least 3.
  EXPECT_GE(count(R"(rest_client_requests_total{code="201)" + at + R"(POST"})"), 3) << text;
  EXPECT_GE(count(R"(rest_client_requests_total{code="200)" + at + R"(GET"})"), 1) << text;
  // Exact, as a single Get asked for a missing object.
  EXPECT_EQ(count(R"(rest_client_requests_total{code="404)" + at + R"(GET"})"), 1) << text;
  EXPECT_EQ(count(R"(rest_client_requests_total{code="<error>",host=")" + silent.Address() + R"(",method="GET"})"), 1)
      << text;
  const std::string latency = R"(rest_client_request_duration_seconds_bucket{host=")" + host + R"(",verb="POST",)";
  EXPECT_EQ(Bounds(text, latency), (std::vector<std::string>{"0.005", "0.025", "0.1", "0.25", "0.5", "1", "2", "4", "8",
                                                             "15", "30", "60", "+Inf"}));
  EXPECT_GE(count(R"(rest_client_request_duration_seconds_count{host=")" + host + R"(",verb="POST"})"), 3) << text;
  // A request that timed out without an answer still has its duration observed.
  EXPECT_EQ(count(R"(rest_client_request_duration_seconds_count{host=")" + silent.Address() + R"(",verb="GET"})"), 1);

  stop_.request_stop();
  // Joined here, while the manager that the thread refers to is still alive.
  run.join();
}

}  // namespace
}  // namespace vorn::controller
