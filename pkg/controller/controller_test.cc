#include "pkg/controller/controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/kube_informers.h"
#include "pkg/controller/manager.h"
#include "sandbox/kube/api_server.h"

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
    return cv_.wait_for(lock, seconds(10), [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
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
    informers_ = std::make_unique<kube::KubeInformerFactory>(client_, std::chrono::minutes(30));
  }
  void TearDown() override {
    stop_.request_stop();
    if (informers_) informers_->Shutdown();
  }
  void CreateConfigMap(const std::string& ns, const std::string& name) {
    kube::ConfigMap cm;
    cm.metadata.namespace_ = ns;
    cm.metadata.name = name;
    ASSERT_TRUE(client_->CoreV1().ConfigMaps(ns).Create({}, cm).ok());
  }

  std::unique_ptr<sb::ApiServer> server_;
  std::shared_ptr<kube::Clientset> client_;
  std::unique_ptr<kube::KubeInformerFactory> informers_;
  std::stop_source stop_;
};

TEST_F(ControllerTest, EventsReachTheReconcilerAndResultsRequeue) {
  auto clock = std::make_shared<kube::FakeClock>();
  auto rec = std::make_shared<ScriptedReconciler>(std::deque<absl::StatusOr<Result>>{
      Result{.requeue_after = seconds(30)},     // first call: again in 30 s
      absl::UnavailableError("flaky"),          // second: back-off
      Result{},                                 // third: done
  });
  Controller c({.name = "widgets", .clock = clock}, rec);
  ASSERT_TRUE(c.Watch(informers_->ConfigMaps().Informer()).ok());
  informers_->Start(stop_.get_token());
  std::jthread run([&] { EXPECT_TRUE(c.Start(stop_.get_token()).ok()); });

  CreateConfigMap("ns1", "cm1");
  ASSERT_TRUE(rec->WaitForCalls(1));
  EXPECT_EQ(rec->Calls()[0], "ns1/cm1");

  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(seconds(30));
  ASSERT_TRUE(rec->WaitForCalls(2));
  // The error's back-off starts at a few milliseconds.
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(seconds(1));
  ASSERT_TRUE(rec->WaitForCalls(3));
  EXPECT_EQ(c.Queue().Waiting(), 0);

  // A delete is an event too.
  ASSERT_TRUE(client_->CoreV1().ConfigMaps("ns1").Delete({}, "cm1").ok());
  ASSERT_TRUE(rec->WaitForCalls(4));
  EXPECT_EQ(rec->Calls(), (std::vector<std::string>(4, "ns1/cm1")));

  stop_.request_stop();
}

TEST_F(ControllerTest, ManagerServesProbesWhileRunning) {
  ManagerOptions opts;
  opts.health_probe_bind_address = "127.0.0.1:0";
  auto m = Manager::New(opts);
  ASSERT_TRUE(m.ok()) << m.status();
  ASSERT_TRUE((*m)->AddHealthzCheck("base", Ping).ok());
  ASSERT_TRUE((*m)->AddReadyzCheck("base", Ping).ok());
  EXPECT_EQ((*m)->AddReadyzCheck("base", Ping).code(), absl::StatusCode::kAlreadyExists);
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
    return r.ok() ? std::pair{r->status, r->body} : std::pair{0, std::string()};
  };
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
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
  EXPECT_EQ(get("/readyz"), (std::pair{200, std::string("ok")}));

  stop_.request_stop();
  run.join();
  EXPECT_EQ((*m)->ProbePort(), 0);
}

}  // namespace
}  // namespace vorn::controller
