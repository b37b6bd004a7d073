#include "pkg/portune/servicetable/service_table.h"

#include <algorithm>
#include <string>

#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "pkg/utils/httprule/rule_bindings.h"
#include "vorn.io/api/validate/access.pb.h"

namespace vorn::portune::servicetable {
namespace {

TEST(ServiceTableTest, EachServiceHasOneRow) {
  for (const ApiService& row : Services()) {
    SCOPED_TRACE(std::string(row.service));
    EXPECT_EQ(ServiceNamed(row.service), &row);
    EXPECT_NE(PackageOf(row.service).find("." + std::string(row.version)), std::string_view::npos);
  }
  EXPECT_EQ(ServiceNamed("vorn.io.api.core.v1alpha1.NoSuchService"), nullptr);
}

// A version judges a call in the workspace its request names, and routes the
// call under that workspace: each method of a scoped package whose request
// carries workspaceId has it in the path of its HTTP rule, and no method of
// another package has, but those that only filter by the caller's grants
// (they ask no reach). So a package left off the list, or put on it,
// disagrees with the routes its .proto declares.
TEST(ServiceTableTest, ServicesOfAPackageAgreeOnTheirScope) {
  for (const ApiService& row : Services()) {
    const auto* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(row.service));
    ASSERT_NE(service, nullptr) << row.service << " is not linked";
    for (int i = 0; i < service->method_count(); ++i) {
      const google::protobuf::MethodDescriptor& method = *service->method(i);
      SCOPED_TRACE(method.full_name());
      if (method.options().GetExtension(::vorn::io::api::validate::access).filters_by_grants()) continue;
      const auto bindings = utils::httprule::RuleBindingsOf(method);
      ASSERT_TRUE(bindings.ok()) << bindings.status();
      bool routed_in_workspace = false;
      for (const auto& b : *bindings) routed_in_workspace |= b.path.find("{workspaceId}") != std::string::npos;
      const auto* workspace = method.input_type()->FindFieldByName("workspaceId");
      if (WorkspaceScoped(row) && workspace != nullptr && !workspace->is_repeated()) {
        EXPECT_TRUE(routed_in_workspace) << "a scoped method routed outside its workspace";
      } else if (!WorkspaceScoped(row)) {
        EXPECT_FALSE(routed_in_workspace) << "an unscoped method routed in a workspace";
      }
    }
  }
  EXPECT_FALSE(PackageChecksReach("vorn.io.api.core.v9"));
  // A scoped package no row is of is a misspelt one.
  for (std::string_view package : kWorkspaceScopedPackages) {
    EXPECT_TRUE(std::any_of(Services().begin(), Services().end(),
                            [&](const ApiService& row) { return PackageOf(row.service) == package; }))
        << package;
  }
}

}  // namespace
}  // namespace vorn::portune::servicetable
