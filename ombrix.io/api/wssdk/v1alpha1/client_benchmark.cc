// What the workspace SDK is asked for a plain user's REST get, with the
// caller its door read from the token: the visible workspaces, then for
// each the resources it holds and the route's permission in it. Against
// the sandbox's own global-management objects.
#include <benchmark/benchmark.h>

#include <memory>

#include "ombrix.io/api/wssdk/v1alpha1/client.h"
#include "pkg/kubeclient/client/config.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace sb = vorn::sandbox::kube;

struct Sandbox {
  Sandbox() {
    auto started = sb::ApiServer::Start({});
    if (!started.ok()) std::abort();
    server = std::move(*started);
    if (!sb::LoadSeedDirectory(*server, PORTUNE_SOURCE_DIR "/sandbox/seed/kube").ok()) std::abort();
    auto config = vorn::kubeclient::ConfigFromKubeconfig(server->Kubeconfig());
    auto clientset = ombrix::api::crd::clientset::Clientset::NewForConfig(*config);
    if (!config.ok() || !clientset.ok()) std::abort();
    client = std::make_unique<Client>(*clientset, "vorn", std::chrono::seconds(30), DefaultResourceTypes(),
                                      ClientOptions{});
    if (!client->Start().ok()) std::abort();
  }
  std::unique_ptr<sb::ApiServer> server;
  std::unique_ptr<Client> client;
};

Sandbox& TheSandbox() {
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

void BM_PlainUserGetQuestions(benchmark::State& state) {
  Client& client = *TheSandbox().client;
  Context ctx;
  ctx.metadata.push_back({"authorization", "Bearer h.p.s"});
  ctx.caller = std::make_shared<const Caller>(Caller{.id = "id-user", .username = "user"});
  for (auto _ : state) {
    auto workspaces = client.ListVisibleWorkspaces(ctx);
    if (!workspaces.ok() || workspaces->empty()) {
      state.SkipWithError("no workspace");
      break;
    }
    for (const Workspace& ws : *workspaces) {
      benchmark::DoNotOptimize(client.ListVisibleWorkspaceResources(ctx, ws.workspace_id, DefaultResourceTypes()));
      benchmark::DoNotOptimize(client.VerifyWorkspacePermission(ctx, ws.workspace_id, "vorn.edgeunit.get"));
    }
  }
}
BENCHMARK(BM_PlainUserGetQuestions)->ThreadRange(1, 8);

}  // namespace
}  // namespace ombrix::api::wssdk::v1alpha1
