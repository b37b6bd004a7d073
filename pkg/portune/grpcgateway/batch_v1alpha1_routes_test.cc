// The batch v1alpha1 routes: each reaches its own method, and each builds its
// request from the body, the path and the query as its shape says.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "batch/v1alpha1/rpc.pb.h"
#include "pkg/portune/grpcgateway/testdata/batch_route_fixture.h"

namespace vorn::portune::grpcgateway {
namespace {

using testing::RouteCase;

// The base fixture supplies Run, Do, services() and the walk over the routes. This class only
// tells it which package is under test, so a new test here needs no set-up of its own.
class BatchV1alpha1RoutesTest : public testing::BatchRouteTest {
 protected:
  // The value ends in a dot, so a bare service name can follow it directly: BatchNodes gives
  // vorn.io.api.batch.v1alpha1.BatchNodes, the form the expected methods below carry after their
  // slash.
  std::string PackagePrefix() const override { return "vorn.io.api.batch.v1alpha1."; }
};

// Tests copy this into a std::string before appending to it, because two character arrays cannot
// be joined with +.
constexpr char kV1[] = "/apis/batch.vorn.io/v1alpha1";

TEST_F(BatchV1alpha1RoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  // The walk returns the routes it went through, and the count pins the table: a route dropped
  // from the proto could otherwise pass unnoticed. Adding or removing a binding means changing
  // this number.
  EXPECT_EQ(ExpectEveryRouteReachesItsMethod().size(), 37u);
}

TEST(BatchV1alpha1RouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
  // Names read service, method, binding index. BatchNodes_DownloadCert is listed because its path
  // sets edgeunit and name but leaves workspaceId to the query. BatchNodes_Create is absent
  // because it takes a body, and NodeUpgradeJobs_Get because its path leaves nothing over.
  const std::set<std::string> want = {
      "EdgeApp_ListEdgeApplications_0", "EdgeApp_ListClusterEdgeApplications_0", "EdgeApp_ListTargetNodeGroups_0",
      "EdgeApp_ListEdgeAppUnassociatedNodeGroups_0", "BatchNodes_List_0", "BatchNodes_Get_0", "BatchNodes_Delete_0",
      "BatchNodes_DownloadCert_0", "BatchNodes_JoinHelp_0", "SingleJoinConfigs_List_0", "SingleJoinConfigs_Get_0",
      "SingleJoinConfigs_Delete_0", "SingleJoinConfigs_JoinHelp_0", "NodeUpgradeJobs_List_0",
      "ImagePrePullJobs_Get_0", "ImagePrePullJobs_List_0", "ImagePrePullJobs_Delete_0",
  };
  // QueryRoutes is called on the class with full service names, so this test needs no fixture
  // object. Both sides are sets: order does not matter, but an extra or a lacking route fails.
  EXPECT_EQ(testing::BatchRouteTest::QueryRoutes(
                {"vorn.io.api.batch.v1alpha1.EdgeApp", "vorn.io.api.batch.v1alpha1.BatchNodes",
                 "vorn.io.api.batch.v1alpha1.SingleJoinConfigs", "vorn.io.api.batch.v1alpha1.NodeUpgradeJobs",
                 "vorn.io.api.batch.v1alpha1.ImagePrePullJobs"}),
            want);
}

TEST_F(BatchV1alpha1RoutesTest, RequestsAreBuiltFromPathQueryAndBody) {
  const std::string b = kV1;
  const std::string app = b + "/clusters/c1/namespaces/ns1/edgeapplications/app1";
  // A case gives name, HTTP method, target, body, status, expected text and, where it matters, the
  // full method called. The expected text is the request's text form on 200 and the JSON error
  // body otherwise. Offsets count bytes from zero: in {"metadata":3} the brace is 0, the quoted
  // key 1 to 10, the colon 11 and the 3 sits at 12. A bad escape such as %zz shows whether the
  // query is parsed: it fails the list route with 400 but goes unnoticed on the path-only route.
  const std::vector<RouteCase> cases = {
      {"an empty body is no error", "POST", b + "/edgeunits/u1/batch-nodes", "", 200, R"(edgeunit: "u1")",
       "/vorn.io.api.batch.v1alpha1.BatchNodes/Create"},
      {"a body route reads no query", "POST", b + "/edgeunits/u1/batch-nodes?workspaceId=3", R"({"workspaceId":2})",
       200, R"(edgeunit: "u1" workspaceId: 2)"},
      {"the path wins over the body", "PUT", app, R"({"cluster":"c2","name":"app2","metadata":{"name":"m"}})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "app1" metadata { name: "m" })",
       "/vorn.io.api.batch.v1alpha1.EdgeApp/UpdateEdgeApplication"},
      {"batch delete reads its body; the path sets the edge unit", "DELETE", b + "/edgeunits/u1/imageprepulljobs",
       R"({"edgeunit":"x","cluster":"c9","dataList":[{"id":"j1","namespace":"n"}]})", 200,
       R"(cluster: "c9" edgeunit: "u1" dataList { id: "j1" namespace: "n" })",
       "/vorn.io.api.batch.v1alpha1.ImagePrePullJobs/BatchDelete"},
      {"text after the body's object is not read", "POST", b + "/edgeunits/u1/join-config",
       R"({"spec":{"desc":"d"}} {"spec":{"desc":"e"}})", 200, R"(edgeunit: "u1" spec { desc: "d" })",
       "/vorn.io.api.batch.v1alpha1.SingleJoinConfigs/Create"},
      {"a body of the wrong kind", "POST", b + "/edgeunits/u1/nodeupgradejobs", R"({"metadata":3})", 400,
       R"({"code":3,"message":"field \"metadata\": cannot read number as object at offset 12","details":[]})"},
      {"query keys cannot set path fields", "GET",
       b + "/clusters/c1/namespaces/ns1/edgeapplications?cluster=c2&namespace=n2&pageSize=5&label_selector=a%3Db",
       "", 200, R"(cluster: "c1" namespace: "ns1" page_size: 5 label_selector: "a=b")",
       "/vorn.io.api.batch.v1alpha1.EdgeApp/ListEdgeApplications"},
      {"cluster-wide list", "GET", b + "/clusters/c1/namespaces/edgeapplications", "", 200, R"(cluster: "c1")",
       "/vorn.io.api.batch.v1alpha1.EdgeApp/ListClusterEdgeApplications"},
      {"enum by name or number", "GET", b + "/clusters/c1/namespaces/edgeapplications?sort_by=6&sortDir=asc", "", 200,
       R"(cluster: "c1" sort_by: created_at sort_dir: asc)"},
      {"an enum name it lacks", "GET", b + "/clusters/c1/namespaces/edgeapplications?sortBy=newest", "", 400,
       R"({"code":3,"message":"parsing field \"sort_by\": \"newest\" is not a valid value","details":[]})"},
      {"page given twice", "GET", b + "/edgeunits/u1/join-config?page=1&page=2", "", 400,
       R"({"code":3,"message":"too many values for field \"page\": 1, 2","details":[]})"},
      {"page of letters", "GET", b + "/edgeunits/u1/nodeupgradejobs?page=abc", "", 400,
       R"({"code":3,"message":"parsing field \"page\": strconv.ParseInt: parsing \"abc\": invalid syntax","details":[]})"},
      {"a bad escape", "GET", b + "/edgeunits/u1/imageprepulljobs?search=%zz", "", 400,
       R"({"code":3,"message":"invalid URL escape \"%zz\"","details":[]})"},
      {"the join-guide route; its rule runs later", "GET", b + "/edgeunits/u1/join-config/j1/guid?nodeName=Bad_Name",
       "", 200, R"(edgeunit: "u1" name: "j1" node_name: "Bad_Name")",
       "/vorn.io.api.batch.v1alpha1.SingleJoinConfigs/JoinHelp"},
      {"a path-only route reads no query", "GET", b + "/edgeunits/u1/nodeupgradejobs/j1?name=x&page=%zz", "", 200,
       R"(edgeunit: "u1" name: "j1")", "/vorn.io.api.batch.v1alpha1.NodeUpgradeJobs/Get"},
      {"an item route ignores a body", "DELETE", b + "/edgeunits/u1/batch-nodes/b1", R"({"name":"x"})", 200,
       R"(edgeunit: "u1" name: "b1")", "/vorn.io.api.batch.v1alpha1.BatchNodes/Delete"},
      {"a trailing slash is an empty name", "DELETE", b + "/edgeunits/u1/imageprepulljobs/", "", 200,
       R"(edgeunit: "u1")", "/vorn.io.api.batch.v1alpha1.ImagePrePullJobs/Delete"},
      {"two members of the override choice", "POST", app + "/verify", R"({"images":{},"envs":{}})", 400,
       R"({"code":3,"message":"error parsing \"envs\", oneof vorn.io.api.batch.v1alpha1.GetEdgeAppCheckResultRequest.overriderValue is already set at offset 20","details":[]})"},
      {"the service's NotFound", "GET", b + "/edgeunits/u1/batch-nodes/missing", "", 404,
       R"({"code":5,"message":"batchnode missing not found","details":[]})",
       "/vorn.io.api.batch.v1alpha1.BatchNodes/Get"},
  };
  Run(cases);
}

TEST_F(BatchV1alpha1RoutesTest, CertificateArchiveIsARawBody) {
  // Calls Do directly because the answer is raw bytes with its own content type, which the text
  // comparison of a route case does not cover.
  testing::RecordingWriter w = Do("GET", std::string(kV1) + "/edgeunits/u1/batch-nodes/b1/cert?workspaceId=2");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.GetHeader("Content-Type"), "application/x-tar");
  // The length is given because the fourth byte is zero: built from the pointer alone, the string
  // would stop after three bytes. Four escaped bytes and the three letters of tar make 7.
  EXPECT_EQ(w.body(), std::string("\x1f\x8b\x08\x00tar", 7));
  // Checks the request side too: the path gave edgeunit and name, and the query filled
  // workspaceId.
  EXPECT_EQ(services().last().request->ShortDebugString(), R"(edgeunit: "u1" name: "b1" workspaceId: 2)");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
