#include "pkg/stewel/edgeunit/controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <thread>

#include "absl/strings/match.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/stewel/edgeunit/testing/fixture.h"
#include "test/support/log_capture.h"

namespace vorn::stewel::edgeunit {
namespace {

namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
namespace kube = kubeclient;
using installer::types::Installer;
using testing::kCluster;
using controller::Result;
using std::chrono::seconds;

// Records its calls and when it installed; NeedInstall follows the
// installed-spec record by default, as the cloud-core installer does.
class FakeInstaller final : public Installer {
 public:
  FakeInstaller(std::string release, installer::types::Record* record, std::shared_ptr<kube::Clock> clock)
      : release_(std::move(release)), record_(record), clock_(std::move(clock)) {}

  absl::Status Install(const kube::Context&, const v1beta1::EdgeUnit&) override {
    calls.push_back("Install");
    installed_at.push_back(clock_->Now());
    if (on_install) return on_install();
    if (install_results.empty()) return absl::OkStatus();
    auto st = install_results.front();
    install_results.pop_front();
    return st;
  }
  absl::StatusOr<bool> NeedInstall(const kube::Context&, const v1beta1::EdgeUnit& unit) override {
    calls.push_back("NeedInstall");
    if (throw_in_need) throw std::runtime_error("boom");
    if (!need_error.ok()) return need_error;
    auto item = record_->Get({.name = unit.metadata.name});
    if (!item.ok()) return item.status();
    return !item->has_value() || (*item)->spec != unit.spec;
  }
  std::string ReleaseName() const override { return release_; }
  absl::Status Uninstall(const kube::Context&, const v1beta1::EdgeUnit&) override {
    calls.push_back("Uninstall");
    return uninstall_result;
  }

  std::vector<std::string> calls;
  std::vector<kube::Clock::TimePoint> installed_at;
  std::deque<absl::Status> install_results;
  std::function<absl::Status()> on_install;  // answers in place of install_results
  absl::Status uninstall_result;
  absl::Status need_error;
  bool throw_in_need = false;

 private:
  std::string release_;
  installer::types::Record* record_;
  std::shared_ptr<kube::Clock> clock_;
};

struct JobLog {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
};

class FakeJob final : public job::EdgeUnitJob {
 public:
  FakeJob(std::string name, std::shared_ptr<JobLog> log) : name_(std::move(name)), log_(std::move(log)) {}
  void Start() override { log_->Add("start " + name_); }
  void Stop() override { log_->Add("stop " + name_); }

 private:
  std::string name_;
  std::shared_ptr<JobLog> log_;
};

class ReconcilerTest : public testing::SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    cloudcore_ = std::make_shared<FakeInstaller>("cloudcore", &record_, clock_);
    workeragent_ = std::make_shared<FakeInstaller>("vorn-workeragent", &record_, clock_);
    operations::Dependencies deps;
    deps.client = client_;
    deps.cluster_client = quarn_->cluster_client;
    deps.installers = [this](const domainobj::config::EdgeUnit&) {
      return std::vector<std::shared_ptr<Installer>>{cloudcore_, workeragent_};
    };
    deps.member_kube_client = operations::QuarnMemberKubeClient(quarn_->cluster_client);
    deps.record = &record_;
    jobs_ = std::make_shared<JobLog>();
    deps_ = deps;
    jobs_factory_ = [log = jobs_](const controller::Logger&, const std::string& name) {
      job::EdgeUnitJobs jobs;
      jobs.items = {std::make_shared<FakeJob>("syncer/" + name, log), std::make_shared<FakeJob>("collator/" + name, log)};
      return jobs;
    };
    controller_ = std::make_unique<Controller>(deps, jobs_factory_, domainobj::config::EdgeUnit{});
    controller_->UseQueue(queue_);
  }

  // One reconcile call, then the cache catches up with what it wrote.
  Result Step(const std::string& name) {
    auto r = controller_->Reconcile(controller::Context{stop_.get_token(), {}}, {"", name});
    EXPECT_TRUE(r.ok()) << r.status();
    Settle(name);
    return r.ok() ? *r : Result{};
  }
  // One turn of the controller's worker: the next key the queue hands out is
  // reconciled and requeued as the answer asks.
  void Turn() {
    bool ready = false;
    for (int i = 0; i < 2000 && !ready; ++i) {
      ready = queue_.Len() > 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(ready) << "the queue handed out nothing";
    const std::string key = *queue_.Get();
    const Result r = Step(key);
    if (r.requeue_after.count() > 0) {
      queue_.Forget(key);
      queue_.AddAfter(key, r.requeue_after);
    } else if (r.requeue) {
      queue_.AddRateLimited(key);
    } else {
      queue_.Forget(key);
    }
    queue_.Done(key);
  }
  // The queue hands the unit out again exactly after d, then one turn.
  void TurnAfter(const std::string& name, kube::Clock::Duration d) {
    clock_->Advance(d - std::chrono::milliseconds(1));
    EXPECT_TRUE(queue_.IsWaiting(name));
    EXPECT_EQ(queue_.Len(), 0);
    clock_->Advance(std::chrono::milliseconds(1));
    Turn();
  }
  void SeedWebhooks() {
    auto& member = kube_->MemberCluster(kCluster);
    for (const auto& [kind, name] :
         {std::pair{"ValidatingWebhookConfiguration", operations::kValidateWebhookConfiguration},
          std::pair{"MutatingWebhookConfiguration", operations::kMutatingWebhookConfiguration}}) {
      kube::Json obj = {{"apiVersion", "admissionregistration.k8s.io/v1"}, {"kind", kind}, {"metadata", {{"name", name}}}};
      ASSERT_TRUE(sandbox::kube::SeedObject(member, obj).ok());
    }
  }
  bool MemberHas(const std::string& plural, const std::string& name) {
    auto t = kube_->MemberCluster(kCluster).Find("admissionregistration.k8s.io", "v1", plural);
    return t && kube_->MemberCluster(kCluster).Get(*t, "", name).code == 200;
  }
  // Takes a new unit to its installed state.
  void Install(const std::string& name) {
    Create(NewUnit(name));
    Step(name);  // finalizer
    Step(name);  // Pending
    Step(name);  // installation
  }

  installer::types::Record record_;
  std::shared_ptr<kube::FakeClock> clock_ = std::make_shared<kube::FakeClock>();
  controller::WorkQueue queue_{{.clock = clock_, .rate_limiter = InstallRateLimiter()}};
  std::shared_ptr<FakeInstaller> cloudcore_;
  std::shared_ptr<FakeInstaller> workeragent_;
  std::shared_ptr<JobLog> jobs_;
  operations::Dependencies deps_;
  JobsFactory jobs_factory_;
  std::unique_ptr<Controller> controller_;
};

// The manager runs the reconciler on its own worker, so it holds it: the
// reconciler outlives the caller's handle and goes with the manager.
TEST_F(ReconcilerTest, ManagerOwnsTheReconcilerItRuns) {
  auto controller = std::make_shared<Controller>(deps_, jobs_factory_, domainobj::config::EdgeUnit{});
  std::weak_ptr<Controller> watched = controller;
  auto mgr = controller::Manager::New({});
  ASSERT_TRUE(mgr.ok()) << mgr.status();
  ASSERT_TRUE(
      Controller::SetupWithManager(controller::Context{stop_.get_token(), {}}, **mgr, controller, informer_).ok());
  controller.reset();
  EXPECT_FALSE(watched.expired());
  mgr->reset();
  EXPECT_TRUE(watched.expired());
}

TEST_F(ReconcilerTest, UnitGoesFromFinalizerToInstalledToRemoved) {
  SeedWebhooks();
  Create(NewUnit("eu1"));

  // First call: the finalizer and the two jobs; the phase stays empty.
  EXPECT_TRUE(Step("eu1").IsZero());
  auto u = Live("eu1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->metadata.finalizers, std::vector<std::string>{"vorn.io/edgeunit-controller"});
  EXPECT_EQ(u->status.phase, "");
  EXPECT_EQ(jobs_->Events(), (std::vector<std::string>{"start syncer/eu1", "start collator/eu1"}));

  // Second: Pending, nothing installed yet.
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");
  EXPECT_TRUE(cloudcore_->calls.empty());

  // Third: both components installed, one condition each, spec recorded.
  EXPECT_TRUE(Step("eu1").IsZero());
  u = Live("eu1");
  EXPECT_EQ(u->status.phase, "Pending");
  ASSERT_EQ(u->status.conditions.size(), 2u);
  EXPECT_EQ(u->status.conditions[0].status, "True");
  EXPECT_EQ(u->status.conditions[0].message, "Install the component cloudcore.");
  EXPECT_EQ(u->status.conditions[1].message, "Install the component vorn-workeragent.");
  EXPECT_EQ(cloudcore_->calls, (std::vector<std::string>{"NeedInstall", "Install"}));
  auto item = record_.Get({.name = "eu1"});
  ASSERT_TRUE(item.ok() && item->has_value());

  // A later call (the status write's event) finds nothing to do and writes nothing.
  const auto rv = u->metadata.resource_version;
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_EQ(Live("eu1")->metadata.resource_version, rv);
  EXPECT_EQ(jobs_->Events().size(), 2u);

  // Deletion, first pass: Terminated, jobs stopped, the lock kept.
  ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, "eu1").ok());
  Settle("eu1");
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_EQ(Live("eu1")->status.phase, "Terminated");
  EXPECT_EQ(jobs_->Events().back(), "stop collator/eu1");
  EXPECT_FALSE(controller_->HasJobs("eu1"));
  EXPECT_TRUE(controller_->HasLock("eu1"));

  // Second pass: uninstall, webhooks gone, finalizer dropped, object gone.
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_EQ(cloudcore_->calls.back(), "Uninstall");
  EXPECT_EQ(workeragent_->calls.back(), "Uninstall");
  EXPECT_FALSE(MemberHas("validatingwebhookconfigurations", operations::kValidateWebhookConfiguration));
  EXPECT_FALSE(MemberHas("mutatingwebhookconfigurations", operations::kMutatingWebhookConfiguration));
  EXPECT_FALSE(Live("eu1"));
  EXPECT_FALSE(controller_->HasLock("eu1"));
  item = record_.Get({.name = "eu1"});
  EXPECT_TRUE(item.ok() && !item->has_value());

  // Afterwards the name is not found: done, nothing kept.
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_FALSE(controller_->HasLock("eu1"));
}

TEST_F(ReconcilerTest, FailedInstallIsRecordedAndTriedAgainAfterThePause) {
  Create(NewUnit("eu1"));
  Step("eu1");
  Step("eu1");
  cloudcore_->install_results = {absl::UnavailableError("chart not found"), absl::UnavailableError("chart not found"),
                                 absl::UnavailableError("chart not found")};
  const auto before = clock_->Now();
  const auto rv_pending = Live("eu1")->metadata.resource_version;
  queue_.Add("eu1");
  Turn();
  // A status event between attempts installs and writes nothing, and the
  // attempts keep their count and their pace.
  clock_->Advance(seconds(2));
  queue_.Add("eu1");
  Turn();
  EXPECT_EQ(Live("eu1")->metadata.resource_version, rv_pending);
  TurnAfter("eu1", seconds(3));
  TurnAfter("eu1", seconds(5));
  // Three attempts, 5 s apart; the worker agent is installed after the last.
  EXPECT_EQ(cloudcore_->calls,
            (std::vector<std::string>{"NeedInstall", "Install", "NeedInstall", "Install", "NeedInstall", "Install"}));
  EXPECT_EQ(cloudcore_->installed_at,
            (std::vector<kube::Clock::TimePoint>{before, before + seconds(5), before + seconds(10)}));
  EXPECT_EQ(workeragent_->installed_at, (std::vector<kube::Clock::TimePoint>{before + seconds(10)}));
  auto u = Live("eu1");
  EXPECT_EQ(u->status.phase, "Failed");
  ASSERT_EQ(u->status.conditions.size(), 2u);
  EXPECT_EQ(u->status.conditions[0].status, "False");
  EXPECT_EQ(u->status.conditions[0].reason, "chart not found");
  EXPECT_EQ(u->status.conditions[1].status, "True");
  EXPECT_EQ(u->status.conditions[1].message, "Install the component vorn-workeragent.");
  // Not recorded as installed.
  auto item = record_.Get({.name = "eu1"});
  EXPECT_TRUE(item.ok() && !item->has_value());

  // The status write's event: the pause holds, nothing is installed or written.
  const auto rv = u->metadata.resource_version;
  const auto calls = cloudcore_->calls;
  clock_->Advance(seconds(10));
  queue_.Add("eu1");
  Turn();
  EXPECT_EQ(cloudcore_->calls, calls);
  EXPECT_EQ(Live("eu1")->metadata.resource_version, rv);

  // 30 s after the last attempt the component is tried again and succeeds.
  TurnAfter("eu1", seconds(20));
  EXPECT_EQ(cloudcore_->calls.back(), "Install");
  EXPECT_EQ(cloudcore_->installed_at.back(), before + seconds(40));
  u = Live("eu1");
  EXPECT_EQ(u->status.phase, "Pending");
  ASSERT_EQ(u->status.conditions.size(), 2u);
  EXPECT_EQ(u->status.conditions[0].status, "True");
  item = record_.Get({.name = "eu1"});
  EXPECT_TRUE(item.ok() && item->has_value());
  EXPECT_FALSE(queue_.IsWaiting("eu1"));
}

// The pause after a round's last attempt holds when the status write fails.
TEST_F(ReconcilerTest, FailedRoundWhoseStatusWasNotWrittenStillPauses) {
  Create(NewUnit("eu1"));
  Step("eu1");
  Step("eu1");
  cloudcore_->install_results = {absl::UnavailableError("chart not found"), absl::UnavailableError("chart not found"),
                                 absl::UnavailableError("chart not found")};
  const auto before = clock_->Now();
  queue_.Add("eu1");
  Turn();
  TurnAfter("eu1", seconds(5));
  kube_->InjectFault({.method = "PATCH", .path_contains = "/edgeunits/eu1/status", .status = 500});
  TurnAfter("eu1", seconds(5));
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");

  clock_->Advance(seconds(10));
  queue_.Add("eu1");
  Turn();
  TurnAfter("eu1", seconds(20));
  EXPECT_EQ(cloudcore_->installed_at,
            (std::vector<kube::Clock::TimePoint>{before, before + seconds(5), before + seconds(10), before + seconds(40)}));
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");
  auto item = record_.Get({.name = "eu1"});
  EXPECT_TRUE(item.ok() && item->has_value());
}

// Stopping stewel cancels the installation in flight, here the last attempt
// of a round: no attempt failed, nothing is written, and it is said once.
TEST_F(ReconcilerTest, InstallationCutShortByTheStopIsNoFailure) {
  Create(NewUnit("eu1"));
  Step("eu1");
  Step("eu1");
  cloudcore_->install_results = {absl::UnavailableError("chart not found"), absl::UnavailableError("chart not found")};
  queue_.Add("eu1");
  Turn();
  TurnAfter("eu1", seconds(5));
  // The third attempt is due: the queue hands the unit out.
  clock_->Advance(seconds(5));
  for (int i = 0; i < 2000 && queue_.Len() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(queue_.Get(), "eu1");
  const auto rv = Live("eu1")->metadata.resource_version;

  std::stop_source halt;
  cloudcore_->on_install = [&] {
    halt.request_stop();
    return absl::CancelledError("rpc error: code = Canceled desc = context canceled");
  };
  testsupport::LogCapture log;
  auto r = controller_->Reconcile(controller::Context{halt.get_token(), {}}, {"", "eu1"});
  queue_.Done("eu1");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->IsZero());
  EXPECT_TRUE(workeragent_->calls.empty());  // the pass ended at the cut-short component
  Settle("eu1");
  EXPECT_EQ(Live("eu1")->metadata.resource_version, rv);
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");
  EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty()) << log.Texts(google::GLOG_ERROR)[0];
  int stopped = 0;
  for (const auto& line : log.Texts(google::GLOG_INFO)) stopped += absl::StrContains(line, "stopped with stewel");
  EXPECT_EQ(stopped, 1);
}

TEST_F(ReconcilerTest, FailedStepsAreRetriedAfterTheirDelay) {
  struct Case {
    std::string name;
    std::function<void(FakeInstaller&)> arrange;
    Result expected;
    bool jobs_kept;
  };
  const std::vector<Case> cases = {
      {"need-install-fails",
       [](FakeInstaller& i) { i.need_error = absl::InternalError("quarn down"); }, Result{.requeue_after = seconds(30)},
       true},
      {"panic-in-installer", [](FakeInstaller& i) { i.throw_in_need = true; },
       Result{.requeue_after = seconds(30)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Create(NewUnit(c.name));
    Step(c.name);
    Step(c.name);
    const auto rv = Live(c.name)->metadata.resource_version;
    c.arrange(*cloudcore_);
    EXPECT_EQ(Step(c.name), c.expected);
    EXPECT_EQ(Live(c.name)->metadata.resource_version, rv);  // nothing written
    EXPECT_EQ(controller_->HasJobs(c.name), c.jobs_kept);
    cloudcore_->need_error = absl::OkStatus();
    cloudcore_->throw_in_need = false;
  }
}

TEST_F(ReconcilerTest, FailedRemovalIsRetriedAfterAMinute) {
  Install("eu1");
  ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, "eu1").ok());
  Settle("eu1");
  // The jobs stay until a removal pass has succeeded once.
  kube_->InjectFault({.method = "PATCH", .path_contains = "/edgeunits/eu1/status", .status = 500});
  EXPECT_EQ(Step("eu1"), (Result{.requeue_after = seconds(60)}));
  EXPECT_TRUE(controller_->HasJobs("eu1"));
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");
  Step("eu1");  // Terminated
  ASSERT_FALSE(controller_->HasJobs("eu1"));

  workeragent_->uninstall_result = absl::UnavailableError("connection refused");
  EXPECT_EQ(Step("eu1"), (Result{.requeue_after = seconds(60)}));
  EXPECT_TRUE(Live("eu1"));
  EXPECT_TRUE(controller_->HasLock("eu1"));

  // A component that is already gone counts as removed.
  workeragent_->uninstall_result = absl::NotFoundError("failed to delete the namespace vorn-system: not found");
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_FALSE(Live("eu1"));
}

TEST_F(ReconcilerTest, RemovalOfAUnitWhoseClusterIsGone) {
  // The finalizer patch: a 404 counts as removed, another failure is retried.
  struct Case {
    std::string name;
    int fault;
    Result expected;
  };
  for (const auto& c : std::vector<Case>{{"ok", 0, Result{}}, {"gone", 404, Result{}},
                                          {"broken", 500, Result{.requeue_after = seconds(60)}}}) {
    SCOPED_TRACE(c.name);
    Create(NewUnit(c.name, "no-such-cluster"));
    Step(c.name);
    ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, c.name).ok());
    Settle(c.name);
    Step(c.name);  // Terminated
    ASSERT_EQ(Live(c.name)->status.phase, "Terminated");
    cloudcore_->calls.clear();
    kube_->ClearRequests();
    if (c.fault) kube_->InjectFault({.method = "PATCH", .path_contains = "/edgeunits/" + c.name, .status = c.fault});

    EXPECT_EQ(Step(c.name), c.expected);
    EXPECT_TRUE(cloudcore_->calls.empty());  // nothing to uninstall
    // One patch carries the annotation and the finalizer removal.
    std::vector<sandbox::kube::RequestRecord> patches;
    for (const auto& r : kube_->Requests()) {
      if (r.method == "PATCH") patches.push_back(r);
    }
    ASSERT_EQ(patches.size(), 1u);
    auto body = kube::ParseJson(patches[0].body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ((*body)["metadata"]["annotations"], (kube::Json{{"vorn.io/edgeunit-force-delete", ""}}));
    EXPECT_TRUE((*body)["metadata"]["finalizers"].is_null());
    EXPECT_EQ(Live(c.name).has_value(), c.fault != 0);  // a failed patch changed nothing
  }
}

TEST_F(ReconcilerTest, TerminatedUnitIsNeverInstalled) {
  Create(NewUnit("eu1"));
  Step("eu1");
  auto u = Live("eu1");
  auto copy = *u;
  copy.status.phase = "Terminated";
  ASSERT_TRUE(client_->PatchStatus({}, *u, copy).ok());
  Settle("eu1");
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_TRUE(cloudcore_->calls.empty());
  EXPECT_EQ(Live("eu1")->status.phase, "Terminated");
}

TEST_F(ReconcilerTest, VanishedUnitLeavesNothingBehind) {
  Install("eu1");
  ASSERT_TRUE(controller_->HasJobs("eu1"));
  // Its finalizer removed by hand, then deleted: no removal pass ran.
  auto u = Live("eu1");
  auto copy = *u;
  copy.metadata.finalizers.clear();
  ASSERT_TRUE(client_->Patch({}, *u, copy).ok());
  ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, "eu1").ok());
  Settle("eu1");
  EXPECT_TRUE(Step("eu1").IsZero());
  EXPECT_FALSE(controller_->HasJobs("eu1"));
  EXPECT_FALSE(controller_->HasLock("eu1"));
  EXPECT_EQ(jobs_->Events().back(), "stop collator/eu1");

  // A new unit of the same name gets jobs and an installation of its own.
  cloudcore_->calls.clear();
  Install("eu1");
  EXPECT_TRUE(controller_->HasJobs("eu1"));
  EXPECT_EQ(jobs_->Events().back(), "start collator/eu1");
  EXPECT_EQ(cloudcore_->calls, (std::vector<std::string>{"NeedInstall", "Install"}));
}

}  // namespace
}  // namespace vorn::stewel::edgeunit
