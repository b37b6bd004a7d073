// The workspace-scoped batch routes: every route with and without the
// workspace prefix, how each builds its request, and the image pre-pull job
// routes, which are served over gRPC only.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "batch/v1alpha2/rpc.pb.h"
#include "pkg/portune/grpcgateway/testdata/batch_route_fixture.h"

namespace vorn::portune::grpcgateway {
namespace {

using testing::RouteCase;

// Works like the v1alpha1 fixture, with only the package changed. The package's routes come in two
// bindings per method, so the tests here also have to tell which binding answered.
class BatchV1alpha2RoutesTest : public testing::BatchRouteTest {
 protected:
  // Keep the closing dot: the version must end here for service names to be appended.
  std::string PackagePrefix() const override { return "vorn.io.api.batch.v1alpha2."; }
};

// Paths without a workspace continue straight from this base; the others put /workspaces/ and a
// number in between.
constexpr char kV2[] = "/apis/batch.vorn.io/v1alpha2";

TEST_F(BatchV1alpha2RoutesTest, EveryServedRouteReachesItsMethodWithAndWithoutTheWorkspace) {
  // The list is kept because it is checked twice, once for its size and once for its content.
  const std::vector<std::string> routes = ExpectEveryRouteReachesItsMethod();
  // Two bindings for each method make 44 routes out of 22 methods, so a new method with both
  // bindings moves this number by two.
  EXPECT_EQ(routes.size(), 44u);  // BatchNodes and EdgeApp, two bindings each
  // The count alone would still hold if a pre-pull route took the place of another one, so each
  // route's text is searched as well. A failure prints the route that should not be there.
  for (const std::string& r : routes) EXPECT_EQ(r.find("imageprepulljobs"), std::string::npos) << r;
}

TEST(BatchV1alpha2RouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
  // The index tells the bindings apart: _0 has the workspace in its path, _1 does not.
  // BatchNodes_Get therefore appears only as _1, where workspaceId is left to the query, while
  // BatchNodes_List appears twice, since fields such as page are in neither path.
  const std::set<std::string> want = {
      "BatchNodes_List_0", "BatchNodes_List_1", "BatchNodes_Get_1", "BatchNodes_Delete_1",
      "BatchNodes_DownloadCert_1", "BatchNodes_JoinHelp_1", "ImagePrePullJobs_Get_1", "ImagePrePullJobs_List_0",
      "ImagePrePullJobs_List_1", "ImagePrePullJobs_Delete_1", "EdgeApp_GetEdgeApplication_1",
      "EdgeApp_ListEdgeApplications_0", "EdgeApp_ListEdgeApplications_1", "EdgeApp_ListClusterEdgeApplications_0",
      "EdgeApp_ListClusterEdgeApplications_1", "EdgeApp_DeleteEdgeApplication_1", "EdgeApp_ListTargetNodeGroups_0",
      "EdgeApp_ListTargetNodeGroups_1", "EdgeApp_GetTargetNodeGroup_1", "EdgeApp_DeleteTargetNodeGroup_1",
      "EdgeApp_ListEdgeAppUnassociatedNodeGroups_0", "EdgeApp_ListEdgeAppUnassociatedNodeGroups_1",
      "EdgeApp_GetEdgeAppOverrideFeatures_1",
  };
  // ImagePrePullJobs belongs in this list although its routes answer 404 further down: the names
  // are looked up by service, whether or not the gateway serves them.
  EXPECT_EQ(testing::BatchRouteTest::QueryRoutes({"vorn.io.api.batch.v1alpha2.BatchNodes", "vorn.io.api.batch.v1alpha2.ImagePrePullJobs",
                         "vorn.io.api.batch.v1alpha2.EdgeApp"}),
            want);
}

TEST_F(BatchV1alpha2RoutesTest, WorkspaceComesFromThePathElseFromQueryOrBody) {
  const std::string b = kV2;
  // Cases built on w take the binding with the workspace in its path, those built on b the one
  // without, so the variable used in a target already says where workspaceId can come from.
  const std::string w = b + "/workspaces";
  // The two sources parse integers differently. A path value takes its base from its prefix: 0x1F
  // is 16 + 15 = 31, 010 is 8, 0b101 is 5, and 1_000 is 1000. A query value is decimal only, so
  // the same 0x1F is a 400 there. 2147483648 is one above the largest signed 32-bit value and
  // fails as out of range instead of wrapping. An empty page= is an error too, not a zero; leaving
  // the key out is what leaves the field unset.
  const std::vector<RouteCase> cases = {
      {"query workspace without the prefix", "GET", b + "/edgeunits/e1/batch-nodes/node1?workspaceId=7", "", 200,
       R"(edgeunit: "e1" name: "node1" workspaceId: 7)", "/vorn.io.api.batch.v1alpha2.BatchNodes/Get"},
      {"the prefix wins; that route reads no query", "GET", w + "/3/edgeunits/e1/batch-nodes/node1?workspaceId=7&x=%zz",
       "", 200, R"(edgeunit: "e1" name: "node1" workspaceId: 3)"},
      {"path variables are filtered from the query", "GET", b + "/edgeunits/e1/batch-nodes?edgeunit=e2&nodeNamePrefix=p",
       "", 200, R"(edgeunit: "e1" node_name_prefix: "p")", "/vorn.io.api.batch.v1alpha2.BatchNodes/List"},
      {"the path overrides the body", "POST", w + "/3/edgeunits/e1/batch-nodes", R"({"workspaceId":9,"edgeunit":"x"})",
       200, R"(edgeunit: "e1" workspaceId: 3)", "/vorn.io.api.batch.v1alpha2.BatchNodes/Create"},
      {"a body route reads no query", "POST", b + "/edgeunits/e1/batch-nodes?workspaceId=5", "{}", 200,
       R"(edgeunit: "e1")"},
      {"path integers take a base prefix", "GET", w + "/0x1F/edgeunits/e1/batch-nodes", "", 200,
       R"(edgeunit: "e1" workspaceId: 31)"},
      {"octal", "GET", w + "/010/edgeunits/e1/batch-nodes", "", 200, R"(edgeunit: "e1" workspaceId: 8)"},
      {"binary", "GET", w + "/0b101/edgeunits/e1/batch-nodes", "", 200, R"(edgeunit: "e1" workspaceId: 5)"},
      {"underscores", "GET", w + "/1_000/edgeunits/e1/batch-nodes", "", 200, R"(edgeunit: "e1" workspaceId: 1000)"},
      {"a path workspace that is no integer", "GET", w + "/abc/edgeunits/e1/batch-nodes", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"abc\": invalid syntax","details":[]})"},
      {"a path workspace out of range", "GET", w + "/2147483648/edgeunits/e1/batch-nodes", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"2147483648\": value out of range","details":[]})"},
      {"query integers are decimal", "GET", b + "/edgeunits/e1/batch-nodes/node1?workspaceId=0x1F", "", 400,
       R"({"code":3,"message":"parsing field \"workspaceId\": strconv.ParseInt: parsing \"0x1F\": invalid syntax","details":[]})"},
      {"an empty integer", "GET", b + "/edgeunits/e1/batch-nodes?page=", "", 400,
       R"({"code":3,"message":"parsing field \"page\": strconv.ParseInt: parsing \"\": invalid syntax","details":[]})"},
  };
  Run(cases);
}

TEST_F(BatchV1alpha2RoutesTest, EdgeApplicationRequestsAreBuiltFromPathQueryAndBody) {
  const std::string b = kV2;
  const std::string app = b + "/clusters/c1/namespaces/ns1/edgeapplications/app1";
  // These messages have required fields, and the check looks at presence: targetNodeGroup set to
  // "" passes, while an empty nodeGroupConfiguration gives 400. An enum name in a body that the
  // enum lacks is dropped, not refused. What follows depends on the field: for the required
  // operator of an image configuration the drop leaves it unset and the request fails, while in an
  // env configuration only containerName remains and the call goes through. In a query, by
  // contrast, an unknown enum name is itself an error.
  const std::vector<RouteCase> cases = {
      {"cluster-wide list takes the namespace from the query", "GET",
       b + "/clusters/c1/namespaces/edgeapplications?namespace=n1&sortBy=created_at", "", 200,
       R"(cluster: "c1" namespace: "n1" sort_by: created_at)",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/ListClusterEdgeApplications"},
      {"a namespace named edgeapplications", "GET",
       b + "/clusters/c1/namespaces/edgeapplications/edgeapplications?sort_by=6&pageSize=5", "", 200,
       R"(cluster: "c1" namespace: "edgeapplications" page_size: 5 sort_by: created_at)",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/ListEdgeApplications"},
      {"an enum name in another case", "GET", b + "/clusters/c1/namespaces/ns1/edgeapplications?sortBy=CREATED_AT", "",
       400, R"({"code":3,"message":"parsing field \"sort_by\": \"CREATED_AT\" is not a valid value","details":[]})"},
      {"two values for one field", "GET", app + "/targetnodegroups?page=1&page=2", "", 400,
       R"({"code":3,"message":"too many values for field \"page\": 1, 2","details":[]})"},
      {"the path wins over the body", "PUT", app, R"({"cluster":"c2","name":"app2","workspaceId":4})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "app1" workspaceId: 4)",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/UpdateEdgeApplication"},
      {"completeness asks for presence, not content", "POST", app + "/targetnodegroups",
       R"({"nodeGroupConfiguration":{"targetNodeGroup":""}})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "app1" nodeGroupConfiguration { targetNodeGroup: "" })",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/DeployTargetNodeGroup"},
      {"a body without a required field", "POST", app + "/targetnodegroups", R"({"nodeGroupConfiguration":{}})", 400,
       R"({"code":3,"message":"proto: required field vorn.io.api.batch.v1alpha2.edgeapp.NodeGroupConfiguration.targetNodeGroup not set","details":[]})"},
      {"an undeclared enum name leaves a required field unset", "POST", app + "/verifyimage",
       R"({"imageConfigurations":[{"component":"Tag","operator":"Replace"}]})", 400,
       R"({"code":3,"message":"proto: required field vorn.io.api.batch.v1alpha2.edgeapp.ImageConfiguration.operator not set","details":[]})"},
      {"an undeclared enum name elsewhere is skipped", "POST", app + "/verify",
       R"({"type":"ENV","envs":{"envConfigurations":[{"containerName":"c","operator":"Replace"}]}})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "app1" type: ENV envs { envConfigurations { containerName: "c" } })",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/GetEdgeAppCheckResult"},
      {"the service's NotFound", "DELETE", b + "/clusters/c1/namespaces/ns1/edgeapplications/missing", "", 404,
       R"({"code":5,"message":"batchnode missing not found","details":[]})",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/DeleteEdgeApplication"},
  };
  Run(cases);
}

TEST_F(BatchV1alpha2RoutesTest, ImagePrePullJobRoutesAreNotServed) {
  // Covers one list target without the workspace and one item target with it. Both elements are
  // std::string already, which lets the braced list have a single type and the reference bind
  // without a conversion.
  for (const std::string& target : {std::string(kV2) + "/edgeunits/e1/imageprepulljobs",
                                   std::string(kV2) + "/workspaces/3/edgeunits/e1/imageprepulljobs/j1"}) {
    // Names the target in a failure, since both rounds run the same checks.
    SCOPED_TRACE(target);
    testing::RecordingWriter w = Do("GET", target);
    EXPECT_EQ(w.Status(), 404);
    // The message tells this answer from a service's own NotFound, which has the same status and
    // code but names the missing object.
    EXPECT_EQ(w.body(), R"({"code":5,"message":"Not Found","details":[]})");
  }
  // Checked after both requests: neither may have reached a service, so the 404 comes from the
  // routing alone.
  EXPECT_EQ(services().calls(), 0);
}

TEST_F(BatchV1alpha2RoutesTest, CertificateArchiveIsARawBody) {
  // Uses the binding with the workspace in its path, so the archive's raw form is tested on a
  // route that needs no query.
  testing::RecordingWriter w = Do("GET", std::string(kV2) + "/workspaces/3/edgeunits/e1/batch-nodes/b1/cert");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.GetHeader("Content-Type"), "application/x-tar");
  // The explicit 7 keeps the zero byte and the letters after it in the expected string.
  EXPECT_EQ(w.body(), std::string("\x1f\x8b\x08\x00tar", 7));
}

TEST_F(BatchV1alpha2RoutesTest, AnswerWithoutARequiredFieldIsNotSent) {
  testing::RecordingWriter w =
      Do("GET", std::string(kV2) + "/clusters/c1/namespaces/ns1/edgeapplications/incomplete/targetnodegroups");
  EXPECT_EQ(w.Status(), 500);
  // The same kind of gap in a request gives 400 with code 3. In an answer the caller is not at
  // fault, so it is 500 with code 13, and the error body stands in place of a partial answer.
  EXPECT_EQ(w.body(),
            R"({"code":13,"message":"grpc: error while marshaling: proto: required field vorn.io.api.batch.v1alpha2.edgeapp.TargetNodeGroupInstance.deploymentName not set","details":[]})");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
