/*
 * Takes both SDKs through their life against a sandbox API server: created together, the workspace
 * SDK asked before and after Start, then stopped, and the audit SDK closed. A second, invalid
 * configuration exercises the error return of Init.
 */
#include "pkg/integration/ombrix/sdks.h"

#include <gtest/gtest.h>

#include "pkg/integration/ombrix/visible_resources.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::integration::ombrix {
namespace {

// Rejects whatever token it gets, so the test needs neither signing keys nor a valid token.
class RefuseAll final : public domainobj::authn::TokenVerifier {
 public:
  absl::Status Verify(const std::string&) const override { return absl::UnauthenticatedError("no keys"); }
};

TEST(Init, CreatesBothSDKsAndTheWorkspaceSDKStartsAgainstTheCluster) {
  auto s = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(s.ok()) << s.status();
  auto api = std::move(*s);
  sandbox::crds::RegisterOmbrixResources(*api);
  kubeclient::Config cfg;
  cfg.host = api->URL();
  domainobj::config::OmbrixEndpoint endpoint;
  // Nothing listens there: neither SDK dials before it is used.
  endpoint.portune.endpoint = "127.0.0.1:1";
  endpoint.auditlog.endpoint = "127.0.0.1:1";
  auto sdks = Init(cfg, endpoint, std::make_shared<RefuseAll>());
  ASSERT_TRUE(sdks.ok()) << sdks.status();
  ASSERT_NE(sdks->ws_sdk, nullptr);
  ASSERT_NE(sdks->audit_sdk, nullptr);

  VisibleResourcesSDK resources(sdks->ws_sdk);
  // Start has not run yet, so the question has to fail with an error rather than give an empty
  // list.
  auto before = resources.ListVisibleWorkspaceResources({}, 1, {"cluster"});
  EXPECT_FALSE(before.ok());
  ASSERT_TRUE(sdks->ws_sdk->Start().ok());
  domainobj::keys::CallContext ctx;
  // The SDK is running now, but the context names no verified caller, so the forged token has to
  // be turned down.
  ctx.metadata.Add("authorization", "Bearer forged");
  EXPECT_FALSE(resources.ListVisibleWorkspaceResources(ctx, 1, {"cluster"}).ok());
  EXPECT_TRUE(sdks->ws_sdk->Stop().ok());
  sdks->audit_sdk->CloseAudit();

  kubeclient::Config bad = cfg;
  // A rate with a zero burst makes the workspace client's creation fail, which reaches the first
  // error return.
  bad.qps = 5;
  bad.burst = 0;
  auto failed = Init(bad, endpoint, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(std::string(failed.status().message()).rfind("failed to create workspace sdk: ", 0), 0u) << failed.status();
}

}  // namespace
}  // namespace vorn::integration::ombrix
