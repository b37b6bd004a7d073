/*
 * Table-driven checks of both escapers, comparing exact output bytes. The first table runs the
 * same inputs under several option sets, so that a change to one form shows up beside the others.
 * The second feeds whole JSON texts through the in-place rewrite, with line separators on and off.
 */
#include "pkg/utils/jsonescape/json_escape.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorn::utils::jsonescape {
namespace {

TEST(AppendJsonStringTest, EachFormItsWritersUse) {
  const EscapeOptions plain{};
  const EscapeOptions html{.html_safe = true};
  const EscapeOptions rest{.html_safe = true, .replace_invalid = true};
  const EscapeOptions message{.keep_invalid = true};
  const EscapeOptions audit{.html_safe = true,
                            .replace_invalid = true,
                            .escape_replacement = true,
                            .short_backspace_formfeed = false};
  struct Case {
    std::string in;
    EscapeOptions options;
    std::optional<std::string> want;  // none: refused
  };
  // The NUL case passes its length, since a plain literal would end at the NUL. A U+FFFD already
  // in the input decodes as three valid bytes, so even the audit options copy it raw, while a
  // stray FF becomes the escape.
  const Case cases[] = {
      {"abc é 日本", plain, "\"abc é 日本\""},
      {"q\"b\\n\nr\rt\t", plain, R"("q\"b\\n\nr\rt\t")"},
      {"\b\f", plain, R"("\b\f")"},
      {"\b\f", audit, R"("\u0008\u000c")"},
      {std::string("\x01\x1f\x7f", 3), plain, "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0", 4), plain, R"("nul\u0000")"},
      {"<a&b>", plain, "\"<a&b>\""},
      {"<a&b>", html, R"("\u003ca\u0026b\u003e")"},
      {"line\xE2\x80\xA8par\xE2\x80\xA9", plain, "\"line\xE2\x80\xA8par\xE2\x80\xA9\""},
      {"line\xE2\x80\xA8par\xE2\x80\xA9", html, R"("line\u2028par\u2029")"},
      {"bad\xFF", plain, std::nullopt},
      {"bad\xFF", html, std::nullopt},
      {"bad\xFF", rest, "\"bad\xEF\xBF\xBD\""},
      {"bad\xFF", audit, R"("bad\ufffd")"},
      {"bad\xFF", message, "\"bad\xFF\""},
      {"bad\xFF", {.replace_invalid = true, .keep_invalid = true}, "\"bad\xFF\""},
      {"overlong\xC0\xAF", rest, "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A U+FFFD that was sent stays as it came.
      {"ok\xEF\xBF\xBD", audit, "\"ok\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    // Existing text shows that the literal is appended and does not overwrite out.
    std::string out = "prefix:";
    const bool ok = AppendJsonString(&out, c.in, c.options);
    EXPECT_EQ(ok, c.want.has_value()) << c.in;
    // After a refusal out holds a partial literal, so its content is not compared.
    if (ok && c.want) {
      EXPECT_EQ(out, "prefix:" + *c.want) << c.in;
    }
  }
}

TEST(EscapeHTMLInJSONTest, EscapesMarkupAndLineSeparatorsInText) {
  struct Case {
    std::string in;
    bool line_separators;
    std::string want;
  };
  // E2 80 A7 differs from U+2028 only in its last byte and must pass unchanged.
  const Case cases[] = {
      {R"({"a":"<b>&c"})", true, R"({"a":"\u003cb\u003e\u0026c"})"},
      {"{\"a\":\"x\xE2\x80\xA8y\xE2\x80\xA9\"}", true, R"({"a":"x\u2028y\u2029"})"},
      {"{\"a\":\"x\xE2\x80\xA8y<\"}", false, "{\"a\":\"x\xE2\x80\xA8y\\u003c\"}"},
      {"{\"a\":\"\xE2\x80\xA7\"}", true, "{\"a\":\"\xE2\x80\xA7\"}"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EscapeHTMLInJSON(text, c.line_separators);
    EXPECT_EQ(text, c.want) << c.in;
  }
}

}  // namespace
}  // namespace vorn::utils::jsonescape
