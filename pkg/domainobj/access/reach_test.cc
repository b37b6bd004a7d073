/*
 * Runs the reach checks against a fake workspace source that counts its lookups. The tests fill
 * CountingSource, build a call context for a caller, ask a question and check the outcome, some of
 * them also how often the source was asked. Built grants hang on the context's identity, so
 * reusing a context reuses them and a fresh one starts over. Questions given to CheckReach carry
 * their operation, while the CallReachTest cases take it from the reach set on the context, or
 * from its absence.
 */
#include "pkg/domainobj/access/reach.h"

#include "pkg/domainobj/access/call_reach.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/keys/testing/resolved_call.h"

namespace vorn::domainobj::access {
namespace {

// Stands in for the workspace SDK: answers from held, fails for the one id in failing and counts
// each lookup, failed ones included, so a test can see whether grants were reused.
class CountingSource final : public ResourceSource {
 public:
  std::map<int64_t, std::vector<WorkspaceResource>> held;
  int64_t failing = -1;
  int asked = 0;

  absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(const keys::CallContext&,
                                                                        int64_t workspace_id) override {
    ++asked;
    if (workspace_id == failing) return absl::UnavailableError("sdk down");
    // An id not filled in gives an empty list, which is a workspace that holds nothing and not an
    // error.
    return held[workspace_id];
  }
};

// Wraps the caller in an identity, which is where GrantsOf keeps built grants; a context without
// one would build them anew on each check.
keys::CallContext CallOf(keys::Caller caller) {
  keys::CallContext ctx;
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<const keys::Caller>(std::move(caller)));
  return ctx;
}

TEST(ReachTest, GrantsAreBuiltOncePerCallAndWorkspace) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[4] = {{"cluster", "", "alpha"}};
  keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}});
  keys::CallContext copy = ctx;  // a batch item's context shares the call's grants

  EXPECT_TRUE(CheckReach(ctx, sdk, {.cluster = "alpha", .namespace_name = "blue", .op = Operation::kWriteNamespaced}).ok());
  EXPECT_TRUE(CheckReach(copy, sdk, {.cluster = "alpha", .op = Operation::kWriteClusterScoped}).ok());
  EXPECT_EQ(sdk.asked, 2);  // workspaces 3 and 4, once
  // Naming workspace 3 is a new key, so it is looked up again on its own; there alpha is held
  // through red only and the write is refused.
  EXPECT_EQ(CheckReach(copy, sdk, {.workspace_id = 3, .cluster = "alpha", .op = Operation::kWriteClusterScoped}).message(),
            "cannot to access the alpha cluster in 3 workspace");
  EXPECT_TRUE(CheckReach(ctx, sdk, {.workspace_id = 3, .cluster = "alpha", .namespace_name = "red"}).ok());
  // Two lookups for workspace 0 plus one for workspace 3; the second question on 3 reused its
  // grants.
  EXPECT_EQ(sdk.asked, 3);
}

TEST(ReachTest, PrivilegedCallersWithoutWorkspacesAreNotLookedUp) {
  CountingSource sdk;
  for (keys::Caller caller : {keys::Caller{.admin = true, .platform_role = true}, keys::Caller{.platform_role = true}}) {
    keys::CallContext ctx = CallOf(caller);
    EXPECT_TRUE(CheckReach(ctx, sdk, {.cluster = "any", .op = Operation::kWriteClusterScoped}).ok());
    auto filter = CheckList(ctx, sdk, 0, "any");
    ASSERT_TRUE(filter.ok());
    EXPECT_TRUE(filter->ShowsAll());
  }
  EXPECT_EQ(sdk.asked, 0);
  // A named workspace is asked, and everything still passes.
  keys::CallContext ctx = CallOf({.platform_role = true});
  // The lookup still runs for the named id, but the decision passes on the unrestricted flag
  // before looking at what was found, here nothing.
  EXPECT_TRUE(CheckReach(ctx, sdk, {.workspace_id = 5, .cluster = "any", .namespace_name = "x"}).ok());
  EXPECT_EQ(sdk.asked, 1);
}

// Workspace 3 lists fine before 7 fails, yet no partial grants come back. The source's Unavailable
// turns into Internal, with its message kept as the cause.
TEST(ReachTest, AFailingWorkspaceEndsTheCallWithTheCause) {
  CountingSource sdk;
  sdk.failing = 7;
  keys::CallContext ctx = CallOf({.workspace_ids = {3, 7}});
  const absl::Status st = CheckReach(ctx, sdk, {.cluster = "alpha"});
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "failed to get user resources, err: failed to list visible workspace 7 resources: sdk down");
}

TEST(ReachTest, AListIsRefusedOutsideTheClusterAndNarrowedInside) {
  CountingSource sdk;
  // The entry of unknown type is skipped with a warning and does not fail the call.
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}, {"unknown-kind", "", "x"}};
  keys::CallContext ctx = CallOf({.workspace_ids = {3}});
  auto filter = CheckList(ctx, sdk, 0, "alpha");
  ASSERT_TRUE(filter.ok());
  EXPECT_TRUE(filter->Shows("red"));
  EXPECT_FALSE(filter->Shows("default"));
  EXPECT_EQ(CheckList(ctx, sdk, 0, "beta").status().message(), "cannot to access the beta cluster in 0 workspace");
}

// The reach set on the context supplies workspace and operation, and the check adds the cluster
// and namespace. A reach naming workspace 3 must not borrow beta from workspace 4, and a context
// with no reach is judged as a cluster-scoped write: alpha, held through red, is refused and beta,
// held whole, passes.
TEST(CallReachTest, WhatAServiceAsksAfterReadingIsJudgedAsTheStepCompiledTheCall) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[4] = {{"cluster", "", "beta"}};
  struct Case {
    const char* name;
    std::optional<keys::CallReach> reach;
    std::string_view cluster, ns;
    std::string refusal;  // "" passes
  } cases[] = {
      {"namespace granted, namespaced read", keys::CallReach{.op = Operation::kReadNamespaced}, "alpha", "red", ""},
      {"namespace not granted", keys::CallReach{.op = Operation::kWriteNamespaced}, "alpha", "blue",
       "cannot to access the blue namespace in alpha clsuter"},
      {"the call's workspace, not the caller's others", keys::CallReach{.workspace_id = 3, .op = Operation::kReadClusterScoped},
       "beta", "", "cannot to access the beta cluster in 3 workspace"},
      {"cluster-scoped write through namespaces", keys::CallReach{.op = Operation::kWriteClusterScoped}, "alpha", "",
       "cannot to access the alpha cluster in 0 workspace"},
      // A context no step has seen asks as the strictest operation.
      {"no step: cluster-scoped write", std::nullopt, "alpha", "", "cannot to access the alpha cluster in 0 workspace"},
      {"no step: held whole passes", std::nullopt, "beta", "", ""},
  };
  for (const Case& c : cases) {
    // A fresh context for each case keeps grants and reach of one case out of the next.
    keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}});
    keys::testing::SetReach(ctx, c.reach);
    EXPECT_EQ(CheckCallReach(ctx, sdk, c.cluster, c.ns).message(), c.refusal) << c.name;
  }
}

// The namespaced write is judged as a cluster-scoped write, so alpha held through red is refused
// and beta held whole passes. The namespaced read stays a read, for which a single granted
// namespace is enough.
TEST(CallReachTest, AKindFoundClusterScopedIsAskedAsTheClusterScopedFormOfTheCall) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[4] = {{"cluster", "", "beta"}};
  keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}});
  keys::testing::SetReach(ctx, keys::CallReach{.op = Operation::kWriteNamespaced});
  EXPECT_EQ(CheckCallReachOfClusterScopedKind(ctx, sdk, "alpha").message(),
            "cannot to access the alpha cluster in 0 workspace");
  EXPECT_TRUE(CheckCallReachOfClusterScopedKind(ctx, sdk, "beta").ok());
  keys::testing::SetReach(ctx, keys::CallReach{.op = Operation::kReadNamespaced});
  EXPECT_TRUE(CheckCallReachOfClusterScopedKind(ctx, sdk, "alpha").ok());
}

TEST(CallReachTest, AListFilterTrustsTheStepForANamedNamespaceOnly) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}};
  keys::CallContext stepped = CallOf({.workspace_ids = {3}});
  keys::testing::SetReach(stepped, keys::CallReach{.op = Operation::kReadNamespaced});
  keys::CallContext by_hand = CallOf({.workspace_ids = {3}});
  // Across the cluster both narrow to the granted namespaces.
  for (keys::CallContext* ctx : {&stepped, &by_hand}) {
    auto across = CallListFilter(*ctx, sdk, "alpha");
    ASSERT_TRUE(across.ok());
    EXPECT_FALSE(across->ShowsAll());
    EXPECT_TRUE(across->Shows("red"));
  }
  // In one namespace the step has asked already; without one it is asked here.
  EXPECT_TRUE(CallListFilter(stepped, sdk, "alpha", "blue").ok());
  // The same question on a context without a reach is refused, which shows that the pass above was
  // not a grant of blue.
  EXPECT_EQ(CallListFilter(by_hand, sdk, "alpha", "blue").status().message(),
            "cannot to access the blue namespace in alpha clsuter");
}

}  // namespace
}  // namespace vorn::domainobj::access

namespace vorn::domainobj::access {
namespace {

// Workspace 3 holds alpha whole, workspace 4 its namespace red; the call's
// role is held in workspace 4 alone.
TEST(ReachTest, OnlyTheActingWorkspacesHoldWhatTheyHoldForTheCall) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster", "", "alpha"}};
  sdk.held[4] = {{"cluster-namespace", "alpha", "red"}};
  // The caller sees both workspaces but may act in 4 only, so alpha held whole by 3 must not widen
  // what 4 grants.
  keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}, .acting_workspaces = std::vector<int64_t>{4}});
  const struct {
    Question q;
    std::string refusal;  // "" when reached
  } cases[] = {
      {{.cluster = "alpha", .namespace_name = "red", .op = Operation::kWriteNamespaced}, ""},
      {{.cluster = "alpha", .namespace_name = "blue", .op = Operation::kWriteNamespaced},
       "cannot to access the blue namespace in alpha clsuter"},
      {{.cluster = "alpha", .op = Operation::kWriteClusterScoped}, "cannot to access the alpha cluster in 0 workspace"},
      // The workspace the call names reaches nothing for it when its role
      // is not the call's, even what it holds.
      {{.workspace_id = 3, .cluster = "alpha", .op = Operation::kReadClusterScoped},
       "cannot to access the alpha cluster in 3 workspace"},
      {{.workspace_id = 4, .cluster = "alpha", .namespace_name = "red", .op = Operation::kReadNamespaced}, ""},
  };
  for (const auto& c : cases) {
    const absl::Status st = CheckReach(ctx, sdk, c.q);
    EXPECT_EQ(std::string(st.message()), c.refusal) << c.q.workspace_id << " " << c.q.cluster << "/" << c.q.namespace_name;
  }
  // The workspace without the role is listed only where the call names it:
  // 4 once for all of them and once on its own, 3 once on its own.
  EXPECT_EQ(sdk.asked, 3);
  // Uses the grants already built for workspace 0; without the acting limit, workspace 3 would
  // make this filter show all.
  auto filter = CheckList(ctx, sdk, 0, "alpha");
  ASSERT_TRUE(filter.ok());
  EXPECT_FALSE(filter->ShowsAll());
  EXPECT_TRUE(filter->Shows("red"));
  // Grants cut afterwards hold the same.
  Grants all(false);
  for (const auto& [id, held] : sdk.held) {
    for (const WorkspaceResource& r : held) all.Add(id, r);
  }
  // ActingOnly must match grants built with the limit from the start: 3 stays listed but holds
  // nothing, leaving red through 4.
  const auto cut = all.ActingOnly({4});
  EXPECT_FALSE(cut->Of(0, "alpha")->whole);
  EXPECT_FALSE(cut->Of(3, "alpha").has_value());
  EXPECT_TRUE(cut->Workspaces().contains(3));
}

// Workspaces 3 and 4 both hold alpha through red alone, 9 is not the
// caller's; the call's role is held in one of 3 and 4. A call naming a
// workspace that does not reach what it names hears what that workspace's
// own record says, whichever of them grants the role.
TEST(ReachTest, ANamedWorkspaceWithoutTheRoleRefusesWithItsOwnRecordsText) {
  CountingSource sdk;
  sdk.held[3] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[4] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[9] = {{"cluster", "", "alpha"}};
  const struct {
    int64_t workspace;
    AskedQuestion asked;
    std::string refusal;
  } cases[] = {
      {3, {.asks = true, .cluster = "alpha", .namespaces = {"blue"}, .op = Operation::kWriteNamespaced},
       "cannot to access the blue namespace in alpha clsuter"},
      // Asked after a namespace the record holds, as where the role is held.
      {3, {.asks = true, .cluster = "alpha", .namespaces = {"red", "blue"}, .op = Operation::kWriteNamespaced},
       "cannot to access the blue namespace in alpha clsuter"},
      {3, {.asks = true, .cluster = "beta", .namespaces = {"red"}, .op = Operation::kWriteNamespaced},
       "cannot to access the beta cluster in 3 workspace"},
      {3, {.asks = true, .cluster = "alpha", .op = Operation::kWriteClusterScoped},
       "cannot to access the alpha cluster in 3 workspace"},
      {3, {.asks = true, .namespaces = {"blue"}, .op = Operation::kReadNamespaced},
       "cannot to access the blue namespace in any visible clsuters"},
      // A workspace the caller cannot see holds nothing, whatever it holds.
      {9, {.asks = true, .cluster = "alpha", .namespaces = {"red"}, .op = Operation::kWriteNamespaced},
       "cannot to access the alpha cluster in 9 workspace"},
  };
  for (const auto& c : cases) {
    // For a case naming workspace 3, acting in 3 is decided on its holdings and acting in 4 on its
    // own record; the text must be the same, so it does not tell where the role is held. Workspace
    // 9 acts in neither round.
    for (int64_t acting : {3, 4}) {
      AskedQuestion asked = c.asked;
      asked.workspace_id = c.workspace;
      SCOPED_TRACE(absl::StrCat(c.refusal, " acting in ", acting, " asked ", asked.namespaces.size()));
      keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}, .acting_workspaces = std::vector<int64_t>{acting}});
      const absl::Status st = CheckAsked(ctx, sdk, asked);
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
      EXPECT_EQ(st.message(), c.refusal);
      // Grants cut after the step built them answer alike.
      Grants all(false);
      for (int64_t id : {3, 4}) {
        all.AddWorkspace(id);
        for (const WorkspaceResource& r : sdk.held[id]) all.Add(id, r);
      }
      // The cut grants are built from 3 and 4 alone, so the case naming 9 is checked only through
      // the call.
      if (c.workspace != 9) {
        // For red then blue acting in 4, red is reached by the record of 3 and set aside, and blue
        // then gives the namespace text. Returning at red would give the cluster text and differ
        // from acting in 3.
        EXPECT_EQ(DecideEach(*all.ActingOnly({acting}), asked.Questions()).message(), c.refusal);
      }
    }
  }
  // What the record holds still acts on nothing without the role, and a
  // list shows nothing of it.
  keys::CallContext ctx = CallOf({.workspace_ids = {3, 4}, .acting_workspaces = std::vector<int64_t>{4}});
  // Here the record of 3 does reach red, so its pass is replaced by the cluster text.
  const absl::Status held = CheckReach(
      ctx, sdk, {.workspace_id = 3, .cluster = "alpha", .namespace_name = "red", .op = Operation::kWriteNamespaced});
  EXPECT_EQ(held.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(held.message(), "cannot to access the alpha cluster in 3 workspace");
  auto grants = GrantsOf(ctx, sdk, 3);
  ASSERT_TRUE(grants.ok());
  // The record is kept apart from what the workspace holds, so lists built from these grants see
  // workspace 3 as empty.
  EXPECT_TRUE(HeldClusters(**grants, 3).empty());
  EXPECT_TRUE(ListFilter::Of(**grants, 3, "alpha").Namespaces().empty());
  EXPECT_FALSE(ListFilter::Of(**grants, 3, "alpha").ShowsAll());
  EXPECT_TRUE(CheckReach(ctx, sdk, {.workspace_id = 4, .cluster = "alpha", .namespace_name = "red",
                                    .op = Operation::kWriteNamespaced})
                  .ok());
}

// Workspace 4 has alpha through red and workspace 5 has it whole. Decide by itself accepts an
// empty namespace for a namespaced write on any grant of the cluster, so the refusal tested here
// comes from CheckCallReach: without a namespace the write is not confined to red.
TEST(ReachTest, ANamespacedOperationWithoutANamespaceNeedsTheClusterWhole) {
  CountingSource sdk;
  sdk.held[4] = {{"cluster-namespace", "alpha", "red"}};
  sdk.held[5] = {{"cluster", "", "alpha"}};
  for (const auto& [ids, refused] : {std::pair{std::vector<int64_t>{4}, true}, std::pair{std::vector<int64_t>{5}, false}}) {
    keys::CallContext ctx = CallOf({.workspace_ids = ids});
    keys::testing::SetReach(ctx, keys::CallReach{.op = Operation::kWriteNamespaced});
    EXPECT_TRUE(CheckCallReach(ctx, sdk, "alpha", "red").ok());
    const absl::Status across = CheckCallReach(ctx, sdk, "alpha", "");
    EXPECT_EQ(across.ok(), !refused) << ids.front();
    if (refused) {
      EXPECT_EQ(across.message(), "cannot to access the alpha cluster in 0 workspace");
    }
  }
}

}  // namespace
}  // namespace vorn::domainobj::access
