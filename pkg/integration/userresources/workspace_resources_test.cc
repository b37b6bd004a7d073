/*
 * Runs the access engine's GrantsOf and CheckReach against the fake SDK, by way of the
 * ListWorkspaceResources adapter. A test fills the fake, makes a call from identity metadata, and
 * then looks at the grants, the decision or the journal of workspaces asked. The journal matters
 * as much as the answer, since it shows which asks were saved, repeated or never made. Each test
 * has its own fake and its own call, so no grants carry over between them.
 */
#include "pkg/integration/userresources/workspace_resources.h"

#include "pkg/domainobj/keys/testing/resolved_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"

namespace vorn::integration::userresources {
namespace {

using domainobj::keys::CallContext;
using testing::FakeVisibleResources;
using ::testing::ElementsAre;
using domainobj::access::CheckReach;
using domainobj::access::GrantsOf;
using domainobj::access::Question;

// The engine's answer for the call, with this SDK.
absl::Status Reach(const CallContext& ctx, FakeVisibleResources& sdk, int64_t workspace_id, const std::string& cluster,
                   const std::string& ns) {
  return CheckReach(ctx, sdk, Question{.workspace_id = workspace_id, .cluster = cluster, .namespace_name = ns});
}

// An empty argument leaves its metadata key out altogether, which gives a caller without that role
// or without ids. The identity is resolved last, once the keys are in place.
CallContext Ctx(std::string_view platform_role, std::string_view ids) {
  CallContext ctx;
  if (!platform_role.empty()) ctx.metadata.Add("is-platform-role", platform_role);
  if (!ids.empty()) ctx.metadata.Add("workspaces-ids", ids);
  ctx.metadata.Add("authorization", "Bearer t");
  domainobj::keys::testing::ResolveFromIdentityKeys(ctx);
  return ctx;
}

WorkspaceResource Cluster(std::string name) { return {"cluster", "", std::move(name)}; }
WorkspaceResource Shared(std::string name) { return {"shared-cluster", "", std::move(name)}; }
WorkspaceResource Ns(std::string cluster, std::string ns) { return {"cluster-namespace", std::move(cluster), std::move(ns)}; }

TEST(WorkspaceGrants, BuiltOncePerCallAndKeptOnIt) {
  FakeVisibleResources sdk;
  sdk.Put(1, {Cluster("alpha")});
  sdk.Put(2, {Ns("beta", "ns1")});
  CallContext ctx = Ctx("", "1,2");
  auto first = GrantsOf(ctx, sdk, 0);
  CallContext item = ctx;  // a batch item's copy of the call
  auto again = GrantsOf(item, sdk, 0);
  ASSERT_TRUE(first.ok() && again.ok());
  // Equal pointers show that the copied call shares the kept record, where equal contents could
  // also come from a second build. The journal confirms it: 1, 2 and not 1, 2, 1, 2.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(sdk.Asked(), (std::vector<int64_t>{1, 2}));

  // Another workspace is another model; a failed build is not kept.
  sdk.Fail(3, absl::UnavailableError("down"));
  EXPECT_FALSE(GrantsOf(ctx, sdk, 3).ok());
  sdk.Fail(3, absl::OkStatus());
  EXPECT_TRUE(GrantsOf(ctx, sdk, 3).ok());
  // The two 3s are the failed build and the one after it. Had the failure been kept on the call,
  // the second ask would be missing and the grants refused again.
  EXPECT_EQ(sdk.Asked(), (std::vector<int64_t>{1, 2, 3, 3}));
}

TEST(WorkspaceGrants, ReadsTheCallerTheDoorResolved) {
  FakeVisibleResources sdk;
  sdk.Put(7, {Cluster("alpha")});
  // The metadata claims a platform role and workspace 1, while the identity set next has workspace
  // 7 and is given no role. The engine must follow the identity, so only 7 is asked and the record
  // is restricted.
  CallContext ctx = Ctx("true", "1");
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<const domainobj::keys::Caller>(
      domainobj::keys::Caller{.authorization = "Bearer t", .workspace_ids = {7}}));
  auto record = GrantsOf(ctx, sdk, 0);
  ASSERT_TRUE(record.ok()) << record.status();
  EXPECT_EQ(sdk.Asked(), std::vector<int64_t>{7});
  EXPECT_FALSE((*record)->Unrestricted());
  EXPECT_TRUE(Reach(ctx, sdk, 0, "alpha", "").ok());
}

TEST(WorkspaceGrants, PlatformRoleWithoutIdsIsUnrestrictedAndAsksNothing) {
  FakeVisibleResources sdk;
  const CallContext ctx = Ctx("true", "");
  auto record = GrantsOf(ctx, sdk, 0);
  ASSERT_TRUE(record.ok()) << record.status();
  EXPECT_TRUE((*record)->Unrestricted());
  EXPECT_TRUE((*record)->Workspaces().empty());
  EXPECT_TRUE(sdk.Asked().empty());
  // The fake holds nothing at all, so this passes by the role alone.
  EXPECT_TRUE(Reach(ctx, sdk, 0, "any", "where").ok());
}

TEST(WorkspaceGrants, WorkspaceIdAboveZeroWinsOverMetadata) {
  FakeVisibleResources sdk;
  sdk.Put(5, {Cluster("alpha")});
  // The metadata names 1 and 2, but the id 5 passed to GrantsOf is the only one asked. Having a
  // platform role does not save the ask here, unlike the case without ids.
  const CallContext ctx = Ctx("true", "1,2");
  auto record = GrantsOf(ctx, sdk, 5);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(sdk.Asked(), std::vector<int64_t>{5});
  EXPECT_EQ(sdk.AskedTypes()[0], (std::vector<std::string>{"cluster", "cluster-namespace", "shared-cluster"}));
  EXPECT_TRUE(Reach(ctx, sdk, 5, "other", "").ok());  // platform role still passes
}

TEST(WorkspaceGrants, MetadataIdsSkipMalformedItems) {
  FakeVisibleResources sdk;
  // The item "word" is dropped and the ids around it keep their order, so one bad item does not
  // void the list. Neither workspace was filled, and an empty answer still builds a record.
  auto record = GrantsOf(Ctx("", "3,word,7"), sdk, 0);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(sdk.Asked(), (std::vector<int64_t>{3, 7}));
  EXPECT_FALSE((*record)->Unrestricted());
}

TEST(WorkspaceGrants, SdkFailureIsInternalWithWorkspace) {
  FakeVisibleResources sdk;
  sdk.Fail(7, absl::UnauthenticatedError("no token"));
  // Workspace 3 answers, 7 fails and 9 is never asked, so the journal ends at 7. The code changes
  // from Unauthenticated to Internal, while the cause's text stays at the end of the message.
  auto record = GrantsOf(Ctx("", "3,7,9"), sdk, 0);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(record.status().message(),
            "failed to get user resources, err: failed to list visible workspace 7 resources: no token");
  EXPECT_EQ(sdk.Asked(), (std::vector<int64_t>{3, 7}));
}

TEST(WorkspaceGrants, EntryTypesBuildTheRecord) {
  FakeVisibleResources sdk;
  // Eight entries make four clusters. Alpha joins a shared entry with two equal grants of red,
  // which count once. Beta has only a namespace grant and so is not whole. Delta comes as shared
  // first and as a plain cluster second. The "node" entry is of no known type and is left out
  // without failing the build.
  sdk.Put(3, {Ns("alpha", "red"), Shared("alpha"), Ns("alpha", "red"), Ns("beta", "blue"), Cluster("gamma"),
              Shared("delta"), Cluster("delta"), {"node", "", "n1"}});
  auto record = GrantsOf(Ctx("", "3"), sdk, 0);
  ASSERT_TRUE(record.ok());
  const auto& clusters = (*record)->Workspaces().at(3);
  std::vector<std::string> names;
  for (const auto& [name, grant] : clusters) names.push_back(name);
  // The names come out sorted and not in the order of the entries, where gamma stands before
  // delta.
  EXPECT_THAT(names, ElementsAre("alpha", "beta", "delta", "gamma"));
  EXPECT_TRUE(clusters.at("alpha").whole && clusters.at("alpha").shared);
  EXPECT_THAT(clusters.at("alpha").namespaces, ElementsAre("red"));
  EXPECT_FALSE(clusters.at("beta").whole);
  EXPECT_THAT(clusters.at("beta").namespaces, ElementsAre("blue"));
  EXPECT_TRUE(clusters.at("gamma").whole && !clusters.at("gamma").shared);
  EXPECT_TRUE(clusters.at("delta").shared);  // a later "cluster" keeps the shared entry
}

// One row of the table: who asks, given as metadata texts, what is asked for, and the exact
// refusal expected.
struct CheckCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  std::string platform_role;
  std::string ids;
  // Above 0, this workspace alone is asked and ids plays no part; with 0, the workspaces in ids
  // are.
  int64_t workspace_id;
  std::string cluster;
  std::string ns;
  std::string refusal;  // empty: granted
};

class CheckResourcesTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckResourcesTable, Decides) {
  const auto& c = GetParam();
  FakeVisibleResources sdk;
  // Workspaces 3 and 7 overlap on alpha, held whole in one and shared in the other, each with a
  // different namespace beside it. Beta is the only cluster reached by a namespace grant alone, so
  // it is where a namespace can be refused within a visible cluster. Workspace 9, used by some
  // rows, is not filled and holds nothing.
  sdk.Put(3, {Cluster("alpha"), Ns("alpha", "red"), Ns("beta", "green")});
  sdk.Put(4, {Cluster("solo")});
  sdk.Put(7, {Shared("alpha"), Ns("alpha", "blue")});
  auto st = Reach(Ctx(c.platform_role, c.ids), sdk, c.workspace_id, c.cluster, c.ns);
  if (c.refusal.empty()) {
    EXPECT_TRUE(st.ok()) << st;
  } else {
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
    // The refusal is compared letter for letter, so a change of wording in the engine has to be
    // made in the rows as well.
    EXPECT_EQ(st.message(), c.refusal);
  }
}

// Rows with a workspace id leave ids empty, because the given id decides. In UngrantedNamespace,
// workspace 3 grants only green in beta, so black is refused although the cluster is visible. In
// MalformedRoleIsFalse, "yes" does not count as a platform role, which leaves a caller with no
// role and no ids, and alpha is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckResourcesTable,
    ::testing::Values(
        CheckCase{"NoRoleNoIdsCluster", "", "", 0, "alpha", "", "cannot to access the alpha cluster in 0 workspace"},
        CheckCase{"NoRoleNoIdsNamespaceOnly", "", "", 0, "", "red",
                  "cannot to access the red namespace in any visible clsuters"},
        CheckCase{"NoRoleNoIdsNothing", "", "", 0, "", "", ""},
        CheckCase{"ExclusiveClusterAlone", "", "", 3, "alpha", "", ""},
        CheckCase{"GrantedNamespace", "", "", 3, "alpha", "red", ""},
        // A cluster held whole reaches every namespace, granted ones beside it or not.
        CheckCase{"WholeClusterWithANamespaceReachesOthers", "", "", 3, "alpha", "black", ""},
        CheckCase{"UngrantedNamespace", "", "", 3, "beta", "black",
                  "cannot to access the black namespace in beta clsuter"},
        CheckCase{"WholeClusterGrantsEveryNamespace", "", "", 4, "solo", "default", ""},
        CheckCase{"NamespaceOnlyFoundInOtherCluster", "", "", 3, "", "green", ""},
        // A cluster held whole reaches the namespace, wherever it is.
        CheckCase{"NamespaceOnlyInAWholeCluster", "", "", 3, "", "black", ""},
        CheckCase{"NamespaceOnlyNotGranted", "", "", 9, "", "black",
                  "cannot to access the black namespace in any visible clsuters"},
        CheckCase{"InvisibleWorkspace", "", "", 9, "alpha", "", "cannot to access the alpha cluster in 9 workspace"},
        CheckCase{"OtherWorkspaceClusterRefused", "", "", 4, "alpha", "",
                  "cannot to access the alpha cluster in 4 workspace"},
        CheckCase{"SharedClusterInOwnWorkspace", "", "", 7, "alpha", "blue", ""},
        CheckCase{"SharedClusterReachesEveryNamespace", "", "", 7, "alpha", "red", ""},
        // Without a workspace id, any workspace holding the cluster may grant
        // the namespace, whichever comes first.
        CheckCase{"AllWorkspacesNamespaceOfLaterWorkspace", "", "3,7", 0, "alpha", "blue", ""},
        CheckCase{"AllWorkspacesNamespaceOfEarlierWorkspace", "", "7,3", 0, "alpha", "red", ""},
        CheckCase{"AllWorkspacesNamespaceOnly", "", "4,7", 0, "", "blue", ""},
        CheckCase{"AllWorkspacesUnknownCluster", "", "3,4,7", 0, "zeta", "",
                  "cannot to access the zeta cluster in 0 workspace"},
        CheckCase{"PlatformRoleWithIds", "true", "3", 0, "zeta", "x", ""},
        CheckCase{"MalformedRoleIsFalse", "yes", "", 0, "alpha", "",
                  "cannot to access the alpha cluster in 0 workspace"}),
    [](const auto& info) { return info.param.name; });

TEST(WorkspaceGrants, RequestWithoutWorkspaceNeedsAVisibleCluster) {
  FakeVisibleResources sdk;
  // Only red in alpha is granted, so alpha with red passes for a caller in workspace 3, and beta
  // is refused.
  sdk.Put(3, {Ns("alpha", "red")});
  EXPECT_TRUE(Reach(Ctx("", "3"), sdk, 0, "alpha", "red").ok());
  EXPECT_EQ(Reach(Ctx("", "3"), sdk, 0, "beta", "").code(), absl::StatusCode::kPermissionDenied);
  // With neither role nor ids no workspace is looked at, so even a cluster that workspace 3 holds
  // is refused.
  EXPECT_EQ(Reach(Ctx("", ""), sdk, 0, "alpha", "").code(), absl::StatusCode::kPermissionDenied);
  // The role passes for a cluster and namespace that no workspace in the fake holds.
  EXPECT_TRUE(Reach(Ctx("true", ""), sdk, 0, "beta", "blue").ok());
}

}  // namespace
}  // namespace vorn::integration::userresources
