// What a caller may see and the edge nodes of the member cluster, through the
// real programs over REST on 127.0.0.1: both API versions, the seeded plain
// user and administrator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "absl/strings/str_join.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;

constexpr char kV1[] = "/apis/core.vorn.io/v1alpha1";
constexpr char kV2[] = "/apis/core.vorn.io/v1alpha2";

template <class Probe>
bool Eventually(Probe probe) {
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

Json Body(const HttpAnswer& answer) { return Json::accept(answer.body) ? Json::parse(answer.body) : Json(); }

class CoreNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = std::make_unique<SandboxRun>(dir_.string(), "--no-stewel");
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
    user_ = run_->Env("USER_TOKEN");
  }
  void TearDown() override {
    run_.reset();
    fs::remove_all(dir_);
  }

  // An edge unit that installs into the member cluster, as its nodes' list needs.
  void AddEdgeUnit() {
    HttpAnswer created = HttpCall(
        "POST", rest_ + "/apis/core.vorn.io/v1beta1/edgeunits",
        R"({"metadata":{"name":"unit-nodes"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}})", admin_);
    ASSERT_EQ(created.status, 200) << created.body;
  }

  // A node of the member cluster as its Kubernetes API holds it (null when gone).
  Json MemberObject(const std::string& path) {
    HttpAnswer got = HttpCall("GET", run_->Env("KUBE_URL") + "/clusters/edge-1" + path);
    return got.status == 200 ? Body(got) : Json();
  }

  std::vector<Json> QuarnCalls() {
    HttpAnswer calls = HttpCall("GET", run_->Env("QUARN_CONTROL_URL") + "/calls");
    Json journal = Body(calls);
    return journal.is_array() ? std::vector<Json>(journal.begin(), journal.end()) : std::vector<Json>{};
  }

  fs::path dir_ = fs::temp_directory_path() / ("vorn-core-nodes-e2e-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<SandboxRun> run_;
  std::string rest_, admin_, user_;
};

TEST_F(CoreNodesTest, APlainUserFindsItsWorkspaceThenTheClustersAndNamespacesItMaySee) {
  // The call the launcher prints for a new user.
  EXPECT_EQ(run_->Env("WORKSPACES_CALL_URL"), rest_ + kV2 + "/workspaces");
  EXPECT_NE(run_->Output().find("member cluster   edge-1"), std::string::npos) << run_->Output();
  HttpAnswer workspaces = HttpCall("GET", rest_ + kV2 + "/workspaces", "", user_);
  ASSERT_EQ(workspaces.status, 200) << workspaces.body;
  EXPECT_EQ(Body(workspaces)["items"], Json::parse(R"([{"id":1,"alias":"edge-team"},{"id":6,"alias":"res-apps-team"}])"))
      << workspaces.body;

  HttpAnswer clusters = HttpCall("GET", rest_ + kV2 + "/workspaces/1/clusters", "", user_);
  ASSERT_EQ(clusters.status, 200) << clusters.body;
  EXPECT_EQ(Body(clusters)["clusterInfos"], Json::parse(R"([{"name":"edge-1","edgeUnitInstalled":false}])"));

  // Once an edge unit names the cluster, the cluster is marked, in both versions.
  AddEdgeUnit();
  // Without a workspace v1alpha1 lists the clusters of every workspace of
  // the caller: edge-1 once for workspace 1 (whole) and once for workspace 6
  // (one namespace of it).
  const Json marked_once = Json::parse(R"([{"name":"edge-1","edgeUnitInstalled":true}])");
  const Json marked_twice = Json::parse(R"([{"name":"edge-1","edgeUnitInstalled":true},{"name":"edge-1","edgeUnitInstalled":true}])");
  for (const auto& path_and_want : {std::pair{std::string(kV2) + "/workspaces/clusters?workspaceId=1", marked_once},
                                    std::pair{std::string(kV1) + "/workspaces/clusters", marked_twice}}) {
    // Named references, not a structured binding: clang 14 cannot capture those.
    const std::string& path = path_and_want.first;
    const Json& want = path_and_want.second;
    SCOPED_TRACE(path);
    HttpAnswer marked;
    EXPECT_TRUE(Eventually([&] {
      marked = HttpCall("GET", rest_ + path, "", user_);
      return Body(marked)["clusterInfos"] == want;
    })) << marked.status << " " << marked.body;
  }

  // The workspace holds the cluster whole: it sees every namespace of it.
  HttpAnswer namespaces = HttpCall("GET", rest_ + kV2 + "/workspaces/1/clusters/edge-1/namespaces", "", user_);
  ASSERT_EQ(namespaces.status, 200) << namespaces.body;
  EXPECT_EQ(Body(namespaces)["namespaces"], Json::parse(R"(["default","kube-system","kubeedge","res-apps"])"));
  // Workspace 6 holds one namespace of it alone: that one only.
  HttpAnswer granted = HttpCall("GET", rest_ + kV2 + "/workspaces/6/clusters/edge-1/namespaces", "", user_);
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(Body(granted)["namespaces"], Json::parse(R"(["res-apps"])"));
  HttpAnswer outside = HttpCall("GET", rest_ + kV2 + "/workspaces/1/clusters/edge-9/namespaces", "", user_);
  EXPECT_EQ(outside.status, 403) << outside.body;
  EXPECT_EQ(Body(outside)["message"], "user resource not exists") << outside.body;

  // The administrator names no workspace and sees the cluster's namespaces.
  HttpAnswer all = HttpCall("GET", rest_ + kV1 + "/workspaces/clusters/edge-1/namespaces", "", admin_);
  ASSERT_EQ(all.status, 200) << all.body;
  std::set<std::string> names;
  const Json all_body = Body(all);
  for (const auto& n : all_body["namespaces"]) names.insert(n.get<std::string>());
  EXPECT_TRUE(names.contains("default") && names.contains("kube-system")) << all.body;
}

TEST_F(CoreNodesTest, EdgeNodesAreListedReadCordonedAndDeletedOutOfTheirGroup) {
  AddEdgeUnit();
  // The plain user lists in its workspace; a node of an older KubeEdge
  // release is flagged, and only edge nodes are listed.
  HttpAnswer listed;
  std::map<std::string, bool> flagged;
  EXPECT_TRUE(Eventually([&] {
    listed = HttpCall("GET", rest_ + kV2 + "/workspaces/1/clusters/edge-1/nodes?page=-1", "", user_);
    return listed.status == 200;
  })) << listed.status << " " << listed.body;
  const Json listed_body = Body(listed);
  for (const auto& node : listed_body["items"]) {
    const Json& annotations = node["metadata"]["annotations"];
    flagged[node["metadata"]["name"].get<std::string>()] =
        annotations.is_object() && annotations.contains("vorn.io/need-upgrade");
  }
  EXPECT_TRUE(flagged.contains("en-node-behind") && flagged["en-node-behind"]) << listed.body;
  EXPECT_TRUE(flagged.contains("edge-node-01") && !flagged["edge-node-01"]) << listed.body;
  EXPECT_FALSE(flagged.contains("en-worker") || flagged.contains("edge-1-control-plane")) << listed.body;

  HttpAnswer v1list = HttpCall("GET", rest_ + kV1 + "/clusters/edge-1/nodes?labelSelector=kubernetes.io/hostname%3Den-node-behind", "", admin_);
  ASSERT_EQ(v1list.status, 200) << v1list.body;
  ASSERT_EQ(Body(v1list)["items"].size(), 1u) << v1list.body;
  EXPECT_EQ(Body(v1list)["items"][0]["metadata"]["annotations"]["vorn.io/need-upgrade"], "");

  for (const std::string& path : {std::string(kV1) + "/clusters/edge-1/nodes/en-node-grouped",
                                 std::string(kV2) + "/workspaces/1/clusters/edge-1/nodes/en-node-grouped"}) {
    HttpAnswer got = HttpCall("GET", rest_ + path, "", user_);
    ASSERT_EQ(got.status, 200) << path << " " << got.body;
    EXPECT_EQ(Body(got)["metadata"]["name"], "en-node-grouped");
  }

  HttpAnswer cordoned = HttpCall("PATCH", rest_ + kV2 + "/workspaces/1/clusters/edge-1/nodes/edge-node-02/cordon", "", admin_);
  ASSERT_EQ(cordoned.status, 200) << cordoned.body;
  EXPECT_EQ(MemberObject("/api/v1/nodes/edge-node-02")["spec"]["unschedulable"], true);

  // A node without the edge label stays.
  HttpAnswer refused = HttpCall("DELETE", rest_ + kV1 + "/clusters/edge-1/nodes/en-worker", "", admin_);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(Body(refused)["message"], "only edge node can be deleted");
  EXPECT_FALSE(MemberObject("/api/v1/nodes/en-worker").is_null());

  // An edge node of a group leaves the cluster and the group's list.
  HttpAnswer deleted = HttpCall("DELETE", rest_ + kV2 + "/workspaces/1/clusters/edge-1/nodes/en-node-grouped", "", admin_);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(MemberObject("/api/v1/nodes/en-node-grouped").is_null());
  EXPECT_EQ(MemberObject("/apis/apps.kubeedge.io/v1alpha1/nodegroups/en-group")["spec"]["nodes"],
            Json::parse(R"(["en-node-spare"])"));
  HttpAnswer again = HttpCall("GET", rest_ + kV1 + "/clusters/edge-1/nodes/en-node-grouped", "", admin_);
  EXPECT_EQ(again.status, 404) << again.body;
}

TEST_F(CoreNodesTest, AClusterOutsideTheUsersWorkspaceIsRefusedBeforeAnyCall) {
  ASSERT_EQ(HttpCall("DELETE", run_->Env("QUARN_CONTROL_URL") + "/calls").status, 200);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/workspaces/1/clusters/edge-9/nodes"},
           {"GET", "/workspaces/1/clusters/edge-9/nodes/edge-node-01"},
           {"GET", "/workspaces/1/clusters/edge-9/nodes/edge-node-01/json"},
           {"GET", "/clusters/edge-9/nodes/first-controlplane/address?workspaceId=1"}}) {
    SCOPED_TRACE(path);
    HttpAnswer refused = HttpCall(method, rest_ + kV2 + path, "", user_);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(Body(refused)["message"], "cannot to access the edge-9 cluster in 1 workspace") << refused.body;
  }
  EXPECT_TRUE(QuarnCalls().empty()) << Json(QuarnCalls()).dump();
}

TEST_F(CoreNodesTest, MutatedBodiesOnEveryRouteAllGetAnAnswer) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  const auto routes = RoutesOfServices(*all, {"vorn.io.api.core.v1alpha1.Workspaces", "vorn.io.api.core.v1alpha1.Nodes",
                                              "vorn.io.api.core.v1alpha2.Workspaces", "vorn.io.api.core.v1alpha2.Nodes"});
  ASSERT_EQ(routes.size(), 3u + 8u + 5u + 16u);
  FuzzReport report = FuzzRoutes(routes, {.rest_url = rest_, .bearer = admin_, .bodies_per_route = 8});
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 8);
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  // Every method is implemented.
  EXPECT_FALSE(report.statuses.contains(501)) << report.first_of_status[501];
  HttpAnswer after = HttpCall("GET", rest_ + kV2 + "/workspaces", "", admin_);
  EXPECT_EQ(after.status, 200) << after.body;
}

}  // namespace
}  // namespace vorn::e2e
