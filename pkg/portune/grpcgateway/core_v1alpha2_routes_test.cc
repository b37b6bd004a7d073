// The workspace-scoped core API's REST routes, served by the gateway into the
// call pipeline, with fake services behind the server's method table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/v1alpha2/rpc.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/testing/route_stand.h"

namespace vorn::portune::grpcgateway {
namespace {

using portune::testing::RecordingWriter;
using portune::testing::RouteCase;
using portune::testing::RouteStand;

// Tests the REST surface from two sides. Table-driven cases go through a started RouteStand whose
// fakes echo nothing, so a 200 case is judged by the request message the gateway built and an
// error case by the JSON it answered. A separate test reads the route table straight from the
// proto descriptors and needs no stand. Most methods have two bindings: number 0 carries the
// workspace in its path, number 1 is the plain form that takes it from the query or the body. The
// cases mainly pin which source wins when path, query and body disagree.
constexpr char kPackage[] = "vorn.io.api.core.v1alpha2.";
// Has no trailing slash, so targets below start with one; kPackage ends in its dot, so a service
// name is appended directly.
constexpr char kBase[] = "/apis/core.vorn.io/v1alpha2";

// In the order the server frame registers them; CloudShell is not served.
std::vector<std::string> ServedServices() {
  std::vector<std::string> services;
  for (const char* name : {"Workspaces", "Events", "Pods", "Services", "Addon", "Metrics", "Setting", "NodeGroups",
                           "RuleEndpoints", "Rules", "Nodes", "DeploymentApp", "Secrets", "ConfigMaps",
                           "CustomResources", "InternalResource"}) {
    // One operand has to be a std::string, since two character pointers cannot be added. The
    // result is the full name, such as vorn.io.api.core.v1alpha2.Nodes.
    services.push_back(kPackage + std::string(name));
  }
  return services;
}

// Every method is implemented but Nodes/GetNodeJSON and
// Setting/ListGPUSetting; a request whose name is "forbidden" answers
// PermissionDenied as the access check would. Kind segments hold "pods" (5).
portune::testing::RouteStandOptions Options() {
  // The unimplemented entries use the gRPC path form with a leading slash, while services holds
  // bare full names. A served method added to the proto needs no entry here, but one without an
  // implementation does. The answer function ignores its response argument, so each successful
  // call returns an empty message.
  return {.services = ServedServices(),
          .unimplemented = {"/vorn.io.api.core.v1alpha2.Nodes/GetNodeJSON",
                            "/vorn.io.api.core.v1alpha2.Setting/ListGPUSetting"},
          .answer = [](const google::protobuf::Message& request, google::protobuf::Message&) {
            if (portune::testing::NameOf(request) == "forbidden") {
              // The text is fixed: it says c1 and 3 whatever the request held. The
              // PermissionDenied case compares it word for word and therefore calls cluster c1 in
              // workspace 3.
              return absl::PermissionDeniedError("cannot to access the c1 cluster in 3 workspace");
            }
            return absl::OkStatus();
          },
          .base = kBase,
          .package = kPackage,
          .enum_text = "pods",
          .enum_number = 5};
}

// gtest builds a new fixture for each TEST_F, so each test starts its own stand and nothing
// recorded by one test is seen by the next.
class CoreV1alpha2RoutesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a stand that did not start.
  void SetUp() override { ASSERT_TRUE(stand_.Start().ok()); }

  // Takes the whole target, kBase included, and hands back the raw answer for checks on body and
  // headers. The cases given to Run leave kBase out, as the stand has it from Options.
  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "") {
    return stand_.Do(method, target, body);
  }
  void Run(const std::vector<RouteCase>& cases) { stand_.Run(cases); }

  RouteStand stand_{Options()};
};

// Every route with values in its variables reaches its own method with the
// values bound, so no route shadows another; the two left unimplemented
// answer 501 with their name.
TEST_F(CoreV1alpha2RoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  // The stand holds the routes of the 16 served services. That is three fewer than the 156 counted
  // from the proto file below, because CloudShell's routes are in the file but not served. A new
  // binding changes both numbers.
  EXPECT_EQ(stand_.mux().router().Routes().size(), 153u);
  stand_.ExpectEveryRouteReachesItsMethod();
}

// The route table's shape: methods, bodies, verbs, and which bindings read
// the query (each skipping exactly its path's variables).
TEST(CoreV1alpha2RouteTable, BindingsBodiesAndQueryFilters) {
  // Methods whose two bindings both read the query: even with the workspace in the path, the
  // request has fields left that the path does not bind, such as the page of a list.
  const std::set<std::string> both = {
      "Events_ListEvents",         "Pods_ListPods",
      "Services_ListClusterServices", "Services_ListServices",
      "Addon_ListHelmRepos",       "Setting_ListGPUSetting",
      "NodeGroups_ListNodeGroups", "NodeGroups_FilterNodesByNodeGroup",
      "RuleEndpoints_ListAllMsgRuleEndpoints", "RuleEndpoints_ListMsgRuleEndpoints",
      "Rules_ListAllMsgRules",     "Rules_ListMsgRules",
      "Nodes_ListNode",            "Nodes_GetNode",
      "DeploymentApp_ListWorkloads", "DeploymentApp_ListClusterWorkloads",
      "DeploymentApp_GetDeployment", "DeploymentApp_ListReplicaSets",
      "Secrets_ListClusterSecrets", "Secrets_ListSecrets",
      "ConfigMaps_ListClusterConfigMaps", "ConfigMaps_ListConfigMaps",
      "CustomResources_GetGVR",    "CustomResources_GetCustomResourceByJSON",
      "InternalResource_GetWorkloadJSON",
  };
  // Methods that read the query only in their plain form. There the workspace is still unbound and
  // can come only from the query; in the workspace form the query is not read at all. Methods in
  // neither set take no field from the query in either form.
  const std::set<std::string> plain_only = {
      "Workspaces_ListVisitorClusters", "Workspaces_ListVisitorNamespaces",
      "Pods_GetPod",                    "Pods_DeletePod",
      "Services_GetService",            "Services_GetServiceJSON",
      "Services_DeleteService",         "NodeGroups_GetNodeGroup",
      "NodeGroups_DeleteNodeGroup",     "RuleEndpoints_DeleteMsgRuleEndpoints",
      "Rules_GetMsgRules",              "Rules_DeleteMsgRules",
      "Nodes_CordonNode",               "Nodes_UnCordonNode",
      "Nodes_DeleteNode",               "Nodes_GetNodeJSON",
      "Nodes_GetFirstControlPlaneNodeIP", "DeploymentApp_GetWorkload",
      "DeploymentApp_DeleteDeployment", "DeploymentApp_PauseDeployment",
      "DeploymentApp_ResumeDeployment", "DeploymentApp_RestartDeployment",
      "DeploymentApp_StartDeployment",  "DeploymentApp_StopDeployment",
      "Secrets_DeleteSecret",           "Secrets_GetSecret",
      "ConfigMaps_GetConfigMap",
  };
  // Names are Service_Method_binding. Nodes_ListNode from the first set gives Nodes_ListNode_0 and
  // Nodes_ListNode_1, while Pods_GetPod from the second gives only Pods_GetPod_1.
  std::set<std::string> want_query;
  for (const auto& rpc : both) {
    want_query.insert(rpc + "_0");
    want_query.insert(rpc + "_1");
  }
  for (const auto& rpc : plain_only) want_query.insert(rpc + "_1");

  // The generated pool knows a file only if its generated code is linked into the test, and the
  // lookup goes by the path the proto was compiled under. It gives null otherwise, hence the fatal
  // check before the loop.
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("core/v1alpha2/rpc.proto");
  ASSERT_NE(file, nullptr);
  std::set<std::string> got_query;
  std::map<std::string, int> by_method;
  int whole_bodies = 0, verbs = 0, routes = 0;
  for (int s = 0; s < file->service_count(); ++s) {
    // Walks every service in the file, CloudShell too, so the totals at the end cover more than
    // the stand serves.
    auto table = mux::RoutesOfService(*file->service(s));
    ASSERT_TRUE(table.ok()) << table.status();
    for (const mux::Route& r : *table) {
      SCOPED_TRACE(r.http_method + " " + r.path.text);
      ++routes;
      ++by_method[r.http_method];
      if (r.body == mux::BodyKind::kWhole) ++whole_bodies;
      if (!r.path.verb.empty()) ++verbs;
      // A match at position 0 is a prefix test: each route lies under the API's base.
      EXPECT_EQ(r.path.text.rfind(kBase, 0), 0u);
      // The workspace twin is the rule itself; its plain form the one additional binding.
      const bool workspace_form = r.path.text.find("/workspaces/{workspaceId}") != std::string::npos;
      // Checks both directions at once: binding 0 must have the workspace variable, and other
      // bindings must not. CloudShell and ListVisibleWorkspaces are exempt because no route of
      // theirs has it, so for them the right side is false for each binding.
      EXPECT_EQ(workspace_form, r.binding == 0 && file->service(s)->name() != "CloudShell" &&
                                    r.method->name() != "ListVisibleWorkspaces");
      // Routes that skip the query have been counted already; the checks from here on concern only
      // those that read it.
      if (!r.reads_query) continue;
      got_query.insert(file->service(s)->name() + "_" + r.method->name() + "_" + std::to_string(r.binding));
      // The filter is a list of field paths, so each variable becomes a path of one name. For
      // /clusters/{cluster}/nodes the filter is {{"cluster"}}, which keeps ?cluster=c2 from
      // overriding the path.
      std::vector<std::vector<std::string>> want;
      for (const auto& v : r.path.variables) want.push_back({v.name});
      EXPECT_EQ(r.query_filter, want);
      // A route takes its remaining fields from the query or from a body, not from both.
      EXPECT_EQ(r.body, mux::BodyKind::kNone);
    }
  }
  EXPECT_EQ(got_query, want_query);
  // 25 methods with two bindings and 27 with one give 25 * 2 + 27 = 77. The sets drop duplicates
  // silently, so this count catches a name listed twice in place of another.
  EXPECT_EQ(got_query.size(), 77u);
  EXPECT_EQ(routes, 156);
  // The five counts add up to the 156 routes, so a route that moves to another HTTP method shows
  // here even if the total stays the same.
  EXPECT_EQ(by_method, (std::map<std::string, int>{{"DELETE", 25}, {"GET", 76}, {"PATCH", 6}, {"POST", 33}, {"PUT", 16}}));
  EXPECT_EQ(whole_bodies, 50);
  EXPECT_EQ(verbs, 12);
}

// The code in the body is the gRPC code, not the HTTP status: 5 goes out as 404.
const char kNotFound[] = R"({"code":5,"message":"Not Found","details":[]})";
// Sent with HTTP 501, since code 12 is gRPC's Unimplemented, when the path is known but not for
// this method. A missing implementation and an unknown service share the code and the status, so
// only the message tells the three apart.
const char kNotAllowed[] = R"({"code":12,"message":"Method Not Allowed","details":[]})";

// Both arguments are pasted into the JSON unescaped. Quotes inside error must therefore arrive as
// \", which is why callers pass raw strings for the number errors.
std::string Mismatch(const std::string& param, const std::string& error) {
  return R"({"code":3,"message":"type mismatch, parameter: )" + param + ", error: " + error + R"(","details":[]})";
}

// Each case gives a label, the HTTP method, the target below the base, the body, the status, the
// expected text and, in many cases, the method that must be reached. For 200 the text is the
// request in protobuf text form; for other statuses it is the JSON body. Text form leaves out
// proto3 fields at their zero value, so a workspace of 0 does not appear.
TEST_F(CoreV1alpha2RoutesTest, WorkspaceSegmentQueryAndBody) {
  // Integers are read differently by source. In the path a base prefix counts: 0x1F is 31, 010 is
  // 8 and 1_000 is 1000. In the query only decimal is taken, so workspaceId=0x1F answers 400. The
  // range is that of int32: -2147483648 passes, while 2147483648 is one above the maximum of
  // 2147483647 and fails. A singular field given twice is an error, but an unknown query key is
  // ignored.
  const std::vector<RouteCase> cases = {
      {"the workspace form reads no query", "GET", "/workspaces/12/clusters?workspaceId=5&x=%zz", "", 200,
       "workspaceId: 12", "Workspaces/ListVisitorClusters"},
      {"the plain form of the visitor list keeps the literal workspaces", "GET", "/workspaces/clusters?workspaceId=5",
       "", 200, "workspaceId: 5", "Workspaces/ListVisitorClusters"},
      {"without the query the workspace is 0", "GET", "/workspaces/clusters", "", 200, ""},
      {"two values for one field", "GET", "/workspaces/clusters?workspaceId=1&workspaceId=2", "", 400,
       R"({"code":3,"message":"too many values for field \"workspaceId\": 1, 2","details":[]})"},
      {"a query key that names no field", "GET", "/workspaces/clusters?colour=red", "", 200, ""},
      {"visible namespaces, plain", "GET", "/workspaces/clusters/c1/namespaces?workspaceId=3&cluster=c2", "", 200,
       R"(cluster: "c1" workspaceId: 3)", "Workspaces/ListVisitorNamespaces"},
      {"visible workspaces have one route", "GET", "/workspaces", "", 200, "", "Workspaces/ListVisibleWorkspaces"},
      {"hex workspace", "GET", "/workspaces/0x1F/clusters/c1/nodegroups/g1", "", 200,
       R"(cluster: "c1" name: "g1" workspaceId: 31)", "NodeGroups/GetNodeGroup"},
      {"octal workspace", "GET", "/workspaces/010/clusters/c1/nodes", "", 200, R"(cluster: "c1" workspaceId: 8)"},
      {"underscores in the workspace", "GET", "/workspaces/1_000/clusters/c1/nodes", "", 200,
       R"(cluster: "c1" workspaceId: 1000)"},
      {"the least int32", "GET", "/workspaces/-2147483648/clusters/c1/nodes", "", 200,
       R"(cluster: "c1" workspaceId: -2147483648)"},
      {"workspace out of range", "GET", "/workspaces/2147483648/clusters/c1/nodes", "", 400,
       Mismatch("workspaceId", R"(strconv.ParseInt: parsing \"2147483648\": value out of range)")},
      {"workspace that is no number", "GET", "/workspaces/x1/clusters/c1/nodegroups/g1", "", 400,
       Mismatch("workspaceId", R"(strconv.ParseInt: parsing \"x1\": invalid syntax)")},
      {"query integers are decimal", "GET", "/clusters/c1/nodegroups/g1?workspaceId=0x1F", "", 400,
       R"({"code":3,"message":"parsing field \"workspaceId\": strconv.ParseInt: parsing \"0x1F\": invalid syntax","details":[]})"},
      {"the plain form takes the workspace from the query", "GET", "/clusters/c1/nodegroups/g1?workspaceId=99", "",
       200, R"(cluster: "c1" name: "g1" workspaceId: 99)"},
      {"the path wins over the query", "GET", "/workspaces/3/clusters/c1/nodegroups?workspaceId=7&cluster=c2&page=2",
       "", 200, R"(cluster: "c1" page: 2 workspaceId: 3)", "NodeGroups/ListNodeGroups"},
      {"a malformed query is never read where the path binds everything", "DELETE",
       "/workspaces/4/clusters/c1/namespaces/ns1/ruleendpoints/e1?page=%zz&workspaceId=7", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "e1" workspaceId: 4)", "RuleEndpoints/DeleteMsgRuleEndpoints"},
      {"the same malformed query on the plain form", "DELETE",
       "/clusters/c1/namespaces/ns1/ruleendpoints/e1?page=%zz", "", 400,
       R"({"code":3,"message":"invalid URL escape \"%zz\"","details":[]})"},
      {"workspace path over the body", "PUT", "/workspaces/3/clusters/c1/nodes/edge-1",
       R"({"cluster":"c9","name":"x","workspaceId":9,"data":"{}"})", 200,
       R"(cluster: "c1" name: "edge-1" data: "{}" workspaceId: 3)", "Nodes/UpdateNode"},
      {"the plain path keeps the body's workspace", "PUT", "/clusters/c1/nodes/edge-1",
       R"({"cluster":"c9","workspaceId":9,"data":"{}"})", 200,
       R"(cluster: "c1" name: "edge-1" data: "{}" workspaceId: 9)"},
      {"a body route reads no query", "POST", "/clusters/east/namespaces/shop/services?workspaceId=3",
       R"({"cluster":"x","namespace":"y","data":"{}","workspaceId":5})", 200,
       R"(cluster: "east" namespace: "shop" data: "{}" workspaceId: 5)", "Services/CreateService"},
      {"an empty body leaves the path fields alone", "POST", "/clusters/c1/publicmetricrange", "", 200,
       R"(cluster: "c1")", "Metrics/QueryPublicRangeUsages"},
      {"cordon reads no body", "PATCH", "/clusters/c1/nodes/edge-1/cordon", R"({"name":"other"})", 200,
       R"(cluster: "c1" name: "edge-1")", "Nodes/CordonNode"},
      {"uncordon takes the same request", "PATCH", "/workspaces/2/clusters/c1/nodes/edge-1/uncordon", "", 200,
       R"(cluster: "c1" name: "edge-1" workspaceId: 2)", "Nodes/UnCordonNode"},
      {"the service's PermissionDenied", "DELETE", "/workspaces/3/clusters/c1/nodes/forbidden", "", 403,
       R"({"code":7,"message":"cannot to access the c1 cluster in 3 workspace","details":[]})", "Nodes/DeleteNode"},
      {"a method without implementation", "GET", "/workspaces/3/clusters/c1/nodes/n1/json", "", 501,
       R"({"code":12,"message":"method GetNodeJSON not implemented","details":[]})"},
  };
  // Path values are laid over whatever the body or query supplied. With workspaceId 9 in the body,
  // /workspaces/3/... yields 3 and the plain path keeps 9. The %zz cases show whether a query is
  // parsed at all: the same delete succeeds in the workspace form, which never looks at it, and
  // fails with 400 in the plain form, which must read it for the workspace.
  Run(cases);
}

// Several paths differ only by a literal standing where another route has a variable.
// /namespaces/workloads lists the workloads of every namespace, while
// /namespaces/workloads/workloads has one segment more and lists those of a namespace called
// workloads. Likewise nodes/first-controlplane is an ordinary node name until /address follows it.
TEST_F(CoreV1alpha2RoutesTest, LiteralsVerbsAndOverlaps) {
  // A verb is split off the last segment at the colon, so web:pause binds name to web. With
  // nothing before the colon no route matches and the answer is 404. The unknown verb in web:scale
  // gets 501, the same answer as a GET on deployments/web, a path that exists for PUT and DELETE
  // only.
  const std::vector<RouteCase> cases = {
      {"first-controlplane/address is its own route", "GET", "/clusters/c1/nodes/first-controlplane/address", "", 200,
       R"(cluster: "c1")", "Nodes/GetFirstControlPlaneNodeIP"},
      {"a node named first-controlplane", "GET", "/clusters/c1/nodes/first-controlplane", "", 200,
       R"(cluster: "c1" name: "first-controlplane")", "Nodes/GetNode"},
      {"node list from the query", "GET", "/clusters/c1/nodes?cluster=c2&page=2&phase=Not_Ready&sort_dir=asc", "", 200,
       R"(cluster: "c1" page: 2 phase: Not_Ready sort_dir: asc)", "Nodes/ListNode"},
      {"an enum name the query does not know", "GET", "/clusters/c1/nodes?phase=Gone", "", 400,
       R"({"code":3,"message":"parsing field \"phase\": \"Gone\" is not a valid value","details":[]})"},
      {"repeated enum in the query", "GET", "/clusters/c1/nodegroupnodes?phase=Ready&phase=Not_Ready&nodeGroupName=g1",
       "", 200, R"(cluster: "c1" phase: Ready phase: Not_Ready node_group_name: "g1")",
       "NodeGroups/FilterNodesByNodeGroup"},
      {"node-group batch delete: the path sets the cluster", "DELETE", "/clusters/c1/namespaces/nodegroups",
       R"({"cluster":"c9","dataList":[{"id":"g1"}]})", 200, R"(cluster: "c1" dataList { id: "g1" })",
       "NodeGroups/BatchDeleteNodeGroups"},
      {"node groups of a namespace do not exist", "GET", "/clusters/c1/namespaces/nodegroups", "", 501, kNotAllowed},
      {"rule list of every namespace", "GET", "/clusters/c1/namespaces/rules?namespace=ns1", "", 200,
       R"(cluster: "c1" namespace: "ns1")", "Rules/ListAllMsgRules"},
      {"rule batch delete on the same path", "DELETE", "/clusters/c1/namespaces/rules", "", 200, R"(cluster: "c1")",
       "Rules/BatchDeleteMsgRules"},
      {"rule create: the path over the body", "POST", "/workspaces/3/clusters/c1/namespaces/ns1/rules",
       R"({"workspaceId":5,"namespace":"ns2","spec":{"source":"a"}})", 200,
       R"(cluster: "c1" namespace: "ns1" spec { source: "a" } workspaceId: 3)", "Rules/CreateMsgRules"},
      {"endpoint list of every namespace", "GET", "/clusters/c1/namespaces/ruleendpoints?namespace=ns1&page=2&pageSize=5",
       "", 200, R"(cluster: "c1" namespace: "ns1" page: 2 page_size: 5)", "RuleEndpoints/ListAllMsgRuleEndpoints"},
      {"workloads of every namespace", "GET", "/clusters/c1/namespaces/workloads", "", 200, R"(cluster: "c1")",
       "DeploymentApp/ListClusterWorkloads"},
      {"a namespace named workloads", "GET", "/clusters/c1/namespaces/workloads/workloads", "", 200,
       R"(cluster: "c1" namespace: "workloads")", "DeploymentApp/ListWorkloads"},
      {"the deployment's own form", "GET", "/clusters/c1/namespaces/ns1/deployment/web?stable=true", "", 200,
       R"(name: "web" cluster: "c1" namespace: "ns1" stable: true)", "DeploymentApp/GetDeployment"},
      {"pause in a workspace passes no query", "POST", "/workspaces/5/clusters/c1/namespaces/ns1/deployments/web:pause?workspaceId=6",
       R"({"name":"x"})", 200, R"(cluster: "c1" namespace: "ns1" name: "web" workspaceId: 5)",
       "DeploymentApp/PauseDeployment"},
      {"pause, plain", "POST", "/clusters/c1/namespaces/ns1/deployments/web:pause?workspaceId=5", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "web" workspaceId: 5)", "DeploymentApp/PauseDeployment"},
      {"rollback reads its body, revision as text", "POST", "/clusters/c1/namespaces/ns1/deployments/web:rollback",
       R"({"revision":"3"})", 200, R"(cluster: "c1" namespace: "ns1" name: "web" revision: 3)",
       "DeploymentApp/RollbackDeployment"},
      {"rollback with an empty body", "POST", "/clusters/c1/namespaces/ns1/deployments/web:rollback", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "web")"},
      {"a bare verb segment", "POST", "/clusters/c1/namespaces/ns1/deployments/:pause", "", 404, kNotFound},
      {"a verb no route has", "POST", "/clusters/c1/namespaces/ns1/deployments/web:scale", "", 501, kNotAllowed},
      {"only PUT and DELETE serve a deployment's path", "GET", "/clusters/c1/namespaces/ns1/deployments/web", "", 501,
       kNotAllowed},
      {"create deployment: the path's cluster", "POST", "/clusters/c1/namespaces/ns1/deployments",
       R"({"cluster":"x","deployment":{"kind":"Deployment"}})", 200,
       R"(cluster: "c1" namespace: "ns1" deployment { kind: "Deployment" })", "DeploymentApp/CreateDeployment"},
      {"services/json belongs to the service", "GET", "/clusters/c1/namespaces/ns1/services/s1/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "s1")", "Services/GetServiceJSON"},
      {"services/json in a workspace", "GET", "/workspaces/2/clusters/c1/namespaces/ns1/services/s1/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "s1" workspaceId: 2)", "Services/GetServiceJSON"},
      {"cluster-wide services", "GET", "/clusters/c1/services?type=NodePort&type=2", "", 200,
       R"(cluster: "c1" type: NodePort type: NodePort)", "Services/ListClusterServices"},
      {"patch of one service", "PATCH", "/clusters/c1/namespaces/ns1/services/s1", R"({"data":"{}"})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "s1" data: "{}")", "Services/PatchService"},
      {"pod list: the path over the query", "GET",
       "/workspaces/3/clusters/east/namespaces/shop/pods?workspaceId=7&cluster=west&page=2", "", 200,
       R"(cluster: "east" namespace: "shop" page: 2 workspaceId: 3)", "Pods/ListPods"},
      {"get pod, plain", "GET", "/clusters/c1/namespaces/ns1/pods/p1?workspaceId=7", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "p1" workspaceId: 7)", "Pods/GetPod"},
      {"cloud shells are not served", "POST", "/cloudshells", "{}", 404, kNotFound},
      {"nor their single paths", "GET", "/cloudshells/s1", "", 404, kNotFound},
  };
  // Enum values in the query may be names or numbers, and a repeated field collects them in order:
  // type=NodePort&type=2 gives NodePort twice. An unknown name such as phase=Gone is refused with
  // 400, unlike an unknown key.
  Run(cases);
}

// The kind segment is an enum given by exact name or by number, with the same base prefixes as
// path integers: 0x8 and 010 are both 8, configmaps, and +5 is 5, pods. 08 fails because 8 is no
// octal digit, and 9 parses but is not a defined value. A GET of deployments/d1/json expects no
// kind in the text, since deployments is the enum's zero value and text form omits it.
TEST_F(CoreV1alpha2RoutesTest, KindsConfigMapsSecretsAndCustomResources) {
  // The JSON routes overlap too. GET services/s1/json has a route of its own in Services, but PUT
  // services/x/json falls to the kind route and fails there, as services is no kind. Deletes
  // differ in their input: the config-map delete decodes a body, so workspaceId 5 there beats the
  // 4 in the query and the body x is an error, while the secret delete takes 5 from the query and
  // never looks at the body.
  const std::vector<RouteCase> cases = {
      {"a kind by name", "GET", "/clusters/c1/namespaces/ns1/deployments/d1/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "d1")", "InternalResource/GetWorkloadJSON"},
      {"a kind by number", "GET", "/clusters/c1/namespaces/ns1/5/p1/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" kind: pods name: "p1")"},
      {"a kind in hex", "GET", "/clusters/c1/namespaces/ns1/0x8/cm/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" kind: configmaps name: "cm")"},
      {"a kind in octal", "GET", "/clusters/c1/namespaces/ns1/010/cm/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" kind: configmaps name: "cm")"},
      {"a signed kind", "GET", "/clusters/c1/namespaces/ns1/+5/p1/json", "", 200,
       R"(cluster: "c1" namespace: "ns1" kind: pods name: "p1")"},
      {"08 is no octal number", "GET", "/clusters/c1/namespaces/ns1/08/p1/json", "", 400,
       Mismatch("kind", "08 is not valid")},
      {"a kind that is no value", "GET", "/clusters/c1/namespaces/ns1/widgets/x/json", "", 400,
       Mismatch("kind", "widgets is not valid")},
      {"names match exactly", "PUT", "/clusters/c1/namespaces/ns1/Deployments/x/json", "", 400,
       Mismatch("kind", "Deployments is not valid")},
      {"services is no kind on update", "PUT", "/clusters/c1/namespaces/ns1/services/x/json", "", 400,
       Mismatch("kind", "services is not valid")},
      {"a number the enum does not define", "PUT", "/clusters/c1/namespaces/ns1/9/x/json", "", 400,
       Mismatch("kind", "9 is not valid")},
      {"the body's kind loses to the path", "POST", "/clusters/c1/namespaces/ns1/secrets/json",
       R"({"cluster":"c2","namespace":"n2","kind":"pods","data":"{}"})", 200,
       R"(cluster: "c1" namespace: "ns1" kind: secrets data: "{}")", "InternalResource/CreateWorkloadByJSON"},
      {"a config map's json is the internal resource's", "GET", "/clusters/c1/namespaces/ns1/configmaps/cm/json", "",
       200, R"(cluster: "c1" namespace: "ns1" kind: configmaps name: "cm")", "InternalResource/GetWorkloadJSON"},
      {"config-map delete takes a body", "DELETE", "/clusters/c1/namespaces/ns1/configmaps/cm?workspaceId=4",
       R"({"workspaceId":5})", 200, R"(cluster: "c1" namespace: "ns1" name: "cm" workspaceId: 5)",
       "ConfigMaps/DeleteConfigMap"},
      {"config-map delete without a body", "DELETE", "/clusters/c1/namespaces/ns1/configmaps/cm", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "cm")"},
      {"config-map delete with a body that is no JSON", "DELETE", "/clusters/c1/namespaces/ns1/configmaps/cm", "x",
       400, R"({"code":3,"message":"invalid character 'x' looking for beginning of value at offset 0","details":[]})"},
      {"secret delete ignores a body", "DELETE", "/clusters/c1/namespaces/ns1/secrets/s1?workspaceId=5", "x", 200,
       R"(cluster: "c1" namespace: "ns1" name: "s1" workspaceId: 5)", "Secrets/DeleteSecret"},
      {"secret list: the path over the query", "GET",
       "/workspaces/3/clusters/east/namespaces/shop/secrets?workspaceId=7&namespace=other&type=Opaque&page=2", "", 200,
       R"(cluster: "east" page: 2 namespace: "shop" type: "Opaque" workspaceId: 3)", "Secrets/ListSecrets"},
      {"secrets of every namespace", "GET", "/clusters/c1/namespaces/secrets", "", 200, R"(cluster: "c1")",
       "Secrets/ListClusterSecrets"},
      {"a namespace named configmaps", "GET", "/clusters/c1/namespaces/configmaps/configmaps", "", 200,
       R"(cluster: "c1" namespace: "configmaps")", "ConfigMaps/ListConfigMaps"},
      {"config-map update: the path over the body", "PUT", "/workspaces/3/clusters/east/namespaces/shop/configmaps/app",
       R"({"cluster":"west","name":"other","workspaceId":9,"configMap":{"data":{"k":"v"}}})", 200,
       R"(cluster: "east" namespace: "shop" name: "app" configMap { data { key: "k" value: "v" } } workspaceId: 3)",
       "ConfigMaps/UpdateConfigMap"},
      {"no PATCH for a secret", "PATCH", "/clusters/c1/namespaces/ns1/secrets/s1", "", 501, kNotAllowed},
      {"custom resource create with an empty body", "POST", "/workspaces/2/clusters/c1/gvr/g.io/v1/things/json", "",
       200, R"(cluster: "c1" group: "g.io" version: "v1" resource: "things" workspaceId: 2)",
       "CustomResources/CreateCustomResourceByJSON"},
      {"custom resource JSON: namespace from the query", "GET",
       "/clusters/c1/gvr/g.io/v1/things/t1/json?namespace=ns1&cluster=c2", "", 200,
       R"(cluster: "c1" group: "g.io" version: "v1" namespace: "ns1" resource: "things" name: "t1")",
       "CustomResources/GetCustomResourceByJSON"},
      {"definition lookup without a query", "GET", "/clusters/c1/gvr", "", 200, R"(cluster: "c1")",
       "CustomResources/GetGVR"},
      {"helm repositories, plain", "GET", "/clusters/c1/helmrepos?workspaceId=4&labels[app]=x", "", 200,
       R"(cluster: "c1" labels { key: "app" value: "x" } workspaceId: 4)", "Addon/ListHelmRepos"},
      {"a malformed body wins over a malformed workspace", "POST", "/workspaces/x/clusters/c1/gvr/g/v/r/json", "{",
       400, R"({"code":3,"message":"unexpected end of JSON input at offset 1","details":[]})"},
      {"a workspace that is no number before the other path values", "GET", "/workspaces/x/clusters/c1/gvr", "", 400,
       Mismatch("workspaceId", R"(strconv.ParseInt: parsing \"x\": invalid syntax)")},
  };
  // The last two cases fix the order of errors. The body is decoded before path values are
  // converted, so with both { and workspace x malformed the JSON error is reported; with no body
  // to read, the workspace error is.
  Run(cases);
}

// Looks at the answers themselves, which the tables above do not do for successful calls.
TEST_F(CoreV1alpha2RoutesTest, AnswersOfDeletes) {
  for (const std::string& target : {std::string("/clusters/c1/namespaces/ns1/pods/p1"),
                                    std::string("/workspaces/2/clusters/c1/namespaces/ns1/services/s1"),
                                    std::string("/clusters/c1/namespaces/ns1/secrets/s1")}) {
    // The fake leaves the response empty, and an empty message must still be written as the JSON
    // object {} with its content type, not as an empty body.
    RecordingWriter w = Do("DELETE", kBase + target);
    EXPECT_EQ(w.Status(), 200) << target;
    EXPECT_EQ(w.body(), "{}") << target;
    EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
  }
}

// Until a service is registered with the server, its routes answer 501 as a
// gRPC server does for a service it does not serve.
TEST(CoreV1alpha2RoutesUnserved, AnswerUnknownService) {
  // Options() leaves server_services out and its methods answer; the explicit empty list here
  // registers none with the server, while the gateway still has the routes of Nodes.
  RouteStand stand({.services = {"vorn.io.api.core.v1alpha2.Nodes"}, .server_services = std::vector<std::string>{}});
  ASSERT_TRUE(stand.Start().ok());
  RecordingWriter w = stand.Do("GET", std::string(kBase) + "/clusters/c1/nodes");
  // The path matches, so this is not the 404 of an unknown route: the call gets as far as the
  // server's method table and fails there.
  EXPECT_EQ(w.Status(), 501);
  EXPECT_EQ(w.body(), R"({"code":12,"message":"unknown service vorn.io.api.core.v1alpha2.Nodes","details":[]})");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
