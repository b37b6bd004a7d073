/*
 * These tests pin down how the registry treats service and method registration. Each one registers
 * parts of the fixture's NodeGroups service through a builder, then looks at the resulting method
 * entries or at the list of collected errors. Registration mistakes surface only in that list, so
 * the tests compare its texts in order. Freezing ends registration, also for a builder obtained
 * earlier.
 */
#include "pkg/portune/grpcserver/service_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/grpcserver/testdata/fixture.pb.h"

namespace vorn::portune::grpcserver {
namespace {

namespace fixture = vorn::io::api::fixture::v1alpha1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The registry's handler shares ownership of this object with the test, so a call made through the
// method table shows up in the test's own pointer.
class Pinger {
 public:
  absl::Status Ping(CallContext&, const fixture::Empty&, fixture::Empty&) {
    ++pings;
    return absl::OkStatus();
  }
  int pings = 0;
};

// Keeps only the texts, so the comparisons below say nothing about the status codes.
std::vector<std::string> Messages(const std::vector<absl::Status>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.emplace_back(e.message());
  return out;
}

TEST(ServiceRegistryTest, EveryMethodOfTheDescriptorIsPresent) {
  ServiceRegistry registry;
  auto pinger = std::make_shared<Pinger>();
  // This picks the Handle overload for member functions, which wraps the pointer and the function
  // in a lambda and passes that to the general overload.
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups").Handle("Ping", pinger, &Pinger::Ping);
  EXPECT_TRUE(registry.Errors().empty());
  ASSERT_EQ(registry.Services().size(), 1u);
  EXPECT_EQ(registry.Services()[0]->full_name(), "vorn.io.api.fixture.v1alpha1.NodeGroups");

  const MethodEntry* ping = registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping");
  ASSERT_NE(ping, nullptr);
  ASSERT_TRUE(ping->handler);
  CallContext ctx;
  fixture::Empty in, out;
  // The messages travel as base class references. The typed wrapper finds that the request already
  // is an Empty and passes it on without serializing a copy.
  EXPECT_TRUE(ping->handler(ctx, in, out).ok());
  EXPECT_EQ(pinger->pings, 1);

  // CreateNodeGroup was given no handler, yet its entry exists with both prototypes set. An empty
  // handler therefore means "not implemented", while a null entry means the method is not in the
  // table.
  const MethodEntry* create = registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup");
  ASSERT_NE(create, nullptr);
  EXPECT_FALSE(create->handler);
  EXPECT_EQ(create->request_prototype->GetDescriptor(), fixture::CreateNodeGroupRequest::descriptor());
  EXPECT_EQ(create->response_prototype->GetDescriptor(), fixture::NodeGroup::descriptor());
  EXPECT_EQ(registry.FindMethod("/vorn.io.api.fixture.v1alpha1.CloudShell/GetCloudShell"), nullptr);
}

TEST(ServiceRegistryTest, MistakesAreCollected) {
  ServiceRegistry registry;
  // Takes and answers Empty, which fits Ping but not CreateNodeGroup.
  auto ok = [](CallContext&, const fixture::Empty&, fixture::Empty&) { return absl::OkStatus(); };
  // The returned builder has no service behind it. Handle on it adds no error of its own, so the
  // unknown service is reported once and not once per method.
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.Nope").Handle("Ping", ok);
  // One chain makes three mistakes: an unknown method, wrong message types and a second handler
  // for Ping. A mistake does not stop the calls after it, and the first Ping is accepted.
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .Handle("Pong", ok)
      .Handle("CreateNodeGroup", ok)
      .Handle("Ping", ok)
      .Handle("Ping", ok);
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups");
  registry.Freeze();
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.CloudShell");
  // ElementsAre checks order and count as well as text, so a seventh error or a swapped pair fails
  // the test.
  EXPECT_THAT(
      Messages(registry.Errors()),
      ElementsAre("service vorn.io.api.fixture.v1alpha1.Nope is not in the descriptor pool",
                  "service vorn.io.api.fixture.v1alpha1.NodeGroups has no method Pong",
                  "method /vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup takes "
                  "vorn.io.api.fixture.v1alpha1.CreateNodeGroupRequest and answers vorn.io.api.fixture.v1alpha1.NodeGroup, "
                  "not vorn.io.api.fixture.v1alpha1.Empty and vorn.io.api.fixture.v1alpha1.Empty",
                  "method /vorn.io.api.fixture.v1alpha1.NodeGroups/Ping is implemented twice",
                  "service vorn.io.api.fixture.v1alpha1.NodeGroups is registered twice",
                  "service vorn.io.api.fixture.v1alpha1.CloudShell registered after the server started serving"));
  EXPECT_FALSE(registry.HasService("vorn.io.api.fixture.v1alpha1.CloudShell"));
}

TEST(ServiceRegistryTest, UntypedHandlersTakeTheMethodsOwnMessages) {
  ServiceRegistry registry;
  std::string seen;
  auto record = [&seen](CallContext&, const google::protobuf::Message& request, google::protobuf::Message& response) {
    seen = request.GetDescriptor()->full_name() + " " + response.GetDescriptor()->full_name();
    return absl::OkStatus();
  };
  // An untyped handler names no message classes, so there are no types to compare. Unknown names
  // and second handlers are still reported.
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .HandleMessages("CreateNodeGroup", record)
      .HandleMessages("Pong", record)
      .HandleMessages("CreateNodeGroup", record);
  EXPECT_THAT(Messages(registry.Errors()),
              ElementsAre("service vorn.io.api.fixture.v1alpha1.NodeGroups has no method Pong",
                          "method /vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup is implemented twice"));
  const MethodEntry* create = registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup");
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(create->handler);
  CallContext ctx;
  // The prototypes make the messages, so a caller needs no generated class. New hands over
  // ownership, hence the unique_ptr.
  std::unique_ptr<google::protobuf::Message> in(create->request_prototype->New());
  std::unique_ptr<google::protobuf::Message> out(create->response_prototype->New());
  EXPECT_TRUE(create->handler(ctx, *in, *out).ok());
  EXPECT_EQ(seen, "vorn.io.api.fixture.v1alpha1.CreateNodeGroupRequest vorn.io.api.fixture.v1alpha1.NodeGroup");
}

TEST(ServiceRegistryTest, MethodsAnsweredFromCachesAreDeclaredByName) {
  ServiceRegistry registry;
  auto ok = [](CallContext&, const fixture::Empty&, fixture::Empty&) { return absl::OkStatus(); };
  // The declaration may come before the handler: setting Ping's handler afterwards must leave its
  // flag set.
  registry.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups")
      .AnswersFromCaches("Ping")
      .Handle("Ping", ok)
      .AnswersFromCaches("Pong");
  EXPECT_TRUE(registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/Ping")->answers_from_caches);
  EXPECT_FALSE(registry.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/CreateNodeGroup")->answers_from_caches);
  registry.Freeze();
  ServiceRegistry late;
  // The builder is taken before the freeze and used after it, which shows that the frozen state is
  // checked on each declaration and not just in RegisterService.
  ServiceBuilder builder = late.RegisterService("vorn.io.api.fixture.v1alpha1.NodeGroups");
  late.Freeze();
  builder.AnswersFromCaches("UpdateNode");
  EXPECT_FALSE(late.FindMethod("/vorn.io.api.fixture.v1alpha1.NodeGroups/UpdateNode")->answers_from_caches);
  EXPECT_THAT(Messages(registry.Errors()),
              ElementsAre("service vorn.io.api.fixture.v1alpha1.NodeGroups has no method Pong"));
  EXPECT_THAT(Messages(late.Errors()),
              ElementsAre("method /vorn.io.api.fixture.v1alpha1.NodeGroups/UpdateNode declared after the server "
                          "started serving"));
}

}  // namespace
}  // namespace vorn::portune::grpcserver
