/*
 * Checks how peer texts are reduced to addresses, and what metadata a handler sees behind the
 * origin check and the authorization step. RunOriginCheck nests the two interceptors by hand
 * around a handler that notes what reaches it. Forged supplies the same suspicious metadata for
 * both origins, so the tests differ only in origin and token.
 */
#include "pkg/portune/grpcserver/interceptor/origin_check.h"
#include "pkg/portune/grpcserver/interceptor/authorization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/grpcserver/testdata/fixture_service.h"

namespace vorn::portune::grpcserver::interceptor {
namespace {

using ::testing::ElementsAre;
using namespace testfixture;

TEST(PeerIPTest, Forms) {
  EXPECT_EQ(PeerIP("ipv4:127.0.0.1:5555"), "127.0.0.1");
  EXPECT_EQ(PeerIP("ipv6:[::1]:5555"), "::1");
  // The brackets arrive escaped and must be decoded before the "ipv6:[" prefix can match.
  EXPECT_EQ(PeerIP("ipv6:%5B::ffff:10.1.2.3%5D:80"), "::ffff:10.1.2.3");
  EXPECT_EQ(PeerIP("unix:/tmp/sock"), "unix:/tmp/sock");
}

// What the innermost handler saw; ran stays false when a step before it ended the call.
struct Seen {
  bool ran = false;
  std::vector<std::string> metadata;
};

// Chains the steps in the pipeline's order, with the origin check outermost, so the authorizer
// works on metadata already stripped of forged keys. The lambdas may capture by reference because
// the whole chain runs before this function returns.
absl::Status RunOriginCheck(std::shared_ptr<Authorizer> authorizer, domainobj::keys::CallContext& ctx, Seen& seen) {
  fixture::Empty request, response;
  const auto* ping = fixture::Empty::descriptor()->file()->FindServiceByName("NodeGroups")->FindMethodByName("Ping");
  const domainobj::access::CompiledQuestion question{.method = ping};
  const UnaryServerInfo info{
      .full_method = "/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping", .method = ping, .question = &question};
  auto check = OriginCheck();
  auto authorize = Authorization(std::move(authorizer));
  return check(ctx, request, response, info,
               [&](domainobj::keys::CallContext& c, const google::protobuf::Message& q, google::protobuf::Message& r) {
                 return authorize(c, q, r, info,
                                  [&seen](domainobj::keys::CallContext& c, const google::protobuf::Message&,
                                          google::protobuf::Message&) {
                                    seen.ran = true;
                                    for (const auto& e : c.metadata.Entries()) seen.metadata.push_back(e.key + "=" + e.value);
                                    return absl::OkStatus();
                                  });
               });
}

// Sets all seven server-owned keys beside three ordinary ones, ten entries in all, so a key missed
// by the removal would show up in the result.
domainobj::keys::CallContext Forged(domainobj::keys::CallOrigin origin, const std::string& token) {
  domainobj::keys::CallContext ctx;
  ctx.origin = origin;
  ctx.peer = "ipv4:127.0.0.1:40000";
  ctx.metadata = {{"authorization", token}, {"user-agent", "grpc-go/1.50"}, {"is-admin", "true"},
                  {"is-platform-role", "true"}, {"workspaces-ids", "1,2"}, {"audit", "other"},
                  {"api-path", "/forged"}, {"x-real-ip", "6.6.6.6"}, {"audit-user-agent", "forged"},
                  {"Custom", "kept"}};
  return ctx;
}

TEST(OriginCheckTest, NetworkCallsLoseForgedKeysAndGetTheAuthorizersIdentity) {
  auto authorizer = std::make_shared<FakeAuthorizer>();
  Seen nobody;
  auto ctx = Forged(domainobj::keys::CallOrigin::kNetwork, "Bearer nobody");
  ASSERT_TRUE(RunOriginCheck(authorizer, ctx, nobody).ok());
  // The exact list shows both halves of the check: seven keys are gone, three are added at the
  // end, and the forged "x-real-ip" has become the peer's address. This token yields no identity
  // keys, so none may appear.
  EXPECT_THAT(nobody.metadata, ElementsAre("authorization=Bearer nobody", "user-agent=grpc-go/1.50", "custom=kept",
                                           "x-real-ip=127.0.0.1", "audit=vorn", "audit-user-agent=grpc-go/1.50"));

  Seen user;
  ctx = Forged(domainobj::keys::CallOrigin::kNetwork, "Bearer user");
  ASSERT_TRUE(RunOriginCheck(authorizer, ctx, user).ok());
  // The client claimed to be an admin with workspaces 1 and 2; the values seen are those the
  // authorizer wrote after the claim was removed.
  EXPECT_THAT(user.metadata, ::testing::IsSupersetOf({"is-admin=false", "is-platform-role=false", "workspaces-ids=3"}));

  Seen refused;
  ctx = Forged(domainobj::keys::CallOrigin::kNetwork, "Bearer forged");
  // The refusal comes back unchanged, and the handler must not have run.
  EXPECT_EQ(RunOriginCheck(authorizer, ctx, refused), absl::PermissionDeniedError("refused Ping"));
  EXPECT_FALSE(refused.ran);
}

// Uses the token that is refused on a network call, so success here means the authorizer was not
// consulted.
TEST(OriginCheckTest, InProcessCallsPassUnchanged) {
  auto authorizer = std::make_shared<FakeAuthorizer>();
  Seen seen;
  auto ctx = Forged(domainobj::keys::CallOrigin::kInProcess, "Bearer forged");
  ASSERT_TRUE(RunOriginCheck(authorizer, ctx, seen).ok());
  // All ten entries arrive, the server-owned ones included, since in-process calls are neither
  // stripped nor added to.
  EXPECT_EQ(seen.metadata.size(), 10u);
  // No REST hand-off is set in the call's info, so the authorization step has nothing to ask for
  // an in-process call.
  EXPECT_EQ(authorizer->calls.load(), 0);
}

}  // namespace
}  // namespace vorn::portune::grpcserver::interceptor
