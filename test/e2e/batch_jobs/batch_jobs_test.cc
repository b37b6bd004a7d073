// Node upgrade and image pre-pull jobs through the real programs on
// 127.0.0.1: the REST door for the v1alpha1 routes, the RPC door for the
// workspace-scoped v1alpha2 service (the gateway serves no routes of it), the
// jobs kept in the sandbox's member cluster "edge-1".
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "batch/v1alpha2/nodetask/nodetask_imagepull.pb.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;
namespace nodetask2 = ::vorn::io::api::batch::v1alpha2::nodetask;

constexpr char kBatch[] = "/apis/batch.vorn.io/v1alpha1/edgeunits";
// 2026-01-02T08:00:00Z, the instant every seeded job time names.
constexpr char kJan2At8[] = "1767340800";

// A body that is not JSON gives a default Json instead of reaching parse, so a plain-text error
// fails an expectation rather than a parse.
Json Body(const HttpAnswer& a) { return Json::accept(a.body) ? Json::parse(a.body) : Json(); }
// Falls back to the raw body when the answer is not a JSON object, so a failed comparison still
// shows what came back. An object without a "message" gives an empty string.
std::string Message(const HttpAnswer& a) {
  Json j = Body(a);
  return j.is_object() ? j.value("message", "") : a.body;
}

// One sandbox serves every test here, so jobs that one test leaves behind are there for the next.
// The tests keep apart by job name prefix ("nt-up-", "nt-pull-", "nt-fuzz") and by running in the
// order they are declared. The connection values are read afresh into each test's members by
// SetUp.
class BatchJobsTest : public ::testing::Test {
 protected:
  // The sandbox's seed, plus a unit "nt-far" on a cluster no workspace
  // holds (seeded, since no such cluster passes the unit's admission).
  static void SetUpTestSuite() {
    // The process id in the name keeps two runs on one machine from sharing a directory.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-batch-jobs-e2e-" + std::to_string(::getpid())));
    const fs::path seed = *dir_ / "seed";
    fs::create_directories(seed);
    // Works on a copy, so the extra unit written next never lands in the source tree.
    // PORTUNE_SOURCE_DIR must be set in the environment.
    fs::copy(fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "sandbox" / "seed", seed, fs::copy_options::recursive);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the sandbox below is given the seed directory.
    std::ofstream(seed / "kube" / "90-nodetask-far-unit.yaml")
        << "apiVersion: core.vorn.io/v1beta1\nkind: EdgeUnit\nmetadata: {name: nt-far}\n"
           "spec: {clusterRef: far-1, kubeedgeVersion: v1.17.0, cloudCoreProtocol: {cloudcoreHost: 10.0.0.9}}\n";
    run_ = new SandboxRun((*dir_ / "run").string(), "--no-stewel --seed-dir " + seed.string());
    // No assertion here; SetUp checks the same two conditions and fails each test with the
    // sandbox's output.
    if (!run_->Ready() || run_->Env("REST_READY") != "true") return;
    const std::string rest = run_->Env("REST_URL"), admin = run_->Env("ADMIN_TOKEN");
    // "nt-unit" installs into edge-1, which the plain user's workspace 1 holds.
    HttpAnswer a = HttpCall(
        "POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits",
        R"({"metadata":{"name":"nt-unit"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}})", admin);
    // The refusal is kept in a string for SetUp to compare with "", which makes each test show the
    // body of the failed create.
    if (a.status != 200) {
      *setup_error_ = a.body;
      return;
    }
    // The unit reaches portune's cache soon after.
    for (int i = 0; i < 100; ++i) {
      // The answer for a unit not yet known is "the edgeunit nt-unit not found", so any message
      // without that opening ends the wait. It makes up to 100 tries with 100 ms between them,
      // about ten seconds plus the calls. Running out is not recorded here; the tests then meet
      // the not-found answer themselves.
      if (!absl::StartsWith(Message(HttpCall("GET", rest + kBatch + "/nt-unit/nodeupgradejobs", "", admin)),
                            "the edgeunit")) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  static void TearDownTestSuite() {
    // The sandbox was given a run directory under dir_, so it goes first and the tree is removed
    // only afterwards.
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the URLs and
  // tokens without checking them again.
  void SetUp() override {
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    ASSERT_EQ(*setup_error_, "");
    rest_ = run_->Env("REST_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
    user_ = run_->Env("USER_TOKEN");
    control_ = run_->Env("QUARN_CONTROL_URL");
  }

  // The path starts at the unit, as in "/nt-unit/nodeupgradejobs". An empty token means the
  // administrator's, so this helper cannot send a call without credentials.
  HttpAnswer Call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& token = "") {
    return HttpCall(method, rest_ + kBatch + path, body, token.empty() ? admin_ : token);
  }

  // The names of a list answer's items, in order.
  static std::vector<std::string> Names(const HttpAnswer& a) {
    // An answer without "items" gives an empty list, the same as a list with no jobs, so callers
    // check the status or the expected names as well.
    std::vector<std::string> names;
    for (const auto& item : Body(a).value("items", Json::array())) names.push_back(item["metadata"].value("name", ""));
    return names;
  }

  // The Apiextensions calls quarn's stand-in saw since the journal was cleared.
  int CustomResourceCalls() {
    HttpAnswer calls = HttpCall("GET", control_ + "/calls");
    EXPECT_EQ(calls.status, 200);
    int n = 0;
    // Matches on part of the method name, so reads and writes of custom resources both count,
    // while quarn's other calls do not.
    for (const auto& c : Body(calls)) n += absl::StrContains(c.value("method", ""), "Apiextensions") ? 1 : 0;
    return n;
  }

  grpc::Status PrePullListV2(const std::string& edgeunit, int32_t workspace, const std::string& token,
                             nodetask2::ImagePrePullJobListResponse& resp) {
    auto channel = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
    grpc::ClientContext ctx;
    // A server that never answers ends the call with DEADLINE_EXCEEDED after 20 seconds instead of
    // hanging the test.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    // gRPC metadata keys must be lowercase.
    ctx.AddMetadata("authorization", "Bearer " + token);
    nodetask2::ImagePrePullJobListRequest req;
    req.set_edgeunit(edgeunit);
    req.set_workspaceid(workspace);
    // Calls the method by its full name through the channel, with no generated stub. The service
    // sits in package vorn.io.api.batch.v1alpha2, while its messages come from the nodetask
    // package below it, so the path and the message types carry different prefixes. Read resp only
    // when the returned status is OK.
    return grpc::internal::BlockingUnaryCall<nodetask2::ImagePrePullJobListRequest,
                                             nodetask2::ImagePrePullJobListResponse>(
        channel.get(),
        grpc::internal::RpcMethod("/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/List",
                                  grpc::internal::RpcMethod::NORMAL_RPC),
        &ctx, req, &resp);
  }

  static fs::path* dir_;
  static SandboxRun* run_;
  static inline std::string* setup_error_ = new std::string;
  std::string rest_, admin_, user_, control_;
};
fs::path* BatchJobsTest::dir_;
SandboxRun* BatchJobsTest::run_;

TEST_F(BatchJobsTest, NodeUpgradeJobsCreateListGetDelete) {
  // Two names share "nt-up-a" and one does not, and the seeded "nt-upgrade-done" shares only
  // "nt-up". The search for "nt-up-a" below must therefore find exactly two of the four.
  for (const char* name : {"nt-up-a1", "nt-up-b2", "nt-up-a3"}) {
    HttpAnswer created = Call("POST", "/nt-unit/nodeupgradejobs",
                              std::string(R"({"metadata":{"name":")") + name +
                                  R"("},"spec":{"version":"v1.17.0","nodeNames":["edge-node-01"],"timeoutSeconds":-1,)"
                                  R"("labelSelector":{"matchLabels":{"node-role.kubernetes.io/edge":""}}}})");
    ASSERT_EQ(created.status, 200) << created.body;
    Json job = Body(created);
    EXPECT_EQ(job["kind"], "NodeUpgradeJob");
    EXPECT_EQ(job["apiVersion"], "operations.kubeedge.io/v1alpha1");
    EXPECT_EQ(job["metadata"]["name"], name);
    EXPECT_EQ(job["spec"]["timeoutSeconds"], -1) << created.body;
    EXPECT_EQ(job["spec"]["labelSelector"]["matchLabels"]["node-role.kubernetes.io/edge"], "");
    // The request carries no status, so "init" is filled in on the way to the answer.
    EXPECT_EQ(job["status"]["state"], "init") << created.body;
  }
  HttpAnswer duplicate = Call("POST", "/nt-unit/nodeupgradejobs", R"({"metadata":{"name":"nt-up-a1"},"spec":{}})");
  EXPECT_EQ(duplicate.status, 409) << duplicate.body;
  EXPECT_TRUE(absl::StartsWith(Message(duplicate),
                               "failed to create edgeunit nt-unit node upgrade job nt-up-a1, err: "
                               "rpc error: code = AlreadyExists desc = "))
      << duplicate.body;
  // A body with no spec at all is refused, while the empty spec of the duplicate above passed that
  // check and got as far as the name conflict.
  EXPECT_EQ(Call("POST", "/nt-unit/nodeupgradejobs", R"({"metadata":{"name":"nt-up-x"}})").status, 400);

  // The seeded job and the three new ones; the search filters the page.
  HttpAnswer all = Call("GET", "/nt-unit/nodeupgradejobs");
  ASSERT_EQ(all.status, 200) << all.body;
  const std::vector<std::string> all_names = Names(all);
  EXPECT_EQ(std::set<std::string>(all_names.begin(), all_names.end()),
            (std::set<std::string>{"nt-up-a1", "nt-up-b2", "nt-up-a3", "nt-upgrade-done"}));
  // The set above would hide a job listed twice; the count of the plain list would not.
  ASSERT_EQ(all_names.size(), 4u) << all.body;
  HttpAnswer searched = Call("GET", "/nt-unit/nodeupgradejobs?search=nt-up-a");
  std::vector<std::string> found = Names(searched);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"nt-up-a1", "nt-up-a3"})) << searched.body;
  // Pages of three, newest first (jobs made in one second may come in any
  // order): the second holds what the first left.
  HttpAnswer first = Call("GET", "/nt-unit/nodeupgradejobs?page=1&page_size=3");
  HttpAnswer second = Call("GET", "/nt-unit/nodeupgradejobs?page=2&page_size=3");
  ASSERT_EQ(second.status, 200) << second.body;
  // Four jobs at three a page make two pages, the second holding one job.
  EXPECT_EQ(Body(second)["pagination"], Json::parse(R"({"total":4,"page":2,"pageSize":3,"pages":2})")) << second.body;
  std::vector<std::string> paged = Names(first);
  ASSERT_EQ(paged.size(), 3u) << first.body;
  ASSERT_EQ(Names(second).size(), 1u) << second.body;
  // Three names and one name that together form the full set of four prove that the pages neither
  // overlap nor lose a job. It also fixes the indexes used below: paged[3] is the job of page two,
  // paged[0] one of page one.
  paged.push_back(Names(second)[0]);
  EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()), std::set<std::string>(all_names.begin(), all_names.end()));
  // The search filters the page asked for, and the paging stays the list's.
  HttpAnswer on_second = Call("GET", "/nt-unit/nodeupgradejobs?page=2&page_size=3&search=" + paged[3]);
  EXPECT_EQ(Names(on_second), std::vector<std::string>{paged[3]}) << on_second.body;
  HttpAnswer not_on_second = Call("GET", "/nt-unit/nodeupgradejobs?page=2&page_size=3&search=" + paged[0]);
  EXPECT_TRUE(Names(not_on_second).empty()) << not_on_second.body;
  // The page is empty because paged[0] lives on page one, yet the total still counts all four jobs
  // rather than the matches.
  EXPECT_EQ(Body(not_on_second)["pagination"]["total"], 4);

  // KubeEdge's status, its times read with their own offsets.
  HttpAnswer done = Call("GET", "/nt-unit/nodeupgradejobs/nt-upgrade-done");
  ASSERT_EQ(done.status, 200) << done.body;
  Json status = Body(done)["status"];
  EXPECT_EQ(status["state"], "successful") << done.body;
  EXPECT_EQ(status["currentVersion"], "v1.17.0");
  // Times come back as strings of epoch seconds, so the job's time and its node's time below
  // compare equal whatever offset each was written with.
  EXPECT_EQ(status["time"], kJan2At8);
  ASSERT_EQ(status["status"].size(), 1u) << done.body;
  EXPECT_EQ(status["status"][0]["nodeName"], "edge-node-01");
  EXPECT_EQ(status["status"][0]["time"], kJan2At8);
  EXPECT_EQ(Body(done)["spec"]["checkItems"], Json::parse(R"(["cpu","mem"])"));

  ASSERT_EQ(Call("DELETE", "/nt-unit/nodeupgradejobs/nt-up-b2").status, 200);
  HttpAnswer gone = Call("GET", "/nt-unit/nodeupgradejobs/nt-up-b2");
  EXPECT_EQ(gone.status, 404) << gone.body;
  // Only the opening is compared, since the text after "desc = " comes from further down the call.
  EXPECT_TRUE(absl::StartsWith(Message(gone),
                               "failed to get edgeunit nt-unit node upgrade job nt-up-b2, err: rpc "
                               "error: code = NotFound desc = "))
      << gone.body;
  // quarn's failure keeps its code.
  ASSERT_EQ(HttpCall("POST", control_ + "/errors",
                     R"({"method":"Apiextensions/ListClusterCustomResources","code":"UNAVAILABLE","message":"down"})")
                .status,
            200);
  // The planted UNAVAILABLE surfaces as HTTP 503, with its message "down" at the end of the
  // wrapped text. Later tests list jobs in this same sandbox and expect 200, so the planted
  // failure must not outlast this call.
  HttpAnswer down = Call("GET", "/nt-unit/nodeupgradejobs");
  EXPECT_EQ(down.status, 503) << down.body;
  EXPECT_EQ(Message(down),
            "failed to list edgeunit nt-unit node upgrade jobs, err: rpc error: code = Unavailable desc = down");
  // An unknown unit is refused with its own wording, without the "failed to list" wrapper.
  // SetUpTestSuite waits on the opening of this very message, so changing the text means changing
  // that loop too.
  HttpAnswer unknown = Call("GET", "/nt-none/nodeupgradejobs");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(Message(unknown), "the edgeunit nt-none not found");
}

TEST_F(BatchJobsTest, ImagePrePullJobsAndTheirBatchDelete) {
  for (const char* name : {"nt-pull-1", "nt-pull-2", "nt-pull-3"}) {
    HttpAnswer created =
        Call("POST", "/nt-unit/imageprepulljobs",
             std::string(R"({"metadata":{"name":")") + name +
                 R"("},"spec":{"imagePrePullTemplate":{"images":["nginx:1.25"],"nodeNames":["edge-node-01"],)"
                 R"("checkItems":["disk","cpu"],"imageSecret":"default/pull","retryTimes":2}}})");
    ASSERT_EQ(created.status, 200) << created.body;
    Json t = Body(created)["spec"]["imagePrePullTemplate"];
    // The items are sent as disk, then cpu, and must return in that order, not sorted.
    EXPECT_EQ(t["checkItems"], Json::parse(R"(["disk","cpu"])")) << created.body;
    EXPECT_EQ(t["imageSecret"], "default/pull");
    EXPECT_EQ(t["retryTimes"], 2);
  }
  HttpAnswer got = Call("GET", "/nt-unit/imageprepulljobs/nt-prepull-done");
  ASSERT_EQ(got.status, 200) << got.body;
  Json status = Body(got)["status"];
  EXPECT_EQ(status["state"], "failed") << got.body;
  EXPECT_EQ(status["action"], "failure");
  EXPECT_EQ(status["time"], kJan2At8) << got.body;
  // Fatal, because the lines below index the first and second node entries.
  ASSERT_EQ(status["status"].size(), 2u) << got.body;
  EXPECT_EQ(status["status"][0]["time"], kJan2At8);
  EXPECT_EQ(status["status"][1]["imageStatus"][0]["state"], "imagestate_failed");
  EXPECT_EQ(Body(got)["spec"]["imagePrePullTemplate"]["imageSecret"], "default/pull");

  // The seeded "nt-prepull-done" does not contain "nt-pull", so only the three jobs made above can
  // match.
  HttpAnswer listed = Call("GET", "/nt-unit/imageprepulljobs?search=nt-pull");
  std::vector<std::string> names = Names(listed);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nt-pull-1", "nt-pull-2", "nt-pull-3"})) << listed.body;

  // One missing item among three: two deleted, one failed, in request order.
  HttpAnswer batch = Call("DELETE", "/nt-unit/imageprepulljobs",
                          R"({"dataList":[{"id":"nt-pull-1"},{"id":"nt-missing"},{"id":"nt-pull-2"}]})");
  // A batch in which an item failed still answers 200; the failures are told only in the body.
  ASSERT_EQ(batch.status, 200) << batch.body;
  Json result = Body(batch);
  EXPECT_EQ(result["successNum"], 2) << batch.body;
  EXPECT_EQ(result["failNum"], 1);
  // Only failed items are listed, so one entry stands beside a successNum of 2.
  ASSERT_EQ(result["taskResults"].size(), 1u) << batch.body;
  EXPECT_EQ(result["taskResults"][0]["id"], "nt-missing");
  EXPECT_EQ(result["taskResults"][0]["status"], false);
  // Two errors are nested here: the outer one belongs to this item's deletion, the inner one to
  // the call beneath it. Both carry NotFound.
  EXPECT_TRUE(absl::StartsWith(result["taskResults"][0].value("errmsg", ""),
                               "rpc error: code = NotFound desc = failed to delete edgeunit nt-unit ImagePrePullJob "
                               "nt-missing, err: rpc error: code = NotFound desc = "))
      << batch.body;
  EXPECT_EQ(Names(Call("GET", "/nt-unit/imageprepulljobs?search=nt-pull")), std::vector<std::string>{"nt-pull-3"});
  // One audit record names the whole batch.
  std::vector<Json> records;
  // The record may show up after the delete has answered, so the log is read again until a
  // BatchDelete appears, for up to 100 tries.
  for (int i = 0; i < 100 && records.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream lines(HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body);
    for (std::string line; std::getline(lines, line);) {
      // The log is read as one JSON value per line; a line that does not parse is passed over.
      if (!Json::accept(line)) continue;
      Json r = Json::parse(line);
      if (r.value("verb", "") == "BatchDelete") records.push_back(std::move(r));
    }
  }
  // Exactly one record, where one per deleted item would give more. This counts the whole
  // sandbox's log, so no earlier test may send a batch delete.
  ASSERT_EQ(records.size(), 1u);
  // The ids are joined with commas in request order, and the one that failed is named too.
  EXPECT_EQ(records[0]["objectRef"].value("name", ""), "nt-pull-1,nt-missing,nt-pull-2") << records[0].dump();
  EXPECT_EQ(records[0]["objectRef"].value("resource", ""), "imageprepulljobs") << records[0].dump();
  EXPECT_EQ(records[0]["objectRef"].value("apiGroup", ""), "operations.kubeedge.io") << records[0].dump();
  EXPECT_EQ(Call("DELETE", "/nt-unit/imageprepulljobs", R"({"dataList":[]})").status, 400);

  ASSERT_EQ(Call("DELETE", "/nt-unit/imageprepulljobs/nt-pull-3").status, 200);
  EXPECT_EQ(Call("GET", "/nt-unit/imageprepulljobs/nt-pull-3").status, 404);
}

TEST_F(BatchJobsTest, APlainUserReachesOnlyItsWorkspacesClusters) {
  // Both versions answer the plain user on the unit of its workspace's cluster.
  EXPECT_EQ(Call("GET", "/nt-unit/imageprepulljobs", "", user_).status, 200);
  nodetask2::ImagePrePullJobListResponse resp;
  grpc::Status near = PrePullListV2("nt-unit", 1, user_, resp);
  EXPECT_TRUE(near.ok()) << near.error_message();
  // The seeded "nt-prepull-done" is enough to satisfy this, whatever other tests have left.
  EXPECT_GE(resp.items_size(), 1);

  // Outside it: refused before any call to quarn. (The plain user may only
  // read; the gateway's permissions refuse its writes before the services.)
  ASSERT_EQ(HttpCall("DELETE", control_ + "/calls").status, 200);
  for (const char* path : {"/nt-far/nodeupgradejobs", "/nt-far/nodeupgradejobs/x", "/nt-far/imageprepulljobs",
                           "/nt-far/imageprepulljobs/x"}) {
    HttpAnswer a = Call("GET", path, "", user_);
    EXPECT_EQ(a.status, 403) << path << ": " << a.body;
    // The v1alpha1 routes carry no workspace, so the refusal names workspace 0; the RPC call below
    // sends 1 and gets 1 in its message.
    EXPECT_EQ(Message(a), "cannot to access the far-1 cluster in 0 workspace") << a.body;
  }
  grpc::Status far = PrePullListV2("nt-far", 1, user_, resp);
  EXPECT_EQ(far.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(far.error_message(), "cannot to access the far-1 cluster in 1 workspace");
  // The journal was cleared after the permitted calls, so this covers just the four REST requests
  // and the one RPC that were refused.
  EXPECT_EQ(CustomResourceCalls(), 0);
  // The administrator reaches it (and quarn then has no such cluster).
  EXPECT_NE(Call("GET", "/nt-far/nodeupgradejobs").status, 403);
}

// Declared last for a reason to keep in mind when moving it: its bodies can create jobs named
// "nt-fuzz" and send batch deletes, while the tests above expect exactly four upgrade jobs and
// exactly one BatchDelete record.
TEST_F(BatchJobsTest, MutatedBodiesOnEveryRouteGetAnAnswer) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  auto routes = RoutesOfServices(
      *all, {"vorn.io.api.batch.v1alpha1.NodeUpgradeJobs", "vorn.io.api.batch.v1alpha1.ImagePrePullJobs",
             "vorn.io.api.batch.v1alpha2.ImagePrePullJobs"});
  // Four routes for upgrade jobs (create, list, get, delete) and five for pre-pull jobs, which add
  // the batch delete. The v1alpha2 service is asked for as well but must add none, which the path
  // check below confirms.
  ASSERT_EQ(routes.size(), 9u);
  // On a unit that exists, so that bodies reach the services and quarn.
  for (auto& r : routes) {
    EXPECT_TRUE(absl::StartsWith(r.path, "/apis/batch.vorn.io/v1alpha1/")) << r.path;
    r.sample = absl::StrReplaceAll(r.sample, {{"/edgeunits/x/", "/edgeunits/nt-unit/"}});
  }
  // The first starting body mixes fields of both job kinds so that it suits either create route;
  // the second is a batch delete with an empty id in it.
  const FuzzReport report = FuzzRoutes(
      routes, {.rest_url = rest_,
               .bearer = admin_,
               .bodies_per_route = 30,
               .seed = 19,
               .seed_bodies = {R"({"metadata":{"name":"nt-fuzz"},"spec":{"imagePrePullTemplate":{"images":["a"]},)"
                               R"("version":"v1.17.0","timeoutSeconds":5}})",
                               R"({"dataList":[{"id":"nt-fuzz"},{"id":""}]})"}});
  // Nine routes at 30 bodies each make at least 270 requests.
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 30);
  for (const auto& [status, n] : report.statuses) {
    std::cout << "status " << status << ": " << n << ", first: " << report.first_of_status.at(status) << "\n";
  }
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  // count tells whether a status occurred, not how often, so the sum is zero only when neither 502
  // nor 0 was seen.
  EXPECT_EQ(report.statuses.count(502) + report.statuses.count(0), 0u);
  // An ordinary list must still work afterwards, which shows that the services outlived the
  // mutated bodies.
  HttpAnswer after = Call("GET", "/nt-unit/imageprepulljobs");
  EXPECT_EQ(after.status, 200) << after.body;
}

}  // namespace
}  // namespace vorn::e2e
