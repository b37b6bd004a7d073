// The core v1alpha1 REST routes: each reaches its own method with its path
// values, the query sets what the path leaves over, and a method no service
// implements answers 501 through the real call pipeline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/v1alpha1/rpc.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/mux/upstream.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"
#include "pkg/portune/grpcserver/call_pipeline.h"

namespace vorn::portune::grpcgateway {
namespace {

using google::protobuf::Message;
using testing::MakeRequest;
using testing::RecordingWriter;

constexpr char kPackage[] = "vorn.io.api.core.v1alpha1.";
constexpr char kBase[] = "/apis/core.vorn.io/v1alpha1";

// The v1alpha1 rows of the gateway's core table, in its order: the order
// decides which of two overlapping routes answers.
std::vector<std::string> V1alpha1Services() {
  std::vector<std::string> out;
  for (const GRPCServiceInfo& info : CoreServices()) {
    if (info.service.rfind(kPackage, 0) == 0) out.push_back(info.service);
  }
  return out;
}

// Stands in for the server: keeps the last call and answers an empty message.
class RecordingUpstream final : public mux::Upstream {
 public:
  absl::Status Invoke(const mux::Route& route, domainobj::keys::CallContext&, const Message& request,
                      Message&) override {
    std::lock_guard lock(mu_);
    ++calls_;
    method_ = route.full_method;
    request_.reset(request.New());
    request_->CopyFrom(request);
    return absl::OkStatus();
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string method() const {
    std::lock_guard lock(mu_);
    return method_;
  }
  std::string request() const {
    std::lock_guard lock(mu_);
    return request_ ? request_->ShortDebugString() : "";
  }
  const Message* last() const { return request_.get(); }

 private:
  mutable std::mutex mu_;
  int calls_ = 0;
  std::string method_;
  std::unique_ptr<Message> request_;
};

absl::Status RegisterAll(mux::ServeMux& mux) {
  for (const std::string& name : V1alpha1Services()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    if (service == nullptr) return absl::NotFoundError(name);
    if (absl::Status st = mux.RegisterService(*service); !st.ok()) return st;
  }
  return absl::OkStatus();
}

RecordingWriter Serve(mux::ServeMux& mux, const std::string& method, const std::string& target,
                      const std::string& body = "") {
  auto req = MakeRequest(method, target, body);
  mux::RouteMatch match;
  const mux::MatchOutcome outcome = mux.Match(req.method, req.path, &match);
  RecordingWriter w;
  mux.Serve(req, w, outcome, match, domainobj::keys::CallMetadata{});
  return w;
}

// A concrete path for a route: "v-<name>" in each variable, "configmaps" for
// the enum-typed kind.
std::string PathOf(const mux::Route& route) {
  std::string path;
  for (size_t i = 0; i < route.path.segments.size(); ++i) {
    path += "/";
    const auto& seg = route.path.segments[i];
    if (seg.kind == mux::TemplateSegment::Kind::kLiteral) {
      path += seg.literal;
      continue;
    }
    for (const mux::PathParam& p : route.params) {
      if (p.begin == i) path += p.name == "kind" ? "configmaps" : "v-" + p.name;
    }
  }
  if (!route.path.verb.empty()) path += ":" + route.path.verb;
  return path;
}

class CoreV1alpha1RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    upstream_ = std::make_shared<RecordingUpstream>();
    mux_ = std::make_unique<mux::ServeMux>(upstream_);
    ASSERT_TRUE(RegisterAll(*mux_).ok());
  }

  std::shared_ptr<RecordingUpstream> upstream_;
  std::unique_ptr<mux::ServeMux> mux_;
};

TEST(CoreV1alpha1RouteTable, SeventeenServicesEightyRoutes) {
  const std::vector<std::string> services = V1alpha1Services();
  EXPECT_EQ(services.size(), 17u);
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("core/v1alpha1/rpc.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 0);
  std::vector<std::string> declared;
  size_t routes = 0;
  for (int i = 0; i < file->service_count(); ++i) {
    declared.push_back(file->service(i)->name());
    auto table = mux::RoutesOfService(*file->service(i));
    ASSERT_TRUE(table.ok()) << table.status();
    routes += table->size();
  }
  EXPECT_EQ(declared, (std::vector<std::string>{"Nodes", "DeploymentApp", "InternalResource", "CustomResources",
                                                "Pods", "Events", "Workspaces", "ConfigMaps", "Secrets",
                                                "CloudShell", "RuleEndpoints", "Rules", "NodeGroups", "Services",
                                                "Addon", "Metrics", "Setting"}));
  EXPECT_EQ(routes, 80u);
  // Declared order, not sorted.
  const auto* secrets = file->FindServiceByName("Secrets");
  ASSERT_NE(secrets, nullptr);
  EXPECT_EQ(secrets->method(0)->name(), "UpdateSecret");
  EXPECT_EQ(secrets->method(5)->name(), "CreateSecret");
  EXPECT_EQ(file->dependency(11)->name(), "google/protobuf/empty.proto");
}

// Which routes read the query string; each skips the fields its path sets.
TEST(CoreV1alpha1RouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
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
  EXPECT_EQ(want.size(), 27u);
  std::set<std::string> got;
  for (const std::string& name : V1alpha1Services()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    ASSERT_NE(service, nullptr) << name;
    auto routes = mux::RoutesOfService(*service);
    ASSERT_TRUE(routes.ok()) << routes.status();
    for (const mux::Route& r : *routes) {
      if (!r.reads_query) continue;
      got.insert(service->name() + "." + r.method->name());
      std::vector<std::vector<std::string>> filter;
      for (const auto& v : r.path.variables) filter.push_back({v.name});
      EXPECT_EQ(r.query_filter, filter) << r.path.text;
    }
  }
  EXPECT_EQ(got, want);
}

TEST_F(CoreV1alpha1RoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  const auto& routes = mux_->router().Routes();
  ASSERT_EQ(routes.size(), 80u);
  for (const mux::Route& route : routes) {
    SCOPED_TRACE(route.http_method + " " + route.path.text);
    const int before = upstream_->calls();
    RecordingWriter w = Serve(*mux_, route.http_method, PathOf(route),
                              route.body == mux::BodyKind::kWhole ? "{}" : "");
    ASSERT_EQ(w.Status(), 200) << w.body();
    ASSERT_EQ(upstream_->calls(), before + 1);
    EXPECT_EQ(upstream_->method(), route.full_method);
    const Message& request = *upstream_->last();
    for (const mux::PathParam& p : route.params) {
      ASSERT_EQ(p.fields.size(), 1u);
      const auto* field = p.fields[0];
      if (field->enum_type() != nullptr) {
        EXPECT_EQ(request.GetReflection()->GetEnumValue(request, field), 8) << p.name;
      } else {
        EXPECT_EQ(request.GetReflection()->GetString(request, field), "v-" + p.name);
      }
    }
  }
}

struct Case {
  std::string name;
  std::string method;
  std::string target;  // below /apis/core.vorn.io/v1alpha1
  std::string body;
  int status;
  std::string want;  // on 200 the request the method got, otherwise the answer's body
  std::string rpc;   // the method reached, when it matters
};

void RunCases(mux::ServeMux& mux, const RecordingUpstream& upstream, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = upstream.calls();
    RecordingWriter w = Serve(mux, c.method, kBase + c.target, c.body);
    EXPECT_EQ(w.Status(), c.status) << w.body();
    if (c.status == 200) {
      ASSERT_EQ(upstream.calls(), before + 1);
      EXPECT_EQ(upstream.request(), c.want);
      if (!c.rpc.empty()) {
        EXPECT_EQ(upstream.method(), std::string("/") + kPackage + c.rpc);
      }
    } else {
      EXPECT_EQ(w.body(), c.want);
      EXPECT_EQ(upstream.calls(), before);
    }
  }
}

TEST_F(CoreV1alpha1RoutesTest, PathsAndQueriesOfNodesGroupsAndWorkloads) {
  const std::vector<Case> cases = {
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
  RunCases(*mux_, *upstream_, cases);
}

TEST_F(CoreV1alpha1RoutesTest, KindSegmentsAndTheOverlapWithServices) {
  const std::string n = "/clusters/c1/namespaces/apps";
  const std::vector<Case> cases = {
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
  RunCases(*mux_, *upstream_, cases);
}

TEST_F(CoreV1alpha1RoutesTest, ConfigsRulesWorkspacesAndTheRest) {
  const std::vector<Case> cases = {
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
  for (const Case& c : cases) {
    if (c.want.empty() && c.status == 200) {
      SCOPED_TRACE(c.name);
      RecordingWriter w = Serve(*mux_, c.method, kBase + c.target, c.body);
      EXPECT_EQ(w.Status(), 200) << w.body();
      EXPECT_EQ(upstream_->method(), std::string("/") + kPackage + c.rpc);
      continue;
    }
    if (c.want.empty()) {
      SCOPED_TRACE(c.name);
      RecordingWriter w = Serve(*mux_, c.method, kBase + c.target, c.body);
      EXPECT_EQ(w.Status(), c.status) << w.body();
      continue;
    }
    RunCases(*mux_, *upstream_, {c});
  }
}

TEST(CoreV1alpha1RoutesPipeline, MethodsWithoutAServiceAnswer501) {
  auto pipeline = std::make_shared<grpcserver::CallPipeline>(grpcserver::PipelineOptions{
      .enable_audit = false, .audit_sink = nullptr, .validator = {}, .authorizer = nullptr});
  for (const std::string& name : V1alpha1Services()) pipeline->Registry().RegisterService(name);
  ASSERT_THAT(pipeline->Registry().Errors(), ::testing::IsEmpty());
  pipeline->StartServing();
  mux::ServeMux mux(std::make_shared<PipelineUpstream>(pipeline));
  ASSERT_TRUE(RegisterAll(mux).ok());
  for (const mux::Route& route : mux.router().Routes()) {
    SCOPED_TRACE(route.full_method);
    RecordingWriter w = Serve(mux, route.http_method, PathOf(route), route.body == mux::BodyKind::kWhole ? "{}" : "");
    EXPECT_EQ(w.Status(), 501);
    EXPECT_EQ(w.body(),
              "{\"code\":12,\"message\":\"method " + route.method->name() + " not implemented\",\"details\":[]}");
  }
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
