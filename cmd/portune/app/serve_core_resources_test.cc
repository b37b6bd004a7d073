/*
 * Tests the core resource table by registering all its services in a fresh registry, without
 * starting a server or calling a method. One test expects each method to have a handler and each
 * service to be bound in the program's own table. The other leaves out the workspace SDK and
 * expects nothing to be registered, with one reason given per service.
 */
#include "cmd/portune/app/serve_core_resources.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/portune/app/rpc_service_table.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/utils/grpc/http2_transport.h"

namespace vorn::cmd::portune {
namespace {

// `said` is captured by reference, so it must outlive the returned inputs.
CoreResourceInputs Inputs(bool with_workspaces, std::vector<std::string>& said) {
  // The services need a client set to be built, but no test here calls one of their methods, so
  // the address does not have to answer.
  auto quarn = std::make_shared<integration::quarn::Client>(integration::quarn::NewClient(
      utils::grpc::NewHttp2Transport("127.0.0.1:1").value()));
  return {.quarn = quarn,
          .workspaces = with_workspaces
                            ? std::make_shared<vorn::integration::userresources::testing::FakeVisibleResources>()
                            : nullptr,
          .not_served = [&said](std::string why) { said.push_back(std::move(why)); }};
}

TEST(ServeCoreResourcesTest, EveryMethodOfEveryServiceIsImplementedAndHasItsRow) {
  std::vector<std::string> said;
  vorn::portune::grpcserver::ServiceRegistry registry;
  for (std::string_view name : CoreResourceServices()) ServeCoreResource(registry, name, Inputs(true, said));
  // An empty list means no service was left out; the registry's own errors are checked separately
  // below.
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(registry.Errors().empty());
  // Equal counts show that no name was dropped on the way into the registry.
  ASSERT_EQ(registry.Services().size(), CoreResourceServices().size());
  for (const auto* svc : registry.Services()) {
    for (int i = 0; i < svc->method_count(); ++i) {
      // Looks methods up by their gRPC path, a slash, the full service name, a slash and the
      // method name, as in "/vorn.io.api.core.v1alpha1.Pods/" followed by the method.
      const auto* entry = registry.FindMethod("/" + svc->full_name() + "/" + svc->method(i)->name());
      ASSERT_NE(entry, nullptr) << svc->method(i)->full_name();
      // A method can have an entry and still lack a handler, so finding the entry is not enough.
      EXPECT_TRUE(static_cast<bool>(entry->handler)) << svc->method(i)->full_name() << " is not implemented";
    }
  }
  // Each is registered by a row of the program's table.
  for (std::string_view name : CoreResourceServices()) {
    EXPECT_TRUE(std::any_of(ServiceBindings().begin(), ServiceBindings().end(),
                            [&](const ServiceBinding& binding) { return binding.service == name; }))
        << name;
  }
}

// Every version checks the caller's reach through the workspace SDK.
TEST(ServeCoreResourcesTest, WithoutAWorkspaceSDKNoVersionIsServed) {
  std::vector<std::string> said;
  vorn::portune::grpcserver::ServiceRegistry registry;
  for (std::string_view name : CoreResourceServices()) ServeCoreResource(registry, name, Inputs(false, said));
  EXPECT_TRUE(registry.Services().empty());
  // Asserted rather than expected, because front() and back() below must not be called on an empty
  // vector.
  ASSERT_EQ(said.size(), CoreResourceServices().size());
  // The table starts with a v1alpha1 row and ends with a v1alpha2 one, so the two texts show that
  // the version comes from each service's own row.
  EXPECT_EQ(said.front(), "no workspace SDK, the v1alpha1 core resource services are not served");
  EXPECT_EQ(said.back(), "no workspace SDK, the v1alpha2 core resource services are not served");
}

}  // namespace
}  // namespace vorn::cmd::portune
