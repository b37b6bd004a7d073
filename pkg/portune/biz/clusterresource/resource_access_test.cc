// Who sees what: the workspace-scoped check and the narrowing of lists that
// span the namespaces of a cluster, in both versions.
#include "pkg/portune/biz/clusterresource/resource_access.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"

#include <string>
#include <vector>

#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"

namespace vorn::portune::biz::clusterresource {
namespace {

using device::testing::CallerIn;
using integration::userresources::testing::FakeVisibleResources;
namespace qcore = ::quarn::io::api::core::v1alpha1;

// Runs ResourceAccess against a fake workspace SDK in which workspace 1 holds cluster edge-1
// whole, 2 holds just its namespaces apps and web, and 3 holds it as a shared cluster. The list
// cases go through ShownNamespaces, which takes a model from CheckList and lets KeepShown drop
// items by namespace; the other tests read the statuses of Check and CheckList directly. The
// scoped version is given a workspace ID, the unscoped one gets 0 and goes by the caller's own
// workspaces. A new fake is built per call, so a failure set in one test does not reach another.
std::shared_ptr<FakeVisibleResources> Workspaces() {
  auto ws = std::make_shared<FakeVisibleResources>();
  ws->Put(1, {{"cluster", "", "edge-1"}});
  ws->Put(2, {{"cluster-namespace", "edge-1", "apps"}, {"cluster-namespace", "edge-1", "web"}});
  ws->Put(3, {{"shared-cluster", "", "edge-1"}});
  return ws;
}

// Call it where CheckList is meant to succeed: the expectation on the status does not stop the
// helper, and the model is used right after it.
std::vector<std::string> ShownNamespaces(const ResourceAccess& access, const CallContext& ctx, int64_t ws) {
  auto model = access.CheckList(ctx, ws, "edge-1", "", false);
  EXPECT_TRUE(model.ok()) << model.status();
  google::protobuf::RepeatedPtrField<qcore::Secret> items;
  for (const char* ns : {"apps", "default", "web", "kube-system"}) items.Add()->mutable_metadata()->set_namespace_(ns);
  // KeepShown edits the list in place and the survivors are read back in input order, so the
  // wanted vectors below must follow the order apps, default, web, kube-system.
  ResourceAccess::KeepShown(items, model->get(), ws, "edge-1");
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.metadata().namespace_());
  return out;
}

// The grants add up across a caller's workspaces: unscoped with "2" leaves apps and web, while
// "1,2" leaves all four, because workspace 1 holds the cluster whole.
TEST(ResourceAccessTest, WideListsShowOnlyTheNamespacesGrantedOneByOne) {
  const std::vector<std::string> all = {"apps", "default", "web", "kube-system"};
  const std::vector<std::string> granted = {"apps", "web"};
  struct Case {
    const char* name;
    bool scoped;
    int64_t workspace;
    std::string caller_workspaces;
    bool platform;
    std::vector<std::string> want;
  } cases[] = {
      {"scoped, cluster granted whole", true, 1, "1,2", false, all},
      {"scoped, namespaces granted", true, 2, "1,2", false, granted},
      {"scoped, shared cluster", true, 3, "3", false, all},
      {"scoped, platform role", true, 2, "", true, all},
      {"unscoped, only namespace grants", false, 0, "2", false, granted},
      {"unscoped, one workspace holds it whole", false, 0, "1,2", false, all},
      {"unscoped, platform role", false, 0, "", true, all},
      {"unscoped, no workspace", false, 0, "", false, {}},
  };
  for (const Case& c : cases) {
    ResourceAccess access(Workspaces(), c.scoped);
    EXPECT_EQ(ShownNamespaces(access, CallerIn(c.caller_workspaces, c.platform), c.workspace), c.want) << c.name;
  }
  // Without a workspace SDK the unscoped version has nobody to ask.
  EXPECT_EQ(ShownNamespaces(ResourceAccess(nullptr, false), CallerIn("2"), 0), all);
}

TEST(ResourceAccessTest, ScopedChecksRefuseWithTheWorkspaceAndNamespace) {
  ResourceAccess access(Workspaces(), true);
  auto ctx = CallerIn("1,2");
  absl::Status st = access.Check(ctx, 1, "edge-2", "");
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the edge-2 cluster in 1 workspace");
  // A namespace passes when granted one by one, or when the cluster is held whole.
  EXPECT_TRUE(access.Check(ctx, 1, "edge-1", "default").ok());
  st = access.Check(ctx, 2, "edge-1", "default");
  EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  EXPECT_TRUE(access.Check(ctx, 2, "edge-1", "apps").ok());
  // A namespaced list checks the namespace only where asked to.
  EXPECT_TRUE(access.CheckList(ctx, 2, "edge-1", "default", false).ok());
  // The last argument turns the namespace check on; the same call with false passed just above.
  EXPECT_EQ(access.CheckList(ctx, 2, "edge-1", "default", true).status().code(), absl::StatusCode::kPermissionDenied);
  // The unscoped version refuses nothing.
  EXPECT_TRUE(ResourceAccess(Workspaces(), false).Check(ctx, 0, "edge-2", "x").ok());
}

TEST(ResourceAccessTest, AFailingWorkspaceSDKFailsTheCall) {
  auto ws = Workspaces();
  ws->Fail(2, absl::UnavailableError("sdk down"));
  for (bool scoped : {true, false}) {
    ResourceAccess access(ws, scoped);
    // The scoped version meets the failing workspace 2 by its ID, the unscoped one through the
    // caller's list. In both the SDK's Unavailable comes back as Internal, with its text behind a
    // fixed prefix.
    auto model = access.CheckList(CallerIn("2"), scoped ? 2 : 0, "edge-1", "", false);
    EXPECT_EQ(model.status().code(), absl::StatusCode::kInternal) << scoped;
    EXPECT_TRUE(absl::StartsWith(model.status().message(), "failed to get user resources, err: ")) << model.status();
  }
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
