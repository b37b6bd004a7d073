/*
 * Checks the version-independent RPC steps: the page arithmetic and the unit helpers as plain
 * functions, and the policy listing through the fixture's API server. Policies are created through
 * the same client that later lists them, so the annotations make a full round trip. The injected
 * server error comes last, after the successful listing has been examined.
 */
#include "pkg/portune/biz/edgeunit/service_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

namespace vorn::portune::biz::edgeunit {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

TEST(ListPaginationTest, FromRequestAndTotal) {
  struct Case {
    int32_t page, page_size;
    int64_t total;
    int32_t want_page, want_size, want_pages;
  };
  const std::vector<Case> cases = {
      {0, 0, 25, 1, 10, 3},   // page 0 answers page 1; size 0 answers 10
      {3, 10, 25, 3, 10, 3},  //
      {1, 10, 10, 1, 10, 1},  //
      {1, 10, 11, 1, 10, 2},  //
      {-1, 0, 7, -1, 7, 1},   // every unit: the size is the total
      {-1, 0, 0, -1, 0, 1},   // nothing to divide by
      {-1, 5, 12, -1, 5, 3},  //
      {-1, -3, 4, -1, -3, 1}, // unpaged with a negative size: one page
  };
  // The want columns follow the order page, size, pages. For 11 units by 10 the second page holds
  // a single unit, while exactly 10 units still fit on one.
  for (const Case& c : cases) {
    auto p = ListPagination(c.page, c.page_size, c.total);
    EXPECT_EQ(p.page(), c.want_page) << c.page << "/" << c.page_size << "/" << c.total;
    EXPECT_EQ(p.page_size(), c.want_size) << c.page << "/" << c.page_size << "/" << c.total;
    EXPECT_EQ(p.pages(), c.want_pages) << c.page << "/" << c.page_size << "/" << c.total;
    EXPECT_EQ(p.total(), c.total);
  }
  // The three checks cover both sides of the rule: pages 1 and 0 refuse a negative size, and page
  // -1 lets it pass because nothing is cut.
  EXPECT_EQ(CheckPageSize(1, -1), absl::InvalidArgumentError("invalid page size -1: must not be negative"));
  EXPECT_EQ(CheckPageSize(0, -5).code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(CheckPageSize(-1, -1).ok());
}

TEST(ServiceStepsTest, HostIPsAndComponentsRepository) {
  struct Case {
    std::string host;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
                                         {"10.0.0.1, 10.0.0.2", {"10.0.0.1", " 10.0.0.2"}},
                                         {"a,,b,", {"a", "", "b", ""}},
                                         {"", {""}}}) {
    EdgeUnit unit;
    unit.spec.cloud_core_protocol.cloudcore_host = c.host;
    EXPECT_THAT(CloudCoreHostIPs(unit), ElementsAreArray(c.want)) << c.host;
  }

  const domainobj::config::EdgeUnit cfg{.kubeedge_image_repo = "reg/kubeedge", .vorn_image_repo = "reg/vorn"};
  EdgeUnit plain;
  auto by_config = ComponentsRepositoryOf(plain, cfg);
  EXPECT_EQ(by_config.kubeedge, "reg/kubeedge");
  EXPECT_EQ(by_config.vorn, "reg/vorn");
  EdgeUnit custom;
  // The unit's own repository wins over the configuration: "my.io" and "ke" join to "my.io/ke".
  // The second repository comes back empty instead of falling back to "reg/vorn".
  custom.spec.customize_repository = cr::CustomizeRepository{.registry = "my.io", .kubeedge_image_repository = "ke"};
  auto by_unit = ComponentsRepositoryOf(custom, cfg);
  EXPECT_EQ(by_unit.kubeedge, "my.io/ke");
  EXPECT_EQ(by_unit.vorn, "");
}

class ResourcePoliciesTest : public testing::EdgeUnitFixture {
 protected:
  // ASSERT returns from this helper only, not from the calling test, and needs a function that
  // returns void.
  void AddPolicy(const std::string& name, std::map<std::string, std::string> annotations) {
    ::vorn::api::crds::core::v1alpha1::EdgeUnitResourcePolicy p;
    p.metadata.name = name;
    p.metadata.annotations = std::move(annotations);
    auto created = crdcli_->CoreV1alpha1().EdgeUnitResourcePolicies().Create({}, p);
    ASSERT_TRUE(created.ok()) << created.status();
  }
};

TEST_F(ResourcePoliciesTest, ByOrderNumberWithDescriptions) {
  const std::string order = "vorn.io/order-number";
  const std::string desc = "edgeunit.vorn.io/resource-policy-desc";
  // The creation order differs from the expected one, so an unsorted listing would fail. Between
  // them the policies cover a missing and an unreadable order number, a negative one, and
  // descriptions that are absent, not JSON, or hold a number in place of a text.
  AddPolicy("unnumbered", {});
  AddPolicy("two", {{order, "2"}, {desc, R"({"zh":"小","en":"small"})"}});
  AddPolicy("one", {{order, "1"}, {desc, "not json"}});
  AddPolicy("wrong", {{order, "x"}, {desc, R"({"en":"only english"})"}});
  AddPolicy("minus", {{order, "-1"}, {desc, R"({"en":5})"}});
  auto items = ListResourcePolicyItems({}, *crdcli_);
  ASSERT_TRUE(items.ok()) << items.status();
  ASSERT_EQ(items->size(), 5u);
  std::vector<std::string> names;
  for (const auto& i : *items) {
    names.push_back(i.name);
    EXPECT_EQ(i.version, "core.vorn.io/v1alpha1") << i.name;
  }
  // -1, 1 and 2 fix the first three places. "unnumbered" and "wrong" have no usable number and
  // follow in either order, so they are compared as a set.
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3), ElementsAre("minus", "one", "two"));
  EXPECT_THAT(std::vector<std::string>(names.begin() + 3, names.end()), UnorderedElementsAre("unnumbered", "wrong"));
  // Items are looked up by name because the last two places are not fixed. An unknown name gives
  // an empty item, which would also pass the check for empty texts below; the size and name checks
  // above rule that out.
  auto item = [&](const std::string& name) {
    for (const auto& i : *items) {
      if (i.name == name) return i;
    }
    return ResourcePolicyItem{};
  };
  EXPECT_EQ(item("two").desc_zh, "小");
  EXPECT_EQ(item("two").desc_en, "small");
  // A description with one language is valid, and a bad order number on the same policy does not
  // affect its texts.
  EXPECT_EQ(item("wrong").desc_en, "only english");
  for (const char* bad : {"one", "minus", "unnumbered"}) {
    EXPECT_EQ(item(bad).desc_zh + item(bad).desc_en, "") << bad;
  }

  // The 503 is reported as Internal with the server's message unchanged and no prefix.
  server_->InjectFault({.method = "GET", .path_contains = "edgeunitresourcepolicies", .status = 503, .message = "busy"});
  EXPECT_EQ(ListResourcePolicyItems({}, *crdcli_).status(), absl::InternalError("busy"));
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
