/*
 * Checks redaction through its visible result: text-format input is parsed into fixture messages,
 * redacted, and the one-line text is compared with that of an expected message. The cases cover
 * each shape a marked value can take, types that nest in themselves, raw HTTP bodies, and messages
 * with nothing marked. The source message is compared again afterwards, since redaction has to
 * work on a copy.
 */
#include "pkg/utils/redact/redact.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "google/api/httpbody.pb.h"
#include "pkg/utils/redact/testdata/redact_fixture.pb.h"

namespace vorn::utils::redact {
namespace {

using test::redact::Holder;
using test::redact::Plain;
using test::redact::Tree;

// Builds a message from text format. EXPECT is used because gtest's ASSERT macros only compile in
// functions returning void; after a parse error the test therefore goes on with whatever `m`
// holds, and the offending text is in the failure output.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

TEST(RedactTest, MasksEachKindOfMarkedField) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // The two non-text outcomes differ: an emptied message is still present and prints as `whole {
  // }`, while a cleared number is no longer set, so the expected text for `pin` is empty.
  const std::vector<Case> cases = {
      {"text", R"(name: "n" token: "t0ken")", R"(name: "n" token: "[REDACTED]")"},
      {"bytes", R"(archive: "\037\213\010")", R"(archive: "[REDACTED]")"},
      {"list items, count kept", R"(keys: "k1" keys: "k2")", R"(keys: "[REDACTED]" keys: "[REDACTED]")"},
      {"map values, keys kept", R"(data { key: "password" value: "hunter2" })",
       R"(data { key: "password" value: "[REDACTED]" })"},
      {"unmarked map untouched", R"(labels { key: "a" value: "b" })", R"(labels { key: "a" value: "b" })"},
      {"nested message", R"(login { user: "u" password: "p" })", R"(login { user: "u" password: "[REDACTED]" })"},
      {"list of messages", R"(logins { user: "a" password: "p1" } logins { user: "b" password: "p2" })",
       R"(logins { user: "a" password: "[REDACTED]" } logins { user: "b" password: "[REDACTED]" })"},
      {"map of messages", R"(by_host { key: "h" value { user: "u" password: "p" } })",
       R"(by_host { key: "h" value { user: "u" password: "[REDACTED]" } })"},
      {"marked message emptied", R"(whole { user: "u" password: "p" })", R"(whole { })"},
      {"marked number cleared", R"(pin: 1234)", ""},
      {"marked oneof member", R"(bearer: "b")", R"(bearer: "[REDACTED]")"},
      {"unmarked oneof member", R"(anonymous: "a")", R"(anonymous: "a")"},
  };
  for (const auto& c : cases) {
    const Holder in = Parse<Holder>(c.in);
    // The expected text is parsed and printed again, so both sides share the library's spacing and
    // field order, and the literals above need not match the printer's exact output.
    EXPECT_EQ(RedactedText(in), Parse<Holder>(c.want).ShortDebugString()) << c.name;
    // The message copied from is not touched.
    EXPECT_EQ(in.ShortDebugString(), Parse<Holder>(c.in).ShortDebugString()) << c.name;
  }
}

// Tree contains itself through `children`, so both the type check and the walk meet the same type
// again. The type check must still end, and a secret must be masked at the top, middle and deepest
// level.
TEST(RedactTest, WalksRecursiveTypesToEveryDepth) {
  const Tree in = Parse<Tree>(R"(children { children { secret: "deep" } secret: "mid" } secret: "top")");
  EXPECT_TRUE(HoldsSensitive(Tree::descriptor()));
  EXPECT_EQ(RedactedText(in), Parse<Tree>(R"(children { children { secret: "[REDACTED]" } secret: "[REDACTED]" }
                                             secret: "[REDACTED]")")
                                  .ShortDebugString());
}

TEST(RedactTest, RawHttpBodiesAreMaskedAndUnmarkedTypesPassAsTheyAre) {
  google::api::HttpBody body;
  body.set_content_type("application/gzip");
  // The space after \x8b matters: a hex escape takes in every hex digit that follows, so a letter
  // such as "a" directly behind it would become part of the escape.
  body.set_data("\x1f\x8b archive bytes");
  EXPECT_EQ(RedactedText(body), R"(content_type: "application/gzip" data: "[REDACTED]")");

  // Plain has a nested message but no marked field, so the type check says false and the text must
  // equal that of the untouched message.
  EXPECT_FALSE(HoldsSensitive(Plain::descriptor()));
  const Plain plain = Parse<Plain>(R"(name: "a" next { name: "b" })");
  EXPECT_EQ(RedactedText(plain), plain.ShortDebugString());
}

}  // namespace
}  // namespace vorn::utils::redact
