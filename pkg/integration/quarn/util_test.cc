/*
 * Checks four independent helpers: writing patch operations as JSON, picking a node's internal
 * address, page arithmetic, and conversion between JSON and protobuf messages or plain values.
 * JSON output is compared as whole text, so field order and spacing count. Errors are compared by
 * their exact message where a caller would read it, elsewhere only by the call having failed.
 */
#include <gtest/gtest.h>

#include "common/v1alpha1/page.pb.h"
#include "pkg/integration/quarn/json_patch.h"
#include "pkg/integration/quarn/node_ip.h"
#include "pkg/integration/quarn/pagination.h"
#include "pkg/integration/quarn/resources_json.h"

namespace vorn::integration::quarn {
namespace {

using Json = nlohmann::ordered_json;

// std::nullopt means no value at all, while an empty text, 0 and false are values and must be
// written out. Operations are checked in list order: in the last case the remove that carries 1 is
// reported, although the add after it has an empty path.
TEST(ParseJSONPatch, ChecksInOrderAndWritesValuesOnlyWhenPresent) {
  struct Case {
    std::string name;
    std::vector<JSONPath> ops;
    std::string want;
    std::string want_error;
  } cases[] = {
      {"remove a node", {{"remove", "/spec/nodes/2", std::nullopt}}, R"([{"op":"remove","path":"/spec/nodes/2"}])", ""},
      {"add an empty text", {{"add", "/a", Json("")}}, R"([{"op":"add","path":"/a","value":""}])", ""},
      {"replace with zero and false",
       {{"replace", "/n", Json(0)}, {"replace", "/b", Json(false)}},
       R"([{"op":"replace","path":"/n","value":0},{"op":"replace","path":"/b","value":false}])", ""},
      {"other names pass unchecked", {{"move", "/x", std::nullopt}}, R"([{"op":"move","path":"/x"}])", ""},
      {"none", {}, "[]", ""},
      {"add without a value", {{"add", "/a", std::nullopt}}, "", "add and replace operations require a value"},
      {"replace without a value", {{"replace", "/a", std::nullopt}}, "", "add and replace operations require a value"},
      {"empty path", {{"remove", "", std::nullopt}}, "", "path is required for all operations"},
      {"first failure wins",
       {{"remove", "/a", Json(1)}, {"add", "", Json(1)}}, "", "remove operation should not have a value"},
  };
  for (const auto& c : cases) {
    auto got = ParseJSONPatch(c.ops);
    if (c.want_error.empty()) {
      // Fatal, because dereferencing a StatusOr that holds an error ends the program; a failing
      // case therefore also ends the table.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.status();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.status().message(), c.want_error) << c.name;
    }
  }
}

TEST(GetNodeIP, FirstInternalAddressInAnyCase) {
  using Node = ::quarn::io::api::core::v1alpha1::Node;
  auto node = [](std::vector<std::pair<std::string, std::string>> addresses) {
    Node n;
    auto* status = n.mutable_status();
    for (auto& [type, address] : addresses) {
      auto* a = status->add_addresses();
      a->set_type(type);
      a->set_address(address);
    }
    return n;
  };
  // A null node and a node without any status both give the empty text, so callers need no check
  // of their own beforehand.
  EXPECT_EQ(GetNodeIP(nullptr), "");
  const Node bare;
  EXPECT_EQ(GetNodeIP(&bare), "");
  const Node lower = node({{"Hostname", "edge-1"}, {"internalip", "10.0.0.7"}, {"InternalIP", "10.0.0.8"}});
  EXPECT_EQ(GetNodeIP(&lower), "10.0.0.7");
  const Node external = node({{"ExternalIP", "1.2.3.4"}});
  EXPECT_EQ(GetNodeIP(&external), "");
}

TEST(NewRespPagination, PagesRoundUpAndPageSizeZeroGivesNone) {
  // 25 items at 10 a page need 3 pages, and 30 need exactly 3. A page size of 0 gives 0 pages, not
  // a division by zero. The last row holds the largest int32 total: 214748364.7 rounds up to
  // 214748365, and adding 9 to the total in 32 bits before dividing would overflow.
  struct Case {
    int32_t total, page, size, pages;
  } cases[] = {{25, 2, 10, 3}, {0, 1, 10, 0}, {30, 1, 10, 3}, {5, 1, 0, 0}, {2147483647, 1, 10, 214748365}};
  for (const auto& c : cases) {
    auto p = NewRespPagination(c.total, c.page, c.size);
    EXPECT_EQ(p.total(), c.total);
    EXPECT_EQ(p.page(), c.page);
    EXPECT_EQ(p.page_size(), c.size);
    EXPECT_EQ(p.pages(), c.pages) << c.total << "/" << c.size;
  }
}

TEST(ResourcesJSON, MessagesInTheirOwnFormAndPlainValues) {
  ::vorn::io::api::common::v1alpha1::Pagination page;
  // The page field stays unset and is absent from the text, and page_size appears under its
  // camel-case JSON name.
  page.set_total(3);
  page.set_page_size(10);
  auto text = ParseResourcesToJSON(page);
  ASSERT_TRUE(text.ok()) << text.status();
  EXPECT_EQ(*text, R"({"total":3,"pageSize":10})");

  ::vorn::io::api::common::v1alpha1::Pagination back;
  // Page 7 is set beforehand and not named in the text, which shows that parsing merges into the
  // target. The field's proto name page_size is accepted as well, and an unknown field is skipped.
  back.set_page(7);
  ASSERT_TRUE(ParseJSONToResources(R"({"page_size":20,"unknown":1})", &back).ok());
  EXPECT_EQ(back.page(), 7);  // not cleared
  EXPECT_EQ(back.page_size(), 20);
  EXPECT_FALSE(ParseJSONToResources(R"({"total":"x"})", &back).ok());

  std::vector<std::string> names;
  ASSERT_TRUE(ParseJSONToResources(R"(["a","b"])", &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*ParseResourcesToJSON(names), R"(["a","b"])");
  std::string s;
  EXPECT_FALSE(ParseJSONToResources("[1]", &s).ok());
  std::vector<Json> deep;
  // One '[' and 100000 '{' follow each other. The error points at column 513, so parsing ends at
  // the 513th opening bracket and does not descend through the rest.
  EXPECT_EQ(ParseJSONToResources("[" + std::string(100000, '{'), &deep),
            absl::InvalidArgumentError("parse error at line 1, column 513: JSON nested too deeply"));
  EXPECT_FALSE(ParseJSONToResources("{broken", &names).ok());
  // Invalid UTF-8 is refused, not replaced.
  EXPECT_FALSE(ParseResourcesToJSON(std::string("\xff")).ok());
}

}  // namespace
}  // namespace vorn::integration::quarn
