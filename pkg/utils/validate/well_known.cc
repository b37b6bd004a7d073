/*
 * Judges a string as an e-mail address, a hostname or a UUID and gives either an error text or
 * nullopt. An e-mail passes two stages: AddressParser cuts the bare address out of the text, then
 * length limits and HostnameError judge that address. The parsing methods share one cursor, pos_,
 * so each starts where the previous one stopped, and a caller that wants a second attempt must put
 * the cursor back itself. A parsing step that fails returns false and leaves its text in the error
 * argument it was given.
 */
#include "pkg/utils/validate/well_known.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "pkg/utils/textconv/quote.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::validate {
namespace {

using textconv::DecodeRune;

// A small reader of the address grammar Go's net/mail accepts, enough to find
// the bare address of one mailbox and to refuse what is not one.
class AddressParser {
 public:
  // Keeps only a view, so the text must outlive the parser.
  explicit AddressParser(std::string_view s) : s_(s) {}

  // The bare address of the single mailbox in the text, or the error.
  bool ParseSingle(std::string* address, std::string* error) {
    SkipSpace();
    if (Empty()) return Fail(error, "mail: no address");
    const std::size_t start = pos_;
    std::string spec_error;
    // The bare form is tried first. Its error goes to spec_error and is dropped, because the text
    // may still be a display name with an angle address. For "plain" the missing @ rewinds the
    // cursor, the phrase then takes the word, and the caller sees "no angle-addr" instead of the
    // first error.
    if (ConsumeAddrSpec(address, &spec_error)) {
      SkipSpace();
      if (!Empty() && Peek() == '(') SkipComment();
    } else {
      pos_ = start;
      if (Peek() != '<' && !ConsumePhrase(error)) return false;
      SkipSpace();
      if (Empty() || !Consume('<')) return Fail(error, "mail: no angle-addr");
      if (!ConsumeAddrSpec(address, error)) return false;
      if (!Consume('>')) return Fail(error, "mail: unclosed angle-addr");
    }
    SkipSpace();
    if (!Empty()) return Fail(error, "mail: expected single address, got " + textconv::QuoteEscaped(s_.substr(pos_)));
    return true;
  }

 private:
  static bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
  }
  bool Empty() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  bool Consume(char c) {
    if (Empty() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!Empty() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++pos_;
  }
  // Expects the cursor on the opening parenthesis. Nested pairs are counted, so "(a(b)c)" goes
  // through depths 1, 2, 1, 0 and ends at the last character.
  void SkipComment() {
    int depth = 0;
    while (!Empty()) {
      const char c = s_[pos_++];
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return;
    }
  }
  // Non-ASCII runes count as atom text except the replacement character. Past the first test r is
  // below 0x80, so the cast to char at the end loses nothing.
  static bool IsAtext(char32_t r, bool dot) {
    if (r >= 0x80) return r != textconv::kReplacementChar;
    if (r == '.') return dot;
    if ((r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(r)) != std::string_view::npos;
  }
  // As Go's consumeAtom: a run of atext (and dots); unless `permissive` the
  // dots must separate non-empty atoms.
  bool ConsumeAtom(bool dot, bool permissive, std::string* atom, std::string* error) {
    const std::size_t start = pos_;
    while (!Empty()) {
      char32_t r;
      const std::size_t w = DecodeRune(s_, pos_, &r);
      if (!IsAtext(r, dot)) break;
      pos_ += w;
    }
    // This failure leaves the cursor where it was; ConsumePhrase needs that to stop right in front
    // of the '<'.
    if (pos_ == start) return Fail(error, "mail: invalid string");
    *atom = std::string(s_.substr(start, pos_ - start));
    if (dot && !permissive) {
      if ((*atom)[0] == '.') return Fail(error, "mail: leading dot in atom");
      if (atom->find("..") != std::string::npos) return Fail(error, "mail: double dot in atom");
      if (atom->back() == '.') return Fail(error, "mail: trailing dot in atom");
    }
    return true;
  }
  // Expects the cursor on the opening quote. The output is the unescaped content without the
  // quotes: a backslash is dropped and the byte after it is taken as it is, even a quote.
  bool ConsumeQuoted(std::string* out, std::string* error) {
    ++pos_;  // opening quote
    out->clear();
    while (true) {
      if (Empty()) return Fail(error, "mail: unclosed quoted-string");
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (Empty()) return Fail(error, "mail: unclosed quoted-string");
        out->push_back(s_[pos_++]);
      } else {
        out->push_back(c);
      }
    }
  }
  // Writes the address only once both halves have parsed; on failure the cursor may stand
  // anywhere, which is why ParseSingle rewinds it.
  bool ConsumeAddrSpec(std::string* address, std::string* error) {
    std::string local;
    SkipSpace();
    if (Empty()) return Fail(error, "mail: no addr-spec");
    if (Peek() == '"') {
      if (!ConsumeQuoted(&local, error)) return false;
      if (local.empty()) return Fail(error, "mail: empty quoted-string in addr-spec");
    } else if (!ConsumeAtom(true, false, &local, error)) {
      return false;
    }
    if (!Consume('@')) return Fail(error, "mail: missing @ in addr-spec");
    SkipSpace();
    if (Empty()) return Fail(error, "mail: no domain in addr-spec");
    std::string domain;
    if (Peek() == '[') {
      const std::size_t end = s_.find(']', pos_);
      if (end == std::string_view::npos) return Fail(error, "mail: unclosed domain-literal");
      // The brackets stay in the domain, so a literal gets through the parser but EmailError still
      // refuses it at the host check.
      domain = std::string(s_.substr(pos_, end + 1 - pos_));
      pos_ = end + 1;
    } else if (!ConsumeAtom(true, false, &domain, error)) {
      return false;
    }
    *address = local + "@" + domain;
    return true;
  }
  // Takes words until something that is neither a quoted string nor an atom, usually '<'. An atom
  // that does not start merely ends the phrase, while an unclosed quote fails it.
  bool ConsumePhrase(std::string* error) {
    bool any = false;
    while (true) {
      SkipSpace();
      if (Empty()) break;
      std::string word;
      std::string word_error;
      if (Peek() == '"') {
        if (!ConsumeQuoted(&word, error)) return false;
      } else if (!ConsumeAtom(true, true, &word, &word_error)) {
        break;
      }
      any = true;
    }
    if (!any) return Fail(error, "mail: missing word in phrase: mail: invalid string");
    return true;
  }
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> HostnameError(std::string_view host) {
  std::string s(host);
  // Removed before the split, since the dot would otherwise yield an empty last label. Only one
  // goes: "a.." still leaves "a." and fails on its empty label.
  if (!s.empty() && s.back() == '.') s.pop_back();
  absl::AsciiStrToLower(&s);
  // Measured on the argument, so a trailing dot counts towards the limit.
  if (host.size() > 253) return "hostname cannot exceed 253 characters";
  for (absl::string_view piece : absl::StrSplit(s, '.')) {
    const std::string_view part(piece.data(), piece.size());
    if (part.empty() || part.size() > 63) return "hostname part must be non-empty and cannot exceed 63 characters";
    if (part.front() == '-') return "hostname parts cannot begin with hyphens";
    if (part.back() == '-') return "hostname parts cannot end with hyphens";
    for (std::size_t i = 0; i < part.size();) {
      char32_t r;
      // Decoding whole runes lets the error quote the complete offending character and not just
      // its first byte.
      const std::size_t w = DecodeRune(part, i, &r);
      if ((r < 'a' || r > 'z') && (r < '0' || r > '9') && r != '-') {
        std::string one;
        textconv::AppendRune(&one, r);
        return "hostname parts can only contain alphanumeric characters or hyphens, got " + textconv::QuoteEscaped(one);
      }
      i += w;
    }
  }
  return std::nullopt;
}

std::optional<std::string> EmailError(std::string_view value) {
  std::string address;
  std::string error;
  AddressParser parser(value);
  if (!parser.ParseSingle(&address, &error)) return error;
  if (address.size() > 254) return "email addresses cannot exceed 254 characters";
  // The parser joins two non-empty halves with an @, so the search cannot fail. The position
  // equals the number of bytes before it.
  const std::size_t at = address.find('@');
  if (at > 64) return "email address local phrase cannot exceed 64 characters";
  return HostnameError(std::string_view(address).substr(at + 1));
}

std::optional<std::string> UuidError(std::string_view value) {
  static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  bool ok = value.size() == kShape.size();
  // A wrong length makes ok false before the loop, so kShape is never indexed past its end. Digits
  // of either case pass, and no version or variant digit is checked.
  for (std::size_t i = 0; ok && i < value.size(); ++i) {
    ok = kShape[i] == '-' ? value[i] == '-' : absl::ascii_isxdigit(static_cast<unsigned char>(value[i]));
  }
  if (ok) return std::nullopt;
  return std::string("invalid uuid format");
}

}  // namespace vorn::utils::validate
