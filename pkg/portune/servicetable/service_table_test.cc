#include "pkg/portune/servicetable/service_table.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"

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

// The gateway asks by package whether the services check reach themselves.
TEST(ServiceTableTest, ServicesOfAPackageAgreeOnTheirScope) {
  for (const ApiService& row : Services()) {
    EXPECT_EQ(PackageChecksReach(PackageOf(row.service)), WorkspaceScoped(row)) << row.service;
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
