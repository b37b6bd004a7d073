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
#include <map>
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
#include "test/support/bounded_wait.h"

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
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    return HttpCall(method, rest_ + path, body, Token(user), headers);
  }

  // A call of any method of the RPC port, its request given as JSON.
  // `via`, when given, is the channel the call takes; `answer_json`, when
  // given, receives the answer as JSON.
  grpc::Status Direct(const std::string& user, const std::string& full_method, const std::string& json,
                      std::shared_ptr<grpc::Channel> via = nullptr, std::string* answer_json = nullptr) const {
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
    grpc::GenericStub stub(via ? via : channel_);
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
    if (answer_json != nullptr && status.ok()) {
      std::unique_ptr<google::protobuf::Message> reply(
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->output_type())->New());
      std::vector<grpc::Slice> slices;
      std::string bytes_in;
      if (answer.Dump(&slices).ok()) {
        for (const grpc::Slice& piece : slices) bytes_in.append(reinterpret_cast<const char*>(piece.begin()), piece.size());
      }
      answer_json->clear();
      if (reply->ParseFromString(bytes_in)) {
        (void)google::protobuf::util::MessageToJsonString(*reply, answer_json);
      }
    }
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
      {"a workspace-scoped service refuses a workspace the caller cannot see, naming it", "user", "GET",
       absl::StrCat(kCore2, "/workspaces/3/clusters/edge-1/nodes"), "", "/vorn.io.api.core.v1alpha2.Nodes/ListNode",
       R"({"cluster":"edge-1","workspaceId":3})", 403,
       ServiceForm("cannot to access the edge-1 cluster in 3 workspace"), grpc::StatusCode::PERMISSION_DENIED,
       "cannot to access the edge-1 cluster in 3 workspace"},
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
// workspace-scoped version and on both doors. "split" views workspace 16,
// which holds edge-1 whole, and edits workspace 17, which holds only
// edge-1/res-apps; "user" views workspace 1 and may write nowhere.
//  - No workspace of the caller grants the write: the step refuses it with
//    the permission text, in its own form, and nothing is audited.
//  - The named workspace reaches what the call names but does not grant it
//    (split in 16 on edge-1): the same, whatever 17 grants.
//  - The named workspace does not reach what the call names, or the caller
//    cannot see it (split in 3, or in 16 on edge-2, or in 17 outside
//    res-apps): its service refuses the call with the text that
//    workspace's own record gives, and audits it. "crossed" views workspace
//    6 and edits 13, both holding only edge-1/res-apps: the text is the
//    same whether or not the named workspace's role grants the call.
// No refused call reaches a member cluster.
TEST_F(AccessOrderTest, ANamedWorkspaceIsJudgedOnItsOwnRoleAndReach) {
  struct Version {
    std::string kind;
    std::string collection;  // the REST route, its path variables marked
    std::string rpc;
    std::string permission;
    std::function<Json(const std::string& object)> body;
  };
  const std::vector<Version> versions = {
      {"device", "/apis/core.vorn.io/v1beta2/workspaces/%w/clusters/%c/namespaces/%n/devices",
       "/vorn.io.api.core.v1beta2.Devices/CreateDevice", "vorn.edgedevice.create",
       [](const std::string& object) { return Json{{"metadata", {{"name", object}}}, {"spec", Json::object()}}; }},
      {"rule", "/apis/core.vorn.io/v1alpha2/workspaces/%w/clusters/%c/namespaces/%n/rules",
       "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules", "vorn.edgerouter.create",
       [](const std::string& object) {
         return Json{{"metadata", {{"name", object}}},
                     {"spec",
                      {{"source", "a"}, {"sourceResource", {{"k", "v"}}}, {"target", "b"}, {"targetResource", {{"k", "v"}}}}}};
       }},
      {"edgeapp", "/apis/batch.vorn.io/v1alpha2/workspaces/%w/clusters/%c/namespaces/%n/edgeapplications",
       "/vorn.io.api.batch.v1alpha2.EdgeApp/CreateEdgeApplication", "vorn.edgeapp.create",
       [](const std::string& object) { return Json{{"metadata", {{"name", object}}}}; }},
  };
  struct Case {
    std::string tag, user;
    int workspace;
    std::string cluster, ns;
    bool at_step;
    std::string text;  // "" for the version's permission text
  };
  const std::vector<Case> cases = {
      {"no-role", "split", 3, "edge-1", "default", false, "cannot to access the edge-1 cluster in 3 workspace"},
      {"grants-not-holds", "split", 17, "edge-2", "default", false, "cannot to access the edge-2 cluster in 17 workspace"},
      {"grants-not-ns", "split", 17, "edge-1", "default", false,
       "cannot to access the default namespace in edge-1 clsuter"},
      {"holds-not-grants", "split", 16, "edge-1", "default", true, ""},
      {"neither", "split", 16, "edge-2", "default", false, "cannot to access the edge-2 cluster in 16 workspace"},
      {"none-grants", "user", 1, "edge-1", "default", true, ""},
      {"none-grants-unseen", "user", 3, "edge-1", "default", true, ""},
      {"ns-grants", "crossed", 13, "edge-1", "default", false,
       "cannot to access the default namespace in edge-1 clsuter"},
      {"ns-not-grants", "crossed", 6, "edge-1", "default", false,
       "cannot to access the default namespace in edge-1 clsuter"},
      {"cluster-grants", "crossed", 13, "edge-2", "default", false,
       "cannot to access the edge-2 cluster in 13 workspace"},
      {"cluster-not-grants", "crossed", 6, "edge-2", "default", false,
       "cannot to access the edge-2 cluster in 6 workspace"},
      {"unseen", "crossed", 3, "edge-1", "default", false, "cannot to access the edge-1 cluster in 3 workspace"},
  };
  ClearJournal();
  std::vector<std::string> audited, unaudited;
  for (const Version& v : versions) {
    for (const Case& c : cases) {
      const std::string name = absl::StrCat(v.kind, "-", c.tag);
      SCOPED_TRACE(name);
      const std::string text = c.text.empty() ? absl::StrCat("the current user has no ", v.permission, " permission") : c.text;
      const Json named = {{"workspaceId", c.workspace}, {"cluster", c.cluster}, {"namespace", c.ns}};
      std::string path = v.collection;
      for (const auto& [mark, key] : {std::pair{"%w", "workspaceId"}, {"%c", "cluster"}, {"%n", "namespace"}}) {
        const Json& value = named[key];
        path.replace(path.find(mark), 2, value.is_string() ? value.get<std::string>() : value.dump());
      }
      const HttpAnswer rest = Rest(c.user, "POST", path, v.body(name + "-rest").dump());
      EXPECT_EQ(rest.status, 403) << rest.body;
      EXPECT_EQ(rest.body, c.at_step ? GatewayForm(text) : ServiceForm(text));
      Json request = v.body(name + "-rpc");
      request.update(named);
      const grpc::Status direct = Direct(c.user, v.rpc, request.dump());
      EXPECT_EQ(direct.error_code(), grpc::StatusCode::PERMISSION_DENIED) << direct.error_message();
      EXPECT_EQ(direct.error_message(), text);
      for (const Json& call : Journal()) {
        EXPECT_FALSE(absl::StrContains(call.dump(), name)) << "a refused call reached a member cluster: " << call.dump();
      }
      for (const char* door : {"-rest", "-rpc"}) (c.at_step ? unaudited : audited).push_back(name + door);
    }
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
}

// Where the named workspace holds edge-1 only through res-apps, a call on
// another namespace of it hears the namespace text, however the call names
// the workspace and the namespace, and whether or not the workspace's role
// grants the call: "crossed" views workspace 6 and edits 13.
TEST_F(AccessOrderTest, ANamedWorkspaceHoldingTheClusterByNamespaceGivesTheNamespaceText) {
  const std::string configmap = R"({"configMap":{"metadata":{"name":"crossed-cm"},"data":{"k":"v"}}})";
  const std::string rule = R"("metadata":{"name":"crossed-rule"},"spec":{"source":"a","sourceResource":{"k":"v"},)"
                           R"("target":"b","targetResource":{"k":"v"}})";
  const std::string endpoint = Json{{"data", R"({"apiVersion":"rules.kubeedge.io/v1","kind":"RuleEndpoint",)"
                                             R"("metadata":{"name":"crossed-endpoint","namespace":"default"}})"}}
                                   .dump();
  const std::string in = "/workspaces/%w/clusters/edge-1/namespaces/default";
  struct Case {
    std::string name, method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string rpc, rpc_json;  // "" for a shape only the REST door has
    std::string ns = "default";
  };
  const std::vector<Case> cases = {
      {"config-map create", "POST", absl::StrCat(kCore2, in, "/configmaps"), configmap, {},
       "/vorn.io.api.core.v1alpha2.ConfigMaps/CreateConfigMap",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":%w,"configMap":{"metadata":{"name":"crossed-cm"}}})"},
      {"rule create", "POST", absl::StrCat(kCore2, in, "/rules"), "{" + rule + "}", {},
       "/vorn.io.api.core.v1alpha2.Rules/CreateMsgRules",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":%w,)" + rule + "}"},
      {"rule list", "GET", absl::StrCat(kCore2, in, "/rules"), "", {}, "/vorn.io.api.core.v1alpha2.Rules/ListMsgRules",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":%w})"},
      {"rule get", "GET", absl::StrCat(kCore2, in, "/rules/crossed-rule"), "", {},
       "/vorn.io.api.core.v1alpha2.Rules/GetMsgRules",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":%w,"name":"crossed-rule"})"},
      {"config-map delete", "DELETE", absl::StrCat(kCore2, in, "/configmaps/crossed-cm"), "", {},
       "/vorn.io.api.core.v1alpha2.ConfigMaps/DeleteConfigMap",
       R"({"cluster":"edge-1","namespace":"default","workspaceId":%w,"name":"crossed-cm"})"},
      {"the workspace in the body of a route without one", "POST",
       absl::StrCat(kCore2, "/clusters/edge-1/namespaces/default/rules"), R"({"workspaceId":%w,)" + rule + "}", {}, "",
       ""},
      {"the path's workspace beside another in the query", "GET", absl::StrCat(kCore2, in, "/rules?workspaceId=%o"), "",
       {}, "", ""},
      {"a form post overridden to a delete", "POST", absl::StrCat(kCore2, in, "/configmaps/crossed-cm"), "",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-HTTP-Method-Override", "DELETE"}}, "", ""},
      {"a namespace in another case", "POST",
       absl::StrCat(kCore2, "/workspaces/%w/clusters/edge-1/namespaces/Res-Apps/configmaps"), configmap, {},
       "/vorn.io.api.core.v1alpha2.ConfigMaps/CreateConfigMap",
       R"({"cluster":"edge-1","namespace":"Res-Apps","workspaceId":%w,"configMap":{"metadata":{"name":"crossed-cm"}}})",
       "Res-Apps"},
      {"a gvr create naming the namespace in its text", "POST",
       absl::StrCat(kCore2, "/workspaces/%w/clusters/edge-1/gvr/rules.kubeedge.io/v1/ruleendpoints/json"), endpoint, {},
       "/vorn.io.api.core.v1alpha2.CustomResources/CreateCustomResourceByJSON",
       R"({"cluster":"edge-1","group":"rules.kubeedge.io","version":"v1","resource":"ruleendpoints","workspaceId":%w,)"
       R"("data":)" + Json(Json::parse(endpoint)["data"]).dump() + "}"},
  };
  const auto fill = [](std::string text, int workspace, int other) {
    for (const auto& [mark, value] : {std::pair{"%w", workspace}, std::pair{"%o", other}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, std::to_string(value));
    }
    return text;
  };
  ClearJournal();
  for (const Case& c : cases) {
    const std::string text = absl::StrCat("cannot to access the ", c.ns, " namespace in edge-1 clsuter");
    // 13 grants each of these calls; 6 grants none but the reads of what
    // a viewer may read.
    for (const auto& [workspace, other] : {std::pair{13, 6}, std::pair{6, 13}}) {
      SCOPED_TRACE(absl::StrCat(c.name, " in workspace ", workspace));
      const HttpAnswer rest =
          Rest("crossed", c.method, fill(c.path, workspace, other), fill(c.body, workspace, other), c.headers);
      EXPECT_EQ(rest.status, 403) << rest.body;
      EXPECT_EQ(rest.body, ServiceForm(text));
      if (c.rpc.empty()) continue;
      const grpc::Status direct = Direct("crossed", c.rpc, fill(c.rpc_json, workspace, other));
      EXPECT_EQ(direct.error_code(), grpc::StatusCode::PERMISSION_DENIED) << direct.error_message();
      EXPECT_EQ(direct.error_message(), text);
    }
  }
  // A query naming two workspaces names none: its fault comes first.
  for (const std::string query : {"?workspaceId=6&workspaceId=13", "?workspaceId=13&workspaceId=6"}) {
    const HttpAnswer twice = Rest("crossed", "GET", absl::StrCat(kCore2, "/clusters/edge-1/namespaces/default/rules", query));
    EXPECT_EQ(twice.status, 400) << query << ": " << twice.body;
    EXPECT_TRUE(absl::StrContains(twice.body, "workspaceId")) << query << ": " << twice.body;
  }
  for (const Json& call : Journal()) {
    EXPECT_FALSE(absl::StrContains(call.dump(), "crossed-")) << "a refused call reached a member cluster: " << call.dump();
  }
}

// A workspace named in the query is read whatever else in the query does
// not: the step refuses in its own form, before the request's own fault.
TEST_F(AccessOrderTest, TheNamedWorkspaceIsReadBesideAQueryThatDoesNotParse) {
  const std::string rules = "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/default/rules";
  struct Case {
    std::string name, query;
    int status;
    std::string body;  // "" compares only the status
  } cases[] = {
      {"reached, not granted", "?workspaceId=16&page=abc", 403,
       GatewayForm("the current user has no vorn.edgerouter.get permission")},
      {"granted: the query's fault", "?workspaceId=17&page=abc", 400, ""},
      {"no workspace: the query's fault", "?page=abc", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer got = Rest("split", "GET", rules + c.query);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body, c.body);
    }
    if (c.status == 400) {
      EXPECT_TRUE(absl::StrContains(got.body, "page")) << got.body;
    }
  }
}

// A call that names workspace W, on both doors, for each way W may hold
// what the call names, whether W's role grants the call, what the call
// names and whether it reads or writes. "member" sees 40-47: 40-43 grant
// every route, 44-47 only show the workspace; 40/44 hold edge-1 whole,
// 41/45 only its namespace res-apps, 42/46 only edge-retired/default,
// 43/47 nothing; it cannot see 3. The calls name edge-1/default, edge-1
// alone, or nothing.
//  - W's role grants the call: W's record answers, in the service's form.
//  - It does not, and W reaches what the call names (a call naming
//    nothing: W holds anything): the permission text at the step, however
//    the other workspaces grant it.
//  - It does not, and W does not reach it: the text W's record gives, in
//    the service's form.
//  - A call naming nothing in a W that holds nothing (47, or 3): a read
//    answers exactly what it answers in 43, where the role grants it (the
//    empty unit list, the registries); a write is refused at the step.
// What reaches the pipeline is audited if it writes; reads never are, and
// nothing the step refuses is. No refused call reaches a member cluster,
// and no text names an empty cluster.
TEST_F(AccessOrderTest, ACallNamingAWorkspaceAnswersAsThatWorkspaceAllows) {
  enum class Names { kNamespace, kCluster, kNothing };
  // kInItem: the call answers, its one item failing with the text.
  enum Where { kAnswers, kAtStep, kInService, kInItem };
  struct Call {
    std::string tag;
    Names names;
    bool writes;
    std::string method, path, body;  // "%w" the workspace, "%n" the object's name
    std::string rpc, rpc_json;       // "" for a route only the REST door has
    std::string permission;
    int answers = 200;  // the call's own answer where nothing refuses it
    // Where the call is judged otherwise than by what it names (a batch
    // naming its cluster, its items asked one by one): each workspace's answer.
    std::map<int, std::pair<Where, std::string>> judged = {};
  };
  const std::string v1beta2 = "/apis/core.vorn.io/v1beta2";
  const std::string object = R"({"metadata":{"name":"%n"},"spec":{}})";
  const auto batch = [](const std::string& service, const std::string& method) {
    return absl::StrCat("/vorn.io.api.", service, "/", method);
  };
  const std::string one_item = R"({"workspaceId":%w,"dataList":[{"id":"%n"}]})";
  const auto cluster_in = [](int w) { return absl::StrCat("cannot to access the edge-1 cluster in ", w, " workspace"); };
  std::map<int, std::pair<Where, std::string>> batch_in_edge1;
  for (int w : {42, 43, 46, 47, 3}) batch_in_edge1[w] = {kInService, cluster_in(w)};
  batch_in_edge1[40] = {kAnswers, ""};
  batch_in_edge1[41] = {kInItem, cluster_in(41)};
  for (int w : {44, 45}) batch_in_edge1[w] = {kAtStep, "the current user has no vorn.edgedevice.delete permission"};
  const std::vector<Call> calls = {
      {"device-list", Names::kNamespace, false, "GET",
       v1beta2 + "/workspaces/%w/clusters/edge-1/namespaces/default/devices", "",
       "/vorn.io.api.core.v1beta2.Devices/ListDevices", R"({"workspaceId":%w,"cluster":"edge-1","namespace":"default"})",
       "vorn.edgedevice.get"},
      {"device-create", Names::kNamespace, true, "POST",
       v1beta2 + "/workspaces/%w/clusters/edge-1/namespaces/default/devices", object,
       "/vorn.io.api.core.v1beta2.Devices/CreateDevice",
       R"({"workspaceId":%w,"cluster":"edge-1","namespace":"default","metadata":{"name":"%n"},"spec":{}})",
       "vorn.edgedevice.create"},
      {"cluster-devices", Names::kCluster, false, "GET", v1beta2 + "/workspaces/%w/clusters/edge-1/namespaces/devices",
       "", "/vorn.io.api.core.v1beta2.Devices/ListClusterDevices", R"({"workspaceId":%w,"cluster":"edge-1"})",
       "vorn.edgedevice.get"},
      {"nodegroup-create", Names::kCluster, true, "POST", absl::StrCat(kCore2, "/workspaces/%w/clusters/edge-1/nodegroups"),
       object, "/vorn.io.api.core.v1alpha2.NodeGroups/CreateNodeGroup",
       R"({"workspaceId":%w,"cluster":"edge-1","metadata":{"name":"%n"},"spec":{}})", "vorn.edgenode.create"},
      {"unit-list", Names::kNothing, false, "GET", v1beta2 + "/workspaces/%w/edgeunits", "",
       "/vorn.io.api.core.v1beta2.EdgeUnits/ListEdgeUnit", R"({"workspaceId":%w})", "vorn.edgeunit.get"},
      {"unit-list-query", Names::kNothing, false, "GET", v1beta2 + "/edgeunits?workspaceId=%w", "", "", "",
       "vorn.edgeunit.get"},
      {"registries", Names::kNothing, false, "GET", v1beta2 + "/workspaces/%w/registries", "",
       "/vorn.io.api.core.v1beta2.Image/ListRegistries", R"({"workspaceId":%w})", "vorn.edgeunit.get"},
      {"corvale", Names::kNothing, false, "GET", v1beta2 + "/workspaces/%w/registries/corvale", "",
       "/vorn.io.api.core.v1beta2.Image/DetectCorvale", R"({"workspaceId":%w})", "vorn.edgeunit.get"},
      {"projects", Names::kNothing, false, "GET", v1beta2 + "/workspaces/%w/registries/sandbox/projects", "",
       "/vorn.io.api.core.v1beta2.Image/ListProjects", R"({"workspaceId":%w,"registry":"sandbox"})",
       "vorn.edgeunit.get"},
      {"repositories", Names::kNothing, false, "GET", v1beta2 + "/workspaces/%w/registries/sandbox/repositories", "",
       "/vorn.io.api.core.v1beta2.Image/ListRepositories", R"({"workspaceId":%w,"registry":"sandbox"})",
       "vorn.edgeunit.get"},
      {"artifacts", Names::kNothing, false, "GET",
       v1beta2 + "/workspaces/%w/registries/sandbox/repositories/edge/artifacts", "",
       "/vorn.io.api.core.v1beta2.Image/ListArtifacts",
       R"({"workspaceId":%w,"registry":"sandbox","repository":"edge"})", "vorn.edgeunit.get"},
      // Naming no cluster, the unit is invalid: its own answer is a 400.
      {"unit-create", Names::kNothing, true, "POST", v1beta2 + "/workspaces/%w/edgeunits", object,
       "/vorn.io.api.core.v1beta2.EdgeUnits/CreateEdgeUnit", R"({"workspaceId":%w,"metadata":{"name":"%n"},"spec":{}})",
       "vorn.edgeunit.create", 400},
      {"unit-create-body", Names::kNothing, true, "POST", v1beta2 + "/edgeunits",
       R"({"workspaceId":%w,"metadata":{"name":"%n"},"spec":{}})", "", "", "vorn.edgeunit.create", 400},
      // A batch's items stand in its cluster: naming none (only the RPC door
      // can), it names nothing.
      {"batch-devices", Names::kNothing, true, "", "", "", batch("core.v1beta2.Devices", "BatchDeleteDevices"), one_item,
       "vorn.edgedevice.delete"},
      {"batch-devices-ns", Names::kNothing, true, "", "", "", batch("core.v1beta2.Devices", "BatchDeleteDevices"),
       R"({"workspaceId":%w,"dataList":[{"id":"%n","namespace":"default"}]})", "vorn.edgedevice.delete"},
      {"batch-models", Names::kNothing, true, "", "", "", batch("core.v1beta2.DeviceModels", "BatchDeleteDeviceModels"),
       one_item, "vorn.edgedevice.delete"},
      {"batch-endpoints", Names::kNothing, true, "", "", "",
       batch("core.v1alpha2.RuleEndpoints", "BatchDeleteMsgRuleEndpoints"), one_item, "vorn.edgerouter.delete"},
      {"batch-rules", Names::kNothing, true, "", "", "", batch("core.v1alpha2.Rules", "BatchDeleteMsgRules"), one_item,
       "vorn.edgerouter.delete"},
      // Naming its cluster, the batch is asked that cluster, and each item
      // there on its own: one naming no namespace needs it whole.
      {"batch-devices-edge-1", Names::kCluster, true, "DELETE",
       v1beta2 + "/workspaces/%w/clusters/edge-1/namespaces/devices", R"({"dataList":[{"id":"%n"}]})",
       batch("core.v1beta2.Devices", "BatchDeleteDevices"),
       R"({"workspaceId":%w,"cluster":"edge-1","dataList":[{"id":"%n"}]})", "vorn.edgedevice.delete", 200,
       batch_in_edge1},
  };
  struct Workspace {
    int id;
    bool grants;
    std::string holds;  // "edge-1", "res-apps", "elsewhere", "nothing", "unseen"
  };
  // 43 before 47 and 3: what a read answers where the role grants it.
  const std::vector<Workspace> workspaces = {
      {40, true, "edge-1"},  {41, true, "res-apps"},  {42, true, "elsewhere"},  {43, true, "nothing"},
      {44, false, "edge-1"}, {45, false, "res-apps"}, {46, false, "elsewhere"}, {47, false, "nothing"},
      {3, false, "unseen"},
  };
  // The text of W's own record, or "" where it reaches what the call names.
  const auto record_text = [](const Workspace& w, const Call& c) -> std::string {
    const std::string cluster = absl::StrCat("cannot to access the edge-1 cluster in ", w.id, " workspace");
    if (c.names == Names::kNothing || w.holds == "edge-1") return "";
    if (w.holds == "res-apps") {
      if (c.names == Names::kNamespace) return "cannot to access the default namespace in edge-1 clsuter";
      return c.writes ? cluster : "";  // a list across edge-1 is narrowed to res-apps
    }
    return cluster;
  };
  const auto fill = [](std::string text, int workspace, const std::string& name) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%w", std::to_string(workspace)}, {"%n", name}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, value);
    }
    return text;
  };
  ClearJournal();
  std::map<std::string, std::string> granted_answers;  // tag + door: the answer in 43
  std::vector<std::string> audited, unaudited, refused;
  for (const Workspace& w : workspaces) {
    for (const Call& c : calls) {
      const std::string text = record_text(w, c);
      Where where = kAnswers;
      if (!text.empty()) {
        where = kInService;
      } else if (!w.grants && (c.names != Names::kNothing || c.writes ||
                               (w.holds != "nothing" && w.holds != "unseen"))) {
        where = kAtStep;
      }
      std::string want = where == kAtStep ? absl::StrCat("the current user has no ", c.permission, " permission")
                                          : text;
      if (auto judged = c.judged.find(w.id); judged != c.judged.end()) std::tie(where, want) = judged->second;
      for (const std::string door : {"rest", "rpc"}) {
        if ((door == "rpc" && c.rpc.empty()) || (door == "rest" && c.path.empty())) continue;
        const std::string name = absl::StrCat("named-", c.tag, "-", w.id, "-", door);
        SCOPED_TRACE(absl::StrCat(name, ": workspace ", w.id, w.grants ? " grants, holds " : " does not grant, holds ",
                                  w.holds));
        std::string answer;
        if (door == "rest") {
          const HttpAnswer got = Rest("member", c.method, fill(c.path, w.id, name), fill(c.body, w.id, name));
          answer = got.body;
          if (where == kAnswers || where == kInItem) {
            EXPECT_EQ(got.status, c.answers) << got.body;
          } else {
            EXPECT_EQ(got.status, 403) << got.body;
            EXPECT_EQ(got.body, where == kAtStep ? GatewayForm(want) : ServiceForm(want));
          }
        } else {
          const grpc::Status got = Direct("member", c.rpc, fill(c.rpc_json, w.id, name), nullptr, &answer);
          if (where == kAnswers || where == kInItem) {
            EXPECT_EQ(got.ok(), c.answers == 200) << got.error_message();
          } else {
            EXPECT_EQ(got.error_code(), grpc::StatusCode::PERMISSION_DENIED) << got.error_message();
            EXPECT_EQ(got.error_message(), want);
          }
          answer += got.error_message();
        }
        if (where == kInItem) {
          const auto body = kubeclient::ParseJson(answer);
          ASSERT_TRUE(body.ok() && body->is_object()) << answer;
          EXPECT_EQ(body->value("failNum", 0), 1) << answer;
          ASSERT_EQ((*body)["taskResults"].size(), 1u) << answer;
          EXPECT_TRUE(absl::StrContains((*body)["taskResults"][0].value("errmsg", ""), want)) << answer;
        }
        EXPECT_FALSE(absl::StrContains(answer, "the  cluster")) << answer;
        if (where == kAnswers && c.names == Names::kNothing && !c.writes) {
          const std::string key = c.tag + "-" + door;
          if (w.id == 43) {
            granted_answers[key] = answer;
          } else if (w.holds == "nothing" || w.holds == "unseen") {
            EXPECT_EQ(answer, granted_answers[key]) << "answered otherwise than where the role grants the read";
          }
        }
        if (!c.writes) continue;
        if (where != kAnswers) refused.push_back(name);
        // A batch is recorded by its service as it takes its items (no
        // write is read from its method's name): refused before, it leaves
        // no record.
        if (where == kInService && absl::StrContains(c.rpc, "/BatchDelete")) continue;
        (where == kAtStep ? unaudited : audited).push_back(name);
      }
    }
  }
  // A caller whom no workspace grants the call hears so first; a query that
  // names two workspaces, or one that does not parse, names none: its
  // fault comes first wherever W would be read.
  struct Odd {
    std::string name, user, method, path, body;
    int status;
    std::string text;  // the step's text, or a word the 400 names
  };
  const std::vector<Odd> odd = {
      {"named-none-grants-write", "user", "POST", v1beta2 + "/workspaces/47/edgeunits",
       fill(object, 47, "named-none-grants-write"), 403, "the current user has no vorn.edgeunit.create permission"},
      {"named-none-grants-unseen", "user", "POST", v1beta2 + "/workspaces/3/edgeunits",
       fill(object, 3, "named-none-grants-unseen"), 403, "the current user has no vorn.edgeunit.create permission"},
      {"named-none-grants-twice", "nobody", "GET", v1beta2 + "/edgeunits?workspaceId=47&workspaceId=47", "", 403,
       "the current user has no vorn.edgeunit.get permission"},
      {"named-twice", "member", "GET", v1beta2 + "/edgeunits?workspaceId=47&workspaceId=44", "", 400, "workspaceId"},
      {"named-twice-alike", "member", "GET", v1beta2 + "/edgeunits?workspaceId=44&workspaceId=44", "", 400,
       "workspaceId"},
      {"named-unparsable", "member", "GET", v1beta2 + "/edgeunits?workspaceId=abc", "", 400, "workspaceId"},
      {"named-empty-page", "member", "GET", v1beta2 + "/edgeunits?workspaceId=47&page=abc", "", 400, "page"},
  };
  for (const Odd& o : odd) {
    SCOPED_TRACE(o.name);
    const HttpAnswer got = Rest(o.user, o.method, o.path, o.body);
    EXPECT_EQ(got.status, o.status) << got.body;
    if (o.status == 403) {
      EXPECT_EQ(got.body, GatewayForm(o.text));
      unaudited.push_back(o.name);
    } else {
      EXPECT_TRUE(absl::StrContains(got.body, o.text)) << got.body;
    }
  }
  for (const Json& call : Journal()) {
    for (const std::string& name : refused) {
      EXPECT_FALSE(absl::StrContains(call.dump(), "\"" + name + "\"")) << "a refused call reached quarn: " << call.dump();
    }
  }
  // Writes that reached the pipeline are audited; once they are in, a
  // record of a call the step refused would be too.
  std::string records;
  EXPECT_TRUE(Eventually([&] {
    records = HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body;
    return std::all_of(audited.begin(), audited.end(),
                       [&](const std::string& name) { return absl::StrContains(records, "\"" + name + "\""); });
  })) << "a write that reached the pipeline left no audit record:\n" << records;
  for (const std::string& name : unaudited) {
    EXPECT_FALSE(absl::StrContains(records, "\"" + name + "\"")) << name << " was audited";
  }
  for (const char* read : {"ListDevices", "ListClusterDevices", "ListEdgeUnit", "ListRegistries", "DetectCorvale",
                           "ListProjects", "ListRepositories", "ListArtifacts"}) {
    EXPECT_FALSE(absl::StrContains(records, absl::StrCat("\"verb\":\"", read, "\""))) << read << " was audited";
  }
}

// A cloud shell is made where its request's own cluster and namespace say,
// and is judged there: a request naming no namespace opens a shell across
// the cluster (the cluster held whole), one naming no cluster a shell in a
// cluster no workspace holds, which only an administrator or a platform role
// opens, reads or closes. The names the shell object carries are asked
// besides, as a place of their own, never in place of the request's. A
// refused shell never reaches quarn; an opened one reaches it as it was
// sent, and its maker reads it.
TEST_F(AccessOrderTest, ACloudShellIsJudgedWhereItsRequestMakesIt) {
  const std::string shells = absl::StrCat(kCore1, "/cloudshells");
  const std::string create = "/vorn.io.api.core.v1alpha1.CloudShell/CreateCloudShell";
  const std::string none = "cannot to access the  cluster in 0 workspace";
  const std::string edge1 = "cannot to access the edge-1 cluster in 0 workspace";
  const std::string retired = "cannot to access the edge-retired cluster in 0 workspace";
  enum Where { kOpens, kAtStep, kInService };
  struct Outcome {
    Where where = kOpens;
    std::string text;
  };
  const Outcome opens;
  auto at_step = [](std::string text) { return Outcome{kAtStep, std::move(text)}; };
  auto in_service = [](std::string text) { return Outcome{kInService, std::move(text)}; };
  struct Case {
    std::string user;
    std::string type;  // "" for none
    std::string cluster, ns;
    Json object;  // the shell object's metadata besides its name
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"tenant", "", "", "", Json::object(), in_service(none)},
      {"outsider", "download", "", "", Json::object(), in_service(none)},
      {"outsider", "exec", "", "res-apps", Json::object(),
       at_step("cannot to access the res-apps namespace in any visible clsuters")},
  };
  // The request's cluster and namespace, empty or set, against an object
  // naming nothing, the tenant's own place, or another cluster and
  // namespace; for each, what the tenant (edge-1/res-apps) and the
  // whole-cluster holder get. Every type of shell is judged alike; an
  // administrator and a platform role open them all.
  const Json place = {{"cluster", "edge-1"}, {"namespace", "res-apps"}};
  const Json elsewhere = {{"cluster", "edge-retired"}, {"namespace", "default"}};
  struct Row {
    std::string cluster, ns;
    Json object;
    Outcome tenant, whole;
  };
  const std::vector<Row> rows = {
      {"", "", Json::object(), in_service(none), in_service(none)},
      {"", "", place, in_service(none), in_service(none)},
      {"", "", elsewhere, at_step(retired), at_step(retired)},
      {"", "res-apps", Json::object(), in_service(none), in_service(none)},
      {"", "res-apps", place, in_service(none), in_service(none)},
      {"", "res-apps", elsewhere, at_step(retired), at_step(retired)},
      {"edge-1", "", Json::object(), at_step(edge1), opens},
      {"edge-1", "", place, at_step(edge1), opens},
      {"edge-1", "", elsewhere, at_step(edge1), at_step(retired)},
      {"edge-1", "res-apps", Json::object(), opens, opens},
      {"edge-1", "res-apps", place, opens, opens},
      {"edge-1", "res-apps", elsewhere, at_step(retired), at_step(retired)},
  };
  for (const Row& row : rows) {
    for (const std::string type : {"bash", "exec", "logs"}) {
      cases.push_back({"tenant", type, row.cluster, row.ns, row.object, row.tenant});
      cases.push_back({"whole", type, row.cluster, row.ns, row.object, row.whole});
      cases.push_back({"platform", type, row.cluster, row.ns, row.object, opens});
      cases.push_back({"admin", type, row.cluster, row.ns, row.object, opens});
    }
  }
  ClearJournal();
  std::vector<std::string> unplaced;                        // opened in no cluster
  std::vector<std::pair<std::string, std::string>> placed;  // opened by a workspace member: name, maker
  int n = 0;
  for (const Case& c : cases) {
    for (const std::string door : {"rest", "rpc"}) {
      const std::string name = absl::StrCat("shell-", ++n, "-", door);
      SCOPED_TRACE(absl::StrCat(name, " by ", c.user, ": ", c.type, " ", c.cluster, "/", c.ns, " object ",
                                c.object.dump()));
      Json metadata = c.object;
      metadata["name"] = name;
      Json body = {{"data", {{"metadata", metadata}}}};
      if (!c.type.empty()) body["type"] = c.type;
      if (!c.cluster.empty()) body["cluster"] = c.cluster;
      if (!c.ns.empty()) body["namespace"] = c.ns;
      if (c.type == "exec" || c.type == "logs") {
        body["podName"] = "p";
        body["container"] = "c";
      }
      const Outcome& want = c.outcome;
      if (door == "rest") {
        const HttpAnswer got = Rest(c.user, "POST", shells, body.dump());
        if (want.where == kOpens) {
          EXPECT_EQ(got.status, 200) << got.body;
        } else {
          EXPECT_EQ(got.status, 403) << got.body;
          EXPECT_EQ(got.body, want.where == kAtStep ? GatewayForm(want.text) : ServiceForm(want.text));
        }
      } else {
        const grpc::Status got = Direct(c.user, create, body.dump());
        if (want.where == kOpens) {
          EXPECT_TRUE(got.ok()) << got.error_message();
        } else {
          EXPECT_EQ(got.error_code(), grpc::StatusCode::PERMISSION_DENIED) << got.error_message();
          EXPECT_EQ(got.error_message(), want.text);
        }
      }
      const Json journal = Journal();
      if (want.where != kOpens) {
        for (const Json& call : journal) {
          EXPECT_FALSE(absl::StrContains(call.dump(), name)) << "a refused shell reached quarn: " << call.dump();
        }
        continue;
      }
      // quarn is asked for the shell as the request was sent.
      bool sent = false;
      for (const Json& call : journal) {
        if (!absl::StrContains(call.dump(), name)) continue;
        sent = true;
        EXPECT_TRUE(absl::StrContains(call.value("method", ""), "CreateCloudShell")) << call.dump();
        const Json request = call.contains("request") && call["request"].is_object() ? call["request"] : Json::object();
        EXPECT_EQ(request.value("cluster", ""), c.cluster) << call.dump();
        EXPECT_EQ(request.value("namespace", ""), c.ns) << call.dump();
      }
      EXPECT_TRUE(sent) << "an opened shell never reached quarn";
      if (c.cluster.empty()) {
        unplaced.push_back(name);
      } else if (c.user == "tenant" || c.user == "whole") {
        placed.emplace_back(name, c.user);
      }
    }
  }
  // A shell a workspace member opened is one its maker reads.
  for (const auto& [name, maker] : placed) {
    EXPECT_EQ(Rest(maker, "GET", shells + "/" + name).status, 200) << name << " by " << maker;
  }
  ASSERT_FALSE(unplaced.empty());
  // The shells opened in no cluster are neither shown nor closed to others.
  for (const std::string& name : unplaced) {
    SCOPED_TRACE(name);
    for (const std::string user : {"tenant", "outsider", "whole"}) {
      const HttpAnswer get = Rest(user, "GET", shells + "/" + name);
      EXPECT_EQ(get.status, 403) << user << ": " << get.body;
      EXPECT_EQ(get.body, ServiceForm(none)) << user;
      const HttpAnswer del = Rest(user, "DELETE", shells + "/" + name);
      EXPECT_EQ(del.status, 403) << user << ": " << del.body;
      EXPECT_EQ(del.body, ServiceForm(none)) << user;
      const grpc::Status direct =
          Direct(user, "/vorn.io.api.core.v1alpha1.CloudShell/DeleteCloudShell", Json{{"name", name}}.dump());
      EXPECT_EQ(direct.error_code(), grpc::StatusCode::PERMISSION_DENIED) << user << ": " << direct.error_message();
      EXPECT_EQ(direct.error_message(), none) << user;
    }
  }
  for (const Json& call : Journal()) {
    EXPECT_FALSE(absl::StrContains(call.value("method", ""), "DeleteCloudShell")) << "closed by a tenant: " << call.dump();
  }
  EXPECT_EQ(Rest("platform", "GET", shells + "/" + unplaced.front()).status, 200);
  EXPECT_EQ(Rest("admin", "DELETE", shells + "/" + unplaced.front()).status, 200);
  EXPECT_EQ(Rest("admin", "GET", shells + "/" + unplaced.front()).status, 404);
}

// The names a shell's object carries are a place of their own, asked at the
// step like the request's, in its form and unaudited: both names as a pair,
// one left empty taken from the request, never the request's cluster with
// the object's namespace nor the object's cluster with the request's. Beside
// a request each caller reaches, for a tenant of one namespace and for a
// caller holding one namespace in each of two clusters, on both doors.
TEST_F(AccessOrderTest, AShellsObjectIsAskedAsAPlaceOfItsOwn) {
  const std::string shells = absl::StrCat(kCore1, "/cloudshells");
  const std::string create = "/vorn.io.api.core.v1alpha1.CloudShell/CreateCloudShell";
  auto cluster_text = [](const std::string& c) { return absl::StrCat("cannot to access the ", c, " cluster in 0 workspace"); };
  auto ns_text = [](const std::string& ns, const std::string& c) {
    return absl::StrCat("cannot to access the ", ns, " namespace in ", c, " clsuter");
  };
  struct Caller {
    std::string user;
    std::string cluster, ns;  // the request's, which it reaches
  };
  struct Cell {
    const Caller* caller;
    std::string object_cluster, object_ns;  // "" for none
    std::string refusal;                    // "" where the shell opens
  };
  // tenant: edge-1/res-apps; spread: edge-1/res-apps and edge-2/default.
  const Caller tenant{"tenant", "edge-1", "res-apps"};
  const Caller spread{"spread", "edge-2", "default"};
  const std::vector<Cell> cells = {
      // {object cluster: none, reached, not reached} x {object namespace:
      // none, reached, not reached in the place's cluster}.
      {&tenant, "", "", ""},
      {&tenant, "", "res-apps", ""},
      {&tenant, "", "default", ns_text("default", "edge-1")},
      {&tenant, "edge-1", "", ""},
      {&tenant, "edge-1", "res-apps", ""},
      {&tenant, "edge-1", "default", ns_text("default", "edge-1")},
      {&tenant, "edge-2", "", cluster_text("edge-2")},
      {&tenant, "edge-2", "res-apps", cluster_text("edge-2")},
      {&tenant, "edge-2", "default", cluster_text("edge-2")},
      // The namespace reached in one cluster is not reached in the other.
      {&spread, "", "", ""},
      {&spread, "", "default", ""},
      {&spread, "", "res-apps", ns_text("res-apps", "edge-2")},
      {&spread, "edge-1", "", ns_text("default", "edge-1")},
      {&spread, "edge-1", "res-apps", ""},
      {&spread, "edge-1", "default", ns_text("default", "edge-1")},
      {&spread, "edge-retired", "", cluster_text("edge-retired")},
      {&spread, "edge-retired", "default", cluster_text("edge-retired")},
      {&spread, "edge-retired", "res-apps", cluster_text("edge-retired")},
  };
  ClearJournal();
  std::vector<std::string> audited, unaudited;  // the calls' user agents
  int n = 0;
  for (const Cell& c : cells) {
    for (const std::string door : {"rest", "rpc"}) {
      const std::string name = absl::StrCat("placed-shell-", ++n, "-", door);
      SCOPED_TRACE(absl::StrCat(name, " by ", c.caller->user, ": object ", c.object_cluster, "/", c.object_ns));
      Json metadata = {{"name", name}};
      if (!c.object_cluster.empty()) metadata["cluster"] = c.object_cluster;
      if (!c.object_ns.empty()) metadata["namespace"] = c.object_ns;
      const Json body = {{"type", "exec"},          {"cluster", c.caller->cluster}, {"namespace", c.caller->ns},
                         {"podName", "p"},          {"container", "c"},            {"data", {{"metadata", metadata}}}};
      // The call's user agent names it in the audit records.
      const std::string agent = "shell-agent-" + name;
      if (door == "rest") {
        const HttpAnswer got = Rest(c.caller->user, "POST", shells, body.dump(), {{"User-Agent", agent}});
        if (c.refusal.empty()) {
          EXPECT_EQ(got.status, 200) << got.body;
        } else {
          EXPECT_EQ(got.status, 403) << got.body;
          EXPECT_EQ(got.body, GatewayForm(c.refusal));
        }
      } else {
        grpc::ChannelArguments args;
        args.SetUserAgentPrefix(agent);
        const grpc::Status got = Direct(c.caller->user, create, body.dump(),
                                        grpc::CreateCustomChannel(run_->Env("GRPC_ADDRESS"),
                                                                  grpc::InsecureChannelCredentials(), args));
        if (c.refusal.empty()) {
          EXPECT_TRUE(got.ok()) << got.error_message();
        } else {
          EXPECT_EQ(got.error_code(), grpc::StatusCode::PERMISSION_DENIED) << got.error_message();
          EXPECT_EQ(got.error_message(), c.refusal);
        }
      }
      (c.refusal.empty() ? audited : unaudited).push_back(agent);
      // An opened shell reaches quarn as it was sent; a refused one never.
      int sent = 0;
      for (const Json& call : Journal()) {
        if (!absl::StrContains(call.dump(), name)) continue;
        ++sent;
        EXPECT_TRUE(absl::StrContains(call.value("method", ""), "CreateCloudShell")) << call.dump();
        const Json request = call.value("request", Json::object());
        EXPECT_EQ(request.value("cluster", ""), c.caller->cluster) << call.dump();
        EXPECT_EQ(request.value("namespace", ""), c.caller->ns) << call.dump();
        const Json sent_meta = request.value("data", Json::object()).value("metadata", Json::object());
        for (const char* key : {"name", "cluster", "namespace"}) {
          EXPECT_EQ(sent_meta.value(key, ""), metadata.value(key, "")) << key << " " << call.dump();
        }
      }
      EXPECT_EQ(sent, c.refusal.empty() ? 1 : 0) << "calls of quarn for the shell";
    }
  }
  // Every opened shell is audited; once those records are in, a record of a
  // refusal at the step would be too.
  std::string records;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    records = HttpCall("GET", run_->Env("OMBRIX_AUDITS_URL")).body;
    return std::all_of(audited.begin(), audited.end(),
                       [&](const std::string& agent) { return absl::StrContains(records, agent); });
  })) << "an opened shell left no audit record:\n" << records;
  std::istringstream lines(records);
  for (std::string line; std::getline(lines, line);) {
    for (const std::string& agent : audited) {
      if (!absl::StrContains(line, agent + "\"") && !absl::StrContains(line, agent + " ")) continue;
      EXPECT_TRUE(absl::StrContains(line, R"("code":200)")) << line;
    }
  }
  for (const std::string& agent : unaudited) {
    EXPECT_FALSE(absl::StrContains(records, agent + "\"") || absl::StrContains(records, agent + " "))
        << agent << " was audited";
  }
}

}  // namespace
}  // namespace vorn::e2e
