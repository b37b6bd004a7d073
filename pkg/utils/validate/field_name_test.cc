/*
 * Tests the field name conversion with a table of names and expected results.
 */
#include "pkg/utils/validate/field_name.h"

#include <gtest/gtest.h>

namespace vorn::utils::validate {
namespace {

TEST(CamelCaseFieldNameTest, UpperCasesEachWordStart) {
  // "ipv4address" shows that a digit ends a word, so the letter after it is raised.
  // "cloudCoreHostIP" keeps its capitals, and the last two cases cover a leading underscore and
  // one before a digit.
  const std::pair<const char*, const char*> cases[] = {
      {"dataList", "DataList"},   {"page_size", "PageSize"},       {"host_ips", "HostIps"},
      {"clusterRef", "ClusterRef"}, {"ReportToCloud", "ReportToCloud"}, {"fieldsV1", "FieldsV1"},
      {"Raw", "Raw"},             {"cloudCoreHostIP", "CloudCoreHostIP"}, {"ipv4address", "Ipv4Address"},
      {"node_name_prefix", "NodeNamePrefix"}, {"apiVersion", "ApiVersion"}, {"targetnodegroup", "Targetnodegroup"},
      {"_x", "XX"},               {"a_1", "A_1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CamelCaseFieldName(in), want) << in;
}

}  // namespace
}  // namespace vorn::utils::validate
