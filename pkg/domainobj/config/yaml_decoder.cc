/*
 * Walks a loaded YAML tree and copies its values into typed fields, collecting errors instead of
 * stopping at the first. DecodeYaml loads the text and opens the top Record. Each Record pushes a
 * frame, runs its callback and then reports the keys that the callback never asked Child for.
 * Child also remembers the dotted path of the node it returns, which later messages use. The typed
 * readers leave their output untouched when a node is absent, null or wrong, and Result joins the
 * collected errors into one status.
 */
#include "pkg/domainobj/config/yaml_decoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "absl/strings/numbers.h"
#include "re2/re2.h"
#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::domainobj::config {
namespace {

// yaml-cpp tags an untagged plain scalar "?" and a quoted one "!", so a quoted "8080" is not plain
// and the number and bool readers refuse it.
bool IsPlain(const YAML::Node& node) { return node.Tag() == "?" || node.Tag().empty(); }

// The tag a plain or quoted scalar resolves to, as written in mismatch texts.
std::string ResolvedTag(const YAML::Node& node) {
  if (node.IsMap()) return "!!map";
  if (node.IsSequence()) return "!!seq";
  if (node.IsNull()) return "!!null";
  const std::string& tag = node.Tag();
  if (!tag.empty() && tag != "?" && tag != "!") {
    // The prefix is 18 characters long, so "tag:yaml.org,2002:str" becomes "!!str".
    if (tag.rfind("tag:yaml.org,2002:", 0) == 0) return "!!" + tag.substr(18);
    return tag;
  }
  if (!IsPlain(node)) return "!!str";
  const std::string& v = node.Scalar();
  int64_t i;
  bool b;
  // Integers are tried first because the float pattern below matches them too. An integer too
  // large for int64 fails here and is then named "!!float".
  if (ParseYamlInt(v, i)) return "!!int";
  if (ParseYamlBool(v, b)) return "!!bool";
  static const RE2 kFloat(R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  if (RE2::FullMatch(v, kFloat)) return "!!float";
  return "!!str";
}

// yaml-cpp counts lines from 0, while messages count from 1.
int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

}  // namespace

// Accepts an optional sign, underscores anywhere, the prefixes 0x, 0o and 0b, and a bare leading 0
// as octal: "1_000" is 1000, "010" is 8, and "08" fails because 8 is not an octal digit. `out` is
// written only on success.
bool ParseYamlInt(std::string_view text, int64_t& out) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  if (s.empty()) return false;
  size_t pos = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (s.size() > pos + 1 && s[pos] == '0') {
    char p = s[pos + 1];
    if (p == 'x' || p == 'X') {
      base = 16;
      pos += 2;
    } else if (p == 'o' || p == 'O') {
      base = 8;
      pos += 2;
    } else if (p == 'b' || p == 'B') {
      base = 2;
      pos += 2;
    } else {
      base = 8;
      pos += 1;
    }
  }
  // Refuses a sign or a prefix with no digits after it, such as "-" or "0x".
  if (pos >= s.size()) return false;
  uint64_t value = 0;
  for (size_t i = pos; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // base 10, 1844674407370955161 may still take a final 5 but not a 6.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    value = value * base + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (value > kMaxPositive + 1) return false;
    // The magnitude of the int64 minimum is one more than the maximum, so it cannot be cast and
    // then negated; it is returned directly.
    out = value == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  } else {
    if (value > kMaxPositive) return false;
    out = static_cast<int64_t>(value);
  }
  return true;
}

// Only these exact spellings count, so "yES" is no bool, while a plain "y" or "n" is.
bool ParseYamlBool(std::string_view text, bool& out) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"};
  for (auto t : kTrue) {
    if (text == t) return out = true, true;
  }
  for (auto f : kFalse) {
    if (text == f) return out = false, true;
  }
  return false;
}

// Finds the first entry with this key, or returns an undefined node that the readers take as
// absent. The key is marked known even when it is missing, but only if `mapping` is the innermost
// open record. Within "modules.", the key "server" gets the path "modules.server".
YAML::Node YamlDecoder::Child(const YAML::Node& mapping, std::string_view key) {
  std::string path(key);
  if (!frames_.empty() && frames_.back().mapping.is(mapping)) {
    frames_.back().known.emplace(key);
    path = frames_.back().path + path;
  }
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) {
      paths_.emplace_back(it->second, std::move(path));
      return it->second;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

std::string YamlDecoder::PathOf(const YAML::Node& node) const {
  // Searches from the newest entry, so a node reached through two keys by a YAML alias gets the
  // path it was last looked up under.
  for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
    if (it->first.is(node)) return it->second;
  }
  return "";
}

std::vector<std::string> YamlDecoder::UnknownKeys() const {
  auto sorted = unknown_;
  // Inner records close before outer ones, so unknown keys are not collected in file order and
  // need sorting by line.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [line, text] : sorted) out.push_back(std::move(text));
  return out;
}

void YamlDecoder::Mismatch(const YAML::Node& node, std::string_view into) {
  std::string text = "line " + std::to_string(LineOf(node)) + ": cannot unmarshal " + ResolvedTag(node);
  if (node.IsScalar()) text += " `" + node.Scalar() + "`";
  text += " into ";
  text += into;
  errors_.push_back(std::move(text));
}

void YamlDecoder::Record(const YAML::Node& node, std::string_view type, const Fields& fields) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsMap()) return Mismatch(node, type);
  const std::string path = PathOf(node);
  // The frame must be pushed before the callback runs, or Child would find no record in which to
  // mark its keys.
  frames_.push_back({node, path.empty() ? "" : path + ".", {}});
  fields(*this, node);
  const Frame frame = std::move(frames_.back());
  frames_.pop_back();
  for (auto it = node.begin(); it != node.end(); ++it) {
    const YAML::Node key = it->first;  // a copy: the iterator hands out a temporary
    const std::string name = key.IsScalar() ? key.Scalar() : "?";
    // A key that is not a scalar can never be known, so it is always reported, under the name "?".
    if (key.IsScalar() && frame.known.contains(name)) continue;
    unknown_.emplace_back(LineOf(key),
                          frame.path + name + " (line " + std::to_string(LineOf(key)) + ")");
  }
}

void YamlDecoder::Int64(const YAML::Node& node, int64_t& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  int64_t v;
  if (!node.IsScalar() || !IsPlain(node) || !ParseYamlInt(node.Scalar(), v)) return Mismatch(node, "int64");
  out = v;
}

void YamlDecoder::Port(const YAML::Node& node, int64_t& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  int64_t v;
  if (!node.IsScalar() || !IsPlain(node) || !ParseYamlInt(node.Scalar(), v)) return Mismatch(node, "int64");
  // Kept apart from the parse failure above so that 70000 is reported as out of range and not as a
  // type mismatch.
  if (v < 0 || v > 65535) return PortOutOfRange(node);
  out = v;
}

void YamlDecoder::Address(const YAML::Node& node, std::string& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsScalar()) return Mismatch(node, "string");
  const std::string& text = node.Scalar();
  // Takes the last colon, so "[::1]:8080" yields 8080.
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    int64_t port;
    const std::string digits = text.substr(colon + 1);
    // Text that is not made of digits and signs, such as a service name, is not checked. Something
    // like "1-2" does count as numeric, fails to parse and is reported as out of range.
    const bool numeric = !digits.empty() && digits.find_first_not_of("+-0123456789") == std::string::npos;
    if (numeric && (!absl::SimpleAtoi(digits, &port) || port < 0 || port > 65535)) return PortOutOfRange(node);
  }
  out = text;
}

void YamlDecoder::PortOutOfRange(const YAML::Node& node) {
  const std::string path = PathOf(node);
  errors_.push_back("line " + std::to_string(LineOf(node)) + ": " + (path.empty() ? "port" : path) + " " +
                    node.Scalar() + " is out of range: a port is 0 to 65535");
}

void YamlDecoder::Int32(const YAML::Node& node, int32_t& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  int64_t v;
  // The range tests come last because `v` has no value until ParseYamlInt succeeds.
  if (!node.IsScalar() || !IsPlain(node) || !ParseYamlInt(node.Scalar(), v) ||
      v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return Mismatch(node, "int32");
  }
  out = static_cast<int32_t>(v);
}

void YamlDecoder::Bool(const YAML::Node& node, bool& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  bool v;
  if (!node.IsScalar() || !IsPlain(node) || !ParseYamlBool(node.Scalar(), v)) return Mismatch(node, "bool");
  out = v;
}

void YamlDecoder::String(const YAML::Node& node, std::string& out) {
  if (!node.IsDefined() || node.IsNull()) return;
  if (!node.IsScalar()) return Mismatch(node, "string");
  // Takes the scalar's text whatever its type, so a plain 123 or true becomes "123" or "true".
  out = node.Scalar();
}

absl::Status YamlDecoder::Result() const {
  if (errors_.empty()) return absl::OkStatus();
  // Reported in document order, as a reader of the file expects.
  std::vector<std::pair<int, std::string>> sorted;
  // Skips the five characters of "line " and lets atoi stop at the colon. Every text put in
  // errors_ must therefore begin with "line N:".
  for (const auto& e : errors_) sorted.emplace_back(std::atoi(e.c_str() + 5), e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "yaml: unmarshal errors:";
  for (const auto& e : sorted) text += "\n  " + e.second;
  return absl::InvalidArgumentError(text);
}

absl::Status DecodeYaml(std::string_view text, std::string_view type, const YamlDecoder::Fields& fields,
                        std::vector<std::string>* unknown_keys) {
  YAML::Node doc;
  if (auto err = utils::depthlimit::LoadYaml(text, &doc)) {
    return absl::InvalidArgumentError("yaml: line " + std::to_string(err->mark.line + 1) + ": " + err->msg);
  }
  YamlDecoder decoder;
  try {
    decoder.Record(doc, type, fields);
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  // Filled in even when Result goes on to report mismatches; a null pointer means the caller does
  // not want the list.
  if (unknown_keys) *unknown_keys = decoder.UnknownKeys();
  return decoder.Result();
}

}  // namespace vorn::domainobj::config
