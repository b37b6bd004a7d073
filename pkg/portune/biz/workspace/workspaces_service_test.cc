// The Workspaces RPCs of both versions over a real edge-unit informer, the
// grants of a stand-in workspace SDK and stand-ins of the
// container-management service's two list calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/service/core/v1alpha1/workspace/workspaces_service.h"
#include "pkg/portune/service/core/v1alpha2/workspace/workspaces_service.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"
#include "pkg/portune/testing/reach_step.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"
#include "quarn.io/api/core/v1alpha1/namespace.pb.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client_unimplemented.h"

namespace vorn::portune::biz::workspace {
namespace {

namespace v1 = service::core::v1alpha1;
namespace v2 = service::core::v1alpha2;
namespace clusterpb = ::quarn::io::api::clusters::v1alpha1;
namespace corepb = ::quarn::io::api::core::v1alpha1;
using edgeunit::testing::Caller;
using edgeunit::testing::CallOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Plays the cluster list call: it returns the configured names, or the configured failure, and
// keeps each request for later inspection.
class StubClusters final : public ::quarn::io::api::v1alpha1::ClusterClientUnimplemented {
 public:
  std::vector<std::string> names;
  absl::Status fail = absl::OkStatus();
  std::vector<clusterpb::ListClustersRequest> asked;

  absl::Status ListClusters(utils::grpc::ClientCall*, const clusterpb::ListClustersRequest& req,
                            clusterpb::ListClustersResponse* resp) override {
    // Recorded before the failure check, so a failed call still counts as asked.
    asked.push_back(req);
    if (!fail.ok()) return fail;
    for (const auto& n : names) resp->add_items()->mutable_metadata()->set_name(n);
    return absl::OkStatus();
  }
};

// The namespace counterpart of StubClusters. It returns the same names whatever cluster is asked
// for, so tests tell clusters apart by the recorded requests.
class StubCore final : public ::quarn::io::api::v1alpha1::CoreClientUnimplemented {
 public:
  std::vector<std::string> names;
  absl::Status fail = absl::OkStatus();
  std::vector<corepb::ListClusterNamespacesRequest> asked;

  absl::Status ListClusterNamespaces(utils::grpc::ClientCall*, const corepb::ListClusterNamespacesRequest& req,
                                     corepb::ListClusterNamespacesResponse* resp) override {
    asked.push_back(req);
    if (!fail.ok()) return fail;
    for (const auto& n : names) resp->add_items()->mutable_metadata()->set_name(n);
    return absl::OkStatus();
  }
};

// The workspace-scoped version judges a call in the workspace the
// authorization step kept for it: its tests call through the step.
constexpr char kV2Clusters[] = "/vorn.io.api.core.v1alpha2.Workspaces/ListVisitorClusters";
constexpr char kV2Namespaces[] = "/vorn.io.api.core.v1alpha2.Workspaces/ListVisitorNamespaces";

// Builds both API versions over the same stubs, so a test can compare their answers from one
// arrangement of grants and edge units.
class WorkspacesServiceTest : public edgeunit::testing::EdgeUnitFixture {
 protected:
  void SetUp() override {
    // gtest calls only the most derived SetUp(), so the base one has to be called explicitly.
    EdgeUnitFixture::SetUp();
    clusters_->names = {"c1", "c2"};
    core_ns_->names = {"default", "kube-system"};
  }

  // The service gets shared pointers to the fixture's own stubs, so changes a test makes to a stub
  // later also reach services built earlier.
  WorkspacesServiceDeps Services() {
    return {.wscli = workspaces_, .workspaces = sdk_, .cluster_client = clusters_, .core_client = core_ns_,
            .edge_unit_informer = informer_};
  }
  v1::WorkspacesService V1() { return v1::WorkspacesService(Services()); }
  v2::WorkspacesService V2() { return v2::WorkspacesService(Services()); }

  // Reduces a response of either version to pairs of cluster name and edge-unit mark, in response
  // order, so that one matcher fits both.
  static std::vector<std::pair<std::string, bool>> Infos(const auto& resp) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& c : resp.clusterinfos()) out.emplace_back(c.name(), c.edgeunitinstalled());
    return out;
  }

  std::shared_ptr<StubClusters> clusters_ = std::make_shared<StubClusters>();
  std::shared_ptr<StubCore> core_ns_ = std::make_shared<StubCore>();
  // Serves ListVisibleWorkspaces only; the grants behind the other two calls come from
  // workspaces_, so the two must be arranged separately.
  std::shared_ptr<testing::FakeWorkspaceSDK> sdk_ = std::make_shared<testing::FakeWorkspaceSDK>();
};

// With no workspace named, the answer is the service's own list; with one named, it comes from the
// grants.
TEST_F(WorkspacesServiceTest, APlatformCallerWithoutAWorkspaceSeesEveryClusterMarkedByItsEdgeUnit) {
  // Only c2 is referenced by a unit, so the marks expected below are false for c1 and true for c2.
  AddUnit("u1", "c2");
  auto ctx = CallOf({.platform_role = true});
  ::vorn::io::api::core::v1alpha1::WorkspacesClusterListResponse v1resp;
  ASSERT_TRUE(V1().ListVisitorClusters(ctx, {}, v1resp).ok());
  EXPECT_THAT(Infos(v1resp), ElementsAre(std::pair{"c1", false}, std::pair{"c2", true}));
  // The whole list in one page.
  ASSERT_EQ(clusters_->asked.size(), 1u);
  EXPECT_EQ(clusters_->asked[0].page(), -1);
  EXPECT_EQ(clusters_->asked[0].page_size(), 2147483647);

  // Naming a workspace narrows even a platform caller to what it holds.
  workspaces_->GrantCluster(5, "c9");
  v2::workspacepb::WorkspacesClusterListRequest req;
  req.set_workspaceid(5);
  v2::workspacepb::WorkspacesClusterListResponse v2resp;
  auto v2svc = V2();
  ASSERT_TRUE(portune::testing::ThroughReach(ctx, *workspaces_, kV2Clusters, req,
                                             [&] { return v2svc.ListVisitorClusters(ctx, req, v2resp); })
                  .ok());
  EXPECT_THAT(Infos(v2resp), ElementsAre(std::pair{"c9", false}));
  // Still the single request of the first call: the narrowed answer did not ask the service again.
  EXPECT_EQ(clusters_->asked.size(), 1u);
}

// Duplicates are kept across workspaces, and a cluster counts as held whether granted whole,
// shared or through a single namespace.
TEST_F(WorkspacesServiceTest, AClusterHeldByTwoWorkspacesIsListedOncePerWorkspace) {
  workspaces_->GrantCluster(1, "c1");
  workspaces_->GrantSharedCluster(2, "c1");
  workspaces_->GrantNamespace(2, "c3", "apps");
  auto ctx = CallOf({.workspace_ids = "1,2"});
  ::vorn::io::api::core::v1alpha1::WorkspacesClusterListResponse v1resp;
  ASSERT_TRUE(V1().ListVisitorClusters(ctx, {}, v1resp).ok());
  // Workspace 1 contributes c1, and workspace 2 contributes c1 again plus c3, which makes three
  // entries. The order between workspaces is left open.
  EXPECT_THAT(Infos(v1resp), UnorderedElementsAre(std::pair{"c1", false}, std::pair{"c1", false},
                                                  std::pair{"c3", false}));
  v2::workspacepb::WorkspacesClusterListResponse v2resp;
  // The workspace id stays 0, which asks for all the workspaces of the caller, so the same three
  // entries are expected.
  const v2::workspacepb::WorkspacesClusterListRequest none;
  auto v2svc = V2();
  ASSERT_TRUE(portune::testing::ThroughReach(ctx, *workspaces_, kV2Clusters, none,
                                             [&] { return v2svc.ListVisitorClusters(ctx, none, v2resp); })
                  .ok());
  EXPECT_EQ(v2resp.clusterinfos_size(), 3);
  // Neither version needed the service's list, since this caller's clusters come from its grants.
  EXPECT_TRUE(clusters_->asked.empty());
}

// Covers a failure at each stage of the call: marking clusters, listing them and reading the
// grants.
TEST_F(WorkspacesServiceTest, ClusterListFailuresEndTheCallWithNothingPartial) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Caller caller;
    std::string message;
  };
  // The arrangements add up, as all cases share one fixture, so their order matters. Each later
  // case fails at an earlier stage: the list fails before the duplicate units are looked up, and
  // the grants fail before the list is asked.
  const std::vector<Case> cases = {
      {"two edge units name one cluster",
       [&] {
         AddUnit("u1", "c1");
         AddUnit("u2", "c1");
       },
       {.platform_role = true},
       "failed to list edgeunit with cluster c1: the cluster c1 can be referenced by only one edgeunit"},
      {"the cluster list fails", [&] { clusters_->fail = absl::Status(absl::StatusCode::kUnavailable, "down"); },
       {.platform_role = true}, "failed to list clusters, err: rpc error: code = Unavailable desc = down"},
      {"the grants cannot be read",
       [&] { workspaces_->FailAll(absl::UnavailableError("sdk down")); },
       {.workspace_ids = "1"}, "failed to get user resources, err: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto ctx = CallOf(c.caller);
    ::vorn::io::api::core::v1alpha1::WorkspacesClusterListResponse resp;
    absl::Status st = V1().ListVisitorClusters(ctx, {}, resp);
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
    // Only the start is compared, because the last case leaves the SDK's own text after "err: "
    // unspecified.
    EXPECT_TRUE(absl::StartsWith(st.message(), c.message)) << st;
    // The response is filled only after every cluster has been converted, so a failure leaves it
    // empty.
    EXPECT_EQ(resp.clusterinfos_size(), 0);
  }
}

// A cluster held whole shows every namespace of it, read from the cluster,
// whatever namespaces are granted beside it; one reached only through
// namespaces shows those.
TEST_F(WorkspacesServiceTest, NamespacesComeFromTheGrantOrForEveryoneFromTheCluster) {
  // Three ways to hold a cluster: "whole" entirely, "both" entirely with a namespace beside it,
  // and "split" through two namespaces only. The cluster "other" is left ungranted for the refused
  // case.
  workspaces_->GrantCluster(1, "whole");
  workspaces_->GrantCluster(1, "both");
  workspaces_->GrantNamespace(1, "both", "apps");
  workspaces_->GrantNamespace(1, "split", "apps");
  workspaces_->GrantNamespace(1, "split", "web");
  struct Case {
    std::string name;
    Caller caller;
    std::string cluster;
    int32_t workspace;
    absl::StatusCode code;
    std::vector<std::string> names;
  };
  // The stub's "default" and "kube-system" stand for an answer read from the cluster, while "apps"
  // and "web" can come only from the grants, so the names reveal which source was used.
  const std::vector<Case> cases = {
      {"outside the workspaces", {.workspace_ids = "1"}, "other", 0, absl::StatusCode::kPermissionDenied, {}},
      {"granted whole", {.workspace_ids = "1"}, "whole", 0, absl::StatusCode::kOk, {"default", "kube-system"}},
      {"whole with a namespace beside it", {.workspace_ids = "1"}, "both", 1, absl::StatusCode::kOk,
       {"default", "kube-system"}},
      {"namespaces one by one", {.workspace_ids = "1"}, "split", 1, absl::StatusCode::kOk, {"apps", "web"}},
      {"a platform caller without a workspace", {.platform_role = true}, "any", 0, absl::StatusCode::kOk,
       {"default", "kube-system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs through both versions and must give the same result; the context is rebuilt
    // each time so that nothing carries over.
    for (bool scoped : {false, true}) {
      auto ctx = CallOf(c.caller);
      absl::Status st;
      std::vector<std::string> names;
      if (scoped) {
        v2::workspacepb::WorkspacesNamespaceListRequest req;
        req.set_cluster(c.cluster);
        req.set_workspaceid(c.workspace);
        v2::workspacepb::WorkspacesNamespaceListResponse resp;
        auto v2svc = V2();
        st = portune::testing::ThroughReach(ctx, *workspaces_, kV2Namespaces, req,
                                            [&] { return v2svc.ListVisitorNamespaces(ctx, req, resp); });
        names.assign(resp.namespaces().begin(), resp.namespaces().end());
      } else {
        v1::workspacepb::WorkspacesNamespaceListRequest req;
        req.set_cluster(c.cluster);
        req.set_workspaceid(c.workspace);
        v1::workspacepb::WorkspacesNamespaceListResponse resp;
        st = V1().ListVisitorNamespaces(ctx, req, resp);
        names.assign(resp.namespaces().begin(), resp.namespaces().end());
      }
      EXPECT_EQ(st.code(), c.code) << st;
      if (!st.ok()) {
        EXPECT_EQ(st.message(), "user resource not exists");
      }
      // Also checked after a refusal, where the expected list is empty and no name may have been
      // added.
      EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(c.names));
    }
  }
  std::vector<std::string> asked;
  for (const auto& req : core_ns_->asked) {
    asked.push_back(req.cluster());
    EXPECT_EQ(req.page(), -1);
    EXPECT_EQ(req.page_size(), 2147483647);
  }
  // Six requests from ten calls: "whole", "both" and "any" are each read once per version. The
  // refused "other" and the namespace-only "split" never reach the service.
  EXPECT_THAT(asked, ElementsAre("whole", "whole", "both", "both", "any", "any"));
}

// The unscoped version takes its grants from the call's metadata but the workspace to search from
// the request, so naming a workspace outside the metadata gains nothing.
TEST_F(WorkspacesServiceTest, TheUnscopedVersionLooksANamedWorkspaceUpAmongTheCallersOwn) {
  workspaces_->GrantNamespace(5, "split", "apps");
  v1::workspacepb::WorkspacesNamespaceListRequest req;
  req.set_cluster("split");
  req.set_workspaceid(5);
  // Its model is built from the metadata alone: a platform caller's is empty.
  for (const Caller& caller : {Caller{.platform_role = true}, Caller{.workspace_ids = "1"}}) {
    auto ctx = CallOf(caller);
    v1::workspacepb::WorkspacesNamespaceListResponse resp;
    absl::Status st = V1().ListVisitorNamespaces(ctx, req, resp);
    // Workspace 5 does hold the namespace, but neither caller's metadata names 5, so the lookup
    // finds no holding.
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << st;
  }
  // Once the metadata includes 5, the same request succeeds and returns the one granted namespace.
  auto ctx = CallOf({.workspace_ids = "1,5"});
  v1::workspacepb::WorkspacesNamespaceListResponse resp;
  ASSERT_TRUE(V1().ListVisitorNamespaces(ctx, req, resp).ok());
  EXPECT_THAT(resp.namespaces(), ElementsAre("apps"));

  // Set only now; the calls above were settled from the grants and would not have met this
  // failure.
  core_ns_->fail = absl::Status(absl::StatusCode::kNotFound, "no such cluster");
  auto platform = CallOf({.platform_role = true});
  // Back to no workspace, so the platform caller sees everything again and the request reaches the
  // failing stub.
  req.set_workspaceid(0);
  absl::Status st = V1().ListVisitorNamespaces(platform, req, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "failed to list cluster namespaces, err: rpc error: code = NotFound desc = no such cluster");
}

// The token decides the answer; workspace ids in the metadata have no influence on it.
TEST_F(WorkspacesServiceTest, VisibleWorkspacesAreTheCallersByItsTokenAlone) {
  sdk_->SetUser("ann", {.workspaces = {1, 3}});
  sdk_->SetUser("bob", {});
  // The metadata names workspace 7 while the token's user has 1 and 3, so an answer of 1 and 3
  // shows which one was used.
  auto ann = CallOf({.workspace_ids = "7"});
  ann.metadata.Add(domainobj::keys::kAuthorization, "Bearer ann");
  ::vorn::io::api::core::v1alpha1::ListWorkspacesResponse v1resp;
  ASSERT_TRUE(V1().ListVisibleWorkspaces(ann, {}, v1resp).ok());
  ASSERT_EQ(v1resp.items_size(), 2);
  EXPECT_EQ(v1resp.items(0).id(), 1);
  EXPECT_EQ(v1resp.items(0).alias(), "ws1");
  EXPECT_EQ(v1resp.items(1).id(), 3);

  auto bob = CallOf({});
  bob.metadata.Add(domainobj::keys::kAuthorization, "Bearer bob");
  v2::workspacepb::ListWorkspacesResponse v2resp;
  ASSERT_TRUE(V2().ListVisibleWorkspaces(bob, {}, v2resp).ok());
  // A known user without workspaces gets a successful empty list, not an error.
  EXPECT_THAT(v2resp.items(), IsEmpty());

  // Without an authorization entry the SDK refuses the call, and its error text is carried inside
  // an Internal status.
  auto nobody = CallOf({});
  absl::Status st = V2().ListVisibleWorkspaces(nobody, {}, v2resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "failed to list visible workspace, err: SDK error: code: 3, message: bad authorization string");
}

}  // namespace
}  // namespace vorn::portune::biz::workspace
