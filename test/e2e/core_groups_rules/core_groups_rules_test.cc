// Node groups, rule endpoints and rules through the real programs: the
// gateway on 127.0.0.1, portune, and the sandbox's member cluster "edge-1"
// behind the container-management stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "absl/strings/str_join.h"
#include "nlohmann/json.hpp"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The same cluster in both API versions: v1alpha1 names it directly, v1alpha2 below workspace 1.
// The tests append the same suffixes to either, so one body of checks can serve both.
constexpr char kV1[] = "/apis/core.vorn.io/v1alpha1/clusters/edge-1";
constexpr char kV2[] = "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1";

// Polls for state that settles after a call has returned. The first probe runs at once, then up to
// 99 more follow with 100 ms between them, so a failing wait takes about ten seconds plus the time
// of the probes. What a probe stores through its captures is still there afterwards, for checks
// and failure messages.
template <class Probe>
bool Eventually(Probe probe) {
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// An answer that is not JSON becomes null instead of an exception, so a check that indexes it
// fails as a comparison and can still print the raw body.
Json Body(const HttpAnswer& a) { return Json::accept(a.body) ? Json::parse(a.body) : Json(); }

// Collects names without regard to order or repeats. A list without "items" counts as empty, and
// an item without a name adds the empty string; each item must have "metadata".
std::set<std::string> Names(const Json& list) {
  std::set<std::string> names;
  for (const auto& item : list.value("items", Json::array())) names.insert(item["metadata"].value("name", ""));
  return names;
}

// Every test starts a sandbox of its own, so what one test creates or deletes is not seen by the
// next. The price is a full start for each test.
class CoreGroupsRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep concurrent runs and the tests of one run out of each
    // other's directory.
    dir_ = fs::temp_directory_path() /
           ("vorn-groups-rules-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    run_ = std::make_unique<SandboxRun>(dir_.string(), "--no-stewel");
    // A fatal failure in SetUp skips the test body but not TearDown, so the sandbox and its
    // directory are removed even when the start fails.
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
    user_ = run_->Env("USER_TOKEN");
    control_ = run_->Env("QUARN_CONTROL_URL");
  }
  void TearDown() override {
    // The sandbox goes first, since it was given this directory to work in; removing the files
    // before that would pull them from under it.
    run_.reset();
    fs::remove_all(dir_);
  }

  // Calls the gateway with the administrator's token; the path is appended to the base address as
  // it stands, query included.
  HttpAnswer Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    return HttpCall(method, rest_ + path, body, admin_);
  }
  // The stand-in's journal of one method since the last Forget.
  Json Calls(const std::string& method) { return Body(HttpCall("GET", control_ + "/calls?method=" + method)); }
  // ASSERT leaves only this function, not the test that called it: after a failed clearing the
  // test is marked failed but runs on.
  void Forget() { ASSERT_EQ(HttpCall("DELETE", control_ + "/calls").status, 200); }

  fs::path dir_;
  std::unique_ptr<SandboxRun> run_;
  std::string rest_, admin_, user_, control_;
};

TEST_F(CoreGroupsRulesTest, NodeGroupsAreMadeReadReplacedAndBatchDeletedInBothVersions) {
  // Both rounds use one sandbox. The batch delete at the end of the first removes ng-e2e, so the
  // second can create it again under the same name.
  for (const std::string base : {kV1, kV2}) {
    SCOPED_TRACE(base);
    HttpAnswer created = Admin("POST", base + "/nodegroups",
                               R"({"metadata":{"name":"ng-e2e","labels":{"team":"e2e"}},)"
                               R"("spec":{"nodes":["ng-node-01"],"matchLabels":{"ng-zone":"b"}}})");
    ASSERT_EQ(created.status, 200) << created.body;
    Json group = Body(created);
    EXPECT_EQ(group["kind"], "NodeGroup");
    EXPECT_EQ(group["spec"]["nodes"], Json::array({"ng-node-01"}));

    HttpAnswer listed = Admin("GET", base + "/nodegroups");
    ASSERT_EQ(listed.status, 200) << listed.body;
    std::set<std::string> names = Names(Body(listed));
    // Only membership is checked, so further seeded groups do not disturb the test.
    for (const char* seeded : {"ng-alpha", "ng-beta", "ng-e2e"}) EXPECT_TRUE(names.contains(seeded)) << listed.body;
    HttpAnswer one = Admin("GET", base + "/nodegroups?name=ng-alpha&pageSize=1&page=1");
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(Names(Body(one)), std::set<std::string>{"ng-alpha"}) << one.body;

    HttpAnswer got = Admin("GET", base + "/nodegroups/ng-alpha");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Body(got)["spec"]["nodes"], Json::array({"ng-node-02"})) << got.body;
    EXPECT_EQ(Body(got)["metadata"]["labels"]["team"], "ng") << got.body;

    // The resourceVersion comes from the create answer; Kubernetes refuses an update that carries
    // an outdated one. The matchLabels are left out on purpose, to show that PUT replaces the spec
    // and does not merge into it.
    Json replacement = {{"metadata", {{"name", "ng-e2e"}, {"resourceVersion", group["metadata"]["resourceVersion"]}}},
                        {"spec", {{"nodes", {"ng-node-01", "edge-node-01"}}}}};
    HttpAnswer replaced = Admin("PUT", base + "/nodegroups/ng-e2e", replacement.dump());
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(Body(replaced)["spec"]["nodes"], Json::array({"ng-node-01", "edge-node-01"})) << replaced.body;
    // Both forms of "no labels" pass: the field missing, or present and empty.
    EXPECT_FALSE(Body(replaced)["spec"].contains("matchLabels") && !Body(replaced)["spec"]["matchLabels"].empty())
        << replaced.body;

    // One id exists and one does not. The call as a whole still answers 200; the counts tell the
    // two apart, and taskResults lists just the failed one.
    HttpAnswer batch = Admin("DELETE", base + "/namespaces/nodegroups",
                             R"({"dataList":[{"id":"ng-e2e"},{"id":"ng-missing"}]})");
    ASSERT_EQ(batch.status, 200) << batch.body;
    Json result = Body(batch);
    EXPECT_EQ(result["successNum"], 1) << batch.body;
    EXPECT_EQ(result["failNum"], 1) << batch.body;
    // Fatal, because the next lines index the first result.
    ASSERT_EQ(result["taskResults"].size(), 1u) << batch.body;
    EXPECT_EQ(result["taskResults"][0]["id"], "ng-missing");
    EXPECT_NE(result["taskResults"][0]["errmsg"].get<std::string>().find("delete NodeGroup failed"), std::string::npos);
    // One audit record stands for the whole batch.
    const std::string route = base.substr(0, base.find("/clusters/")) + "/clusters/edge-1/namespaces/nodegroups";
    // Stays null until a matching audit line is found, which is what the probe reports on.
    Json record;
    // The record may arrive later than the answer to the delete, so the whole log is fetched and
    // scanned again on each try. Lines that are not JSON are skipped, and of several matches the
    // last one is kept.
    EXPECT_TRUE(Eventually([&] {
      std::istringstream lines(HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body);
      for (std::string line; std::getline(lines, line);) {
        if (!Json::accept(line)) continue;
        Json r = Json::parse(line);
        if (r.value("requestURI", "") == route && r.value("verb", "") == "BatchDelete") record = r;
      }
      return !record.is_null();
    })) << route;
    // The ids are joined in the order of the request, the one that failed included.
    EXPECT_EQ(record["objectRef"]["name"], "ng-e2e,ng-missing") << record.dump();
    EXPECT_EQ(record["objectRef"]["resource"], "nodegroups") << record.dump();
    EXPECT_EQ(record["objectRef"]["apiGroup"], "apps.kubeedge.io") << record.dump();
    EXPECT_EQ(record["objectRef"]["apiVersion"], "apps.kubeedge.io/v1alpha1") << record.dump();

    HttpAnswer gone = Admin("GET", base + "/nodegroups/ng-e2e");
    EXPECT_EQ(gone.status, 404) << gone.body;
    EXPECT_NE(Body(gone).value("message", "").find("get NodeGroup failed: rpc error: code = NotFound"), std::string::npos)
        << gone.body;
  }
}

TEST_F(CoreGroupsRulesTest, AGroupMaySelectTheEdgeNodesOfNoGroupAndItsOwnMembersPageByPage) {
  // The nodes are read against the cluster's edge unit.
  HttpAnswer unit = Admin("POST", "/apis/core.vorn.io/v1beta1/edgeunits",
                          R"({"metadata":{"name":"unit-ng"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}})");
  ASSERT_EQ(unit.status, 200) << unit.body;
  // Declared outside the probe so that the answer that ended the wait is the one examined below.
  HttpAnswer all;
  ASSERT_TRUE(Eventually([&] {
    // Page -1 asks for everything at once; the page size reported further down then equals the
    // total.
    all = Admin("GET", std::string(kV2) + "/nodegroupnodes?nodeGroupName=ng-alpha&page=-1");
    return all.status == 200;
  })) << all.status << " " << all.body;
  const std::set<std::string> names = Names(Body(all));
  for (const char* kept : {"ng-node-01", "ng-node-02", "edge-node-01"}) EXPECT_TRUE(names.contains(kept)) << all.body;
  // ng-node-03 belongs to ng-alpha by its labels alone; ng-cloud-01 is no edge node.
  for (const char* dropped : {"ng-node-03", "ng-cloud-01", "edge-1-control-plane"}) {
    EXPECT_FALSE(names.contains(dropped)) << all.body;
  }
  // Counted from the distinct names, so a node listed twice would make the reported total differ.
  const int total = static_cast<int>(names.size());
  EXPECT_EQ(Body(all)["pagination"]["total"], total);
  EXPECT_EQ(Body(all)["pagination"]["pageSize"], total);

  std::set<std::string> paged;
  // Rounds up for pages of two: 5 nodes give 3 pages, 4 nodes give 2.
  const int pages = (total + 1) / 2;
  // Goes one page past the end, which must answer 200 with no items.
  for (int page = 1; page <= pages + 1; ++page) {
    HttpAnswer a = Admin("GET", std::string(kV1) + "/nodegroupnodes?nodeGroupName=ng-alpha&pageSize=2&page=" +
                                    std::to_string(page));
    ASSERT_EQ(a.status, 200) << a.body;
    Json list = Body(a);
    EXPECT_EQ(list["pagination"]["pages"], pages) << a.body;
    // Full pages hold two and the last one the rest: with 5 nodes on 3 pages that is 5 - 2 * 2 =
    // 1, with 4 nodes on 2 pages 4 - 2 * 1 = 2.
    EXPECT_EQ(list["items"].size(), page < pages ? 2u : page == pages ? static_cast<size_t>(total - 2 * (pages - 1)) : 0u)
        << "page " << page << ": " << a.body;
    for (const std::string& n : Names(list)) paged.insert(n);
  }
  // The page sizes checked above add up to the total, so equal sets also mean that no node
  // appeared on two pages.
  EXPECT_EQ(paged, names);
  // Without a group only the nodes of no group remain.
  HttpAnswer free = Admin("GET", std::string(kV1) + "/nodegroupnodes");
  ASSERT_EQ(free.status, 200) << free.body;
  // ng-alpha names ng-node-02 in its node list, so that node is free only for ng-alpha itself.
  EXPECT_FALSE(Names(Body(free)).contains("ng-node-02")) << free.body;
  EXPECT_TRUE(Names(Body(free)).contains("ng-node-01")) << free.body;
}

TEST_F(CoreGroupsRulesTest, RulesCarryTheirEndpointsAndABadSourceNeverReachesTheCluster) {
  // The two versions put the endpoint annotation under different keys, so each round carries its
  // own.
  for (const auto& [base, key] : {std::pair<std::string, std::string>{kV1, "vorn.io/rule"}, {kV2, "vorn.io/newRule"}}) {
    SCOPED_TRACE(base);
    const std::string ns = base + "/namespaces/default";
    HttpAnswer endpoint = Admin("POST", ns + "/ruleendpoints",
                                R"({"metadata":{"name":"ep-e2e"},"spec":{"ruleEndpointType":"servicebus",)"
                                R"("properties":{"service_port":"9100"}}})");
    ASSERT_EQ(endpoint.status, 200) << endpoint.body;
    EXPECT_EQ(Body(endpoint)["spec"]["properties"]["service_port"], "9100") << endpoint.body;
    HttpAnswer endpoints = Admin("GET", ns + "/ruleendpoints");
    ASSERT_EQ(endpoints.status, 200) << endpoints.body;
    for (const char* e : {"ng-rest", "ng-eventbus", "ng-servicebus", "ep-e2e"}) {
      EXPECT_TRUE(Names(Body(endpoints)).contains(e)) << endpoints.body;
    }
    // The route over all namespaces takes the namespace and the name as query filters instead of
    // path segments.
    HttpAnswer every = Admin("GET", base + "/namespaces/ruleendpoints?namespace=default&name=ep-e2e");
    ASSERT_EQ(every.status, 200) << every.body;
    EXPECT_EQ(Names(Body(every)), std::set<std::string>{"ep-e2e"}) << every.body;

    // Clears the journal after the endpoint was created, so that a create found below could only
    // come from the refused rule.
    Forget();
    // Only the source is wrong: the pattern allows lower-case letters, digits and single hyphens,
    // and "Bad_Source" has capitals and an underscore.
    HttpAnswer refused = Admin("POST", ns + "/rules",
                               R"({"metadata":{"name":"r-bad"},"spec":{"source":"Bad_Source","sourceResource":{"a":"b"},)"
                               R"("target":"ng-eventbus","targetResource":{"topic":"t"}}})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(Body(refused).value("message", ""),
              "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid RuleSpec.Source: "
              "value does not match regex pattern \"^[a-z0-9]+(-[a-z0-9]+)*$\"")
        << refused.body;
    EXPECT_TRUE(Calls("Apiextensions/CreateCustomResource").empty());

    HttpAnswer created = Admin("POST", ns + "/rules",
                               R"({"metadata":{"name":"r-e2e"},"spec":{"source":"ep-e2e","sourceResource":{"path":"/x"},)"
                               R"("target":"ng-rest","targetResource":{"resource":"/r"}}})");
    ASSERT_EQ(created.status, 200) << created.body;
    // The create answer comes without the endpoint annotation; it appears when the rule is read,
    // as the next calls show.
    EXPECT_FALSE(Body(created)["metadata"].contains("annotations") &&
                 Body(created)["metadata"]["annotations"].contains(key))
        << created.body;

    HttpAnswer got = Admin("GET", ns + "/rules/r-e2e");
    ASSERT_EQ(got.status, 200) << got.body;
    // The annotation is a string that holds JSON, so it is compared as text and the order of its
    // keys counts. The source ep-e2e is a servicebus endpoint and gives "edge"; the target ng-rest
    // is a rest endpoint and gives "cloud".
    EXPECT_EQ(Body(got)["metadata"]["annotations"][key],
              R"({"sourcelocation":"edge","sourcetype":"servicebus","targetlocation":"cloud","targettype":"rest"})")
        << got.body;
    HttpAnswer seeded = Admin("GET", ns + "/rules/ng-rest-to-eventbus");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    // The opposite direction: rest is now the source, so the cloud side moves to "sourcelocation".
    EXPECT_EQ(Body(seeded)["metadata"]["annotations"][key],
              R"({"sourcelocation":"cloud","sourcetype":"rest","targetlocation":"edge","targettype":"eventbus"})")
        << seeded.body;
    HttpAnswer listed = Admin("GET", base + "/namespaces/rules");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_TRUE(Names(Body(listed)).contains("r-e2e")) << listed.body;
    // The parsed body is held: a range-for over a member of a temporary reads freed memory.
    const Json listed_body = Body(listed);
    for (const auto& rule : listed_body["items"]) EXPECT_TRUE(rule["metadata"]["annotations"].contains(key));

    EXPECT_EQ(Admin("DELETE", ns + "/rules/r-e2e").status, 200);
    EXPECT_EQ(Admin("GET", ns + "/rules/r-e2e").status, 404);
    // The same endpoint is named twice, so one deletion succeeds and the other finds nothing: one
    // success, one failure. It also clears ep-e2e away for the round of the other version.
    HttpAnswer batch = Admin("DELETE", base + "/namespaces/ruleendpoints",
                             R"({"dataList":[{"id":"ep-e2e","namespace":"default"},{"id":"ep-e2e","namespace":"default"}]})");
    ASSERT_EQ(batch.status, 200) << batch.body;
    EXPECT_EQ(Body(batch)["successNum"], 1) << batch.body;
    EXPECT_EQ(Body(batch)["failNum"], 1) << batch.body;
  }
}

TEST_F(CoreGroupsRulesTest, APlainUserOutsideItsWorkspaceIsRefusedBeforeAnyClusterCall) {
  // Inside its workspace the plain user reads.
  HttpAnswer inside = HttpCall("GET", rest_ + kV2 + "/nodegroups", "", user_);
  ASSERT_EQ(inside.status, 200) << inside.body;
  EXPECT_TRUE(Names(Body(inside)).contains("ng-alpha")) << inside.body;

  // Comes after the permitted read, whose own calls would otherwise be found in the journal.
  Forget();
  // Covers the list, a single group and the group's nodes with the workspace in the path, and then
  // the form that takes the workspace from the query.
  for (const std::string path : {"/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-9/nodegroups",
                                 "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-9/nodegroups/ng-alpha",
                                 "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-9/nodegroupnodes",
                                 "/apis/core.vorn.io/v1alpha2/clusters/edge-9/nodegroups?workspaceId=1"}) {
    HttpAnswer refused = HttpCall("GET", rest_ + path, "", user_);
    EXPECT_EQ(refused.status, 403) << path << ": " << refused.body;
    EXPECT_EQ(Body(refused).value("message", ""), "cannot to access the edge-9 cluster in 1 workspace")
        << path << ": " << refused.body;
  }
  // The unscoped version checks nothing itself; the gateway refuses the cluster first.
  HttpAnswer unscoped = HttpCall("GET", rest_ + "/apis/core.vorn.io/v1alpha1/clusters/edge-9/nodegroups", "", user_);
  EXPECT_EQ(unscoped.status, 403) << unscoped.body;
  // An empty method asks for the calls of all methods. The journal need not be empty: what must be
  // missing are calls that read custom resources or nodes of the cluster.
  const Json calls = Calls("");
  for (const auto& call : calls) {
    const std::string method = call.value("method", "");
    EXPECT_EQ(method.find(".Apiextensions/"), std::string::npos) << method;
    EXPECT_EQ(method.find(".Core/ListNodes"), std::string::npos) << method;
  }
}

TEST_F(CoreGroupsRulesTest, EveryRouteAnswersMutatedBodiesAndPortuneStaysUp) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  // Routes are picked by the full name of their gRPC service, so a service added to the API is
  // fuzzed only once it is named here.
  const auto routes = RoutesOfServices(
      *all, {"vorn.io.api.core.v1alpha1.NodeGroups", "vorn.io.api.core.v1alpha1.RuleEndpoints",
             "vorn.io.api.core.v1alpha1.Rules", "vorn.io.api.core.v1alpha2.NodeGroups",
             "vorn.io.api.core.v1alpha2.RuleEndpoints", "vorn.io.api.core.v1alpha2.Rules"});
  // 7 + 5 + 6 RPCs, twice in v1alpha2.
  EXPECT_EQ(routes.size(), 18u + 36u);
  // The seeds have the shape of a node group, a rule and a batch delete. Their names, ng-fuzz and
  // r-fuzz, differ from the seeded objects, so ng-alpha can still be read at the end.
  const FuzzReport report = FuzzRoutes(
      routes, {.rest_url = rest_,
               .bearer = admin_,
               .bodies_per_route = 12,
               .seed_bodies = {R"({"metadata":{"name":"ng-fuzz"},"spec":{"nodes":["ng-node-01"]}})",
                               R"({"metadata":{"name":"r-fuzz"},"spec":{"source":"ng-rest","sourceResource":{"a":"b"},)"
                               R"("target":"ng-eventbus","targetResource":{"c":"d"}}})",
                               R"({"dataList":[{"id":"ng-fuzz","namespace":"default"}]})"}});
  // A lower bound: 54 routes with 12 bodies each make at least 648 requests.
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 12);
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  // Malformed bodies are refused as such.
  EXPECT_GT(report.statuses.count(400), 0u);
  // An ordinary read after the fuzzing shows that portune still serves.
  HttpAnswer after = Admin("GET", std::string(kV2) + "/nodegroups/ng-alpha");
  EXPECT_EQ(after.status, 200) << after.body;
  // Prints the tally for whoever reads the log. Each status must also have an entry in
  // first_of_status, since at() throws for a missing key.
  for (const auto& [status, n] : report.statuses) {
    std::cout << "status " << status << ": " << n << ", first: " << report.first_of_status.at(status) << "\n";
  }
}

}  // namespace
}  // namespace vorn::e2e
