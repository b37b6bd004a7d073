// What the cluster-resource requests ask the engine: every namespace they
// name, and the cluster alone as the operation given for none.
#include "pkg/portune/biz/clusterresource/request_reach.h"

#include <gtest/gtest.h>

#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/clusterresource/testing/caller.h"

namespace vorn::portune::biz::clusterresource {
namespace {

using integration::userresources::testing::FakeVisibleResources;
using testing::CallerIn;

TEST(RequestReachTest, TheBodysNamespaceIsReadFromItsMetadataOnly) {
  struct Case {
    const char* data;
    // Only a string at metadata.namespace counts. A number there, metadata that is no object, a
    // top-level array and text that does not parse all give the empty string, which CheckNamed
    // skips as not named.
    const char* want;
  } cases[] = {
      {R"({"metadata":{"name":"a","namespace":"apps"}})", "apps"},
      {R"({"metadata":{"name":"a"},"namespace":"apps"})", ""},
      {R"({"metadata":{"namespace":7}})", ""},
      {R"({"metadata":"apps"})", ""},
      {R"(["apps"])", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NamespaceInJSON(c.data), c.want) << c.data;
}

TEST(RequestReachTest, EveryNamedNamespaceIsAskedAndNoneNamedAsksTheClusterAsGiven) {
  FakeVisibleResources ws;
  // Workspace 2 is granted just the apps namespace of edge-1; workspace 4 holds edge-1 itself and,
  // beside it, apps.
  ws.Put(2, {{"cluster-namespace", "edge-1", "apps"}});
  ws.Put(4, {{"cluster", "", "edge-1"}, {"cluster-namespace", "edge-1", "apps"}});
  const auto write = Operation::kWriteNamespaced;
  EXPECT_TRUE(CheckNamed(CallerIn("2"), ws, 2, "edge-1", {"apps", "", "apps"}, write).ok());
  // The granted namespace comes first, so the refusal shows that a pass on apps does not end the
  // loop before default is asked.
  absl::Status st = CheckNamed(CallerIn("2"), ws, 2, "edge-1", {"apps", "default"}, write);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  // Nothing named: a namespaced operation needs the cluster held, a
  // cluster-scoped write the cluster held whole.
  EXPECT_TRUE(CheckNamed(CallerIn("2"), ws, 2, "edge-1", {"", ""}, write).ok());
  // The names are as empty as in the call before; only the operation for the unnamed case differs,
  // and a grant of one namespace no longer suffices.
  st = CheckNamed(CallerIn("2"), ws, 2, "edge-1", {""}, write, Operation::kWriteClusterScoped);
  EXPECT_EQ(st.message(), "cannot to access the edge-1 cluster in 2 workspace");
  // Naming apps keeps the cluster-scoped question from being asked, so the same caller passes.
  EXPECT_TRUE(CheckNamed(CallerIn("2"), ws, 2, "edge-1", {"apps"}, write, Operation::kWriteClusterScoped).ok());
  EXPECT_TRUE(CheckNamed(CallerIn("4"), ws, 4, "edge-1", {}, write, Operation::kWriteClusterScoped).ok());
}

TEST(RequestReachTest, AListOfOneNamespaceChecksItAndAWideOneIsNarrowed) {
  FakeVisibleResources ws;
  ws.Put(2, {{"cluster-namespace", "edge-1", "apps"}});
  ws.Put(4, {{"cluster", "", "edge-1"}, {"cluster-namespace", "edge-1", "apps"}});
  // A list of a namespace outside the grant is refused outright, not answered with an empty
  // filter.
  EXPECT_EQ(CheckListIn(CallerIn("2"), ws, 2, "edge-1", "default").status().message(),
            "cannot to access the default namespace in edge-1 clsuter");
  auto one = CheckListIn(CallerIn("2"), ws, 2, "edge-1", "apps");
  ASSERT_TRUE(one.ok());
  // Shows all although the workspace holds only apps, because the list itself is limited to that
  // namespace.
  EXPECT_TRUE(one->ShowsAll());
  // Workspace 0 stands for any of the caller's workspaces, so the grant in workspace 2 still
  // shapes the filter.
  auto wide = CheckListIn(CallerIn("2"), ws, 0, "edge-1", "");
  ASSERT_TRUE(wide.ok());
  EXPECT_TRUE(wide->Shows("apps"));
  EXPECT_FALSE(wide->Shows("default"));
  // Held whole beside a namespace granted one by one: every namespace.
  wide = CheckListIn(CallerIn("4"), ws, 4, "edge-1", "");
  ASSERT_TRUE(wide.ok());
  EXPECT_TRUE(wide->ShowsAll());
  // With no grant anywhere in edge-2, even the list across the cluster is an error.
  EXPECT_EQ(CheckListIn(CallerIn("2"), ws, 2, "edge-2", "").status().message(),
            "cannot to access the edge-2 cluster in 2 workspace");
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
