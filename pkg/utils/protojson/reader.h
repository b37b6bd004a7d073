#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utils::protojson {

// The kinds of JSON value.
enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

const char* JsonKindName(JsonKind kind);

// A pull reader over one JSON text. Errors are sticky: after the first, every
// call fails and error() tells what and where.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text, int max_depth = 512) : text_(text), max_depth_(max_depth) {}

  // Skips white space; false at the end of the text.
  bool More();
  // The kind of the value at the current position (after white space).
  bool PeekKind(JsonKind* kind);
  bool AtEnd();
  std::size_t offset() const { return pos_; }
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  bool ReadNull();
  bool ReadBool(bool* value);
  // The number's text, checked against the JSON grammar.
  bool ReadNumber(std::string_view* literal);
  // A string, unescaped. Invalid UTF-8 and lone surrogate escapes become
  // U+FFFD when `replace_invalid`, else they fail the read; *had_invalid tells.
  bool ReadString(std::string* out, bool replace_invalid);
  // A string whose raw text holds no escape or non-ASCII byte can be used in
  // place; otherwise `scratch` receives the unescaped text.
  bool ReadStringView(std::string_view* out, std::string* scratch, bool replace_invalid);

  // Objects: BeginObject, then NextMember until it reports the end.
  bool BeginObject();
  // Reads the next key (or the closing brace: *done). Consumes the colon.
  bool NextMember(std::string_view* key, std::string* scratch, bool replace_invalid, bool* done);
  // Arrays: BeginArray, then NextItem until it reports the end.
  bool BeginArray();
  bool NextItem(bool* done);

  // Skips one complete value; its text is [start, offset()).
  bool SkipValue(std::size_t* start = nullptr);

  // Records an error at the current position; always returns false.
  bool Fail(std::string message);

 private:
  bool Expect(char c);
  bool Begin(char open);
  // Consumes the separator before the next element, or the closing character.
  bool Next(char close, bool* done);
  bool ReadHex4(char32_t* out);
  bool Literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  // Containers: whether the next member or item is the first.
  bool first_ = false;
  std::string error_;
};

}  // namespace vorn::utils::protojson
