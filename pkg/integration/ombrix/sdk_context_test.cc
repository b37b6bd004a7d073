/*
 * Checks what survives the conversion of a call, and that a caller's identity is passed on only
 * together with the token it was verified from. The cases build a call context by hand, convert it
 * and look at the SDK context that comes out.
 */
#include "pkg/integration/ombrix/sdk_context.h"

#include <gtest/gtest.h>

#include "pkg/domainobj/keys/caller.h"

namespace vorn::integration::ombrix {
namespace {

namespace keys = domainobj::keys;

TEST(SDKContext, CarriesTheMetadataDeadlineAndCancellationOfTheCall) {
  keys::CallContext ctx;
  ctx.metadata.Add("authorization", "Bearer t");
  ctx.metadata.Add("x-real-ip", "10.0.0.7");
  ctx.metadata.Add("audit", "vorn");
  // The same key a second time, with another in between: both values have to arrive, in the order
  // they were added.
  ctx.metadata.Add("x-real-ip", "10.0.0.8");
  ctx.deadline = std::chrono::system_clock::now() + std::chrono::seconds(5);
  std::stop_source cancel;
  ctx.cancelled = cancel.get_token();
  const auto sdk = SDKContext(ctx);
  ASSERT_EQ(sdk.metadata.size(), 4u);
  EXPECT_EQ(*sdk.First("authorization"), "Bearer t");
  EXPECT_EQ(sdk.Values("x-real-ip"), (std::vector<std::string_view>{"10.0.0.7", "10.0.0.8"}));
  EXPECT_EQ(sdk.First("is-admin"), nullptr);
  EXPECT_EQ(sdk.deadline, ctx.deadline);
  // A stop token shares state with its source, so a stop requested after the conversion still
  // reaches the SDK's copy.
  EXPECT_FALSE(sdk.cancelled.stop_requested());
  cancel.request_stop();
  EXPECT_TRUE(sdk.cancelled.stop_requested());
  EXPECT_EQ(sdk.caller, nullptr);
  EXPECT_TRUE(SDKContext(keys::CallContext{}).metadata.empty());
}

TEST(SDKContext, NamesTheCallerOnlyWhenTheDoorVerifiedTheTokenSent) {
  const std::string token = "Bearer a.b.c";
  // The door's caller is always tied to `token`, while the metadata carry `sent`, so a test can
  // make the two differ.
  auto with_door = [&](bool verified, const std::string& sent) {
    keys::CallContext ctx;
    ctx.metadata.Add("authorization", sent);
    ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<const keys::Caller>(
        keys::Caller{.authorization = token, .user = "carol", .groups = {"devs"}, .verified = verified, .id = "c-1"}));
    return ctx;
  };
  // Spaces around the sent token do not make it a different token.
  const auto verified = SDKContext(with_door(true, " " + token + " "));
  ASSERT_NE(verified.caller, nullptr);
  EXPECT_EQ(verified.caller->id, "c-1");
  EXPECT_EQ(verified.caller->username, "carol");
  EXPECT_EQ(verified.caller->groups, (std::vector<std::string>{"devs"}));
  // Not verified by the door, or another token than the one it verified:
  // the SDKs verify the token themselves.
  EXPECT_EQ(SDKContext(with_door(false, token)).caller, nullptr);
  EXPECT_EQ(SDKContext(with_door(true, "Bearer x.y.z")).caller, nullptr);
}

}  // namespace
}  // namespace vorn::integration::ombrix
