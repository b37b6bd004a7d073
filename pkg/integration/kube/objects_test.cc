/*
 * Tests the object helpers together with the edge label selector and the sort comparators from two
 * neighbouring headers. The first two groups cover the HTTP code check and the JSON text of an
 * object, the third covers adding a requirement to a selector text. The last group sorts small
 * metadata lists and compares the resulting names.
 */
#include "pkg/integration/kube/objects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/integration/kube/edge_selector.h"
#include "pkg/integration/kube/sort.h"
#include "pkg/kubeclient/machinery/core_types.h"

namespace vorn::integration::kube {
namespace {

using kubeclient::AlreadyExistsStatus;
using kubeclient::ApiError;
using kubeclient::ConfigMap;
using kubeclient::Json;
using kubeclient::NotFoundStatus;
using kubeclient::ObjectMeta;
using kubeclient::ParseJson;
using kubeclient::Time;

// The conflict error carries an API status with code 409. The cases that copy its message, or its
// code and message, into a new absl::Status do not match, so the attached status decides and not
// the text. An OK status does not match code 0 either.
TEST(IsCROperationHTTPErrorCode, OnlyTheApiErrorItself) {
  const absl::Status conflict = ApiError(AlreadyExistsStatus("core.vorn.io", "edgeunits", "a"));
  struct Case {
    std::string name;
    absl::Status err;
    int32_t code;
    bool want;
  } cases[] = {
      {"matching code", conflict, 409, true},
      {"other code", conflict, 404, false},
      {"not found", ApiError(NotFoundStatus("core.vorn.io", "edgeunits", "a")), 404, true},
      {"plain error with the same text", absl::AlreadyExistsError(std::string(conflict.message())), 409, false},
      {"wrapped", absl::Status(conflict.code(), "create failed: " + std::string(conflict.message())), 409, false},
      {"no error", absl::OkStatus(), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCROperationHTTPErrorCode(c.err, c.code), c.want) << c.name;
}

TEST(MarshalObj, ClearsManagedFieldsOnTheObject) {
  EXPECT_EQ(MarshalObj<ConfigMap>(nullptr), "");
  ConfigMap cm;
  cm.metadata.name = "a<b";
  cm.metadata.managed_fields = Json::array({Json{{"manager", "kubectl"}}});
  cm.data = {{"k", "v"}};
  const std::string text = MarshalObj(&cm);
  // The managed fields are gone from the caller's object too, not just from the text.
  EXPECT_TRUE(cm.metadata.managed_fields.is_null());
  EXPECT_NE(text.find(R"("name":"a\u003cb")"), std::string::npos) << text;
  auto parsed = ParseJson(text);
  ASSERT_TRUE(parsed.ok()) << parsed.status();
  EXPECT_FALSE((*parsed)["metadata"].contains("managedFields"));
  EXPECT_EQ((*parsed)["metadata"]["name"], "a<b");
  EXPECT_EQ((*parsed)["data"]["k"], "v");
}

// An empty key returns the source as it is, without parsing it, so even broken text passes.
// Otherwise the source is parsed and printed again in sorted order: "zone in (b,a)" becomes "zone
// in (a,b)", and the node-role requirement is placed before it.
TEST(AppendEdgeLabelSelectorCondition, AddsTheEmptyValueRequirement) {
  struct Case {
    std::string key, source;
    std::string want;       // when it succeeds
    std::string want_error;  // otherwise
  } cases[] = {
      {"vorn.io/app", "", "vorn.io/app=", ""},
      {"vorn.io/app", "app=web", "app=web,vorn.io/app=", ""},
      {"node-role.kubernetes.io/edge", "zone in (b,a)", "node-role.kubernetes.io/edge=,zone in (a,b)", ""},
      {"", "((( not a selector", "((( not a selector", ""},
      {"", "", "", ""},
      {"vorn.io/app", "a in (", "", "failed to parse label selector 'a in (': "},
      {"bad key!", "", "", "failed to create a new label requirement: "},
  };
  for (const auto& c : cases) {
    auto got = AppendEdgeLabelSelectorCondition(c.key, c.source);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << c.key << " " << c.source << ": " << got.status();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.key << " " << c.source;
      // Finding the text at position 0 checks only the start of the message, so the cause that
      // follows may vary.
      EXPECT_EQ(std::string(got.status().message()).rfind(c.want_error, 0), 0u) << got.status();
    }
  }
}

// Without `created` the creation time stays unset, and without `order` there is no annotation at
// all, which is a different case from an annotation holding "".
ObjectMeta Meta(std::string name, std::optional<int64_t> created, std::optional<std::string> order = std::nullopt) {
  ObjectMeta m;
  m.name = std::move(name);
  if (created) m.creation_timestamp = Time::FromSeconds(*created);
  if (order) m.annotations[std::string(kOrderNumberAnnotation)] = *order;
  return m;
}

// The sort is stable, so items that the comparator finds equal keep their input order and a test
// can see where it stops deciding.
std::vector<std::string> SortedNames(std::vector<ObjectMeta> items, bool (*less)(const ObjectMeta&, const ObjectMeta&)) {
  std::stable_sort(items.begin(), items.end(), less);
  std::vector<std::string> out;
  for (auto& m : items) out.push_back(m.name);
  return out;
}

TEST(Comparators, NewestFirstAndOrderNumbers) {
  // "a" and "b" share the time 200 and "b" is given first, so the name must break the tie. An
  // unset time sorts last, after the oldest.
  EXPECT_EQ(SortedNames({Meta("old", 100), Meta("b", 200), Meta("a", 200), Meta("unset", std::nullopt)},
                        CreationTimestampDescLess),
            (std::vector<std::string>{"a", "b", "old", "unset"}));
  // The numbers -1, 2 and 3 come first, "+2" being read as 2. The items with a missing,
  // non-numeric or empty annotation follow in their input order; sorted by name, "empty" would
  // have come before "none".
  EXPECT_EQ(SortedNames({Meta("three", 0, "3"), Meta("none", 0), Meta("word", 0, "x1"), Meta("minus", 0, "-1"),
                         Meta("empty", 0, ""), Meta("plus", 0, "+2")},
                        OrderNumberASCLess),
            (std::vector<std::string>{"minus", "plus", "three", "none", "word", "empty"}));
  // A number too large for int64, a lone sign and a double sign all give INT64_MAX, the highest
  // order number there is.
  EXPECT_EQ(GetOrderNumber(Meta("huge", 0, "99999999999999999999")), INT64_MAX);
  EXPECT_EQ(GetOrderNumber(Meta("sign only", 0, "+")), INT64_MAX);
  EXPECT_EQ(GetOrderNumber(Meta("two signs", 0, "+-4")), INT64_MAX);
}

}  // namespace
}  // namespace vorn::integration::kube
