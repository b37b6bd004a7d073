// stewel against the whole sandbox, started by its launcher with installed
// releases creating ready workloads: a created EdgeUnit is installed into its
// member cluster and reaches "Running", and a deleted one is removed.
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
namespace v1 = ::quarn::io::api::v1alpha1;
using k::Json;
using namespace std::chrono_literals;

// Polls (real time) until pred holds or the limit passes.
bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(250ms);
  }
  return pred();
}

class StewelTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("vorn-stewel-e2e-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(StewelTest, CreatedUnitRunsAndDeletedUnitIsRemoved) {
  SandboxRun run(dir_.string(), "--no-portune");
  ASSERT_TRUE(run.Ready()) << run.Output();

  // Probes answer while the manager runs.
  EXPECT_EQ(HttpCall("GET", run.Env("STEWEL_HEALTH_URL") + "/healthz").body, "ok");
  EXPECT_EQ(HttpCall("GET", run.Env("STEWEL_HEALTH_URL") + "/readyz").body, "ok");

  std::ifstream kubeconfig_file(run.Env("KUBECONFIG"));
  std::string kubeconfig((std::istreambuf_iterator<char>(kubeconfig_file)), std::istreambuf_iterator<char>());
  auto config = k::ConfigFromKubeconfig(kubeconfig);
  ASSERT_TRUE(config.ok()) << config.status();
  auto client = k::DynamicClient::NewForConfig(*config);
  ASSERT_TRUE(client.ok()) << client.status();
  auto units = (*client)->Resource({"core.vorn.io", "v1beta1", "edgeunits"});
  const auto ctx = k::Context::Background();

  Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
               {"kind", "EdgeUnit"},
               {"metadata", {{"name", "e2e-unit"}}},
               {"spec",
                {{"clusterRef", "edge-1"},
                 {"kubeedgeVersion", "v1.17.0"},
                 {"manageType", "internal"},
                 {"replicas", 1},
                 {"cloudCoreProtocol", {{"cloudcoreHost", "10.0.0.1"}}}}}};
  auto created = units->Create(ctx, unit, {});
  ASSERT_TRUE(created.ok()) << created.status();

  // Finalizer, Pending, installation; the syncer turns it Running once the
  // unit is a minute old and its workloads are ready.
  std::string phase;
  bool running = Eventually(
      [&] {
        auto got = units->Get(ctx, "e2e-unit", {});
        if (!got.ok()) return false;
        phase = got->value("status", Json::object()).value("phase", "");
        return phase == "Running";
      },
      150s);
  ASSERT_TRUE(running) << "phase " << phase << "\n" << run.Output();
  auto got = units->Get(ctx, "e2e-unit", {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["metadata"]["finalizers"], Json::array({"vorn.io/edgeunit-controller"}));

  auto channel = grpc::CreateChannel(run.Env("QUARN_ADDRESS"), grpc::InsecureChannelCredentials());
  auto addon = v1::NewAddonClient(channel);
  auto release = [&](const std::string& ns, const std::string& name) {
    grpc::ClientContext c;
    ::quarn::io::api::addon::v1alpha1::GetHelmReleaseRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_(ns);
    req.set_name(name);
    ::quarn::io::api::addon::v1alpha1::HelmRelease out;
    return addon->GetHelmRelease(&c, req, &out).error_code();
  };
  EXPECT_EQ(release("kubeedge", "cloudcore"), grpc::StatusCode::OK);
  EXPECT_EQ(release("vorn-system", "vorn-workeragent"), grpc::StatusCode::OK);

  // Delete: Terminated, then uninstalled and the finalizer dropped.
  ASSERT_TRUE(units->Delete(ctx, "e2e-unit", {}).ok());
  bool gone = Eventually([&] { return k::IsApiNotFound(units->Get(ctx, "e2e-unit", {}).status()); }, 60s);
  ASSERT_TRUE(gone) << run.Output();
  EXPECT_EQ(release("kubeedge", "cloudcore"), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(release("vorn-system", "vorn-workeragent"), grpc::StatusCode::NOT_FOUND);

  EXPECT_EQ(run.Interrupt(), 0);
}

}  // namespace
}  // namespace vorn::e2e
