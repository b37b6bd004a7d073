/*
 * Pins down how metadata text is read: defaults for missing keys, the accepted spellings of
 * booleans, the splitting of workspace ids, and what SetMetadatas keeps or drops. The warnings
 * count as part of the behaviour, so a LogCapture stands before the reads and its texts are
 * compared exactly. Changing a message in the readers breaks these tests.
 */
#include "pkg/domainobj/keys/metadata_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/log_capture.h"

namespace vorn::domainobj::keys {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lets a test write the metadata as a braced list of pairs.
CallContext WithMetadata(CallMetadata md) {
  CallContext ctx;
  ctx.metadata = std::move(md);
  return ctx;
}

TEST(MetadataReadersTest, NoMetadataGivesDefaultsWithoutWarnings) {
  testsupport::LogCapture log;
  CallContext ctx;
  EXPECT_EQ(GetAuthorizationToken(ctx), "");
  EXPECT_EQ(GetAPIPath(ctx), "");
  EXPECT_FALSE(GetIsAdmin(ctx));
  EXPECT_FALSE(GetIsPlatformRole(ctx));
  EXPECT_THAT(GetWorkspaceIDs(ctx), IsEmpty());
  EXPECT_THAT(log.Texts(google::GLOG_WARNING), IsEmpty());
}

// Both spellings are stored under one lower-case key, so they become two values of it in the order
// added.
TEST(MetadataReadersTest, KeysIgnoreCaseAndTheFirstValueWins) {
  CallMetadata md;
  md.Add("Authorization", "Bearer first");
  md.Add("authorization", "Bearer second");
  md.Add("api-path", "/apis/core.vorn.io/v1alpha1/nodes");
  const CallContext ctx = WithMetadata(md);
  EXPECT_EQ(GetAuthorizationToken(ctx), "Bearer first");
  EXPECT_EQ(*ctx.metadata.First("AUTHORIZATION"), "Bearer first");
  EXPECT_THAT(ctx.metadata.Values("authorization"), ElementsAre("Bearer first", "Bearer second"));
  EXPECT_EQ(GetAPIPath(ctx), "/apis/core.vorn.io/v1alpha1/nodes");
}

// Only the listed spellings parse. Mixed case such as "tRuE" and a leading space both fail,
// because the value is neither folded nor trimmed.
TEST(MetadataReadersTest, BoolsFollowGoParsing) {
  struct Case {
    std::string value;
    bool want;
    bool warns;
  };
  // The empty value is false without a warning, as GetBool returns before parsing it; "yes" is
  // false too, but warns.
  const Case cases[] = {
      {"1", true, false},     {"t", true, false},     {"T", true, false},     {"TRUE", true, false},
      {"true", true, false},  {"True", true, false},  {"0", false, false},    {"f", false, false},
      {"FALSE", false, false}, {"False", false, false}, {"", false, false},    {"yes", false, true},
      {"tRuE", false, true},  {" true", false, true},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so warnings of an earlier value are not counted again.
    testsupport::LogCapture log;
    const CallContext ctx = WithMetadata({{"is-admin", c.value}, {"is-platform-role", c.value}});
    EXPECT_EQ(GetIsAdmin(ctx), c.want) << c.value;
    EXPECT_EQ(GetIsPlatformRole(ctx), c.want) << c.value;
    if (c.warns) {
      // One warning per reader, in the order of the two calls above; swapping those calls would
      // fail this check.
      EXPECT_THAT(log.Texts(google::GLOG_WARNING),
                  ElementsAre("failed to parsing [key: 'is-admin', value '" + c.value + "'] to bool, using default(false)",
                              "failed to parsing [key: 'is-platform-role', value '" + c.value +
                                  "'] to bool, using default(false)"));
    } else {
      EXPECT_THAT(log.Texts(google::GLOG_WARNING), IsEmpty()) << c.value;
    }
  }
}

TEST(MetadataReadersTest, WorkspaceIDs) {
  struct Case {
    std::string value;
    std::vector<int64_t> want;
    std::vector<std::string> warnings;
  };
  // An empty value gives no ids and no warning, but an empty item between commas does warn. Items
  // are not trimmed, so " 7" is skipped. Signs are accepted and repeated ids stay.
  // 9223372036854775808 is one more than an int64 can hold, and base 10 allows neither the "0x"
  // prefix nor underscores.
  const Case cases[] = {
      {"", {}, {}},
      {"3,7", {3, 7}, {}},
      {"3,,7", {3, 7}, {"failed to parse workspace id '' to int, ignored"}},
      {"3, 7", {3}, {"failed to parse workspace id ' 7' to int, ignored"}},
      {"-2,+5,5,5", {-2, 5, 5, 5}, {}},
      {"x,9223372036854775808", {}, {"failed to parse workspace id 'x' to int, ignored",
                                    "failed to parse workspace id '9223372036854775808' to int, ignored"}},
      {"0x10,1_0", {}, {"failed to parse workspace id '0x10' to int, ignored",
                        "failed to parse workspace id '1_0' to int, ignored"}},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(GetWorkspaceIDs(WithMetadata({{"workspaces-ids", c.value}})), c.want) << c.value;
    // Compares the whole list, so a missing, extra or reordered warning fails, as does any warning
    // on a clean value.
    EXPECT_EQ(log.Texts(google::GLOG_WARNING), c.warnings) << c.value;
  }
}

// Follows three kinds of slot through the copy: metadata is replaced, the audit override stays the
// same shared object, and the identity is made anew with only its reach.
TEST(MetadataReadersTest, SetMetadatasReplacesAllMetadataAndKeepsOtherSlots) {
  CallContext ctx = WithMetadata({{"api-path", "/apis/x"}, {"authorization", "Bearer old"}});
  ctx.override_audit = std::make_shared<OverrideAuditContext>();
  // No caller is set, since this test looks only at the reach; 3 differs from the default of 0, so
  // a lost reach would show.
  ctx.identity = std::make_shared<const CallIdentity>(nullptr, CallReach{.workspace_id = 3});
  const CallContext next = SetMetadatas(ctx, {{"Authorization", "Bearer t"}});
  EXPECT_EQ(GetAPIPath(next), "");
  EXPECT_EQ(GetAuthorizationToken(next), "Bearer t");
  // The pair was given as "Authorization", so this shows that SetMetadatas stores keys in lower
  // case.
  EXPECT_EQ(next.metadata.Entries().front().key, "authorization");
  EXPECT_EQ(next.override_audit, ctx.override_audit);
  ASSERT_TRUE(next.identity && next.identity->reach.has_value());
  EXPECT_EQ(next.identity->reach->workspace_id, 3);
  // The source context must be left as it was.
  EXPECT_EQ(GetAPIPath(ctx), "/apis/x");
}

}  // namespace
}  // namespace vorn::domainobj::keys
