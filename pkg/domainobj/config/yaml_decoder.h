// Decodes YAML over records that already hold their defaults, the way the
// configuration files have always been read: present keys replace defaults,
// absent and unknown keys change nothing (unknown keys are collected, for a
// warning), and type mismatches are collected as
// "line N: cannot unmarshal !!str `abc` into int64".
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace vorn::domainobj::config {

class YamlDecoder {
 public:
  // Visits the keys of a mapping node; `type` names the record in errors.
  using Fields = std::function<void(YamlDecoder&, const YAML::Node& mapping)>;

  void Record(const YAML::Node& node, std::string_view type, const Fields& fields);
  void Int64(const YAML::Node& node, int64_t& out);
  // An int64 that must be a TCP port, 0 to 65535.
  void Port(const YAML::Node& node, int64_t& out);
  // A listen address ("host:port", ":port", or a word such as "0" for off):
  // a numeric port must be 0 to 65535.
  void Address(const YAML::Node& node, std::string& out);
  void Int32(const YAML::Node& node, int32_t& out);
  void Bool(const YAML::Node& node, bool& out);
  void String(const YAML::Node& node, std::string& out);

  // Looks up `key` in a mapping, matching the text exactly; the key counts
  // as known in the record being decoded.
  YAML::Node Child(const YAML::Node& mapping, std::string_view key);

  // OK, or "yaml: unmarshal errors:" with one indented line per mismatch.
  absl::Status Result() const;
  // The keys no record defines, each as "modules.gateway.prot (line 7)", in
  // document order.
  std::vector<std::string> UnknownKeys() const;

 private:
  struct Frame {
    YAML::Node mapping;
    std::string path;  // of the mapping: "" at the top, else "modules.gateway."
    std::set<std::string, std::less<>> known;
  };
  void Mismatch(const YAML::Node& node, std::string_view into);
  void PortOutOfRange(const YAML::Node& node);
  // The key path of a node Child gave out ("modules.gateway.port"); "" when unknown.
  std::string PathOf(const YAML::Node& node) const;

  std::vector<std::string> errors_;
  std::vector<Frame> frames_;
  std::vector<std::pair<YAML::Node, std::string>> paths_;
  std::vector<std::pair<int, std::string>> unknown_;
};

// Parses `text` and decodes its document with `decode`; a syntax error reads
// "yaml: line N: <reason>". Empty text decodes nothing. The keys no record
// defines go to `unknown_keys` when given.
absl::Status DecodeYaml(std::string_view text, std::string_view type, const YamlDecoder::Fields& fields,
                        std::vector<std::string>* unknown_keys = nullptr);

// Integer text as the YAML 1.1 resolver reads it: sign, base prefixes
// (0x, 0o, 0b, leading 0 for octal), underscores between digits.
bool ParseYamlInt(std::string_view text, int64_t& out);
// The YAML 1.1 booleans (y, yes, on, true, ... and their negatives).
bool ParseYamlBool(std::string_view text, bool& out);

}  // namespace vorn::domainobj::config
