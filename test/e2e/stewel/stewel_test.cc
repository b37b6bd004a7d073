// stewel against the whole sandbox, started by its launcher with installed
// releases creating ready workloads: a created EdgeUnit is installed into its
// member cluster and reaches "Running", a deleted one is removed, and the next
// one installs into the cluster the first left.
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
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/e2e/stewel/stewel_e2e.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
namespace v1 = ::quarn::io::api::v1alpha1;
using k::Json;
using namespace std::chrono_literals;

// Drives a unit through creation, running, deletion and reinstallation, with each test starting
// its own SandboxRun in dir_ and reading addresses from its Env(). The first test works through
// the dynamic client and asks for the installed releases over gRPC, while the second uses plain
// HTTP throughout. Both change a unit, poll with Eventually until the change shows, and only then
// check its effects once. The order matters: the later checks do not wait, so they rely on the
// poll before them.
class StewelTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. Both tests of one process
  // get the same path, so the first must have cleared it before the second starts.
  fs::path dir_ = fs::temp_directory_path() / ("vorn-stewel-e2e-" + std::to_string(::getpid()));
  // Runs after the test body has returned, also after a failed ASSERT, so the body's local
  // SandboxRun is already destroyed when its directory goes.
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(StewelTest, CreatedUnitRunsAndDeletedUnitIsRemoved) {
  // Nothing in this test reads REST_URL or REST_READY, which the second test needs and therefore
  // starts without this flag.
  SandboxRun run(dir_.string(), "--no-portune");
  ASSERT_TRUE(run.Ready()) << run.Output();

  // Probes answer while the manager runs.
  EXPECT_EQ(HttpCall("GET", run.Env("STEWEL_HEALTH_URL") + "/healthz").body, "ok");
  EXPECT_EQ(HttpCall("GET", run.Env("STEWEL_HEALTH_URL") + "/readyz").body, "ok");

  std::ifstream kubeconfig_file(run.Env("KUBECONFIG"));
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. A file that cannot be opened gives an empty string here, not an error.
  std::string kubeconfig((std::istreambuf_iterator<char>(kubeconfig_file)), std::istreambuf_iterator<char>());
  auto config = k::ConfigFromKubeconfig(kubeconfig);
  ASSERT_TRUE(config.ok()) << config.status();
  auto client = k::DynamicClient::NewForConfig(*config);
  ASSERT_TRUE(client.ok()) << client.status();
  auto units = (*client)->Resource({"core.vorn.io", "v1beta1", "edgeunits"});
  const auto ctx = k::Context::Background();

  auto created = units->Create(ctx, EdgeUnitJson("e2e-unit"), {});
  ASSERT_TRUE(created.ok()) << created.status();

  // Finalizer, Pending, installation; the syncer turns it Running once the
  // unit is a minute old and its workloads are ready.
  std::string phase;
  // The limit has to cover the unit's first minute plus the installation. `phase` lives outside
  // the lambda so that a timeout can report the last one read.
  bool running = Eventually(
      [&] {
        auto got = units->Get(ctx, "e2e-unit", {});
        // A failed read counts as not yet running and is tried again.
        if (!got.ok()) return false;
        phase = got->value("status", Json::object()).value("phase", "");
        return phase == "Running";
      },
      150s);
  ASSERT_TRUE(running) << "phase " << phase << "\n" << run.Output();
  auto got = units->Get(ctx, "e2e-unit", {});
  ASSERT_TRUE(got.ok());
  // Compares the whole array, so a second finalizer would fail as well as a missing one.
  EXPECT_EQ((*got)["metadata"]["finalizers"], Json::array({"vorn.io/edgeunit-controller"}));

  auto transport =
      utils::grpc::NewHttp2Transport(run.Env("QUARN_ADDRESS")).value();
  auto addon = v1::NewAddonClient(transport);
  // Gives only the status code, so the same call proves a release present (kOk) before the delete
  // and absent (kNotFound) after it.
  auto release = [&](const std::string& ns, const std::string& name) {
    utils::grpc::ClientCall c;
    ::quarn::io::api::addon::v1alpha1::GetHelmReleaseRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_(ns);
    req.set_name(name);
    ::quarn::io::api::addon::v1alpha1::HelmRelease out;
    return addon->GetHelmRelease(&c, req, &out).code();
  };
  EXPECT_EQ(release("kubeedge", "cloudcore"), absl::StatusCode::kOk);
  EXPECT_EQ(release("vorn-system", "vorn-workeragent"), absl::StatusCode::kOk);

  // Delete: Terminated, then uninstalled and the finalizer dropped.
  ASSERT_TRUE(units->Delete(ctx, "e2e-unit", {}).ok());
  // Only NotFound ends the wait; any other error keeps polling. The finalizer holds the object
  // until the uninstall is done, which is why the releases can be checked right afterwards without
  // another wait.
  bool gone = Eventually([&] { return k::IsApiNotFound(units->Get(ctx, "e2e-unit", {}).status()); }, 60s);
  ASSERT_TRUE(gone) << run.Output();
  EXPECT_EQ(release("kubeedge", "cloudcore"), absl::StatusCode::kNotFound);
  EXPECT_EQ(release("vorn-system", "vorn-workeragent"), absl::StatusCode::kNotFound);

  EXPECT_EQ(run.Interrupt(), 0);
}

// Removing a unit removes the KubeEdge and batch kinds from its member
// cluster; the next unit's install brings them back, so batch nodes and node
// groups answer again.
TEST_F(StewelTest, ASecondUnitAfterADeletedOneServesBatchNodesAndNodeGroups) {
  SandboxRun run(dir_.string());
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string kube = run.Env("KUBE_URL");
  const std::string rest = run.Env("REST_URL");
  const std::string admin = run.Env("ADMIN_TOKEN");
  const std::string units = kube + "/apis/core.vorn.io/v1beta1/edgeunits";
  auto phase_of = [&](const std::string& name) {
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no object
    // and gives an empty phase.
    Json got = Json::parse(HttpCall("GET", units + "/" + name).body, nullptr, false);
    return got.is_object() ? got.value("status", Json::object()).value("phase", "") : "";
  };
  // An ASSERT in here leaves only the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test too.
  auto make_unit = [&](const std::string& name) {
    Json unit = EdgeUnitJson(name);
    unit["spec"]["cloudCoreProtocol"]["quicPort"] = 30001;
    HttpAnswer made = HttpCall("POST", units, unit.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    ASSERT_TRUE(Eventually([&] { return phase_of(name) == "Running"; }, 150s))
        << name << " phase " << phase_of(name) << "\n" << run.Output();
  };
  const std::vector<std::string> kinds = {"batchedgenodes.batch.vorn.io", "singlejoinconfigs.batch.vorn.io",
                                          "nodegroups.apps.kubeedge.io", "devices.devices.kubeedge.io"};
  // Asks through /clusters/edge-1/, so the codes tell of the member cluster, not of the one
  // holding the units. They come in the order of `kinds`, so a mismatch shows which definition is
  // at fault.
  auto definitions = [&] {
    std::vector<int> codes;
    for (const std::string& crd : kinds) {
      codes.push_back(
          HttpCall("GET", kube + "/clusters/edge-1/apis/apiextensions.k8s.io/v1/customresourcedefinitions/" + crd).status);
    }
    return codes;
  };

  ASSERT_NO_FATAL_FAILURE(make_unit("first-unit"));
  ASSERT_EQ(HttpCall("DELETE", units + "/first-unit").status, 200);
  ASSERT_TRUE(Eventually([&] { return HttpCall("GET", units + "/first-unit").status == 404; }, 60s)) << run.Output();
  // Count and value: four kinds give {404, 404, 404, 404}.
  EXPECT_EQ(definitions(), std::vector<int>(kinds.size(), 404));

  ASSERT_NO_FATAL_FAILURE(make_unit("second-unit"));
  EXPECT_EQ(definitions(), std::vector<int>(kinds.size(), 200));

  const std::string nodes = rest + "/apis/batch.vorn.io/v1alpha1/edgeunits/second-unit/batch-nodes";
  HttpAnswer node = HttpCall("POST", nodes,
                             R"({"metadata":{"name":"bn-again"},"spec":{"nodeNamePrefix":"edge",)"
                             R"("driverType":"systemd","transportProtocol":"quic"}})",
                             admin);
  EXPECT_EQ(node.status, 200) << node.body;
  // The empty body only fills its place, as the token comes after it.
  HttpAnswer node_back = HttpCall("GET", nodes + "/bn-again", "", admin);
  EXPECT_EQ(node_back.status, 200) << node_back.body;
  EXPECT_EQ(Json::parse(node_back.body, nullptr, false).value("kind", ""), "BatchEdgeNode") << node_back.body;

  // Node groups are addressed by member cluster, batch nodes by the unit's name.
  const std::string groups = rest + "/apis/core.vorn.io/v1alpha1/clusters/edge-1/nodegroups";
  HttpAnswer group = HttpCall("POST", groups, R"({"metadata":{"name":"ng-again"},"spec":{"nodes":["edge-node-01"]}})", admin);
  EXPECT_EQ(group.status, 200) << group.body;
  HttpAnswer group_back = HttpCall("GET", groups + "/ng-again", "", admin);
  EXPECT_EQ(group_back.status, 200) << group_back.body;
  EXPECT_EQ(Json::parse(group_back.body, nullptr, false).value("kind", ""), "NodeGroup") << group_back.body;

  EXPECT_EQ(run.Interrupt(), 0);
}

}  // namespace
}  // namespace vorn::e2e
