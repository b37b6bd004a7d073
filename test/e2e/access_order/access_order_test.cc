// Where each access check answers and how its refusal reads, on both doors
// of the real programs: the versions the authorization step judges answer
// in its form, before the request's own checks; the workspace-scoped ones
// answer in their services' form, after validation, with an audit record;
// a role counts only in the workspace it is held in; a namespaced kind
// addressed without a namespace needs the cluster held whole.
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/util/json_util.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;

constexpr char kCore1[] = "/apis/core.vorn.io/v1alpha1";
constexpr char kCore2[] = "/apis/core.vorn.io/v1alpha2";

std::string GatewayForm(const std::string& text) { return "{\"message\":\"" + text + "\"}\n"; }
std::string ServiceForm(const std::string& text) {
  return "{\"code\":7,\"message\":\"" + text + "\",\"details\":[]}";
}

bool Eventually(const std::function<bool()>& probe) {
  for (int i = 0; i < 200; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return probe();
}

class AccessOrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-access-order-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
  }
  static void TearDownTestSuite() {
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    channel_ = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  }

  std::string Token(const std::string& user) const {
    if (user == "admin") return run_->Env("ADMIN_TOKEN");
    if (user == "user") return run_->Env("USER_TOKEN");
    std::string key = "TOKEN_";
    for (char c : user) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return run_->Env(key);
  }

  HttpAnswer Rest(const std::string& user, const std::string& method, const std::string& path,
                  const std::string& body = "") const {
    return HttpCall(method, rest_ + path, body, Token(user));
  }

  // A call of any method of the RPC port, its request given as JSON.
  grpc::Status Direct(const std::string& user, const std::string& full_method, const std::string& json) const {
    std::string dotted = full_method.substr(1);
    dotted[dotted.find('/')] = '.';
    const auto* method = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(dotted);
    if (method == nullptr) return grpc::Status(grpc::StatusCode::INTERNAL, "no method " + full_method);
    std::unique_ptr<google::protobuf::Message> request(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->input_type())->New());
    if (!google::protobuf::util::JsonStringToMessage(json, request.get()).ok()) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "bad json " + json);
    }
    std::string bytes;
    request->SerializeToString(&bytes);
    grpc::Slice slice(bytes);
    grpc::ByteBuffer send(&slice, 1), answer;
    grpc::GenericStub stub(channel_);
    grpc::CompletionQueue cq;
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer " + Token(user));
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    auto call = stub.PrepareUnaryCall(&ctx, full_method, send, &cq);
    call->StartCall();
    grpc::Status status;
    call->Finish(&answer, &status, reinterpret_cast<void*>(1));
    void* tag = nullptr;
    bool ok = false;
    cq.Next(&tag, &ok);
    return status;
  }

  Json Journal() const {
    auto j = kubeclient::ParseJson(HttpCall("GET", run_->Env("QUARN_CONTROL_URL") + "/calls").body);
    return j.ok() && j->is_array() ? *j : Json::array();
  }
  void ClearJournal() const { HttpCall("DELETE", run_->Env("QUARN_CONTROL_URL") + "/calls"); }

  static fs::path* dir_;
  static SandboxRun* run_;
  std::string rest_;
  std::shared_ptr<grpc::Channel> channel_;
};
fs::path* AccessOrderTest::dir_ = nullptr;
SandboxRun* AccessOrderTest::run_ = nullptr;

// One refusal on both doors: the REST answer whole, the RPC status.
struct Refusal {
  std::string name;
  std::string user;
  std::string method, path, body;
  std::string rpc, rpc_json;
  int status;
  std::string rest_body;  // "" compares only the status
  grpc::StatusCode code;
  std::string text;
};

TEST_F(AccessOrderTest, EachVersionRefusesWhereAndAsItsChecksStand) {
  const std::string nodes1 = absl::StrCat(kCore1, "/clusters/edge-1/nodes");
  const std::string rules15 = absl::StrCat(kCore2, "/workspaces/15/clusters/edge-1/namespaces/default/rules");
  const std::string rule = R"({"metadata":{"name":"order-rule"},"spec":{"source":"a","sourceResource":{"k":"v"},)"
                           R"("target":"b","targetResource":{"k":"v"}}})";
  const std::vector<Refusal> cases = {
      {"a workspace the caller holds no role in grants it no permission", "user", "GET",
       absl::StrCat(kCore2, "/workspaces/3/clusters/edge-1/nodes"), "", "/vorn.io.api.core.v1alpha2.Nodes/ListNode",
       R"({"cluster":"edge-1","workspaceId":3})", 403,
       GatewayForm("the current user has no vorn.edgenode.get permission"), grpc::StatusCode::PERMISSION_DENIED,
       "the current user has no vorn.edgenode.get permission"},
      {"a workspace-scoped service refuses a cluster its workspace does not hold", "outsider", "GET",
       absl::StrCat(kCore2, "/workspaces/15/clusters/edge-1/nodes"), "", "/vorn.io.api.core.v1alpha2.Nodes/ListNode",
       R"({"cluster":"edge-1","workspaceId":15})", 403,
       ServiceForm("cannot to access the edge-1 cluster in 15 workspace"), grpc::StatusCode::PERMISSION_DENIED,
       "cannot to access the edge-1 cluster in 15 workspace"},
      {"the step refuses a cluster in the versions it judges", "outsider", "GET", nodes1, "",
       "/vorn.io.api.core.v1alpha1.Nodes/ListNode", R"({"cluster":"edge-1"})", 403,
       GatewayForm("cannot to access the edge-1 cluster in 0 workspace"), grpc::StatusCode::PERMISSION_DENIED,
       "cannot to access the edge-1 cluster in 0 workspace"},
      {"the permission table answers before a workspace-scoped service's reach", "nobody", "GET",
       absl::StrCat(kCore2, "/workspaces/1/clusters/edge-1/nodes"), "", "/vorn.io.api.core.v1alpha2.Nodes/ListNode",
       R"({"cluster":"edge-1","workspaceId":1})", 403,
       GatewayForm("the current user has no vorn.edgenode.get permission"), grpc::StatusCode::PERMISSION_DENIED,
       "the current user has no vorn.edgenode.get permission"},
      {"a refused workspace-scoped write is the service's", "outsider", "POST", rules15, rule,
       "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":15,"metadata":{"name":"order-rule"},)"
       R"("spec":{"source":"a","sourceResource":{"k":"v"},"target":"b","targetResource":{"k":"v"}}})",
       403, ServiceForm("cannot to access the edge-1 cluster in 15 workspace"), grpc::StatusCode::PERMISSION_DENIED,
       "cannot to access the edge-1 cluster in 15 workspace"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer got = Rest(c.user, c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (!c.rest_body.empty()) {
      EXPECT_EQ(got.body, c.rest_body);
    }
    const grpc::Status direct = Direct(c.user, c.rpc, c.rpc_json);
    EXPECT_EQ(direct.error_code(), c.code) << direct.error_message();
    EXPECT_EQ(direct.error_message(), c.text);
  }
}

TEST_F(AccessOrderTest, AnInvalidWorkspaceScopedRequestHearsOfItsFaultBeforeReach) {
  const std::string devices = "/apis/core.vorn.io/v1beta2/workspaces/15/clusters/edge-1/namespaces/default/devices";
  const HttpAnswer admin = Rest("admin", "POST", devices, "{}");
  ASSERT_EQ(admin.status, 400) << admin.body;
  const HttpAnswer outsider = Rest("outsider", "POST", devices, "{}");
  EXPECT_EQ(outsider.status, 400) << outsider.body;
  EXPECT_EQ(outsider.body, admin.body);
  const std::string json = R"({"cluster":"edge-1","namespace":"default","workspaceId":15})";
  const grpc::Status direct = Direct("outsider", "/vorn.io.api.core.v1beta2.Devices/CreateDevice", json);
  EXPECT_EQ(direct.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << direct.error_message();
  // The versions the step judges refuse first.
  const HttpAnswer judged =
      Rest("outsider", "POST", "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/default/devices", "{}");
  EXPECT_EQ(judged.status, 403) << judged.body;
  EXPECT_EQ(judged.body, GatewayForm("cannot to access the edge-1 cluster in 0 workspace"));
}

TEST_F(AccessOrderTest, ARefusedWorkspaceScopedWriteIsAuditedOnBothDoors) {
  const std::string rules = absl::StrCat(kCore2, "/workspaces/15/clusters/edge-1/namespaces/default/rules");
  for (const std::string name : {"audited-rest", "audited-rpc"}) {
    const std::string spec = R"("spec":{"source":"a","sourceResource":{"k":"v"},"target":"b","targetResource":{"k":"v"}})";
    if (name == "audited-rest") {
      ASSERT_EQ(Rest("outsider", "POST", rules, R"({"metadata":{"name":")" + name + "\"}," + spec + "}").status, 403);
    } else {
      const grpc::Status st = Direct("outsider", "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules",
                                     R"({"cluster":"edge-1","namespace":"default","workspaceId":15,)"
                                     R"("metadata":{"name":")" + name + "\"}," + spec + "}");
      ASSERT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED) << st.error_message();
    }
    Json record;
    EXPECT_TRUE(Eventually([&] {
      std::istringstream lines(HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body);
      for (std::string line; std::getline(lines, line);) {
        if (Json::accept(line) && absl::StrContains(line, name)) record = Json::parse(line);
      }
      return !record.is_null();
    })) << name << " left no audit record";
    EXPECT_NE(record.dump().find("403"), std::string::npos) << record.dump();
  }
}

TEST_F(AccessOrderTest, ANamespacedKindWithoutANamespaceNeedsTheClusterWhole) {
  const std::string refused = "cannot to access the edge-1 cluster in 0 workspace";
  ClearJournal();
  // A batch item naming no namespace fails as that item.
  for (const std::string& path : {absl::StrCat(kCore1, "/clusters/edge-1/namespaces/rules"),
                                 absl::StrCat(kCore2, "/workspaces/13/clusters/edge-1/namespaces/rules")}) {
    SCOPED_TRACE(path);
    const HttpAnswer got = Rest("tenant", "DELETE", path, R"({"dataList":[{"id":"ng-rest-to-eventbus"}]})");
    ASSERT_EQ(got.status, 200) << got.body;
    const Json body = Json::parse(got.body);
    EXPECT_EQ(body.value("failNum", 0), 1) << got.body;
    ASSERT_EQ(body["taskResults"].size(), 1u) << got.body;
    EXPECT_TRUE(absl::StrContains(body["taskResults"][0].value("errmsg", ""), "cannot to access the edge-1 cluster in"))
        << got.body;
  }
  // What one edge application targets, asked with no namespace.
  for (const std::string rpc : {"/vorn.io.api.batch.v1alpha1.EdgeApp/ListTargetNodeGroups",
                                "/vorn.io.api.batch.v1alpha1.EdgeApp/ListEdgeAppUnassociatedNodeGroups"}) {
    const grpc::Status st = Direct("tenant", rpc, R"({"cluster":"edge-1","name":"app-edge-1-default"})");
    EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED) << rpc << ": " << st.error_message();
    EXPECT_EQ(st.error_message(), refused) << rpc;
  }
  // A namespaced custom resource read without one.
  for (const std::string& path :
       {absl::StrCat(kCore1, "/clusters/edge-1/gvr/apps.kubeedge.io/v1alpha1/edgeapplications/app-edge-1-default/json"),
        absl::StrCat(kCore1, "/clusters/edge-1/gvr/core/v1/secrets/some-secret/json")}) {
    const HttpAnswer got = Rest("tenant", "GET", path);
    EXPECT_EQ(got.status, 403) << path << ": " << got.body;
    EXPECT_TRUE(absl::StrContains(got.body, refused)) << path << ": " << got.body;
  }
  for (const Json& call : Journal()) {
    const std::string method = call.value("method", "");
    EXPECT_FALSE(absl::StrContains(method, "DeleteCustomResource") || absl::StrContains(method, "GetCustomResourceJSON"))
        << "reached the member cluster: " << call.dump();
  }
  // Held whole, the same calls go through.
  const HttpAnswer whole = Rest("whole", "GET", absl::StrCat(kCore1, "/clusters/edge-1/gvr/core/v1/secrets/some-secret/json"));
  EXPECT_NE(whole.status, 403) << whole.body;
}

TEST_F(AccessOrderTest, ANamespaceInsideTheObjectsTextCountsOnAGvrCreate) {
  const std::string endpoint = R"({"apiVersion":"rules.kubeedge.io/v1","kind":"RuleEndpoint",)"
                               R"("metadata":{"name":"order-endpoint","namespace":"res-apps"},)"
                               R"("spec":{"ruleEndpointType":"rest","properties":{}}})";
  Json body = {{"data", endpoint}};
  const HttpAnswer got = Rest(
      "tenant", "POST", absl::StrCat(kCore2, "/workspaces/13/clusters/edge-1/gvr/rules.kubeedge.io/v1/ruleendpoints/json"),
      body.dump());
  EXPECT_NE(got.status, 403) << got.body;
  Json direct_req = {{"cluster", "edge-1"}, {"group", "rules.kubeedge.io"}, {"version", "v1"},
                     {"resource", "ruleendpoints"}, {"data", endpoint}};
  const grpc::Status st = Direct("tenant", "/vorn.io.api.core.v1alpha1.CustomResources/CreateCustomResourceByJSON",
                                 direct_req.dump());
  EXPECT_NE(st.error_code(), grpc::StatusCode::PERMISSION_DENIED) << st.error_message();
  // Another namespace inside the text is still refused.
  Json elsewhere = {{"data", absl::StrCat(R"({"metadata":{"name":"x","namespace":"default"}})")}};
  const HttpAnswer refused = Rest(
      "tenant", "POST", absl::StrCat(kCore1, "/clusters/edge-1/gvr/rules.kubeedge.io/v1/ruleendpoints/json"),
      elsewhere.dump());
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.body, GatewayForm("cannot to access the default namespace in edge-1 clsuter"));
}

// "split" views workspace 16 (edge-1 whole) and edits workspace 17
// (edge-1/res-apps): what it may write is what workspace 17 reaches.
TEST_F(AccessOrderTest, ARoleCountsOnlyWhereTheReachComesFrom) {
  // The nodes of a cluster are served once an edge unit stands on it.
  const Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
                     {"kind", "EdgeUnit"},
                     {"metadata", {{"name", "order-unit"}}},
                     {"spec", {{"clusterRef", "edge-1"}, {"kubeedgeVersion", "v1.17.0"}, {"manageType", "internal"}}}};
  const HttpAnswer made = HttpCall("POST", run_->Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits", unit.dump());
  ASSERT_TRUE(made.status == 201 || made.status == 409) << made.body;
  ASSERT_TRUE(Eventually([&] { return Rest("admin", "GET", "/apis/core.vorn.io/v1beta1/edgeunits/order-unit").status == 200; }));
  const std::string configmap = R"({"configMap":{"metadata":{"name":"split-cm"},"data":{"k":"v"}}})";
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string text;  // in the refusal
  } cases[] = {
      {"the viewer reads in its own workspace", "GET", absl::StrCat(kCore2, "/workspaces/16/clusters/edge-1/nodes"), "",
       200, ""},
      {"the editor's role does not write in the viewer's workspace", "POST",
       absl::StrCat(kCore2, "/workspaces/16/clusters/edge-1/namespaces/default/configmaps"), configmap, 403,
       GatewayForm("the current user has no vorn.edgeapp.create permission")},
      {"nor in a namespace only the viewer's workspace reaches", "POST",
       absl::StrCat(kCore1, "/clusters/edge-1/namespaces/default/configmaps"), configmap, 403,
       GatewayForm("cannot to access the default namespace in edge-1 clsuter")},
      {"the editor writes where its workspace reaches", "POST",
       absl::StrCat(kCore1, "/clusters/edge-1/namespaces/res-apps/configmaps"), configmap, 200, ""},
      {"a bash shell for the whole cluster needs it held where the role is", "POST",
       absl::StrCat(kCore1, "/cloudshells"), R"({"type":"bash","cluster":"edge-1"})",
       403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer got = Rest("split", c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (!c.text.empty()) {
      EXPECT_EQ(got.body, c.text);
    }
  }
  // Join credentials need the right to create edge nodes where the cluster
  // is reached whole: only workspace 17 grants it, and it holds a namespace.
  const grpc::Status cert = Direct("split", "/vorn.io.api.batch.v1alpha1.BatchNodes/DownloadCert",
                                   R"({"edgeunit":"order-unit","name":"any"})");
  EXPECT_EQ(cert.error_code(), grpc::StatusCode::PERMISSION_DENIED) << cert.error_message();
  EXPECT_EQ(cert.error_message(), "cannot to access the edge-1 cluster in 0 workspace");
  // The viewer's workspace holds it whole but grants no edge nodes.
  const HttpAnswer help = Rest("split", "GET", "/apis/batch.vorn.io/v1alpha1/edgeunits/order-unit/batch-nodes/any/join-help");
  EXPECT_EQ(help.status, 403) << help.body;
}

// A call that names a workspace is judged on that workspace alone, in every
// workspace-scoped version and on both doors: "split" views workspace 16,
// which holds edge-1 whole, and edits workspace 17, which holds only
// edge-1/res-apps. A write in 16 lacks the permission there, whatever 17
// grants: the step refuses it in its own form and nothing is audited. A
// write in 17 has the permission but not the reach: its service refuses it
// naming what 17 does not hold, and audits it.
TEST_F(AccessOrderTest, ANamedWorkspaceIsJudgedOnItsOwnRoleAndReach) {
  struct Case {
    std::string name;
    std::string collection;  // the REST route, its path variables in `named`
    std::string rpc;
    Json named;  // workspaceId, cluster, namespace
    std::function<Json(const std::string& object)> body;
    bool at_step;
    std::string text;
  };
  const auto device = [](const std::string& object) {
    return Json{{"metadata", {{"name", object}}}, {"spec", Json::object()}};
  };
  const auto rule = [](const std::string& object) {
    return Json{{"metadata", {{"name", object}}},
                {"spec",
                 {{"source", "a"}, {"sourceResource", {{"k", "v"}}}, {"target", "b"}, {"targetResource", {{"k", "v"}}}}}};
  };
  const auto edge_app = [](const std::string& object) { return Json{{"metadata", {{"name", object}}}}; };
  const auto where = [](int workspace, const std::string& cluster, const std::string& ns) {
    return Json{{"workspaceId", workspace}, {"cluster", cluster}, {"namespace", ns}};
  };
  const std::string devices = "/apis/core.vorn.io/v1beta2/workspaces/%w/clusters/%c/namespaces/%n/devices";
  const std::string rules = "/apis/core.vorn.io/v1alpha2/workspaces/%w/clusters/%c/namespaces/%n/rules";
  const std::string edge_apps = "/apis/batch.vorn.io/v1alpha2/workspaces/%w/clusters/%c/namespaces/%n/edgeapplications";
  const std::vector<Case> cases = {
      {"ws-alone-device-in-16", devices, "/vorn.io.api.core.v1beta2.Devices/CreateDevice",
       where(16, "edge-1", "default"), device, true, "the current user has no vorn.edgedevice.create permission"},
      {"ws-alone-device-in-17", devices, "/vorn.io.api.core.v1beta2.Devices/CreateDevice",
       where(17, "edge-2", "default"), device, false, "cannot to access the edge-2 cluster in 17 workspace"},
      {"ws-alone-device-ns-in-17", devices, "/vorn.io.api.core.v1beta2.Devices/CreateDevice",
       where(17, "edge-1", "default"), device, false, "cannot to access the default namespace in edge-1 clsuter"},
      {"ws-alone-rule-in-16", rules, "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules", where(16, "edge-1", "default"),
       rule, true, "the current user has no vorn.edgerouter.create permission"},
      {"ws-alone-rule-in-17", rules, "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules", where(17, "edge-2", "default"),
       rule, false, "cannot to access the edge-2 cluster in 17 workspace"},
      {"ws-alone-edgeapp-in-16", edge_apps, "/vorn.io.api.batch.v1alpha2.EdgeApp/CreateEdgeApplication",
       where(16, "edge-1", "default"), edge_app, true, "the current user has no vorn.edgeapp.create permission"},
      {"ws-alone-edgeapp-in-17", edge_apps, "/vorn.io.api.batch.v1alpha2.EdgeApp/CreateEdgeApplication",
       where(17, "edge-2", "default"), edge_app, false, "cannot to access the edge-2 cluster in 17 workspace"},
  };
  ClearJournal();
  std::vector<std::string> audited, unaudited;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.collection;
    for (const auto& [mark, key] : {std::pair{"%w", "workspaceId"}, {"%c", "cluster"}, {"%n", "namespace"}}) {
      const Json& v = c.named[key];
      path.replace(path.find(mark), 2, v.is_string() ? v.get<std::string>() : v.dump());
    }
    const HttpAnswer rest = Rest("split", "POST", path, c.body(c.name + "-rest").dump());
    EXPECT_EQ(rest.status, 403) << rest.body;
    EXPECT_EQ(rest.body, c.at_step ? GatewayForm(c.text) : ServiceForm(c.text));
    Json request = c.body(c.name + "-rpc");
    request.update(c.named);
    const grpc::Status direct = Direct("split", c.rpc, request.dump());
    EXPECT_EQ(direct.error_code(), grpc::StatusCode::PERMISSION_DENIED) << direct.error_message();
    EXPECT_EQ(direct.error_message(), c.text);
    for (const char* door : {"-rest", "-rpc"}) (c.at_step ? unaudited : audited).push_back(c.name + door);
  }
  // The service's refusals are audited after the step's were made: once
  // they are in, a record of the step's would be too.
  std::string records;
  EXPECT_TRUE(Eventually([&] {
    records = HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body;
    return std::all_of(audited.begin(), audited.end(),
                       [&](const std::string& name) { return absl::StrContains(records, "\"" + name + "\""); });
  })) << "the service's refusals left no audit record:\n" << records;
  for (const std::string& name : unaudited) {
    EXPECT_FALSE(absl::StrContains(records, "\"" + name + "\"")) << name << " was audited";
  }
  for (const Json& call : Journal()) {
    const std::string cluster = call.contains("request") && call["request"].is_object()
                                    ? call["request"].value("cluster", "")
                                    : "";
    EXPECT_NE(cluster, "edge-2") << "reached a cluster no workspace of the caller holds: " << call.dump();
  }
}

}  // namespace
}  // namespace vorn::e2e
