/*
 * Checks how keys turn into text and how the record behaves when entries are stored, read and
 * removed under them. Each record test starts with its own empty record, so the tests share no
 * state.
 */
#include "pkg/stewel/edgeunit/installer/types/record.h"

#include <string>

#include <gtest/gtest.h>

#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::installer::types {
namespace {

using api::crds::core::v1beta1::EdgeUnitSpec;

TEST(KeyTest, JoinsNonEmptyPartsClusterNamespaceName) {
  struct Case {
    Key key;
    std::string want;
  };
  // Designated initializers must follow declaration order, so the name is written first here
  // although it comes last in the text. The last case shows that a key without a name is still
  // valid.
  const Case cases[] = {
      {{.name = "eu1"}, "eu1"},
      {{.name = "eu1", .cluster = "c1"}, "c1_eu1"},
      {{.name = "eu1", .cluster = "c1", .namespace_name = "ns1"}, "c1_ns1_eu1"},
      {{.cluster = "c1", .namespace_name = "ns1"}, "c1_ns1"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> got = c.key.Generate();
    // Stops the test on failure, since reading the value of a failed result below would abort.
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RecordTest, StoreGetRemoveByKeyText) {
  Record record = New();
  EdgeUnitSpec spec;
  spec.cluster_ref = "c1";
  ASSERT_TRUE(record.Store({.name = "eu1"}, Item{spec}).ok());

  auto got = record.Get({.name = "eu1"});
  ASSERT_TRUE(got.ok());
  // Two layers are checked before the item is read: the status, then whether an entry was found.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->spec.cluster_ref, "c1");

  // Another key text is another entry.
  got = record.Get({.name = "eu1", .cluster = "c1"});
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());

  ASSERT_TRUE(record.Remove({.name = "eu1"}).ok());
  got = record.Get({.name = "eu1"});
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

// The entry stored first is there to show that the failed calls leave existing data alone.
TEST(RecordTest, EmptyKeyFailsAndChangesNothing) {
  Record record = New();
  ASSERT_TRUE(record.Store({.name = "eu1"}, Item{EdgeUnitSpec{}}).ok());

  // An all-empty key must be refused by Generate and by all three record operations with the same
  // message.
  EXPECT_EQ(Key{}.Generate().status().message(), "invalid key");
  EXPECT_EQ(record.Store({}, Item{EdgeUnitSpec{}}).message(), "invalid key");
  EXPECT_EQ(record.Get({}).status().message(), "invalid key");
  EXPECT_EQ(record.Remove({}).message(), "invalid key");

  auto got = record.Get({.name = "eu1"});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->has_value());
}

}  // namespace
}  // namespace vorn::stewel::edgeunit::installer::types
