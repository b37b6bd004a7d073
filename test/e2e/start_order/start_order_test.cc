// What a caller meets while portune starts: the RPC port listens only once
// every call can be judged, so the first caller through either door is
// answered on its real grant, never refused for what is still loading.
// portune runs here over the launcher's sandbox, with its configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <filesystem>

#include "nlohmann/json.hpp"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/bounded_wait.h"
#include "test/support/loopback_port.h"
#include "test/support/subprocess.h"
#include "yaml-cpp/yaml.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ListensOnLoopback;
using testsupport::WaitUntil;

constexpr char kNotLoaded[] = "the api permissions are not loaded yet";
constexpr char kTablePath[] = "/api/v1/namespaces/vorn-system/configmaps/api-permission-config";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A call with an empty request on the RPC port through the stock library,
// on a connection of its own.
grpc::Status Direct(const std::string& address, const std::string& full_method, const std::string& token) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 20s);
  ctx.AddMetadata("authorization", "Bearer " + token);
  grpc::ByteBuffer send, answer;
  grpc::Slice empty("");
  send = grpc::ByteBuffer(&empty, 1);
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(&ctx, full_method, send, &cq);
  call->StartCall();
  grpc::Status status;
  call->Finish(&answer, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  cq.Next(&tag, &ok);
  return status;
}

std::string Message(const HttpAnswer& a) {
  return Json::accept(a.body) ? Json::parse(a.body).value("message", "") : a.body;
}

class StartOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxRun>(dir_.string(), "--no-portune --no-stewel");
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
  }
  void TearDown() override {
    if (portune_) {
      portune_->Signal(SIGINT);
      portune_->Wait(30s);
    }
    sandbox_.reset();
    fs::remove_all(dir_);
  }
  void StartPortune() {
    portune_ = std::make_unique<testsupport::Subprocess>(std::vector<std::string>{
        testsupport::BuildPath("cmd/portune/portune"), "--config-file", (dir_ / "portune.yaml").string(),
        "--profiling-port", "0"});
  }
  bool Running() { return !portune_->Wait(0ms).has_value(); }

  fs::path dir_ = fs::temp_directory_path() / ("vorn-start-order-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<SandboxRun> sandbox_;
  std::unique_ptr<testsupport::Subprocess> portune_;
};

// The table's ConfigMap is taken from the management cluster before
// portune starts: its loads fail and are tried again, the REST door answers
// its own 503 meanwhile and the RPC port does not listen. Once the
// ConfigMap is back, the port listens, and the first calls at both doors
// are judged by their grants: the administrator's answered, the plain
// user's refused for the permission it lacks.
TEST_F(StartOrderTest, TheRpcPortListensOnlyOnceThePermissionTableIsLoaded) {
  const std::string table_url = sandbox_->Env("KUBE_URL") + kTablePath;
  const HttpAnswer table = HttpCall("GET", table_url);
  ASSERT_EQ(table.status, 200) << table.body;
  ASSERT_EQ(HttpCall("DELETE", table_url).status, 200);

  StartPortune();
  const std::string grpc_address = sandbox_->Env("GRPC_ADDRESS");
  const int grpc_port = sandbox_->Port("GRPC_ADDRESS");
  const std::string rest = sandbox_->Env("REST_URL");
  const std::string admin = sandbox_->Env("ADMIN_TOKEN"), user = sandbox_->Env("USER_TOKEN");
  // A first load and a retry have failed, and the REST door serves.
  ASSERT_TRUE(WaitUntil(
      [&] { return !Running() || Count(portune_->Stderr(), "failed to get api permissions") >= 2; }, 90s))
      << portune_->Stderr();
  ASSERT_TRUE(Running()) << portune_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return HttpCall("GET", rest + "/healthz").status == 200; }, 90s)) << portune_->Stderr();

  EXPECT_FALSE(ListensOnLoopback(grpc_port));
  // Held all the while: no other socket can take the port meanwhile.
  EXPECT_EQ(testsupport::BindErrorOnLoopback(grpc_port), EADDRINUSE);
  const grpc::Status early = Direct(grpc_address, "/vorn.io.api.system.v1alpha1.Constants/Get", admin);
  EXPECT_EQ(early.error_code(), grpc::StatusCode::UNAVAILABLE) << early.error_message();
  const HttpAnswer early_rest = HttpCall("GET", rest + "/apis/system.vorn.io/v1alpha1/consts", "", admin);
  EXPECT_EQ(early_rest.status, 503) << early_rest.body;
  EXPECT_THAT(Message(early_rest), HasSubstr("connection refused")) << early_rest.body;

  // The ConfigMap back as it was.
  Json cm = Json::parse(table.body);
  const Json back = {{"apiVersion", "v1"},
                     {"kind", "ConfigMap"},
                     {"metadata", {{"name", cm["metadata"]["name"]}, {"namespace", cm["metadata"]["namespace"]}}},
                     {"data", cm["data"]}};
  const HttpAnswer created =
      HttpCall("POST", sandbox_->Env("KUBE_URL") + "/api/v1/namespaces/vorn-system/configmaps", back.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_TRUE(WaitUntil([&] { return !Running() || ListensOnLoopback(grpc_port); }, 90s)) << portune_->Stderr();
  ASSERT_TRUE(Running()) << portune_->Stderr();

  const grpc::Status consts = Direct(grpc_address, "/vorn.io.api.system.v1alpha1.Constants/Get", admin);
  EXPECT_TRUE(consts.ok()) << consts.error_message();
  const grpc::Status versions = Direct(grpc_address, "/vorn.io.api.system.v1alpha1.AddonVersions/KubeEdgeVersions", user);
  EXPECT_EQ(versions.error_code(), grpc::StatusCode::PERMISSION_DENIED) << versions.error_message();
  EXPECT_EQ(versions.error_message(), "the current user has no vorn.edgeunit.create permission");
  const HttpAnswer rest_consts = HttpCall("GET", rest + "/apis/system.vorn.io/v1alpha1/consts", "", admin);
  EXPECT_EQ(rest_consts.status, 200) << rest_consts.body;
  const HttpAnswer rest_versions = HttpCall("GET", rest + "/apis/system.vorn.io/v1alpha1/kubeedge-versions", "", user);
  EXPECT_EQ(rest_versions.status, 403) << rest_versions.body;
  EXPECT_EQ(Message(rest_versions), "the current user has no vorn.edgeunit.create permission");
  // Every refusal is logged: none was for the table.
  EXPECT_THAT(portune_->Stderr(), Not(HasSubstr(kNotLoaded)));
}

// A stop signal while the table is withheld ends portune as a stop of a
// running one does: the RPC module's wait ends with it.
TEST_F(StartOrderTest, AStopWhileThePermissionTableIsWithheldEndsTheProcess) {
  const std::string table_url = sandbox_->Env("KUBE_URL") + kTablePath;
  ASSERT_EQ(HttpCall("DELETE", table_url).status, 200);
  StartPortune();
  ASSERT_TRUE(portune_->WaitFor("failed to get api permissions", 90s)) << portune_->Stderr();
  // The webhook serves: a stop meets no module still starting but the RPC one.
  const int webhook = YAML::LoadFile((dir_ / "portune.yaml").string())["modules"]["admission"]["port"].as<int>();
  ASSERT_TRUE(WaitUntil([&] { return !Running() || ListensOnLoopback(webhook); }, 90s)) << portune_->Stderr();
  ASSERT_TRUE(Running()) << portune_->Stderr();
  EXPECT_FALSE(ListensOnLoopback(sandbox_->Port("GRPC_ADDRESS")));
  portune_->Signal(SIGTERM);
  EXPECT_EQ(portune_->Wait(30s), 0) << portune_->Stderr();
  const std::string err = portune_->Stderr();
  EXPECT_THAT(err, HasSubstr("Get os signal terminated"));
  EXPECT_THAT(err, HasSubstr("Cleanup module grpc-server"));
  EXPECT_THAT(err, Not(HasSubstr("starting grpc server")));
}

}  // namespace
}  // namespace vorn::e2e
