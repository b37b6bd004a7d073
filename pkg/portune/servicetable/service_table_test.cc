#include "pkg/portune/servicetable/service_table.h"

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
    EXPECT_EQ(PackageChecksReach(PackageOf(row.service)), row.workspace_scoped) << row.service;
  }
  EXPECT_FALSE(PackageChecksReach("vorn.io.api.core.v9"));
}

}  // namespace
}  // namespace vorn::portune::servicetable
