// stewel run by the test itself beside a sandbox started without it, with a
// configuration of the test's own: its metrics listener while it reconciles,
// and its stop while installations are in flight.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/e2e/stewel/stewel_e2e.h"
#include "test/support/exposition_check.h"
#include "test/support/subprocess.h"

namespace vorn::e2e::stewelprocess {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;
using namespace std::chrono_literals;

// The value of one series in a scrape; nullopt when it is absent.
std::optional<double> Sample(const std::string& text, const std::string& series) {
  // The leading newline and trailing space pin the match to a whole series at the start of a line,
  // so a # HELP or # TYPE line or a longer name that contains this one does not match. A series on
  // the very first line of the text is not found, as no newline precedes it.
  const std::string line = "\n" + series + " ";
  auto at = text.find(line);
  if (at == std::string::npos) return std::nullopt;
  at += line.size();
  double v = 0;
  // With series up, the text "\nup 3\n" yields "3" and so 3.0. On a last line without a newline,
  // find gives npos and substr clamps the huge count to the end of the text. A value that does not
  // parse counts as absent.
  if (!absl::SimpleAtod(text.substr(at, text.find('\n', at) - at), &v)) return std::nullopt;
  return v;
}

// SetUp brings up a sandbox without stewel, and a test then calls StartStewel with the metrics
// address it wants. Until that call stewel_ is null.
class StewelProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxRun>(dir_.string(), "--no-portune --no-stewel");
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    units_ = sandbox_->Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
  }
  void TearDown() override {
    // Null when the test failed before StartStewel made the process, or when the test stopped it
    // and reset the pointer. stewel ends before the sandbox whose API server it uses, and the
    // directory with their configurations goes last.
    if (stewel_) {
      stewel_->Signal(SIGINT);
      stewel_->Wait(30s);
    }
    sandbox_.reset();
    fs::remove_all(dir_);
  }

  // stewel over the sandbox's configuration with metrics at metrics_address
  // ("0": none); waits for its probes.
  void StartStewel(const std::string& metrics_address, int log_level = 1) {
    YAML::Node config = YAML::LoadFile((dir_ / "stewel.yaml").string());
    const int probe_port = testsupport::FreePort();
    // Only the metrics and probe addresses are replaced. The result goes to a file of another
    // name, which leaves the sandbox's stewel.yaml as it was.
    config["manager"]["metricsAddress"] = metrics_address;
    config["manager"]["healthProbe"] = absl::StrCat("127.0.0.1:", probe_port);
    const fs::path file = dir_ / "stewel-own.yaml";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before stewel is started on it.
    std::ofstream(file) << config << "\n";
    stewel_ = std::make_unique<testsupport::Subprocess>(
        std::vector<std::string>{testsupport::BuildPath("cmd/stewel/stewel"), "--config-file", file.string(),
                                 "--log-level", std::to_string(log_level), "--profiling-port", "0"});
    const std::string ready = absl::StrCat("http://127.0.0.1:", probe_port, "/readyz");
    // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap it,
    // like CreateUnit, in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Eventually([&] { return HttpCall("GET", ready).status == 200; }, 60s)) << stewel_->Stderr();
  }

  void CreateUnit(const std::string& name, const std::string& cluster = "edge-1") {
    Json unit = EdgeUnitJson(name);
    unit["spec"]["clusterRef"] = cluster;
    HttpAnswer made = HttpCall("POST", units_, unit.dump());
    ASSERT_EQ(made.status, 201) << made.body;
  }
  std::string PhaseOf(const std::string& name) {
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, which is
    // no object and gives "". A unit without a status or phase gives "" too, so callers can poll
    // before the first status write.
    Json got = Json::parse(HttpCall("GET", units_ + "/" + name).body, nullptr, false);
    return got.is_object() ? got.value("status", Json::object()).value("phase", "") : "";
  }

  // The process id and the test name keep concurrent runs, and the tests of one run, out of each
  // other's directories.
  fs::path dir_ = fs::temp_directory_path() / ("vorn-stewel-process-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<SandboxRun> sandbox_;
  std::unique_ptr<testsupport::Subprocess> stewel_;
  std::string units_;
};

// A scrape that a Prometheus server takes: promtool's check when it is
// installed, the test's own reader of the format always.
void ExpectWellFormed(const std::string& text) {
  // Comparing with an empty list, rather than asking for emptiness, makes a failure print the
  // problems found.
  EXPECT_EQ(testsupport::ExpositionProblems(text), std::vector<std::string>{}) << text;
  if (auto promtool = testsupport::PromtoolProblems(text)) {
    EXPECT_EQ(*promtool, "") << text;
  }
}

TEST_F(StewelProcessTest, MetricsListenerServesReconcilesQueueAndProcess) {
  const int port = testsupport::FreePort();
  ASSERT_NO_FATAL_FAILURE(StartStewel(absl::StrCat("127.0.0.1:", port)));
  const std::string metrics = absl::StrCat("http://127.0.0.1:", port, "/metrics");
  // Sample compares plain text, so the labels must stand here in the order and quoting in which
  // the listener writes them.
  const std::string success = R"(controller_runtime_reconcile_total{controller="edgeunit",result="success"})";
  const std::string adds = R"(workqueue_adds_total{controller="edgeunit",name="edgeunit"})";
  // The management cluster's informers listed it before the manager started.
  const std::string kube_host = sandbox_->Env("KUBE_URL").substr(sandbox_->Env("KUBE_URL").find("://") + 3);
  const std::string listed = R"(rest_client_requests_total{code="200",host=")" + kube_host + R"(",method="GET"})";

  HttpAnswer before = HttpCall("GET", metrics);
  ASSERT_EQ(before.status, 200) << stewel_->Stderr();
  ExpectWellFormed(before.body);
  const std::string by = R"({controller="edgeunit"})";
  const std::string queue = R"({controller="edgeunit",name="edgeunit"})";
  for (const auto& series :
       {success, "controller_runtime_reconcile_errors_total" + by, adds, "workqueue_depth" + queue,
        "workqueue_retries_total" + queue, "controller_runtime_reconcile_time_seconds_count" + by,
        "workqueue_queue_duration_seconds_count" + queue, "workqueue_work_duration_seconds_count" + queue,
        "controller_runtime_active_workers" + by, "controller_runtime_max_concurrent_reconciles" + by,
        "controller_runtime_reconcile_panics_total" + by, "controller_runtime_terminal_reconcile_errors_total" + by,
        "workqueue_unfinished_work_seconds" + queue, "workqueue_longest_running_processor_seconds" + queue, listed,
        R"(rest_client_request_duration_seconds_count{host=")" + kube_host + R"(",verb="GET"})",
        std::string("process_cpu_seconds_total"), std::string("process_resident_memory_bytes"),
        std::string("process_virtual_memory_bytes"), std::string("process_open_fds"), std::string("process_max_fds"),
        std::string("process_start_time_seconds")}) {
    // This tests presence, not value: an optional holding 0 is true, so a counter that has not
    // moved yet passes.
    EXPECT_TRUE(Sample(before.body, series)) << series << "\n" << before.body;
  }
  EXPECT_EQ(Sample(before.body, "controller_runtime_max_concurrent_reconciles" + by), 1);
  EXPECT_NE(before.body.find("# TYPE workqueue_queue_duration_seconds histogram"), std::string::npos);
  // The bucket bound is matched as text, so the same number written 0.00001 would fail.
  EXPECT_NE(before.body.find(R"(workqueue_queue_duration_seconds_bucket{controller="edgeunit",name="edgeunit",le="1e-05"})"),
            std::string::npos);

  // The unit's finalizer, Pending and installation passes are counted as
  // they happen.
  ASSERT_NO_FATAL_FAILURE(CreateUnit("metrics-unit"));
  // Declared outside the lambda so that the last scrape polled serves the checks below and the
  // failure message.
  std::string after;
  ASSERT_TRUE(Eventually(
      [&] {
        after = HttpCall("GET", metrics).body;
        // Measured from the first scrape, since passes may have been counted before the unit
        // existed: from 2 the wait is for 5.
        return Sample(after, success).value_or(0) >= Sample(before.body, success).value_or(0) + 3;
      },
      60s))
      << after << "\n" << stewel_->Stderr();
  EXPECT_GE(*Sample(after, adds), *Sample(before.body, adds) + 3);
  // The unit's writes are Kubernetes requests too.
  EXPECT_GE(Sample(after, R"(rest_client_requests_total{code="200",host=")" + kube_host + R"(",method="PATCH"})").value_or(0), 1)
      << after;
  ExpectWellFormed(after);
  EXPECT_NE(PhaseOf("metrics-unit"), "");
  EXPECT_EQ(HttpCall("GET", absl::StrCat("http://127.0.0.1:", port, "/nothing")).status, 404);
}

// A unit whose installation fails is retried, not counted as a reconcile
// error: its phase and its requeues show it.
TEST_F(StewelProcessTest, AFailingInstallationRequeuesWithoutReconcileErrors) {
  const int port = testsupport::FreePort();
  ASSERT_NO_FATAL_FAILURE(StartStewel(absl::StrCat("127.0.0.1:", port)));
  const std::string metrics = absl::StrCat("http://127.0.0.1:", port, "/metrics");
  ASSERT_NO_FATAL_FAILURE(CreateUnit("nowhere-unit", "edge-nowhere"));
  ASSERT_TRUE(Eventually([&] { return PhaseOf("nowhere-unit") == "Failed"; }, 90s)) << stewel_->Stderr();
  const std::string text = HttpCall("GET", metrics).body;
  ExpectWellFormed(text);
  // An absent series fails here, because nullopt does not equal 0. The sum of requeues below takes
  // a missing result label as 0 instead, so one pass of either kind, or two of one, reach 2.
  EXPECT_EQ(Sample(text, R"(controller_runtime_reconcile_errors_total{controller="edgeunit"})"), 0) << text;
  EXPECT_EQ(Sample(text, R"(controller_runtime_reconcile_total{controller="edgeunit",result="error"})"), 0) << text;
  EXPECT_GE(Sample(text, R"(controller_runtime_reconcile_total{controller="edgeunit",result="requeue_after"})").value_or(0) +
                Sample(text, R"(controller_runtime_reconcile_total{controller="edgeunit",result="requeue"})").value_or(0),
            2)
      << text;
  EXPECT_GE(Sample(text, R"(workqueue_retries_total{controller="edgeunit",name="edgeunit"})").value_or(0), 2) << text;
}

TEST_F(StewelProcessTest, NoMetricsListenerWhenTheAddressIsZero) {
  // StartStewel returns once /readyz answers, so the log searched next covers the start up to
  // readiness.
  ASSERT_NO_FATAL_FAILURE(StartStewel("0"));
  EXPECT_EQ(stewel_->Stderr().find("Starting server path=/metrics"), std::string::npos) << stewel_->Stderr();
}

// Error lines ("E" and the date) of a glog text.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A glog error line starts like E0102, while a line such as "Error: x" has no digit second and
    // is passed over. The cast matters because isdigit is undefined for negative char values.
    if (line.size() > 1 && line[0] == 'E' && std::isdigit(static_cast<unsigned char>(line[1]))) out.push_back(line);
  }
  return out;
}

// Units queued or installing when stewel stops are left for the next start:
// nothing is logged as failed and nothing is written.
TEST_F(StewelProcessTest, StopWithInstallationsInFlightFailsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStewel("0"));
  // More units than stewel reconciles at once, which the metrics test shows to be one, so some
  // still wait when the signal comes.
  constexpr int kUnits = 8;
  for (int i = 0; i < kUnits; ++i) ASSERT_NO_FATAL_FAILURE(CreateUnit("stop-unit-" + std::to_string(i)));
  // Stop while the first units are being installed and the rest wait.
  ASSERT_TRUE(Eventually([&] { return PhaseOf("stop-unit-0") == "Pending"; }, 60s)) << stewel_->Stderr();
  // Only what is logged from here on is judged; errors from before the stop do not count.
  const size_t before = stewel_->Stderr().size();
  stewel_->Signal(SIGINT);
  ASSERT_EQ(stewel_->Wait(30s), 0) << stewel_->Stderr();
  const std::string after = stewel_->Stderr().substr(before);
  // The log is already copied, and a null pointer keeps TearDown from signalling a process that
  // has ended.
  stewel_.reset();
  EXPECT_EQ(ErrorLines(after), std::vector<std::string>{}) << after;
  size_t stopped = 0;
  for (size_t at = after.find("stopped with stewel"); at != std::string::npos;
       at = after.find("stopped with stewel", at + 1)) {
    ++stopped;
  }
  // With a single worker at most one installation can be cut short; none is fine too, if the
  // signal fell between two.
  EXPECT_LE(stopped, 1u) << after;
  // The sandbox's API server outlives stewel, so this reads the phases as stewel left them.
  // Pending and no phase at all both pass.
  for (int i = 0; i < kUnits; ++i) EXPECT_NE(PhaseOf("stop-unit-" + std::to_string(i)), "Failed") << i;
}

}  // namespace
}  // namespace vorn::e2e::stewelprocess
