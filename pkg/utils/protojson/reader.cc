/*
 * Reads JSON by pulling: the caller asks for the kind of the next value, calls the matching read,
 * and walks a container with its Begin call and then Next calls until done is set. The state is a
 * cursor, a depth count, one first-element flag and the first error. There is no stack of open
 * containers, so the caller must finish an inner container before it asks the outer one for
 * another element. No read looks past the value it takes, so a caller that wants exactly one value
 * must check AtEnd afterwards.
 */
#include "pkg/utils/protojson/reader.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/textconv/quote.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::protojson {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Control and non-ASCII bytes are named in hex, so an error message stays printable ASCII: a line
// feed in the wrong place reads as "byte 0x0a".
std::string CharText(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    return absl::StrCat("byte 0x", absl::Hex(static_cast<unsigned char>(c), absl::kZeroPad2));
  }
  return absl::StrCat("'", std::string(1, c), "'");
}

}  // namespace

const char* JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull: return "null";
    case JsonKind::kBool: return "bool";
    case JsonKind::kNumber: return "number";
    case JsonKind::kString: return "string";
    case JsonKind::kArray: return "array";
    case JsonKind::kObject: return "object";
  }
  return "value";
}

bool JsonReader::Fail(std::string message) {
  // The offset is always added, so even an empty message leaves error_ non-empty, which is what
  // failed() tests. Later failures, such as those of callers unwinding, don't replace the first.
  if (error_.empty()) error_ = absl::StrCat(message, " at offset ", pos_);
  return false;
}

bool JsonReader::More() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  return pos_ < text_.size();
}

bool JsonReader::AtEnd() { return !More(); }

// Decides by the first character alone and doesn't consume it: "nope" is reported as null here and
// refused by ReadNull. Only white space is skipped, so a second call gives the same answer.
bool JsonReader::PeekKind(JsonKind* kind) {
  if (failed()) return false;
  if (!More()) return Fail("unexpected end of JSON input");
  const char c = text_[pos_];
  switch (c) {
    case 'n': *kind = JsonKind::kNull; return true;
    case 't':
    case 'f': *kind = JsonKind::kBool; return true;
    case '"': *kind = JsonKind::kString; return true;
    case '[': *kind = JsonKind::kArray; return true;
    case '{': *kind = JsonKind::kObject; return true;
    default:
      if (c == '-' || IsDigit(c)) {
        *kind = JsonKind::kNumber;
        return true;
      }
      return Fail(absl::StrCat("invalid character ", CharText(c), " looking for beginning of value"));
  }
}

// The callers have run More(), so pos_ lies inside the text and substr can't throw; a text cut
// short, such as "nul", just compares unequal. What follows the word is left for the next read to
// judge.
bool JsonReader::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    return Fail(absl::StrCat("invalid literal, expected ", std::string(word)));
  }
  pos_ += word.size();
  return true;
}

bool JsonReader::ReadNull() {
  if (failed() || !More()) return Fail("unexpected end of JSON input");
  return Literal("null");
}

bool JsonReader::ReadBool(bool* value) {
  if (failed() || !More()) return Fail("unexpected end of JSON input");
  if (text_[pos_] == 't') {
    *value = true;
    return Literal("true");
  }
  *value = false;
  return Literal("false");
}

// The literal is a view into the input and isn't converted, so no precision is lost and range
// checks are the caller's.
bool JsonReader::ReadNumber(std::string_view* literal) {
  if (failed() || !More()) return Fail("unexpected end of JSON input");
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const std::size_t n = text_.size();
  if (i < n && text_[i] == '-') ++i;
  if (i >= n || !IsDigit(text_[i])) {
    // On failure the cursor moves to the offending character, so the offset in the error names it:
    // "1.x" fails at offset 2.
    pos_ = i;
    return Fail("invalid number");
  }
  if (text_[i] == '0') {
    // A leading zero ends the integer part, as JSON requires: of "01" only "0" is taken, and the
    // "1" is refused by whatever reads next.
    ++i;
  } else {
    while (i < n && IsDigit(text_[i])) ++i;
  }
  if (i < n && text_[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(text_[i])) {
      pos_ = i;
      return Fail("invalid number: no digit after decimal point");
    }
    while (i < n && IsDigit(text_[i])) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !IsDigit(text_[i])) {
      pos_ = i;
      return Fail("invalid number: no digit in exponent");
    }
    while (i < n && IsDigit(text_[i])) ++i;
  }
  pos_ = i;
  *literal = text_.substr(start, i - start);
  return true;
}

bool JsonReader::ReadHex4(char32_t* out) {
  if (pos_ + 4 > text_.size()) return Fail("invalid escape in string");
  char32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[pos_ + k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v |= c - 'A' + 10;
    } else {
      return Fail("invalid escape in string");
    }
  }
  pos_ += 4;
  *out = v;
  return true;
}

// The result points into the input on the fast path and into scratch otherwise, so it must be used
// before scratch is changed or reused and while the input text lives.
bool JsonReader::ReadStringView(std::string_view* out, std::string* scratch, bool replace_invalid) {
  if (failed() || !More()) return Fail("unexpected end of JSON input");
  if (text_[pos_] != '"') return Fail("expected string");
  // Fast path: plain ASCII without escapes.
  std::size_t i = pos_ + 1;
  while (i < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      *out = text_.substr(pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      return true;
    }
    // The cursor still stands on the opening quote, so ReadString can start over from there. An
    // unterminated string also ends up there and gets its error from it.
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  scratch->clear();
  if (!ReadString(scratch, replace_invalid)) return false;
  *out = *scratch;
  return true;
}

// Appends to out without clearing it, and may leave a partial text there when it fails.
bool JsonReader::ReadString(std::string* out, bool replace_invalid) {
  if (failed() || !More()) return Fail("unexpected end of JSON input");
  if (text_[pos_] != '"') return Fail("expected string");
  ++pos_;
  // Start of the plain bytes not yet copied; they are appended in one piece when an escape, a
  // non-ASCII byte or the closing quote ends the run.
  std::size_t run = pos_;
  while (true) {
    if (pos_ >= text_.size()) return Fail("unexpected end of JSON input in string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out->append(text_.substr(run, pos_ - run));
      ++pos_;
      return true;
    }
    if (c < 0x20) return Fail("invalid control character in string");
    if (c < 0x80 && c != '\\') {
      ++pos_;
      continue;
    }
    out->append(text_.substr(run, pos_ - run));
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return Fail("unexpected end of JSON input in string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          char32_t r;
          if (!ReadHex4(&r)) return false;
          if (r >= 0xD800 && r <= 0xDBFF) {
            char32_t low = 0;
            bool have_low = false;
            if (text_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              if (!ReadHex4(&low)) return false;
              have_low = true;
            }
            if (have_low && low >= 0xDC00 && low <= 0xDFFF) {
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            } else {
              if (!replace_invalid) return Fail("invalid surrogate escape in string");
              textconv::AppendRune(out, textconv::kReplacementChar);
              if (!have_low) {
                // Nothing more was consumed, so the loop goes on right after the escape. The run
                // must restart here because continue skips the reset at the loop's end.
                run = pos_;
                continue;
              }
              r = (low >= 0xD800 && low <= 0xDFFF) ? textconv::kReplacementChar : low;
            }
          } else if (r >= 0xDC00 && r <= 0xDFFF) {
            if (!replace_invalid) return Fail("invalid surrogate escape in string");
            r = textconv::kReplacementChar;
          }
          textconv::AppendRune(out, r);
          break;
        }
        default:
          // Steps back so that the error offset names the escape letter and not the character
          // after it.
          --pos_;
          return Fail(absl::StrCat("invalid escape ", CharText(e), " in string"));
      }
    } else {
      char32_t r;
      const std::size_t w = textconv::DecodeRune(text_, pos_, &r);
      // The byte is 0x80 or above here, and a valid rune of that kind takes at least two bytes, so
      // a width of 1 can only mean invalid UTF-8. One byte is then replaced and decoding resumes
      // at the next.
      if (w == 1) {
        if (!replace_invalid) return Fail("invalid UTF-8 in string");
        textconv::AppendRune(out, textconv::kReplacementChar);
      } else {
        out->append(text_.substr(pos_, w));
      }
      pos_ += w;
    }
    run = pos_;
  }
}

bool JsonReader::Expect(char c) {
  if (failed()) return false;
  if (!More()) return Fail("unexpected end of JSON input");
  if (text_[pos_] != c) return Fail(absl::StrCat("invalid character ", CharText(text_[pos_]), ", expected '", std::string(1, c), "'"));
  ++pos_;
  return true;
}

bool JsonReader::Begin(char open) {
  if (!Expect(open)) return false;
  // With the default limit 512 nested containers pass and the 513th fails. This also bounds the
  // recursion of SkipValue.
  if (++depth_ > max_depth_) return Fail("JSON nested too deeply");
  first_ = true;
  return true;
}

// One flag serves all depths: Begin sets it, and taking an element or closing a container clears
// it. In "[[],1]" the inner "]" leaves it false, so the outer array then demands the comma before
// 1.
bool JsonReader::Next(char close, bool* done) {
  if (failed()) return false;
  if (!More()) return Fail("unexpected end of JSON input");
  *done = false;
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    first_ = false;  // the enclosing container has its first element now
    *done = true;
    return true;
  }
  if (!first_) {
    if (!Expect(',')) return false;
    if (!More()) return Fail("unexpected end of JSON input");
    // Without this check "[1,]" would pass, since the next call would simply see the closing
    // character.
    if (text_[pos_] == close) return Fail(absl::StrCat("invalid character ", CharText(close), " after ','"));
  }
  first_ = false;
  return true;
}

bool JsonReader::BeginObject() { return Begin('{'); }

bool JsonReader::NextMember(std::string_view* key, std::string* scratch, bool replace_invalid, bool* done) {
  // Covers two outcomes: after an error the result is false, and at the closing brace it is true
  // with done set.
  if (!Next('}', done) || *done) return !failed();
  if (text_[pos_] != '"') {
    return Fail(absl::StrCat("invalid character ", CharText(text_[pos_]), " looking for beginning of object key string"));
  }
  if (!ReadStringView(key, scratch, replace_invalid)) return false;
  return Expect(':');
}

bool JsonReader::BeginArray() { return Begin('['); }

bool JsonReader::NextItem(bool* done) { return Next(']', done); }

// Checks the grammar of what it skips, though invalid UTF-8 in strings is let through. Duplicate
// keys aren't noticed.
bool JsonReader::SkipValue(std::size_t* start) {
  JsonKind kind;
  if (!PeekKind(&kind)) return false;
  // PeekKind has moved the cursor past white space, so the recorded start is the value's own first
  // character.
  if (start) *start = pos_;
  switch (kind) {
    case JsonKind::kNull: return ReadNull();
    case JsonKind::kBool: {
      bool b;
      return ReadBool(&b);
    }
    case JsonKind::kNumber: {
      std::string_view lit;
      return ReadNumber(&lit);
    }
    case JsonKind::kString: {
      std::string scratch;
      std::string_view v;
      return ReadStringView(&v, &scratch, true);
    }
    case JsonKind::kArray: {
      if (!BeginArray()) return false;
      bool done;
      while (NextItem(&done)) {
        if (done) return true;
        if (!SkipValue()) return false;
      }
      return false;
    }
    case JsonKind::kObject: {
      if (!BeginObject()) return false;
      std::string scratch;
      std::string_view key;
      bool done;
      while (NextMember(&key, &scratch, true, &done)) {
        if (done) return true;
        if (!SkipValue()) return false;
      }
      return false;
    }
  }
  return false;
}

}  // namespace vorn::utils::protojson
