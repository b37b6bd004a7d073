/*
 * Compiles a path template by recursive descent. The verb is cut off first; the segment and
 * variable methods then move one shared cursor over the rest and append to the result as they go.
 * Segments inside a variable land in the same flat list as those outside, and the variable notes
 * the range it covers. The first fault ends the parse, and the partly filled result is dropped.
 */
#include "pkg/utils/httprule/path_template.h"

#include "absl/strings/str_split.h"

namespace vorn::utils::httprule {
namespace {

// '/', '*', '{', '}' and '=' are left out because the grammar uses them. ':' is allowed, so
// "/a:b/c" has the literal "a:b" and no verb.
bool IsLiteralChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '+': case ',': case ';': case '@': case ':':
      return true;
    default:
      return false;
  }
}

// Empty input is refused, which is what makes a field path such as "a..b" fail: its middle part is
// empty.
bool IsIdent(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return !(s[0] >= '0' && s[0] <= '9');
}

class Parser {
 public:
  // Keeps a view of the text and a reference to the result, so both must outlive the parser.
  Parser(std::string_view text, PathTemplate& out) : s_(text), out_(out) {}

  absl::Status Run() {
    if (s_.empty() || s_[0] != '/') return Fail("no leading /");
    // The verb follows the last ':' that no '/' or '}' comes after.
    const size_t colon = s_.rfind(':');
    const size_t last_slash = s_.rfind('/');
    const size_t last_brace = s_.rfind('}');
    std::string_view body = s_;
    // last_slash is a real position, as the text starts with '/', but last_brace may be npos, the
    // largest value, and needs its own test. In "/a/{x=b:c}" the colon stands before the brace and
    // stays in the literal.
    if (colon != std::string_view::npos && colon > last_slash &&
        (last_brace == std::string_view::npos || colon > last_brace)) {
      out_.verb = std::string(s_.substr(colon + 1));
      if (out_.verb.empty()) return Fail("empty verb");
      for (char c : out_.verb) {
        if (!IsLiteralChar(c)) return Fail("invalid verb");
      }
      body = s_.substr(0, colon);
    }
    pos_ = 1;
    body_ = body;
    // Reached by "/" and also by "/:verb", whose body is "/" once the verb is cut.
    if (body_.size() == 1) return Fail("no segments");
    if (absl::Status st = Segments(/*in_variable=*/false); !st.ok()) return st;
    if (pos_ != body_.size()) return Fail("unexpected text");
    // Checked on the flat list after parsing, so a "**" inside a variable counts too: "/{x=**}/b"
    // is refused.
    for (size_t i = 0; i + 1 < out_.segments.size(); ++i) {
      if (out_.segments[i].kind == TemplateSegment::Kind::kDeep) return Fail("** must be the last segment");
    }
    return absl::OkStatus();
  }

 private:
  absl::Status Fail(std::string_view why) const {
    return absl::InvalidArgumentError("invalid path template \"" + std::string(s_) + "\": " + std::string(why));
  }

  // Stops without error at the first character that is not '/', and leaves it to the caller to
  // decide whether the list may end there: Run wants the end of the body, Variable a '}'. After a
  // '/' another segment must follow, so "/a/" fails.
  absl::Status Segments(bool in_variable) {
    while (true) {
      if (absl::Status st = Segment(in_variable); !st.ok()) return st;
      if (pos_ < body_.size() && body_[pos_] == '/') {
        ++pos_;
        continue;
      }
      return absl::OkStatus();
    }
  }

  absl::Status Segment(bool in_variable) {
    if (pos_ >= body_.size()) return Fail("empty segment");
    const char c = body_[pos_];
    if (c == '*') {
      // Two stars are tried first, or "**" would read as "*" with stray text behind it.
      if (pos_ + 1 < body_.size() && body_[pos_ + 1] == '*') {
        pos_ += 2;
        out_.segments.push_back({TemplateSegment::Kind::kDeep, ""});
      } else {
        ++pos_;
        out_.segments.push_back({TemplateSegment::Kind::kSingle, ""});
      }
      return absl::OkStatus();
    }
    if (c == '{') {
      if (in_variable) return Fail("nested variable");
      return Variable();
    }
    const size_t start = pos_;
    while (pos_ < body_.size() && IsLiteralChar(body_[pos_])) ++pos_;
    if (pos_ == start) return Fail("empty segment");
    out_.segments.push_back({TemplateSegment::Kind::kLiteral, std::string(body_.substr(start, pos_ - start))});
    return absl::OkStatus();
  }

  absl::Status Variable() {
    ++pos_;  // '{'
    const size_t start = pos_;
    while (pos_ < body_.size() && body_[pos_] != '=' && body_[pos_] != '}') ++pos_;
    if (pos_ >= body_.size()) return Fail("unterminated variable");
    TemplateVariable var;
    var.name = std::string(body_.substr(start, pos_ - start));
    for (absl::string_view part : absl::StrSplit(absl::string_view(var.name.data(), var.name.size()), '.')) {
      if (!IsIdent(std::string_view(part.data(), part.size()))) return Fail("invalid field path \"" + var.name + "\"");
      var.field_path.emplace_back(part.data(), part.size());
    }
    for (const auto& other : out_.variables) {
      if (other.name == var.name) return Fail("field \"" + var.name + "\" bound twice");
    }
    var.begin = out_.segments.size();
    if (body_[pos_] == '=') {
      ++pos_;
      if (absl::Status st = Segments(/*in_variable=*/true); !st.ok()) return st;
    } else {
      // "{x}" means the same as "{x=*}".
      out_.segments.push_back({TemplateSegment::Kind::kSingle, ""});
    }
    if (pos_ >= body_.size() || body_[pos_] != '}') return Fail("unterminated variable");
    ++pos_;
    var.end = out_.segments.size();
    // The list is not empty here, since both branches above append at least one segment.
    var.deep = out_.segments.back().kind == TemplateSegment::Kind::kDeep;
    out_.variables.push_back(std::move(var));
    return absl::OkStatus();
  }

  std::string_view s_;
  std::string_view body_;
  PathTemplate& out_;
  size_t pos_ = 0;
};

}  // namespace

absl::StatusOr<PathTemplate> ParsePathTemplate(std::string_view text) {
  PathTemplate out;
  out.text = std::string(text);
  Parser parser(text, out);
  if (absl::Status st = parser.Run(); !st.ok()) return st;
  return out;
}

}  // namespace vorn::utils::httprule
