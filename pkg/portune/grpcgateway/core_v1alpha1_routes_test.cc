// The core v1alpha1 REST routes: each reaches its own method with its path
// values, the query sets what the path leaves over, and a method no service
// implements answers 501 through the real call pipeline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/v1alpha1/rpc.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/testing/route_stand.h"

namespace vorn::portune::grpcgateway {
namespace {

using portune::testing::RecordingWriter;
using portune::testing::RouteCase;
using portune::testing::RouteStand;

// Serves as a prefix to match in V1alpha1Services and as the first part of a full method name, so
// the closing dot matters for both.
constexpr char kPackage[] = "vorn.io.api.core.v1alpha1.";
// Targets in the cases below leave this out. It goes to the stand through Options, and the direct
// calls to Do add it by hand.
constexpr char kBase[] = "/apis/core.vorn.io/v1alpha1";

// The v1alpha1 rows of the gateway's core table, in its order: the order
// decides which of two overlapping routes answers.
std::vector<std::string> V1alpha1Services() {
  // Rows are appended as they are met and must not be sorted or grouped afterwards, because the
  // stand is built from this list and takes its route priority from it.
  std::vector<std::string> out;
  for (const GRPCServiceInfo& info : CoreServices()) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. With the dot in the prefix, a name such as vorn.io.api.core.v1alpha10.Nodes would not
    // match.
    if (info.service.rfind(kPackage, 0) == 0) out.push_back(info.service);
  }
  return out;
}

// The kind enum's "configmaps" (8) in each kind segment.
portune::testing::RouteStandOptions Options() {
  // Designated initialisers must follow the order in which the struct declares its fields.
  // enum_text and enum_number are two forms of one value and have to change together.
  return {.services = V1alpha1Services(), .base = kBase, .package = kPackage, .enum_text = "configmaps", .enum_number = 8};
}

// Each test gets its own fixture object and so its own stand; calls recorded in one test cannot
// show up in another.
class CoreV1alpha1RoutesTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so the tests can use the stand
  // without checking that it started.
  void SetUp() override { ASSERT_TRUE(stand_.Start().ok()); }

  RouteStand stand_{Options()};
};

// Reads only descriptors and the service table, so no stand is started. It checks that table and
// the proto separately: 17 rows on one side, 17 declared names on the other.
TEST(CoreV1alpha1RouteTable, SeventeenServicesEightyRoutes) {
  const std::vector<std::string> services = V1alpha1Services();
  EXPECT_EQ(services.size(), 17u);
  // Finds the file by its proto path among the descriptors linked into the binary. The result is
  // null if the path is unknown, hence the assertion before it is used.
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("core/v1alpha1/rpc.proto");
  ASSERT_NE(file, nullptr);
  // The proto declares services only; the messages they use come from its imports.
  EXPECT_EQ(file->message_type_count(), 0);
  std::vector<std::string> declared;
  size_t routes = 0;
  for (int i = 0; i < file->service_count(); ++i) {
    declared.push_back(file->service(i)->name());
    // The result holds either routes or an error status. It must be asserted before table-> is
    // used, as there is no value to read on failure.
    auto table = mux::RoutesOfService(*file->service(i));
    ASSERT_TRUE(table.ok()) << table.status();
    routes += table->size();
  }
  // Compares whole vectors, so order and duplicates count. The extra parentheses keep the commas
  // inside the braces from being taken as separators between macro arguments.
  EXPECT_EQ(declared, (std::vector<std::string>{"Nodes", "DeploymentApp", "InternalResource", "CustomResources",
                                                "Pods", "Events", "Workspaces", "ConfigMaps", "Secrets",
                                                "CloudShell", "RuleEndpoints", "Rules", "NodeGroups", "Services",
                                                "Addon", "Metrics", "Setting"}));
  // The same total is expected of the running router in
  // EveryRouteReachesItsMethodWithItsPathValues; a change to the proto's bindings has to reach
  // both numbers.
  EXPECT_EQ(routes, 80u);
  // Declared order, not sorted.
  const auto* secrets = file->FindServiceByName("Secrets");
  ASSERT_NE(secrets, nullptr);
  // A sorted list would put CreateSecret ahead of UpdateSecret, so these two positions are enough
  // to tell the orders apart. Indexes start at zero and must stay below the method count.
  EXPECT_EQ(secrets->method(0)->name(), "UpdateSecret");
  EXPECT_EQ(secrets->method(5)->name(), "CreateSecret");
  // Picks the twelfth import by position, so adding or moving an import ahead of it shifts the
  // index.
  EXPECT_EQ(file->dependency(11)->name(), "google/protobuf/empty.proto");
}

// Which routes read the query string; each skips the fields its path sets.
TEST(CoreV1alpha1RouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
  // Names here are service and method without a binding index, so two bindings of one method would
  // count once.
  const std::set<std::string> want = {
      "Nodes.ListNode", "Nodes.GetNode", "DeploymentApp.ListWorkloads", "DeploymentApp.ListClusterWorkloads",
      "DeploymentApp.GetDeployment", "DeploymentApp.ListReplicaSets", "InternalResource.GetWorkloadJSON",
      "CustomResources.GetGVR", "CustomResources.GetCustomResourceByJSON", "Pods.ListPods", "Events.ListEvents",
      "Workspaces.ListVisitorNamespaces", "ConfigMaps.ListClusterConfigMaps", "ConfigMaps.ListConfigMaps",
      "Secrets.ListClusterSecrets", "Secrets.ListSecrets", "CloudShell.DeleteCloudShell",
      "RuleEndpoints.ListAllMsgRuleEndpoints", "RuleEndpoints.ListMsgRuleEndpoints", "Rules.ListAllMsgRules",
      "Rules.ListMsgRules", "NodeGroups.ListNodeGroups", "NodeGroups.FilterNodesByNodeGroup",
      "Services.ListClusterServices", "Services.ListServices", "Addon.ListHelmRepos", "Setting.ListGPUSetting",
  };
  // A set silently drops a repeated name; the size check shows that the list above holds 27
  // different ones.
  EXPECT_EQ(want.size(), 27u);
  std::set<std::string> got;
  for (const std::string& name : V1alpha1Services()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    ASSERT_NE(service, nullptr) << name;
    auto routes = mux::RoutesOfService(*service);
    ASSERT_TRUE(routes.ok()) << routes.status();
    for (const mux::Route& r : *routes) {
      // Routes that take a body, or whose path leaves nothing over, are passed by and must
      // therefore be absent from the expected set.
      if (!r.reads_query) continue;
      got.insert(service->name() + "." + r.method->name());
      // Builds the expected filter as one field path per path variable, in path order. For
      // ListWorkloads, whose path sets cluster and namespace, that is {{"cluster"},
      // {"namespace"}}. A variable missing from the filter would let a query key override the
      // path.
      std::vector<std::vector<std::string>> filter;
      for (const auto& v : r.path.variables) filter.push_back({v.name});
      EXPECT_EQ(r.query_filter, filter) << r.path.text;
    }
  }
  // Compared once all services are through, so a failure shows lacking and extra routes together.
  EXPECT_EQ(got, want);
}

TEST_F(CoreV1alpha1RoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  // Asserts the number first: the walk that follows would say little if the router had lost or
  // doubled routes on the way from the proto.
  ASSERT_EQ(stand_.mux().router().Routes().size(), 80u);
  stand_.ExpectEveryRouteReachesItsMethod();
}

TEST_F(CoreV1alpha1RoutesTest, PathsAndQueriesOfNodesGroupsAndWorkloads) {
  // Expected texts list fields in the message's order, not the query's. Either spelling of a field
  // works, as page_size and pageSize show. Enums take a name in its exact case or a defined
  // number: phase=2 is Not_Ready, phase=4 is refused. A repeated field gains one value for each
  // time its key occurs, where a single field given twice would be an error. In web:restart the
  // verb after the colon belongs to the route, so the name is web alone.
  const std::vector<RouteCase> cases = {
      {"node list: enums by name, a repeated field once per value", "GET",
       "/clusters/c1/nodes?phase=Ready&phase=Not_Ready&role=WORKER&sort_by=created_at&sortDir=asc&page=2&pageSize=5",
       "", 200, R"(cluster: "c1" page: 2 page_size: 5 phase: Ready phase: Not_Ready sort_by: created_at sort_dir: asc role: WORKER)",
       "Nodes/ListNode"},
      {"first control-plane address is not a node name", "GET", "/clusters/c1/nodes/first-controlplane/address", "",
       200, R"(cluster: "c1")", "Nodes/GetFirstControlPlaneNodeIP"},
      {"cordon takes no query", "PATCH", "/clusters/c1/nodes/n1/cordon?cluster=x&y=%zz", "", 200,
       R"(cluster: "c1" name: "n1")", "Nodes/CordonNode"},
      {"node group members: every field but cluster from the query", "GET",
       "/clusters/c1/nodegroupnodes?cluster=c2&node_group_name=g1&labelSelector=a%3Db&phase=2&role=1&exclude_metrics=true",
       "", 200,
       R"(cluster: "c1" phase: Not_Ready label_selector: "a=b" role: CONTROL_PLANE exclude_metrics: true node_group_name: "g1")",
       "NodeGroups/FilterNodesByNodeGroup"},
      {"an enum name is case-sensitive", "GET", "/clusters/c1/nodegroupnodes?role=worker", "", 400,
       R"({"code":3,"message":"parsing field \"role\": \"worker\" is not a valid value","details":[]})"},
      {"an enum number must be defined", "GET", "/clusters/c1/nodegroupnodes?phase=4", "", 400,
       R"({"code":3,"message":"parsing list \"phase\": \"4\" is not a valid value","details":[]})"},
      {"node group list", "GET", "/clusters/c1/nodegroups?name=g&page=1&page_size=10", "", 200,
       R"(cluster: "c1" name: "g" page: 1 page_size: 10)", "NodeGroups/ListNodeGroups"},
      {"node group update: the path wins over the body", "PUT", "/clusters/c1/nodegroups/g1",
       R"({"cluster":"c9","name":"other","spec":{"nodes":["n1"],"matchLabels":{"a":"1"}}})", 200,
       R"(cluster: "c1" name: "g1" spec { nodes: "n1" matchLabels { key: "a" value: "1" } })",
       "NodeGroups/UpdateNodeGroup"},
      {"node group batch delete below namespaces/", "DELETE", "/clusters/c1/namespaces/nodegroups",
       R"({"dataList":[{"id":"g1"}]})", 200, R"(cluster: "c1" dataList { id: "g1" })",
       "NodeGroups/BatchDeleteNodeGroups"},
      {"deployment read: singular path, stable from the query", "GET",
       "/clusters/c1/namespaces/ns1/deployment/web?stable=true&name=x", "", 200,
       R"(name: "web" cluster: "c1" namespace: "ns1" stable: true)", "DeploymentApp/GetDeployment"},
      {"custom verb", "POST", "/clusters/c1/namespaces/ns1/deployments/web:restart", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "web")", "DeploymentApp/RestartDeployment"},
      {"cluster-wide workloads beside a namespace's", "GET", "/clusters/c1/namespaces/workloads?page=1", "", 200,
       R"(cluster: "c1" page: 1)", "DeploymentApp/ListClusterWorkloads"},
      {"a namespace named workloads", "GET", "/clusters/c1/namespaces/workloads/workloads", "", 200,
       R"(cluster: "c1" namespace: "workloads")", "DeploymentApp/ListWorkloads"},
      {"create deployment: the path sets cluster and namespace", "POST", "/clusters/c1/namespaces/ns1/deployments",
       R"({"cluster":"x","namespace":"y","deployment":{}})", 200, R"(cluster: "c1" namespace: "ns1" deployment { })",
       "DeploymentApp/CreateDeployment"},
  };
  stand_.Run(cases);
}

TEST_F(CoreV1alpha1RoutesTest, KindSegmentsAndTheOverlapWithServices) {
  // The namespace is fixed so that the cases differ only in the kind segment and what follows it.
  const std::string n = "/clusters/c1/namespaces/apps";
  // The kind segment is first tried as a name, or read as a number whose base follows its prefix:
  // 2 is daemonsets and 010 is octal for 8, configmaps. That case also sends "kind":"pods" in its
  // body, which the path overrides. 9 parses but has no value in the enum, so it fails just as foo
  // does. A target with services in that place fits both the kind route and the Services route,
  // which is why this test depends on the order kept by V1alpha1Services.
  const std::vector<RouteCase> cases = {
      {"kind by name", "GET", n + "/statefulsets/web/json?stable=1", "", 200,
       R"(cluster: "c1" namespace: "apps" kind: statefulsets name: "web" stable: true)",
       "InternalResource/GetWorkloadJSON"},
      {"kind by number", "GET", n + "/2/web/json", "", 200,
       R"(cluster: "c1" namespace: "apps" kind: daemonsets name: "web")", "InternalResource/GetWorkloadJSON"},
      {"kind in octal", "PUT", n + "/010/web/json", R"({"data":"{}","kind":"pods"})", 200,
       R"(cluster: "c1" namespace: "apps" kind: configmaps name: "web" data: "{}")",
       "InternalResource/UpdateWorkloadByJSON"},
      {"kind without a value", "GET", n + "/9/web/json", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: kind, error: 9 is not valid","details":[]})"},
      {"kind that is no name", "POST", n + "/foo/json", "{}", 400,
       R"({"code":3,"message":"type mismatch, parameter: kind, error: foo is not valid","details":[]})"},
      {"kind names are lower case", "GET", n + "/Secrets/s1/json", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: kind, error: Secrets is not valid","details":[]})"},
      // The Services table row comes later, so its route is tried first.
      {"services/{name}/json is the Service's JSON", "GET", n + "/services/web/json", "", 200,
       R"(cluster: "c1" namespace: "apps" name: "web")", "Services/GetServiceJSON"},
      {"definition coordinates", "GET", "/clusters/c1/gvr?name=widgets.example.io", "", 200,
       R"(cluster: "c1" name: "widgets.example.io")", "CustomResources/GetGVR"},
      {"custom resource read: namespace from the query", "GET",
       "/clusters/c1/gvr/example.io/v1/widgets/w1/json?namespace=ns1&group=x", "", 200,
       R"(cluster: "c1" group: "example.io" version: "v1" namespace: "ns1" resource: "widgets" name: "w1")",
       "CustomResources/GetCustomResourceByJSON"},
  };
  stand_.Run(cases);
}

TEST_F(CoreV1alpha1RoutesTest, ConfigsRulesWorkspacesAndTheRest) {
  // An empty expected text has a special meaning here: on 200 only the method called is checked,
  // on an error only the status. Cases with a text are compared in full. A map field is filled by
  // key in brackets, so labels[team] and labels[env] make two entries, while labels[team] twice is
  // refused. Secret data is base64 in JSON and arrives decoded, as hi.
  const std::vector<RouteCase> cases = {
      {"secret update: body first, then the path", "PUT", "/clusters/c1/namespaces/ns1/secrets/s1",
       R"({"name":"x","secret":{"metadata":{"name":"s1"},"data":{"k":"aGk="},"type":"Opaque"}})", 200,
       R"(cluster: "c1" namespace: "ns1" name: "s1" secret { metadata { name: "s1" } data { key: "k" value: "hi" } type: "Opaque" })",
       "Secrets/UpdateSecret"},
      {"config map create", "POST", "/clusters/c1/namespaces/ns1/configmaps",
       R"({"configMap":{"data":{"a":"1"},"immutable":false}})", 200,
       R"(cluster: "c1" namespace: "ns1" configMap { data { key: "a" value: "1" } immutable: false })",
       "ConfigMaps/CreateConfigMap"},
      {"cluster-wide secrets", "GET", "/clusters/c1/namespaces/secrets?type=Opaque&only_metadata=true", "", 200,
       R"(cluster: "c1" type: "Opaque" only_metadata: true)", "Secrets/ListClusterSecrets"},
      {"all rules: the namespace from the query", "GET", "/clusters/c1/namespaces/rules?namespace=ns2&name=r", "",
       200, R"(cluster: "c1" namespace: "ns2" name: "r")", "Rules/ListAllMsgRules"},
      {"a namespace's rules: the path's namespace stands", "GET", "/clusters/c1/namespaces/ns1/rules?namespace=ns2",
       "", 200, R"(cluster: "c1" namespace: "ns1")", "Rules/ListMsgRules"},
      {"a namespace named rules", "GET", "/clusters/c1/namespaces/rules/rules", "", 200,
       R"(cluster: "c1" namespace: "rules")", "Rules/ListMsgRules"},
      {"rule batch delete with a body", "DELETE", "/clusters/c1/namespaces/rules",
       R"({"cluster":"c2","dataList":[{"id":"r1","namespace":"ns1"}]})", 200,
       R"(cluster: "c1" dataList { id: "r1" namespace: "ns1" })", "Rules/BatchDeleteMsgRules"},
      {"rule endpoint delete", "DELETE", "/clusters/c1/namespaces/ns1/ruleendpoints/e1", "", 200,
       R"(cluster: "c1" namespace: "ns1" name: "e1")", "RuleEndpoints/DeleteMsgRuleEndpoints"},
      {"a rule endpoint has no single read", "GET", "/clusters/c1/namespaces/ns1/ruleendpoints/e1", "", 501,
       R"({"code":12,"message":"Method Not Allowed","details":[]})"},
      {"visible namespaces", "GET", "/workspaces/clusters/c1/namespaces?workspaceId=3&cluster=c2", "", 200,
       R"(cluster: "c1" workspaceId: 3)", "Workspaces/ListVisitorNamespaces"},
      {"visible clusters take the empty message", "GET", "/workspaces/clusters?x=1", "", 200, "",
       "Workspaces/ListVisitorClusters"},
      {"cloud shell delete: type and cluster from the query", "DELETE", "/cloudshells/s1?type=exec&cluster=c1", "",
       200, R"(name: "s1" type: exec cluster: "c1")", "CloudShell/DeleteCloudShell"},
      {"helm repos: a map entry per key", "GET",
       "/clusters/east/helmrepos?labels[team]=a&labels[env]=prod&built_in=true&cluster=west", "", 200, "",
       "Addon/ListHelmRepos"},
      {"a map key given twice", "GET", "/clusters/east/helmrepos?labels[team]=a&labels[team]=b", "", 400, ""},
      {"gpu settings", "GET", "/clusters/c1/settings/gpu?available_enable=true", "", 200, "",
       "Setting/ListGPUSetting"},
      {"an unknown path", "GET", "/clusters/c1/nothing", "", 404, R"({"code":5,"message":"Not Found","details":[]})"},
  };
  // The quarn messages' text forms are theirs; check only where the call went.
  for (const RouteCase& c : cases) {
    // Such a case cannot go to Run, which would compare the empty text with the request.
    if (c.want.empty() && c.status == 200) {
      SCOPED_TRACE(c.name);
      RecordingWriter w = stand_.Do(c.method, kBase + c.target, c.body);
      EXPECT_EQ(w.Status(), 200) << w.body();
      // Reads the recorder straight after the call, before another case replaces the last entry.
      // The case holds only Service/Method, so the slash and package are added to form the full
      // name.
      EXPECT_EQ(stand_.recorder().last().full_method, std::string("/") + kPackage + c.rpc);
      continue;
    }
    // Only error cases get here, since the 200 ones have already continued. The body is printed on
    // failure but not compared.
    if (c.want.empty()) {
      SCOPED_TRACE(c.name);
      RecordingWriter w = stand_.Do(c.method, kBase + c.target, c.body);
      EXPECT_EQ(w.Status(), c.status) << w.body();
      continue;
    }
    // Run takes a list, so the single case is wrapped in braces.
    stand_.Run({c});
  }
}

// Builds its own stand instead of using the fixture, whose options leave implement at its default.
// The 501 meant here concerns routes that do match; the one for a rule endpoint's GET above comes
// from a known path without that HTTP method.
TEST(CoreV1alpha1RoutesPipeline, MethodsWithoutAServiceAnswer501) {
  portune::testing::RouteStandOptions options = Options();
  // Must be set before the stand is built, because the options are handed over at construction.
  options.implement = false;
  RouteStand stand(std::move(options));
  ASSERT_TRUE(stand.Start().ok());
  // Makes the same walk as the test with services in place, so routing and path values go through
  // the same steps and only the expected answer differs.
  stand.ExpectEveryRouteReachesItsMethod();
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
