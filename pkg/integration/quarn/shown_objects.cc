/*
 * Finds an object's own namespace in one streaming pass over its JSON text. The SAX parser calls
 * NamespaceReader for each key, value and bracket; the reader tracks nesting depth and the latest
 * keys, and overwrites its result as later members replace earlier ones. The value callbacks
 * return true even once a namespace is found, so the parse reaches the end and notices both
 * duplicates and broken text.
 */
#include "pkg/integration/quarn/shown_objects.h"

#include "nlohmann/json.hpp"

namespace vorn::integration::quarn {
namespace {

using Json = nlohmann::json;

// Follows the parse only as far as the top-level object's `metadata`
// member and its `namespace`; nothing is built.
class NamespaceReader final : public nlohmann::json_sax<Json> {
 public:
  std::string found;

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool) override { return Scalar(nullptr); }
  bool number_integer(number_integer_t) override { return Scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(nullptr); }
  bool string(string_t& value) override { return Scalar(&value); }
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override {
    // Must run before the depth grows, since a value is judged by the depth of its parent. In
    // {"metadata":{"namespace":{"name":"apps"}}} the inner object starts at depth 2 and clears the
    // result; "apps" then arrives at depth 3 and is ignored.
    Entering();
    if (depth_ == 0) top_is_object_ = true;
    if (depth_ == 1 && AtTopMember("metadata")) {
      in_metadata_ = true;
      metadata_key_.clear();
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    // An object inside metadata, such as labels, closes at depth 3 and leaves the flag set, so a
    // namespace after it still counts.
    if (depth_ == 2) in_metadata_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    Entering();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      top_key_ = k;
    } else if (depth_ == 2 && in_metadata_) {
      metadata_key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool AtTopMember(std::string_view name) const { return top_is_object_ && top_key_ == name; }

  // A value starts at the current depth: a new `metadata` starts over, a
  // `namespace` that is no text names none.
  void Entering() {
    if (depth_ == 1 && AtTopMember("metadata")) found.clear();
    if (depth_ == 2 && in_metadata_ && metadata_key_ == "namespace") found.clear();
  }
  bool Scalar(const std::string* text) {
    Entering();
    if (depth_ == 2 && in_metadata_ && metadata_key_ == "namespace" && text != nullptr) found = *text;
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool in_metadata_ = false;
  std::string top_key_;
  std::string metadata_key_;
};

}  // namespace

std::optional<std::string> OwnNamespaceInText(std::string_view json) {
  NamespaceReader reader;
  // A namespace may already have been read when the text breaks off; it is dropped here with the
  // failed parse.
  if (!Json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
  return std::move(reader.found);
}

}  // namespace vorn::integration::quarn
