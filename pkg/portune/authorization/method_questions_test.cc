#include "pkg/portune/authorization/method_questions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/util/json_util.h"
#include "pkg/portune/authorization/call_authorizer.h"
#include "pkg/portune/authorization/testdata/classed_fixture.pb.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::authorization {
namespace {

namespace access = domainobj::access;
using access::Operation;

const google::protobuf::MethodDescriptor& MethodNamed(const std::string& full) {
  const auto* m = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(full);
  EXPECT_NE(m, nullptr) << full;
  return *m;
}

access::AskedQuestion Ask(const std::string& full, const std::string& json) {
  const auto& method = MethodNamed(full);
  std::unique_ptr<google::protobuf::Message> req(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(method.input_type())->New());
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, req.get()).ok()) << json;
  const absl::StatusOr<access::CompiledQuestion> compiled = CompileQuestion(method);
  EXPECT_TRUE(compiled.ok()) << full << ": " << compiled.status();
  return compiled.ok() ? access::QuestionOf(*compiled, *req) : access::AskedQuestion{};
}

// The names a request carries anywhere count: the object's namespace where
// the request's own is empty, both where both are set; a namespaced kind
// addressed without any reaches across the cluster; a write of a kind the
// member cluster serves cluster-scoped is a cluster-scoped write.
TEST(MethodQuestionsTest, EveryNameTheRequestCarriesIsAsked) {
  struct Case {
    std::string method, json;
    Operation op;
    std::vector<std::string> namespaces;
    int64_t workspace = 0;
  };
  const std::string object_only = R"({"cluster":"edge-1","namespace":"","metadata":{"name":"x","namespace":"default"}})";
  const std::string both = R"({"cluster":"edge-1","namespace":"res-apps","metadata":{"name":"x","namespace":"default"}})";
  for (const Case& c : std::vector<Case>{
           {"vorn.io.api.batch.v1alpha1.EdgeApp.CreateEdgeApplication", object_only, Operation::kWriteNamespaced,
            {"default"}},
           {"vorn.io.api.batch.v1alpha1.EdgeApp.CreateEdgeApplication", both, Operation::kWriteNamespaced,
            {"res-apps", "default"}},
           {"vorn.io.api.batch.v1alpha2.EdgeApp.CreateEdgeApplication",
            R"({"workspaceId":13,"cluster":"edge-1","metadata":{"name":"x","namespace":"default"}})",
            Operation::kWriteNamespaced, {"default"}, 13},
           {"vorn.io.api.core.v1alpha1.Rules.CreateMsgRules", object_only, Operation::kWriteNamespaced, {"default"}},
           {"vorn.io.api.core.v1alpha2.RuleEndpoints.CreateMsgRuleEndpoints", object_only, Operation::kWriteNamespaced,
            {"default"}},
           {"vorn.io.api.core.v1beta1.DeviceModels.CreateDeviceModel", object_only, Operation::kWriteNamespaced,
            {"default"}},
           {"vorn.io.api.core.v1beta2.Devices.CreateDevice", object_only, Operation::kWriteNamespaced, {"default"}},
           // The workloads an application deploys name their own namespaces.
           {"vorn.io.api.batch.v1alpha1.EdgeApp.CreateEdgeApplication",
            R"({"cluster":"edge-1","namespace":"res-apps","spec":{"workloadTemplate":{"manifests":[)"
            R"({"metadata":{"namespace":"default"}},{"metadata":{"namespace":"kube-system"}}]}}})",
            Operation::kWriteNamespaced, {"res-apps", "default", "kube-system"}},
           // Without any namespace: a list is narrowed, the rest needs the cluster whole.
           {"vorn.io.api.batch.v1alpha1.EdgeApp.ListEdgeApplications", R"({"cluster":"edge-1"})",
            Operation::kListClusterWide, {}},
           // A list across a cluster that names a namespace asks that one.
           {"vorn.io.api.core.v1alpha2.Rules.ListAllMsgRules",
            R"({"workspaceId":3,"cluster":"edge-1","namespace":"res-apps"})", Operation::kListClusterWide,
            {"res-apps"}, 3},
           {"vorn.io.api.batch.v1alpha1.EdgeApp.GetEdgeApplication", R"({"cluster":"edge-1","name":"x"})",
            Operation::kWriteClusterScoped, {}},
           {"vorn.io.api.core.v1alpha1.CloudShell.CreateCloudShell", R"({"cluster":"edge-1","type":"bash"})",
            Operation::kWriteClusterScoped, {}},
           {"vorn.io.api.core.v1alpha1.CloudShell.CreateCloudShell",
            R"({"cluster":"edge-1","type":"bash","namespace":"res-apps"})", Operation::kWriteNamespaced, {"res-apps"}},
           // A shell is made where its request says: the object's names are
           // a place of their own (below), never in place of the request's.
           {"vorn.io.api.core.v1alpha1.CloudShell.CreateCloudShell",
            R"({"cluster":"edge-1","type":"exec","data":{"metadata":{"namespace":"res-apps"}}})",
            Operation::kWriteClusterScoped, {}},
           {"vorn.io.api.core.v1alpha1.CloudShell.CreateCloudShell",
            R"({"cluster":"edge-1","type":"logs","namespace":"res-apps","data":{"metadata":{"namespace":"default"}}})",
            Operation::kWriteNamespaced, {"res-apps"}},
           // Objects of any kind: the JSON text's namespace, the member cluster's scope.
           {"vorn.io.api.core.v1alpha2.CustomResources.CreateCustomResourceByJSON",
            R"({"cluster":"edge-1","namespace":"res-apps","group":"apps","version":"v1","resource":"deployments",)"
            R"("data":"{\"metadata\":{\"namespace\":\"default\"}}"})",
            Operation::kWriteNamespaced, {"res-apps", "default"}},
           {"vorn.io.api.core.v1alpha2.CustomResources.CreateCustomResourceByJSON",
            R"({"cluster":"edge-1","namespace":"res-apps","group":"rbac.authorization.k8s.io","version":"v1",)"
            R"("resource":"clusterrolebindings","data":"{}"})",
            Operation::kWriteClusterScoped, {}},
           {"vorn.io.api.core.v1alpha1.CustomResources.GetCustomResourceByJSON",
            R"({"cluster":"edge-1","group":"g","version":"v1","resource":"things","name":"x"})",
            Operation::kReadClusterScoped, {}},
       }) {
    SCOPED_TRACE(c.method + " " + c.json);
    const access::AskedQuestion q = Ask(c.method, c.json);
    EXPECT_TRUE(q.asks);
    EXPECT_EQ(q.cluster, "edge-1");
    EXPECT_EQ(q.op, c.op);
    EXPECT_EQ(q.namespaces, c.namespaces);
    EXPECT_EQ(q.workspace_id, c.workspace);
  }
  // A request naming no cluster is asked too: each namespace it names must be
  // held in some cluster, and naming none its grants must still load.
  const access::AskedQuestion unclustered =
      Ask("vorn.io.api.core.v1alpha1.DeploymentApp.CreateDeployment",
          R"({"namespace":"res-apps","deployment":{"metadata":{"namespace":"default"}}})");
  EXPECT_TRUE(unclustered.asks);
  EXPECT_EQ(unclustered.cluster, "");
  EXPECT_EQ(unclustered.namespaces, (std::vector<std::string>{"res-apps", "default"}));
  const access::AskedQuestion named_nothing = Ask("vorn.io.api.core.v1alpha1.Nodes.ListNode", "{}");
  EXPECT_TRUE(named_nothing.asks);
  EXPECT_EQ(named_nothing.Questions().size(), 1u);
  // What the service answers after a read of its own is not asked before it.
  EXPECT_FALSE(Ask("vorn.io.api.batch.v1alpha1.BatchNodes.JoinHelp", R"({"edgeunit":"u","name":"b"})").asks);
  EXPECT_FALSE(Ask("vorn.io.api.core.v1alpha2.Workspaces.ListVisitorNamespaces", R"({"workspaceId":1})").asks);
}

// A cloud shell's object names a place of its own, asked beside the
// request's: both its names as a pair, one it leaves empty taken from the
// request, never the request's cluster with its namespace nor its cluster
// with the request's namespace; a place naming no namespace spans its
// cluster.
TEST(MethodQuestionsTest, AShellsObjectNamesAPlaceOfItsOwn) {
  using Place = access::AskedPlace;
  constexpr Operation kIn = Operation::kWriteNamespaced, kAcross = Operation::kWriteClusterScoped;
  struct Case {
    std::string request;  // "cluster" and "namespace" of the request
    std::string object;   // the object's metadata
    std::vector<Place> places;
  };
  const std::string placed = R"("cluster":"edge-1","namespace":"res-apps")";
  for (const Case& c : std::vector<Case>{
           {placed, R"({})", {}},
           {placed, R"({"namespace":"res-apps"})", {}},
           {placed, R"({"namespace":"default"})", {{"edge-1", "default", kIn}}},
           {placed, R"({"cluster":"edge-1"})", {}},
           {placed, R"({"cluster":"edge-1","namespace":"res-apps"})", {}},
           {placed, R"({"cluster":"edge-1","namespace":"default"})", {{"edge-1", "default", kIn}}},
           {placed, R"({"cluster":"edge-2"})", {{"edge-2", "res-apps", kIn}}},
           {placed, R"({"cluster":"edge-2","namespace":"res-apps"})", {{"edge-2", "res-apps", kIn}}},
           {placed, R"({"cluster":"edge-2","namespace":"default"})", {{"edge-2", "default", kIn}}},
           // A request across its cluster lends no namespace.
           {R"("cluster":"edge-1")", R"({"cluster":"edge-2"})", {{"edge-2", "", kAcross}}},
           {R"("cluster":"edge-1")", R"({"namespace":"default"})", {{"edge-1", "default", kIn}}},
           // A request in no cluster lends none: a namespace alone is asked
           // of every cluster.
           {R"("namespace":"res-apps")", R"({"namespace":"default"})", {{"", "default", kIn}}},
           {R"("namespace":"res-apps")", R"({"cluster":"edge-2","namespace":"default"})", {{"edge-2", "default", kIn}}},
       }) {
    const std::string json = absl::StrCat(R"({"type":"exec",)", c.request, R"(,"data":{"metadata":)", c.object, "}}");
    SCOPED_TRACE(json);
    const access::AskedQuestion q = Ask("vorn.io.api.core.v1alpha1.CloudShell.CreateCloudShell", json);
    EXPECT_EQ(q.places, c.places);
    // The request's own place comes first, as it was sent.
    const std::vector<access::Question> asked = q.Questions();
    ASSERT_EQ(asked.size(), 1 + c.places.size());
    EXPECT_EQ(asked.front().cluster, q.cluster);
    for (size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(asked[i + 1].cluster, c.places[i].cluster);
      EXPECT_EQ(asked[i + 1].namespace_name, c.places[i].namespace_name);
      EXPECT_EQ(asked[i + 1].op, c.places[i].op);
    }
  }
  // Other methods' objects keep lending their namespace to the request's cluster.
  const access::AskedQuestion rule = Ask("vorn.io.api.core.v1alpha1.Rules.CreateMsgRules",
                                         R"({"cluster":"edge-1","metadata":{"namespace":"default"}})");
  EXPECT_EQ(rule.namespaces, (std::vector<std::string>{"default"}));
  EXPECT_TRUE(rule.places.empty());
}

// A method's option sets only what it names, over the defaults of its
// request's field names and its own name.
TEST(MethodQuestionsTest, TheAccessOptionOverridesOnlyWhatItSets) {
  struct Case {
    std::string method;
    Operation op;
    std::string cluster, namespace_name;
    std::string asked_cluster;
    std::vector<std::string> asked_namespaces;
  };
  const std::string json = R"({"cluster":"edge-1","namespace":"res-apps","target":{"cluster":"edge-2"}})";
  for (const Case& c : std::vector<Case>{
           {"MovePlace", Operation::kWriteNamespaced, "cluster", "namespace", "edge-1", {"res-apps"}},
           {"GetTarget", Operation::kReadClusterScoped, "target.cluster", "", "edge-2", {}},
           {"ListPlaces", Operation::kListClusterWide, "cluster", "namespace", "edge-1", {"res-apps"}},
       }) {
    const std::string full = "vorn.io.test.classed.v1.Places." + c.method;
    SCOPED_TRACE(full);
    const access::MethodReach reach = ReachOf(MethodNamed(full));
    EXPECT_EQ(reach.op, c.op);
    EXPECT_EQ(reach.cluster, c.cluster);
    EXPECT_EQ(reach.namespace_name, c.namespace_name);
    EXPECT_EQ(reach.workspace, "");
    const access::AskedQuestion q = Ask(full, json);
    EXPECT_EQ(q.cluster, c.asked_cluster);
    EXPECT_EQ(q.namespaces, c.asked_namespaces);
  }
}

// The pipeline compiles every method's question as its service registers:
// a class naming a field its request lacks fails the registration (and so
// the server's start), where it would otherwise ask nothing at each call.
TEST(MethodQuestionsTest, AClassNamingAFieldItsRequestLacksFailsTheRegistration) {
  grpcserver::CallPipeline pipeline(grpcserver::PipelineOptions{
      .enable_audit = false, .authorizer = std::make_shared<CallAuthorizer>(nullptr)});
  pipeline.Registry().RegisterService("vorn.io.test.classed.v1.Places");
  EXPECT_TRUE(pipeline.Registry().Errors().empty());
  const grpcserver::MethodEntry* get = pipeline.Registry().FindMethod("/vorn.io.test.classed.v1.Places/GetTarget");
  ASSERT_NE(get, nullptr);
  ASSERT_EQ(get->question.cluster.size(), 2u);
  EXPECT_EQ(get->question.cluster.back()->full_name(), "vorn.io.test.classed.v1.Target.cluster");

  pipeline.Registry().RegisterService("vorn.io.test.classed.v1.Misclassed");
  ASSERT_EQ(pipeline.Registry().Errors().size(), 1u);
  EXPECT_EQ(pipeline.Registry().Errors().front(),
            absl::InvalidArgumentError("method /vorn.io.test.classed.v1.Misclassed/MoveZone: "
                                       "vorn.io.test.classed.v1.PlaceRequest has no field target.region"));
}

// What a request may name without its question reading it, and why.
struct Unread {
  std::string_view method;  // full name; "" for every method
  std::string_view path;    // dotted; a leading "*." matches any prefix
  std::string_view why;
};
constexpr Unread kUnread[] = {
    {"", "*.metadata.cluster", "the cluster quarn read an object from; calls go to the request's cluster"},
    {"", "metadata.cluster", "the cluster quarn read an object from; calls go to the request's cluster"},
    {"vorn.io.api.batch.v1alpha1.ImagePrePullJobs.BatchDelete", "cluster",
     "a shared batch request: the jobs are deleted in the edge unit's cluster"},
    {"vorn.io.api.batch.v1alpha2.ImagePrePullJobs.BatchDelete", "cluster",
     "a shared batch request: the jobs are deleted in the edge unit's cluster"},
    {"vorn.io.api.system.v1alpha1.User.Permissions", "cluster", "what the caller itself may do there; nothing is read"},
    {"vorn.io.api.system.v1alpha1.User.Permissions", "namespace", "what the caller itself may do there; nothing is read"},
};

bool Excused(const std::string& method, const std::string& path) {
  for (const Unread& u : kUnread) {
    if (!u.method.empty() && u.method != method) continue;
    if (u.path == path || (u.path.starts_with("*.") && path.ends_with(u.path.substr(1)))) return true;
  }
  return false;
}

// A field that can carry a cluster or a namespace and that no question
// reads would let a request name a place no check looks at: every request
// of every registered method is held to its compiled question. A
// cluster-scoped write needs the cluster whole, which reaches every
// namespace; a service that narrows its answer to the grants reads the rest.
TEST(MethodQuestionsTest, EveryFieldThatCanNameAClusterOrANamespaceIsRead) {
  size_t methods = 0;
  for (const auto& service : servicetable::Services()) {
    const auto* sd = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(service.service));
    ASSERT_NE(sd, nullptr) << service.service;
    for (int i = 0; i < sd->method_count(); ++i) {
      const auto& m = *sd->method(i);
      ++methods;
      const access::MethodReach reach = ReachOf(m);
      const absl::StatusOr<access::CompiledQuestion> compiled = CompileQuestion(m);
      ASSERT_TRUE(compiled.ok()) << compiled.status();
      if (reach.filters_by_grants) continue;
      const std::vector<std::string> read = access::ReadPaths(*compiled, reach);
      for (const std::string& path : access::NamingFields(*m.input_type())) {
        const bool names_namespace = absl::AsciiStrToLower(path).find("namespace") != std::string::npos;
        bool covered = Excused(m.full_name(), path) ||
                       (names_namespace && compiled->op == Operation::kWriteClusterScoped);
        for (const std::string& r : read) {
          covered = covered || path == r || (r.ends_with(".*") && path.starts_with(r.substr(0, r.size() - 1)));
        }
        EXPECT_TRUE(covered) << m.full_name() << " names a place at " << path << " that its question does not read";
      }
    }
  }
  EXPECT_GT(methods, 200u);
}

// What the step reads of a call that names a workspace: whether its method
// only reads, whatever verb its route takes, and whether it names more
// than its own fields say (an edge unit, a batch's items).
TEST(MethodQuestionsTest, TheStepTellsAReadFromAWriteAndWhatIsNamedByReference) {
  struct Case {
    std::string method, json;
    bool reads, by_reference;
    std::string cluster;
  };
  for (const Case& c : std::vector<Case>{
           {"vorn.io.api.core.v1beta2.EdgeUnits.ListEdgeUnit", R"({"workspaceId":25})", true, false, ""},
           {"vorn.io.api.core.v1beta2.Image.ListRegistries", R"({"workspaceId":25})", true, false, ""},
           {"vorn.io.api.core.v1beta2.Image.DetectCorvale", R"({"workspaceId":25})", true, false, ""},
           {"vorn.io.api.core.v1beta2.EdgeUnits.CreateEdgeUnit", R"({"workspaceId":25})", false, false, ""},
           {"vorn.io.api.core.v1beta2.EdgeUnits.GetEdgeUnit", R"({"workspaceId":25,"name":"u"})", true, true, ""},
           {"vorn.io.api.core.v1beta2.EdgeUnits.DeleteEdgeUnit", R"({"workspaceId":25,"name":"u"})", false, true, ""},
           {"vorn.io.api.batch.v1alpha2.BatchNodes.Create", R"({"workspaceId":25,"edgeunit":"u"})", false, true, ""},
           {"vorn.io.api.core.v1beta2.Devices.BatchDeleteDevices", R"({"workspaceId":25,"cluster":"edge-1"})", false,
            true, "edge-1"},
           // Its items stand in the request's cluster: naming none, it names nothing.
           {"vorn.io.api.core.v1beta2.Devices.BatchDeleteDevices", R"({"workspaceId":25,"dataList":[{"id":"d"}]})",
            false, false, ""},
           // A query posted is a read; a certificate archive fetched is not.
           {"vorn.io.api.core.v1alpha2.Metrics.QueryPublicRangeUsages", R"({"workspaceId":25,"cluster":"edge-1"})",
            true, false, "edge-1"},
           {"vorn.io.api.batch.v1alpha2.BatchNodes.DownloadCert", R"({"workspaceId":25,"edgeunit":"u","name":"n"})",
            false, true, ""},
       }) {
    SCOPED_TRACE(c.method);
    const auto& method = MethodNamed(c.method);
    std::unique_ptr<google::protobuf::Message> req(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(method.input_type())->New());
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.json, req.get()).ok()) << c.json;
    const absl::StatusOr<access::CompiledQuestion> compiled = CompileQuestion(method);
    ASSERT_TRUE(compiled.ok()) << compiled.status();
    const AccessRequest ar = CallAuthorizer::AccessRequestFor(*compiled, &compiled->bindings.front(), *req);
    EXPECT_EQ(ar.workspace_id, 25);
    EXPECT_EQ(ar.reads, c.reads);
    EXPECT_EQ(ar.names_by_reference, c.by_reference);
    EXPECT_EQ(ar.named.cluster, c.cluster);
    EXPECT_TRUE(ar.named.namespaces.empty());
  }
}

}  // namespace
}  // namespace vorn::portune::authorization
