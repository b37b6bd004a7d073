// The whole sandbox, started by its launcher, over real HTTP and gRPC on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
namespace v1 = ::quarn::io::api::v1alpha1;
using k::Json;

class SandboxTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("vorn-sandbox-e2e-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { fs::remove_all(dir_); }
};

bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
  close(fd);
  return free;
}

std::shared_ptr<k::DynamicClient> KubeClient(const std::string& kubeconfig_text) {
  auto config = k::ConfigFromKubeconfig(kubeconfig_text);
  if (!config.ok()) return nullptr;
  auto client = k::DynamicClient::NewForConfig(*config);
  return client.ok() ? *client : nullptr;
}

TEST_F(SandboxTest, StandInsSpeakTheRealProtocols) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();

  // The quarn stand-in, through the generated gRPC client: the seeded edge
  // nodes, and a kubeconfig that reaches the member cluster itself.
  auto transport =
      utils::grpc::NewHttp2Transport(run.Env("QUARN_ADDRESS")).value();
  auto core = v1::NewCoreClient(transport);
  utils::grpc::ClientCall list_ctx;
  ::quarn::io::api::core::v1alpha1::ListNodesRequest nodes_req;
  nodes_req.set_cluster("edge-1");
  nodes_req.set_label_selector("node-role.kubernetes.io/edge=");
  nodes_req.set_page(-1);
  nodes_req.set_page_size(2147483647);
  ::quarn::io::api::core::v1alpha1::ListNodesResponse nodes;
  ASSERT_TRUE(core->ListNodes(&list_ctx, nodes_req, &nodes).ok());
  // The objects seed file holds three; other seed files add edge nodes of their own.
  EXPECT_EQ(std::count_if(nodes.items().begin(), nodes.items().end(),
                          [](const auto& n) { return n.metadata().name().starts_with("edge-node-"); }),
            3);
  EXPECT_EQ(nodes.pagination().total(), nodes.items_size());

  auto cluster = v1::NewClusterClient(transport);
  utils::grpc::ClientCall kc_ctx;
  ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigRequest kc_req;
  kc_req.set_cluster("edge-1");
  ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigResponse kc;
  ASSERT_TRUE(cluster->GetClusterKubeConfig(&kc_ctx, kc_req, &kc).ok());
  auto member = KubeClient(kc.kube_config_string());
  ASSERT_TRUE(member);
  auto edge_nodes = member->Resource({"", "v1", "nodes"})->List(k::Context::Background(), {.label_selector = "node-role.kubernetes.io/edge"});
  ASSERT_TRUE(edge_nodes.ok()) << edge_nodes.status();
  EXPECT_EQ((*edge_nodes)["items"].size(), static_cast<size_t>(nodes.items_size()));

  // The Kubernetes API stand-in, through the generic client: list, watch,
  // create, merge-patch, delete on the management cluster's seeded data.
  std::ifstream kubeconfig_file(run.Env("KUBECONFIG"));
  std::string kubeconfig((std::istreambuf_iterator<char>(kubeconfig_file)), std::istreambuf_iterator<char>());
  auto mgmt = KubeClient(kubeconfig);
  ASSERT_TRUE(mgmt);
  auto workspaces = mgmt->Resource({"ombrix.io", "v1alpha1", "workspaces"})->List(k::Context::Background(), {});
  ASSERT_TRUE(workspaces.ok()) << workspaces.status();
  // Workspace 1 holds the member cluster; others hold parts of it.
  const k::Json* first = nullptr;
  for (const auto& w : (*workspaces)["items"]) {
    if (w["metadata"].value("name", "") == "1") first = &w;
  }
  ASSERT_NE(first, nullptr) << workspaces->dump();
  EXPECT_EQ((*first)["status"]["resources"][0]["resourceName"], "edge-1");

  auto configmaps = mgmt->Resource({"", "v1", "configmaps"}, "vorn-system");
  ASSERT_TRUE(configmaps.ok());
  auto listed = configmaps->List(k::Context::Background(), {});
  ASSERT_TRUE(listed.ok());
  std::string rv = (*listed)["metadata"]["resourceVersion"];
  auto watch = configmaps->Watch(k::Context::Background(), {.resource_version = rv, .timeout_seconds = 10});
  ASSERT_TRUE(watch.ok()) << watch.status();
  Json cm = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "e2e"}}}, {"data", {{"a", "1"}}}};
  ASSERT_TRUE(configmaps->Create(k::Context::Background(), cm, {}).ok());
  auto event = (*watch)->Next();
  ASSERT_TRUE(event.has_value()) << (*watch)->EndStatus();
  EXPECT_EQ(event->type, "ADDED");
  EXPECT_EQ(event->object["metadata"]["name"], "e2e");
  auto patched = configmaps->Patch(k::Context::Background(), "e2e", k::kMergePatchType, R"({"data":{"a":null,"b":"2"}})", {});
  ASSERT_TRUE(patched.ok()) << patched.status();
  EXPECT_EQ((*patched)["data"], Json({{"b", "2"}}));
  ASSERT_TRUE(configmaps->Delete(k::Context::Background(), "e2e", {}).ok());
  EXPECT_TRUE(k::IsApiNotFound(configmaps->Get(k::Context::Background(), "e2e", {}).status()));

  // The quarn stand-in's control endpoint: an injected error, and the journal.
  std::string control = run.Env("QUARN_CONTROL_URL");
  ASSERT_EQ(HttpCall("POST", control + "/errors", R"({"method":"Cluster/GetCluster","code":"UNAVAILABLE"})").status, 200);
  utils::grpc::ClientCall gc_ctx;
  gc_ctx.AddMetadata("authorization", "Bearer e2e");
  ::quarn::io::api::clusters::v1alpha1::GetClusterRequest gc_req;
  gc_req.set_name("edge-1");
  ::quarn::io::api::clusters::v1alpha1::Cluster got;
  EXPECT_EQ(cluster->GetCluster(&gc_ctx, gc_req, &got).code(), absl::StatusCode::kUnavailable);
  HttpAnswer calls = HttpCall("GET", control + "/calls?method=Cluster/GetCluster");
  ASSERT_EQ(calls.status, 200);
  Json journal = Json::parse(calls.body);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["code"], 14);
  EXPECT_EQ(journal[0]["metadata"]["authorization"][0], "Bearer e2e");
  EXPECT_EQ(journal[0]["request"]["name"], "edge-1");
}

// The two calls the launcher prints answer as it says: JSON for the
// administrator, 403 for the plain user. Needs all of portune's start-up:
// the workspace SDK started and the services registered.
// Polls `probe` for up to ten seconds: the server reads edge units from its
// informer cache, and audit records leave in batches.
template <class Probe>
bool Eventually(Probe probe) {
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(SandboxTest, ObjectsMadeOverRestReadBackAndAreAudited) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string units = run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
  const std::string admin = run.Env("ADMIN_TOKEN");

  HttpAnswer created = HttpCall(
      "POST", units,
      R"({"metadata":{"name":"unit-e2e"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0","description":"e2e"}})",
      admin);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(Json::parse(created.body)["metadata"]["name"], "unit-e2e") << created.body;

  // The object itself lives in the management cluster.
  std::ifstream kubeconfig_file(run.Env("KUBECONFIG"));
  auto kube = KubeClient(std::string((std::istreambuf_iterator<char>(kubeconfig_file)), std::istreambuf_iterator<char>()));
  ASSERT_NE(kube, nullptr);
  auto edgeunits = kube->Resource({"core.vorn.io", "v1beta1", "edgeunits"});
  ASSERT_TRUE(edgeunits.ok()) << edgeunits.status();
  auto stored = edgeunits->Get(k::Context::Background(), "unit-e2e", {});
  ASSERT_TRUE(stored.ok()) << stored.status();
  EXPECT_EQ((*stored)["spec"]["clusterRef"], "edge-1");

  // Read back through the API: by name and in the list.
  HttpAnswer got;
  EXPECT_TRUE(Eventually([&] {
    got = HttpCall("GET", units + "/unit-e2e", "", admin);
    return got.status == 200;
  })) << got.status << " " << got.body;
  Json unit = Json::parse(got.body);
  EXPECT_EQ(unit["spec"]["clusterRef"], "edge-1") << got.body;
  EXPECT_EQ(unit["spec"]["description"], "e2e") << got.body;
  HttpAnswer listed = HttpCall("GET", units + "?search=unit-e2e", "", admin);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("\"unit-e2e\""), std::string::npos) << listed.body;

  HttpAnswer deleted = HttpCall("DELETE", units + "/unit-e2e", "", admin);
  EXPECT_EQ(deleted.status, 200) << deleted.body;

  // The create reached the global-management audit service as a record of
  // the administrator's call.
  const std::string audits_url = run.Env("OMBRIX_AUDITS_URL");
  ASSERT_FALSE(audits_url.empty()) << run.Output();
  Json record;
  EXPECT_TRUE(Eventually([&] {
    HttpAnswer audits = HttpCall("GET", audits_url);
    std::istringstream lines(audits.body);
    for (std::string line; std::getline(lines, line);) {
      if (!Json::accept(line)) continue;
      Json r = Json::parse(line);
      if (r.value("requestURI", "") == "/apis/core.vorn.io/v1beta1/edgeunits" && r.value("verb", "") == "Create") {
        record = r;
        return true;
      }
    }
    return false;
  })) << HttpCall("GET", audits_url).body;
  EXPECT_EQ(record["objectRef"]["name"], "unit-e2e") << record.dump();
  EXPECT_EQ(record["responseStatus"]["code"], 200) << record.dump();
}

TEST_F(SandboxTest, PrintedCallsAnswerAsShown) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string rest = run.Env("REST_URL");
  auto call = [&](const std::string& key, const std::string& token) {
    const std::string url = run.Env(key);
    EXPECT_NE(url.find(rest + "/apis/"), std::string::npos) << key << " in sandbox.env: " << url;
    // The printed curl call is this one.
    EXPECT_NE(run.Output().find(" " + url + " "), std::string::npos) << run.Output();
    return HttpCall("GET", url, "", token);
  };

  // Tokens are verified against this run's keys before anything else.
  HttpAnswer forged = HttpCall("GET", rest + "/apis/system.vorn.io/v1alpha1/consts", "", "not-a-token");
  EXPECT_EQ(forged.status, 401) << forged.body;
  EXPECT_NE(forged.body.find("invalid token"), std::string::npos) << forged.body;

  HttpAnswer consts = call("ADMIN_CALL_URL", run.Env("ADMIN_TOKEN"));
  ASSERT_EQ(consts.status, 200) << consts.body;
  ASSERT_TRUE(Json::accept(consts.body)) << consts.body;
  Json body = Json::parse(consts.body);
  // From portune's configuration and from the seeded dynamic properties.
  EXPECT_EQ(body["defaultHelmRepo"], "addon") << consts.body;
  EXPECT_EQ(body["defaultPortWebsocket"], 10000) << consts.body;

  HttpAnswer refused = call("REFUSED_CALL_URL", run.Env("USER_TOKEN"));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_NE(refused.body.find("vorn.edgeunit.create"), std::string::npos) << refused.body;
  // The same call is the administrator's to make.
  HttpAnswer allowed = call("REFUSED_CALL_URL", run.Env("ADMIN_TOKEN"));
  EXPECT_EQ(allowed.status, 200) << allowed.body;

  // The plain user's codes come from its seeded role in the workspace that
  // holds the member cluster.
  HttpAnswer codes =
      HttpCall("GET", rest + "/apis/system.vorn.io/v1alpha1/user-permissions?cluster=edge-1", "", run.Env("USER_TOKEN"));
  ASSERT_EQ(codes.status, 200) << codes.body;
  Json perms = Json::parse(codes.body);
  EXPECT_EQ(perms["admin"], false);
  EXPECT_EQ(perms["permissions"],
            Json({"vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get", "vorn_edgedevice_get"}))
      << codes.body;
}

// The README's ". sandbox.env" in a shell gives the programs it starts the
// addresses and tokens too, and kubectl the sandbox's kubeconfig; the run
// directory holding them is its owner's.
TEST_F(SandboxTest, TheSettingsReachAChildOfTheShellThatReadThem) {
  SandboxRun run(dir_.string(), "--no-portune --no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::vector<std::string> keys = {"KUBE_URL", "KUBECONFIG", "ADMIN_TOKEN", "TOKEN_NOBODY", "ADMIN_CALL_URL"};
  std::string script = ". \"$1\" && sh -c 'printf \"%s\\n\"";
  for (const std::string& key : keys) script += " \"$VORN_SANDBOX_" + key + "\"";
  script += "'";
  testsupport::Subprocess shell({"/bin/sh", "-c", script, "sh", (dir_ / "sandbox.env").string()});
  ASSERT_EQ(shell.Wait(std::chrono::seconds(30)), 0) << shell.Stderr();
  std::string want;
  for (const std::string& key : keys) {
    ASSERT_FALSE(run.Env(key).empty()) << key;
    want += run.Env(key) + "\n";
  }
  EXPECT_EQ(shell.Stdout(), want);

  // A plain kubectl in a shell that has nothing but the settings reaches the
  // sandbox, not kubectl's default localhost:8080.
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  testsupport::Subprocess kubectl({"/usr/bin/env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin", "/bin/sh", "-c",
                                   ". \"$1\" && printf '%s\\n' \"$KUBECONFIG\" && kubectl get namespace vorn-system -o name",
                                   "sh", (dir_ / "sandbox.env").string()});
  ASSERT_EQ(kubectl.Wait(std::chrono::seconds(60)), 0) << kubectl.Stdout() << kubectl.Stderr();
  EXPECT_EQ(kubectl.Stdout(), run.Env("KUBECONFIG") + "\nnamespace/vorn-system\n");
  EXPECT_EQ(fs::status(dir_).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SandboxTest, CtrlCStopsEverythingAndASecondRunStartsCleanly) {
  std::vector<int> ports;
  for (int round = 0; round < 2; ++round) {
    SandboxRun run(dir_.string());
    ASSERT_TRUE(run.Ready()) << "round " << round << ":\n" << run.Output();
    ports = {run.Port("KUBE_URL"), run.Port("QUARN_ADDRESS"), run.Port("QUARN_CONTROL_URL")};
    EXPECT_TRUE(fs::exists(dir_ / "keys" / "jwks.json"));
    EXPECT_EQ(run.Interrupt(), 0) << run.Output();
    // Nothing the launcher started still listens, and its signing key is gone.
    for (int port : ports) EXPECT_TRUE(PortIsFree(port)) << port;
    EXPECT_FALSE(fs::exists(dir_ / "keys" / "signing-key.pem"));
  }
}

}  // namespace
}  // namespace vorn::e2e
