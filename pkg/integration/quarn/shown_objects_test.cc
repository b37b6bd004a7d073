// What a narrowed list of custom resources keeps: the namespace an object's
// text gives itself, and items judged by it beside quarn's side namespace.
#include "pkg/integration/quarn/shown_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/domainobj/access/grants.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"

namespace vorn::integration::quarn {
namespace {

namespace access = domainobj::access;
namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

TEST(OwnNamespaceInTextTest, ReadsOnlyTheTopLevelMetadataNamespace) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"kind":"X","metadata":{"name":"a","namespace":"apps"},"spec":{}})", "apps"},
      {R"({"metadata":{"labels":{"namespace":"apps"},"namespace":"default"}})", "default"},
      {R"({"metadata":{"name":"a"}})", ""},
      {R"({"spec":{"metadata":{"namespace":"apps"}},"namespace":"apps"})", ""},
      {R"({"metadata":{"namespace":"apps"},"metadata":{"namespace":"default"}})", "default"},
      {R"({"metadata":{"namespace":"apps"},"metadata":{"name":"a"}})", ""},
      {R"({"metadata":{"namespace":"apps","namespace":"default"}})", "default"},
      {R"({"metadata":{"namespace":7}})", ""},
      {R"({"metadata":{"namespace":"apps"},"metadata":[{"namespace":"apps"}]})", ""},
      {R"({"metadata":{"namespace":{"name":"apps"}}})", ""},
      {R"([{"metadata":{"namespace":"apps"}}])", ""},
      {R"({"metadata":{"namespace":"ap\u0070s"}})", "apps"},
      {R"({"metadata":{"namespace":"apps"})", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnNamespaceInText(c.text), c.want) << c.text;
}

// Fills a list answer, filters it in place and returns the names left, in their order. Each inner
// vector needs at least three entries, as indexes 0 to 2 are read unchecked.
std::vector<std::string> Kept(const access::ListFilter& shown, const std::vector<std::vector<std::string>>& items) {
  apiext::ListClusterCustomResourcesResponse answer;
  for (const auto& item : items) {
    auto* i = answer.add_items();
    i->set_name(item[0]);
    i->set_namespace_(item[1]);
    i->set_data(item[2]);
  }
  KeepObjectsShown(*answer.mutable_items(), shown);
  std::vector<std::string> names;
  for (const auto& i : answer.items()) names.push_back(i.name());
  return names;
}

// Items as {name, namespace quarn gives beside it, object text}. A caller
// granted "apps" one by one sees an item only where both namespaces are
// its own; one holding the cluster whole sees every item, as quarn sent it.
TEST(KeepObjectsShownTest, AnItemIsShownOnlyWhereItsSideAndItsOwnNamespaceAre) {
  // side-lies and side-hides each have just one of their two namespaces in "apps", so dropping
  // either check would let one of them through.
  const std::vector<std::vector<std::string>> items = {
      {"own", "apps", R"({"metadata":{"name":"own","namespace":"apps"}})"},
      {"side-lies", "apps", R"({"metadata":{"name":"side-lies","namespace":"default"}})"},
      {"side-hides", "default", R"({"metadata":{"name":"side-hides","namespace":"apps"}})"},
      {"other", "default", R"({"metadata":{"name":"other","namespace":"default"}})"},
      {"names-none", "apps", R"({"metadata":{"name":"names-none"}})"},
      {"broken-other", "apps", R"({"metadata":{"namespace":"default"},"spec":{"replicas":"many"}})"},
      {"not-json", "apps", "{"},
  };
  access::Grants grants(false);
  // Caller 1 holds the whole cluster edge-1 and caller 2 only its namespace "apps"; caller 3, used
  // at the end, is granted nothing.
  grants.Add(1, {"cluster", "", "edge-1"});
  grants.Add(2, {"cluster-namespace", "edge-1", "apps"});
  // names-none fails because its own namespace reads as "", which is not "apps". broken-other is
  // well-formed JSON, so its own "default" rules it out. not-json yields nullopt, so the "apps"
  // beside it decides alone and it stays.
  EXPECT_EQ(Kept(access::ListFilter::Of(grants, 2, "edge-1"), items), (std::vector<std::string>{"own", "not-json"}));
  // With the whole cluster granted, disagreeing namespaces and unreadable text remove nothing, and
  // the order is unchanged.
  EXPECT_EQ(Kept(access::ListFilter::Of(grants, 1, "edge-1"), items),
            (std::vector<std::string>{"own", "side-lies", "side-hides", "other", "names-none", "broken-other",
                                      "not-json"}));
  EXPECT_EQ(Kept(access::ListFilter::All(), items).size(), items.size());
  // The namespace beside the item is checked first, so even not-json is left out for a caller
  // without grants.
  EXPECT_TRUE(Kept(access::ListFilter::Of(grants, 3, "edge-1"), items).empty());
}

}  // namespace
}  // namespace vorn::integration::quarn
