/*
 * Checks HandleRpcs against the fixture NodeGroups service: the listed RPCs go into a
 * ServiceRegistry, and the handlers looked up there are called directly, with no server running.
 * Groups supplies a list that fits the service, Misnamed one that does not. The registry collects
 * a registration mistake in Errors() instead of stopping, so both tests read that list.
 */
#include "pkg/portune/grpcserver/handle_rpcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/grpcserver/testdata/fixture.pb.h"

namespace vorn::portune::grpcserver {
namespace {

namespace fixture = vorn::io::api::fixture::v1alpha1;
using ports::kAnswersFromCaches;
using ports::Rpc;

class Groups {
 public:
  absl::Status Ping(CallContext&, const fixture::Empty&, fixture::Empty&) {
    ++pings;
    return absl::OkStatus();
  }
  absl::Status Create(CallContext&, const fixture::CreateNodeGroupRequest& req, fixture::NodeGroup& resp) {
    resp.mutable_metadata()->set_name(req.metadata().name());
    return absl::OkStatus();
  }
  // UpdateNodeGroup is left out on purpose of the lookup at the end of the first test. Just one
  // entry carries kAnswersFromCaches, so the flag is seen both set and unset.
  static auto Rpcs() {
    return std::tuple{Rpc{"Ping", &Groups::Ping, kAnswersFromCaches}, Rpc{"CreateNodeGroup", &Groups::Create}};
  }
  // Counted on the object, so the test sees through its own shared_ptr that the handler ran on
  // that instance and not on a copy.
  int pings = 0;
};

class Misnamed {
 public:
  absl::Status Ping(CallContext&, const fixture::Empty&, fixture::Empty&) { return absl::OkStatus(); }
  // The member function itself fits; the name alone is wrong, so the single expected error comes
  // from the name.
  static auto Rpcs() { return std::tuple{Rpc{"Pong", &Misnamed::Ping}}; }
};

TEST(HandleRpcsTest, EachListedRpcAnswersThroughItsMemberFunctionOnTheSharedObject) {
  ServiceRegistry registry;
  auto groups = std::make_shared<Groups>();
  HandleRpcs(registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups"), groups);
  ASSERT_TRUE(registry.Errors().empty());

  const MethodEntry* ping = registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping");
  const MethodEntry* create = registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup");
  // Asserted rather than expected, because the lines below dereference both entries and call their
  // handlers.
  ASSERT_TRUE(ping && ping->handler && create && create->handler);
  EXPECT_TRUE(ping->answers_from_caches);
  EXPECT_FALSE(create->answers_from_caches);
  CallContext ctx;
  fixture::Empty in, out;
  EXPECT_TRUE(ping->handler(ctx, in, out).ok());
  EXPECT_EQ(groups->pings, 1);
  fixture::CreateNodeGroupRequest req;
  req.mutable_metadata()->set_name("g1");
  fixture::NodeGroup made;
  EXPECT_TRUE(create->handler(ctx, req, made).ok());
  EXPECT_EQ(made.metadata().name(), "g1");
  // Not listed: not implemented.
  EXPECT_FALSE(registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/UpdateNodeGroup")->handler);
}

TEST(HandleRpcsTest, ANameTheServiceLacksIsARegistrationMistake) {
  ServiceRegistry registry;
  HandleRpcs(registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups"), std::make_shared<Misnamed>());
  ASSERT_EQ(registry.Errors().size(), 1u);
  EXPECT_EQ(registry.Errors()[0].message(), "service vorn.io.api.fixture.v1alpha1.NodeGroups has no method Pong");
}

}  // namespace
}  // namespace vorn::portune::grpcserver
