/*
 * Runs the handlers against a sandbox container-management server that sits on a sandbox
 * Kubernetes API server, so requests cross a real client. Each test starts its own pair, registers
 * one member cluster and then creates, reads or updates objects through SelectHandler. The
 * server's journal is the second witness: it shows which method was reached and with which fields,
 * and it can be told to fail a method.
 */
#include "pkg/integration/internalresource/internal_resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "quarn.io/api/core/v1alpha1/configmap.pb.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::integration::internalresource {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace core = ::quarn::io::api::core::v1alpha1;

constexpr char kCluster[] = "member-1";

class InternalResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Kubernetes side comes first because the other server needs its URL to start.
    auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
    ASSERT_TRUE(kube.ok()) << kube.status();
    kube_ = std::move(*kube);
    auto server = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
    ASSERT_TRUE(server.ok()) << server.status();
    quarn_ = std::move(*server);
    ::quarn::io::api::clusters::v1alpha1::Cluster c;
    c.mutable_metadata()->set_name(kCluster);
    // The requests below name this cluster, so it is registered before any test body runs.
    quarn_->Clusters().Put(c);
    auto client = quarn::Init(quarn_->Address(), std::chrono::seconds(30));
    ASSERT_TRUE(client.ok()) << client.status();
    client_ = *client;
  }

  // Passes the kind twice, once to choose the handler and once in the request, as the workload
  // handler needs. The name is left to the JSON object.
  absl::StatusOr<WorkloadJSON> Create(int32_t kind, const Json& object) {
    return SelectHandler(kind, client_)->CreateWorkloadByJSON(
        {}, {.cluster = kCluster, .namespace_name = "default", .kind = kind, .data = object.dump()});
  }
  absl::StatusOr<WorkloadJSON> Get(int32_t kind, const std::string& name, bool stable = false) {
    return SelectHandler(kind, client_)->GetWorkloadJSON(
        {}, {.cluster = kCluster, .namespace_name = "default", .kind = kind, .name = name, .stable = stable});
  }
  // Never throws: a failed answer gives a null value, and text that is not JSON gives a discarded
  // one, which the test can check for before indexing.
  static Json Data(const absl::StatusOr<WorkloadJSON>& answer) {
    if (!answer.ok()) return Json();
    return Json::parse(answer->data(), nullptr, /*allow_exceptions=*/false);
  }

  // Members are destroyed in reverse order, so the client goes first, then the server it talks to,
  // then the API server behind that.
  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_;
  quarn::Client client_;
};

TEST_F(InternalResourceTest, EachKindReachesItsServiceWithTheRequestsFields) {
  const Json cm = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "settings"}}}, {"data", {{"a", "1"}}}};
  const Json secret = {{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "creds"}}}, {"data", {{"p", "eA=="}}}};
  const Json deploy = Json::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"},
    "spec":{"replicas":1,"selector":{"matchLabels":{"app":"web"}},
    "template":{"metadata":{"labels":{"app":"web"}},"spec":{"containers":[{"name":"c","image":"nginx"}]}}}})");
  struct Case {
    int32_t kind;
    Json object;
    std::string method;  // the container-management call it reaches
  } cases[] = {
      {kKindConfigmaps, cm, "/quarn.io.api.v1alpha1.Core/CreateConfigMap"},
      {kKindSecrets, secret, "/quarn.io.api.v1alpha1.Core/CreateSecret"},
      {0, deploy, "/quarn.io.api.v1alpha1.Apps/CreateWorkloadByJSON"},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that the count of exactly one call covers this create alone.
    quarn_->Journal().Clear();
    auto created = Create(c.kind, c.object);
    ASSERT_TRUE(created.ok()) << c.method << ": " << created.status();
    ASSERT_FALSE(Data(created).is_discarded()) << c.method << ": [" << created->data() << "]";
    EXPECT_EQ(Data(created)["metadata"]["name"], c.object["metadata"]["name"]) << c.method;
    auto calls = quarn_->Journal().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, c.method);

    const std::string name = c.object["metadata"]["name"];
    // The flag is set for all three kinds, although only the workload request carries it; for the
    // other two it must do no harm.
    auto got = Get(c.kind, name, /*stable=*/true);
    ASSERT_TRUE(got.ok()) << c.method << ": " << got.status();
    EXPECT_EQ(Data(got)["metadata"]["name"], name);
  }

  // The text of an update reaches the object unchanged.
  Json changed = cm;
  // Only this copy is edited, so reading back "2" shows that the update was stored and not the "1"
  // from the create.
  changed["data"]["a"] = "2";
  auto updated = SelectHandler(kKindConfigmaps, client_)->UpdateWorkloadByJSON(
      {}, {.cluster = kCluster, .namespace_name = "default", .kind = kKindConfigmaps, .name = "settings",
           .data = changed.dump()});
  ASSERT_TRUE(updated.ok()) << updated.status();
  EXPECT_EQ(Data(Get(kKindConfigmaps, "settings"))["data"]["a"], "2");
  auto get_calls = quarn_->Journal().CallsOf("/quarn.io.api.v1alpha1.Core/GetConfigMapJSON");
  ASSERT_FALSE(get_calls.empty());
  // The journal holds requests by their base type. A cast to a reference throws on a wrong type,
  // so the checks below cannot run on another message.
  const auto& req = dynamic_cast<const core::GetConfigMapJSONRequest&>(*get_calls.back().request);
  EXPECT_EQ(req.cluster(), kCluster);
  EXPECT_EQ(req.namespace_(), "default");
  EXPECT_EQ(req.name(), "settings");
}

TEST_F(InternalResourceTest, FailuresKeepTheirCodes) {
  auto missing = Get(kKindConfigmaps, "absent");
  ASSERT_FALSE(missing.ok());
  // The code survives the wrapping, so callers can still tell an absent object from other failures
  // without reading the text.
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(std::string(missing.status().message()), ::testing::StartsWith("get configmap failed: rpc error: code = NotFound desc = "));

  // The same fault is put into a Core call here and an Apps call further down, to contrast the
  // two: Core errors gain the operation and the rpc text, Apps errors keep their bare message.
  quarn_->Journal().Inject({.method = "Core/CreateSecret", .code = grpc::StatusCode::ALREADY_EXISTS, .message = "taken"});
  auto taken = Create(kKindSecrets, Json{{"metadata", {{"name", "x"}}}});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(taken.status().message(), "create secret failed: rpc error: code = AlreadyExists desc = taken");

  // Workload answers come back as the container-management product gave them,
  // an undefined kind included.
  quarn_->Journal().Inject({.method = "Apps/GetWorkloadJSON", .code = grpc::StatusCode::INVALID_ARGUMENT, .message = "bad kind 42"});
  // 42 is neither a Core kind nor a named workload kind, so it takes the default branch.
  auto odd = Get(42, "web");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(odd.status().message(), "bad kind 42");
  auto calls = quarn_->Journal().CallsOf("/quarn.io.api.v1alpha1.Apps/GetWorkloadJSON");
  // The journal needs no clearing first, since this test has its own server and made no earlier
  // Apps call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(static_cast<int>(dynamic_cast<const ::quarn::io::api::apps::v1alpha1::GetWorkloadJSONRequest&>(*calls[0].request).kind()), 42);
}

}  // namespace
}  // namespace vorn::integration::internalresource
