/*
 * Checks which caller a context yields. CallerOf must take roles and workspaces from the context's
 * identity and never from metadata keys, SetMetadatas must drop both the caller and its grants,
 * and VerifiedCallerOf must answer only when the identity's verified token equals the first one in
 * the metadata. The contexts are built by hand, so each test sets just the identity and metadata
 * it needs.
 */
#include "pkg/domainobj/keys/caller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::domainobj::keys {
namespace {

using ::testing::ElementsAre;

TEST(CallerOfTest, OnlyTheDoorsCallerHoldsAnything) {
  CallContext ctx;
  // The outer spaces show that CallerOf trims the token, the one thing it takes from metadata
  // here.
  ctx.metadata.Add(kAuthorization, " Bearer t ");
  ctx.metadata.Add(kIsAdmin, "true");
  ctx.metadata.Add(kIsPlatformRole, "true");
  ctx.metadata.Add(kWorkspacesIDs, "1,x,2");

  // Identity keys no door wrote name nobody.
  const Caller by_hand = CallerOf(ctx);
  EXPECT_EQ(by_hand.authorization, "Bearer t");
  EXPECT_FALSE(by_hand.admin);
  EXPECT_FALSE(by_hand.platform_role);
  EXPECT_TRUE(by_hand.workspace_ids.empty());

  // The metadata still says is-admin and still holds the other token. Once an identity has a
  // caller, that caller is returned whole, with nothing merged in, so admin stays false below.
  ctx.identity = std::make_shared<const CallIdentity>(
      std::make_shared<const Caller>(Caller{.authorization = "Bearer u", .platform_role = true, .workspace_ids = {7}}));
  const Caller resolved = CallerOf(ctx);
  EXPECT_EQ(resolved.authorization, "Bearer u");
  EXPECT_FALSE(resolved.admin);
  EXPECT_TRUE(resolved.platform_role);
  EXPECT_THAT(resolved.workspace_ids, ElementsAre(7));
}

TEST(CallerOfTest, ACopyWithOtherMetadataKeepsNoCallerNorModels) {
  CallContext ctx;
  ctx.identity = std::make_shared<const CallIdentity>(std::make_shared<const Caller>(Caller{.admin = true}));
  // Puts a model under id 0 first, so that a leak into the other context can be noticed. The model
  // is a null pointer, yet it is kept, because GetOrBuild looks at the status and not at the
  // pointer.
  ASSERT_TRUE(ctx.identity->Grants().GetOrBuild(0, [] { return absl::StatusOr<AccessModels::Model>(AccessModels::Model()); }).ok());

  CallContext copy = ctx;
  EXPECT_EQ(copy.identity, ctx.identity);
  // A plain copy shares the identity pointer, so both contexts fill the same grants.
  EXPECT_EQ(&copy.identity->Grants(), &ctx.identity->Grants());

  CallContext other = SetMetadatas(ctx, {{"authorization", "Bearer other"}});
  // The identity is replaced, not removed: it would still carry the reach, which is unset here.
  ASSERT_NE(other.identity, nullptr);
  EXPECT_EQ(other.identity->caller, nullptr);
  EXPECT_FALSE(CallerOf(other).admin);
  int builds = 0;
  ASSERT_TRUE(other.identity->Grants()
                  .GetOrBuild(0,
                               [&] {
                                 ++builds;
                                 return absl::StatusOr<AccessModels::Model>(AccessModels::Model());
                               })
                  .ok());
  // Had the grants been carried over, id 0 would already be there and the count would stay 0.
  EXPECT_EQ(builds, 1);
}

TEST(VerifiedCallerOfTest, OnlyTheDoorsVerifiedCallerOfTheSameToken) {
  struct Case {
    const char* name;
    std::optional<Caller> caller;
    std::vector<std::string> tokens;  // the metadata's "authorization" values
    bool named;
  };
  // The two differ in what matters only by `verified`, since VerifiedCallerOf reads neither `user`
  // nor `id`.
  const Caller verified{.authorization = "Bearer t", .user = "u", .verified = true, .id = "1"};
  const Caller unverified{.authorization = "Bearer t", .user = "u"};
  for (const Case& c : std::vector<Case>{
           {"verified, same token", verified, {" Bearer t "}, true},
           {"the first value counts", verified, {"Bearer t", "Bearer other"}, true},
           {"another token", verified, {"Bearer other"}, false},
           {"another first token", verified, {"Bearer other", "Bearer t"}, false},
           {"no token", verified, {}, false},
           {"not verified", unverified, {"Bearer t"}, false},
           {"built by hand", std::nullopt, {"Bearer t"}, false},
       }) {
    SCOPED_TRACE(c.name);
    CallContext ctx;
    for (const std::string& t : c.tokens) ctx.metadata.Add(kAuthorization, t);
    // Without a caller the identity stays null, which is the "built by hand" row.
    if (c.caller) ctx.identity = std::make_shared<const CallIdentity>(std::make_shared<const Caller>(*c.caller));
    const Caller* named = VerifiedCallerOf(ctx);
    EXPECT_EQ(named != nullptr, c.named);
    if (named != nullptr) {
      // The pointer must be the identity's own object, not a copy, so it is valid only as long as
      // that identity lives.
      EXPECT_EQ(named, ctx.identity->caller.get());
    }
  }
}

}  // namespace
}  // namespace vorn::domainobj::keys
