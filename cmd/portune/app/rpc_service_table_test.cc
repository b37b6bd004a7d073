/*
 * Checks the bindings against the service table and the generated protobuf descriptors, then
 * registers them with no clients at all to see which services remain.
 */
#include "cmd/portune/app/rpc_service_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "google/protobuf/descriptor.h"

namespace vorn::cmd::portune {
namespace {

TEST(RPCServiceTableTest, RowsNameGeneratedServicesOfTheirVersion) {
  for (const ServiceBinding& binding : ServiceBindings()) {
    const ServiceRow* found = vorn::portune::servicetable::ServiceNamed(binding.service);
    // Fatal, unlike the `EXPECT` checks below, because the pointer is dereferenced next.
    ASSERT_NE(found, nullptr) << binding.service << " has no row in the service table";
    const ServiceRow& row = *found;
    // The generated pool knows only the messages and services linked into this binary, so a
    // misspelt name gives null.
    const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(row.service));
    ASSERT_NE(svc, nullptr) << row.service;
    const std::string package = svc->file()->package() + ".";
    // The dots on both sides force a match on a whole package segment: "vorn.io.api.core.v1beta1."
    // contains ".v1beta1.", but a row version of "v1beta" would not match.
    EXPECT_NE(package.find("." + std::string(row.version) + "."), std::string::npos) << row.service;
    // Services of the workspace-scoped versions of the core and batch APIs check reach themselves.
    const bool workspace_version = row.version == "v1alpha2" || row.version == "v1beta2";
    const bool own_check = row.service.starts_with("vorn.io.api.core.") || row.service.starts_with("vorn.io.api.batch.");
    // Both conditions count: the v1alpha2 `User` service has a workspace version but lies under
    // system, so it is expected to be unscoped.
    EXPECT_EQ(vorn::portune::servicetable::WorkspaceScoped(row), workspace_version && own_check)
        << row.service;
  }
}

// The door serves every service of the table, each from one binding.
TEST(RPCServiceTableTest, EveryRowOfTheServiceTableIsBoundOnce) {
  std::set<std::string_view> bound;
  for (const ServiceBinding& binding : ServiceBindings()) {
    EXPECT_TRUE(bound.insert(binding.service).second) << binding.service << " is bound twice";
  }
  for (const ServiceRow& row : vorn::portune::servicetable::Services()) {
    EXPECT_TRUE(bound.contains(row.service)) << row.service << " is not bound";
  }
}

TEST(RPCServiceTableTest, ServicesLackingClientsAreLeftOut) {
  vorn::portune::grpcserver::ServiceRegistry registry;
  // Both arguments are temporaries that end with this statement, so afterwards the test reads only
  // names and calls no service.
  RegisterServices(registry, domainobj::config::GRPCServerConfig{}, integration::platform::Integrations{});
  EXPECT_TRUE(registry.Errors().empty());
  std::vector<std::string> served;
  for (const auto* svc : registry.Services()) served.push_back(svc->full_name());
  // Compares the order too. The system services remain because they are registered without a
  // client check.
  EXPECT_EQ(served, (std::vector<std::string>{"vorn.io.api.system.v1alpha1.Constants",
                                              "vorn.io.api.system.v1alpha1.AddonVersions",
                                              "vorn.io.api.system.v1alpha1.FeatureGates",
                                              "vorn.io.api.system.v1alpha1.User", "vorn.io.api.system.v1alpha2.User"}));
}

}  // namespace
}  // namespace vorn::cmd::portune
