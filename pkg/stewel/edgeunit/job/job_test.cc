/*
 * Runs the status syncer, the Helm collator and the ticker loop against sandbox servers. The
 * fixture points the job dependencies at the sandbox clients and at a settable time, and helpers
 * seed workloads into the member cluster and create units of a chosen phase and age. Most tests
 * call one pass directly on the test's thread, then settle the cache and compare the live unit;
 * the ticker test uses a fake clock and real job threads. An unchanged resource version is the
 * proof that a pass wrote nothing.
 */
#include <gtest/gtest.h>

#include <set>

#include "absl/strings/str_format.h"
#include "pkg/stewel/edgeunit/job/helm_collator.h"
#include "pkg/stewel/edgeunit/job/status_syncer.h"
#include "pkg/stewel/edgeunit/testing/fixture.h"
#include "test/support/log_capture.h"

namespace vorn::stewel::edgeunit::job {
namespace {

namespace kube = kubeclient;
namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
using edgeunit::testing::kCluster;
using std::chrono::seconds;

// The one ready figure fills both readyReplicas and availableReplicas, so a partly available
// deployment is written as, say, 3 replicas with 1 ready.
kube::Json Deployment(const std::string& ns, const std::string& name, int replicas, int ready,
                      std::map<std::string, std::string> labels = {}) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", {{"replicas", replicas}}},
          {"status", {{"replicas", replicas}, {"readyReplicas", ready}, {"availableReplicas", ready}}}};
}

kube::Json DaemonSet(const std::string& ns, const std::string& name, int desired, int available) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "DaemonSet"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"status", {{"desiredNumberScheduled", desired}, {"numberAvailable", available}}}};
}

// deps_.clock stays unset here, so jobs tick on the real clock unless a test puts in its own; a
// test that calls a pass directly never starts the ticker.
class JobTest : public edgeunit::testing::SandboxFixture {
 protected:
  void SetUp() override {
    SandboxFixture::SetUp();
    deps_.client = client_;
    deps_.quarn = quarn_;
    // Reads now_ at each call, so a test moves time by assigning now_, even after the syncer was
    // built.
    deps_.now = [this] { return now_; };
  }
  void Seed(const kube::Json& obj) { ASSERT_TRUE(sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), obj).ok()); }
  // The workloads an internal unit needs to be found available; the label on the last one also
  // makes it count in the deployment statistics.
  void SeedHealthyInstall() {
    Seed(Deployment("kubeedge", "cloudcore", 1, 1));
    Seed(Deployment("kubeedge", "kubeedge-controller-manager", 1, 1));
    Seed(DaemonSet("kubeedge", "cloud-iptables-manager", 2, 2));
    Seed(Deployment("vorn-system", "vorn-workeragent", 1, 1, {{"vorn.io/app", ""}}));
  }
  // A unit with the given status, and "now" that many seconds after its creation.
  v1beta1::EdgeUnit UnitWithStatus(const std::string& name, v1beta1::EdgeUnitStatus status, int age_seconds,
                                   const std::string& manage_type = "internal") {
    // The status is patched in a second step against the unit as the server returned it. The age
    // is added to the server's own creation timestamp, so the result does not depend on how long
    // the setup took.
    auto u = NewUnit(name);
    u.spec.manage_type = manage_type;
    Create(u);
    auto live = Live(name);
    auto copy = *live;
    copy.status = std::move(status);
    EXPECT_TRUE(client_->PatchStatus({}, *live, copy).ok());
    Settle(name);
    now_ = kube::Time{*Live(name)->metadata.creation_timestamp.value + seconds(age_seconds)};
    return *Live(name);
  }
  // Flattens a status to the phase followed by one line for each condition, with the reason only
  // when there is one, as in "False Install the component cloudcore. | boom".
  static std::vector<std::string> Describe(const v1beta1::EdgeUnitStatus& s) {
    std::vector<std::string> out{s.phase};
    for (const auto& c : s.conditions) out.push_back(c.status + " " + c.message + (c.reason.empty() ? "" : " | " + c.reason));
    return out;
  }

  JobDependencies deps_;
  kube::Time now_;
};

// The cases share one member cluster and differ in whether the worker agent exists. They pin the
// grace time for a Pending unit from both sides: at 30 s it is left alone, at 90 s it is checked
// and becomes Running. The last case shows that an earlier install condition stays in front of the
// availability conditions.
TEST_F(JobTest, StatusSyncerSetsPhaseAndConditionsFromAvailability) {
  const std::string cc = "Check whether the cloudcore is available.";
  const std::string wa = "Check whether the vorn-workeragent is available.";
  v1beta1::EdgeUnitCondition install_failed{.status = "False", .reason = "boom", .message = "Install the component cloudcore."};
  struct Case {
    std::string name;
    bool seed_worker;
    std::string manage_type;
    v1beta1::EdgeUnitStatus status;
    int age_seconds;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"young-pending", true, "internal", {.phase = "Pending"}, 30, {"Pending"}},
      {"old-pending", true, "internal", {.phase = "Pending"}, 90, {"Running", "True " + cc, "True " + wa}},
      {"worker-gone", false, "internal", {.phase = "Running"}, 900,
       {"Failed", "True " + cc, "False " + wa + " | not found deployment 'vorn-workeragent'"}},
      {"failed-keeps-install-condition", false, "internal", {.phase = "Failed", .conditions = {install_failed}}, 900,
       {"Failed", "False Install the component cloudcore. | boom", "True " + cc,
        "False " + wa + " | not found deployment 'vorn-workeragent'"}},
  };
  Seed(Deployment("kubeedge", "cloudcore", 1, 1));
  Seed(Deployment("kubeedge", "kubeedge-controller-manager", 1, 1));
  Seed(DaemonSet("kubeedge", "cloud-iptables-manager", 2, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.seed_worker) Seed(Deployment("vorn-system", "vorn-workeragent", 1, 1));
    UnitWithStatus(c.name, c.status, c.age_seconds, c.manage_type);
    StatusSyncerJob syncer(c.name, deps_, kStatusSyncIntervalTime, {});
    // A default stop token has no stop source behind it, so this pass cannot be cancelled.
    syncer.SyncStatus({});
    Settle(c.name);
    auto got = Live(c.name);
    EXPECT_EQ(Describe(got->status), c.expected);
    // Every pass that succeeds fills the add-ons.
    EXPECT_EQ(got->status.addons.size(), 3u);
    // Takes the worker agent away again, so that the next case can seed it afresh and the cases
    // without it really find it missing.
    if (c.seed_worker) {
      ASSERT_TRUE(kube_->MemberCluster(kCluster).Delete(*kube_->MemberCluster(kCluster).Find("apps", "v1", "deployments"),
                                                        "vorn-system", "vorn-workeragent", {}).code < 300);
    }
  }
}

// stewel's stop cancels a pass in flight: no failure is logged, nothing written.
TEST_F(JobTest, StatusSyncerPassCutShortByTheStopLogsNoFailure) {
  // With a healthy install and an age of 90 s an uncancelled pass would turn this unit Running,
  // which is what makes the unchanged version below meaningful.
  SeedHealthyInstall();
  UnitWithStatus("eu1", {.phase = "Pending"}, 90);
  const auto rv = Live("eu1")->metadata.resource_version;
  StatusSyncerJob syncer("eu1", deps_, kStatusSyncIntervalTime, {});
  std::stop_source stopped;
  // The stop is requested before the pass begins, so the token is already set at its first call.
  stopped.request_stop();
  testsupport::LogCapture log;
  syncer.SyncStatus(stopped.get_token());
  EXPECT_EQ(log.Texts(google::GLOG_ERROR), std::vector<std::string>{});
  Settle("eu1");
  EXPECT_EQ(Live("eu1")->metadata.resource_version, rv);
}

TEST_F(JobTest, StatusSyncerOnAnExternalRunningUnitCountsAndKeepsStill) {
  // Managed elsewhere: only the cloudcore deployment is checked.
  Seed(Deployment("kubeedge", "cloudcore", 3, 1));
  // Only this deployment carries the counted label; the cloudcore above does not.
  Seed(Deployment("vorn-system", "vorn-workeragent", 2, 1, {{"vorn.io/app", ""}}));
  kube::Json node = {{"apiVersion", "v1"},
                     {"kind", "Node"},
                     {"metadata", {{"name", "edge-a"}, {"labels", {{"node-role.kubernetes.io/edge", ""}}}}},
                     {"status", {{"conditions", {{{"type", "Ready"}, {"status", "True"}}}}}}};
  Seed(node);
  UnitWithStatus("ext", {.phase = "Pending"}, 120, "external");
  StatusSyncerJob syncer("ext", deps_, kStatusSyncIntervalTime, {});
  // The unit goes in as Pending, so this pass settles the phase; 1 available replica of 3 is
  // enough for Running.
  syncer.SyncStatus({});
  Settle("ext");
  EXPECT_EQ(Live("ext")->status.phase, "Running");

  // Running and available: the counters change, the conditions do not.
  const auto conditions = Live("ext")->status.conditions;
  // With the time moved on, a transition time rewritten by this pass would differ from the one
  // saved above.
  now_ = kube::Time{*now_.value + seconds(30)};
  syncer.SyncStatus({});
  Settle("ext");
  auto s = Live("ext")->status;
  EXPECT_EQ(s.conditions, conditions);
  // One ready node gives 1 and 1. The labelled deployment has 1 of 2 replicas available, so it
  // counts as 1 deployment, 0 available, with 2 pods and 1 available; the cloudcore's 3 replicas
  // are left out.
  EXPECT_EQ((std::vector<int>{s.total_nodes, s.available_nodes, s.total_deployments, s.available_deployments,
                              s.total_pods, s.available_pods}),
            (std::vector<int>{1, 1, 1, 0, 2, 1}));

  // Nothing changed: no write.
  const auto rv = Live("ext")->metadata.resource_version;
  syncer.SyncStatus({});
  EXPECT_EQ(Live("ext")->metadata.resource_version, rv);

  // A failing add-on listing suppresses the whole pass, phase change included.
  kube_->MemberCluster(kCluster).Delete(*kube_->MemberCluster(kCluster).Find("apps", "v1", "deployments"), "kubeedge",
                                        "cloudcore", {});
  // The fault is used up by one call, so the next pass meets it and writes nothing, and the pass
  // after that sees the deleted cloudcore and writes Failed.
  quarn_server_->Journal().Inject({.method = "Addon/ListHelmReleases", .code = grpc::StatusCode::UNAVAILABLE, .count = 1});
  syncer.SyncStatus({});
  EXPECT_EQ(Live("ext")->metadata.resource_version, rv);
  syncer.SyncStatus({});
  Settle("ext");
  EXPECT_EQ(Live("ext")->status.phase, "Failed");
}

TEST_F(JobTest, TickerRunsAPassEachIntervalAndStopsWhenTheUnitIsGone) {
  SeedHealthyInstall();
  UnitWithStatus("eu1", {.phase = "Pending"}, 120);
  // Time moves only through Advance, which makes the ticks exact while the two jobs run on threads
  // of their own.
  auto clock = std::make_shared<kube::FakeClock>();
  deps_.clock = clock;
  auto jobs = NewEdgeUnitJobs({}, "eu1", deps_);
  ASSERT_EQ(jobs.items.size(), 2u);
  jobs.StartAll();
  // Each job computes its first tick from the clock on its own thread. Advancing before both are
  // asleep could push that tick one interval further and leave the test waiting.
  ASSERT_TRUE(clock->WaitForSleepers(2));
  EXPECT_EQ(Live("eu1")->status.phase, "Pending");  // nothing before the first tick

  // Reaches the syncer's 30 s tick only; the collator's first tick lies at 30 minutes.
  clock->Advance(seconds(30));
  WaitForCache("eu1", [](const v1beta1::EdgeUnit* u) { return u && u->status.phase == "Running"; });

  // Gone: both jobs end on their next tick.
  auto live = Live("eu1");
  ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, "eu1").ok());
  Settle("eu1");
  // The syncer must be back in its sleep before the clock jumps past the next tick of both jobs.
  ASSERT_TRUE(clock->WaitForSleepers(2));
  clock->Advance(std::chrono::minutes(30));
  // The jobs end on their own threads, so the test polls, at most 1000 times with 2 ms between
  // tries, instead of hanging if one never ends.
  for (int i = 0; i < 1000 && clock->Sleepers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(clock->Sleepers(), 0);
  jobs.StopAll();
}

TEST_F(JobTest, HelmCollatorDeletesFinishedHelmJobsOfEveryPage) {
  deps_.vorn_namespace = "vorn-system";
  // An empty condition makes a job that is still active; otherwise the named condition is set to
  // True, which marks it finished.
  auto job = [](const std::string& ns, const std::string& name, const std::string& condition) {
    kube::Json j = {{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"metadata", {{"name", name}, {"namespace", ns}}}};
    if (condition.empty()) {
      j["status"] = {{"active", 1}};
    } else {
      j["status"] = {{"conditions", {{{"type", condition}, {"status", "True"}}}}};
    }
    return j;
  };
  std::set<std::string> kept;
  // 70 jobs, the deletable ones beyond the first page of 30.
  for (int i = 0; i < 70; ++i) {
    const std::string n = absl::StrFormat("%02d", i);
    // Numbers 0 to 39 are running and stay. Of the 30 from 40 to 69, the remainders 0 and 1 are
    // deletable, 8 each, and the remainders 2 and 3 stay, 7 each; so 16 jobs go and 54 are kept.
    if (i < 40) {
      Seed(job("kubeedge", "helm-operation-run-" + n, ""));  // still running
      kept.insert("kubeedge/helm-operation-run-" + n);
    } else if (i % 4 == 0) {
      Seed(job("kubeedge", "helm-operation-" + n, "Complete"));
    } else if (i % 4 == 1) {
      Seed(job("vorn-system", "helm-operation-" + n, "Failed"));
    } else if (i % 4 == 2) {
      Seed(job("default", "helm-operation-" + n, "Complete"));  // another namespace
      kept.insert("default/helm-operation-" + n);
    } else {
      Seed(job("vorn-system", "backup-" + n, "Complete"));  // not a Helm operation
      kept.insert("vorn-system/backup-" + n);
    }
  }
  Create(NewUnit("eu1"));
  HelmCollatorJob collator("eu1", deps_, kHelmCollatorIntervalTime, {});
  // Called directly and without Start, so the returned status can be checked and no ticker thread
  // takes part.
  ASSERT_TRUE(collator.RemoveHelmOperateJob({}).ok());

  auto& member = kube_->MemberCluster(kCluster);
  auto left = member.List(*member.Find("batch", "v1", "jobs"), "", {});
  std::set<std::string> names;
  for (const auto& j : left.body["items"]) {
    names.insert(j["metadata"]["namespace"].get<std::string>() + "/" + j["metadata"]["name"].get<std::string>());
  }
  // Comparing whole sets catches both a job wrongly deleted and one wrongly left behind.
  EXPECT_EQ(names, kept);

  // A unit that is gone stops the collator without an error.
  ASSERT_TRUE(crds_->CoreV1beta1().EdgeUnits().Delete({}, "eu1").ok());
  Settle("eu1");
  EXPECT_TRUE(collator.RemoveHelmOperateJob({}).ok());
}

}  // namespace
}  // namespace vorn::stewel::edgeunit::job
