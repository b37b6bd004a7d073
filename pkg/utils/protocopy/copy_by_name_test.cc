/*
 * Checks CopyByName on fixture messages written in protobuf text format: a table of source and
 * expected target texts, then a caller's own skip list, then a field whose kinds differ.
 */
#include "pkg/utils/protocopy/copy_by_name.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "pkg/utils/protocopy/testdata/copy_fixture.pb.h"

namespace vorn::utils::protocopy {
namespace {

using test::protocopy::Forwarded;
using test::protocopy::Scoped;
using test::protocopy::WrongKind;

// A text that does not parse fails the test but does not stop it, since a function returning a
// value cannot use the ASSERT macros.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

TEST(CopyByNameTest, CopiesEachKindOfFieldUnderItsName) {
  struct Case {
    std::string name;
    std::string scoped;
    std::string forwarded;
  };
  // Each row holds a name, the source text and the text expected in the target. The zero among the
  // ports and the empty map value must survive, as elements of a repeated field are copied
  // whatever their value.
  const std::vector<Case> cases = {
      {"scalars and bytes", R"(cluster: "c1" raw: "\001\002")", R"(cluster: "c1" raw: "\001\002")"},
      {"workspace id is dropped", R"(workspace_id: 7 cluster: "c1")", R"(cluster: "c1")"},
      {"enum by number", "phase: FAILED", "phase: FAILED"},
      {"unknown enum number kept", "phase: 9", "phase: 9"},
      {"nested message of another type", R"(main { name: "m" weight: 3 scoped_only: "x" })",
       R"(main { name: "m" weight: 3 })"},
      {"repeated messages keep order", R"(items { name: "b" } items { name: "a" weight: 1 })",
       R"(items { name: "b" } items { name: "a" weight: 1 })"},
      {"repeated scalars", "ports: 80 ports: 0 ports: 443", "ports: 80 ports: 0 ports: 443"},
      {"scalar map", R"(labels { key: "k" value: "v" } labels { key: "a" value: "" })",
       R"(labels { key: "k" value: "v" } labels { key: "a" value: "" })"},
      {"message map", R"(by_name { key: "k" value { name: "n" weight: 2 } })",
       R"(by_name { key: "k" value { name: "n" weight: 2 } })"},
      {"explicit presence of a false value", "dry_run: false", "dry_run: false"},
      {"a field the target lacks is left behind", R"(only_here: "x" cluster: "c")", R"(cluster: "c")"},
      {"empty nested message stays present", "main {}", "main {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target starts with values of its own, so a row that sets no ports also shows that old
    // content is cleared.
    Forwarded out = Parse<Forwarded>(R"(cluster: "stale" ports: 1)");
    ASSERT_TRUE(CopyByName(Parse<Scoped>(c.scoped), out).ok());
    const Forwarded want = Parse<Forwarded>(c.forwarded);
    // Equals tells an unset field with presence from one set to its default, which the dry_run and
    // empty main rows rely on.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(out, want))
        << "got " << out.ShortDebugString() << " want " << want.ShortDebugString();
  }
}

// The given list takes the place of the default one, so workspace_id now crosses over while
// cluster stays behind.
TEST(CopyByNameTest, SkipListReplacesTheDefault) {
  Forwarded out;
  ASSERT_TRUE(CopyByName(Parse<Scoped>(R"(workspace_id: 7 cluster: "c")"), out, {.skip = {"cluster"}}).ok());
  EXPECT_EQ(out.ShortDebugString(), "workspace_id: 7");
}

TEST(CopyByNameTest, KindMismatchNamesTheField) {
  WrongKind out;
  absl::Status s = CopyByName(Parse<Scoped>(R"(cluster: "c")"), out);
  EXPECT_EQ(s.code(), absl::StatusCode::kInternal);
  EXPECT_NE(s.message().find("cluster"), std::string_view::npos) << s;
}

}  // namespace
}  // namespace vorn::utils::protocopy
