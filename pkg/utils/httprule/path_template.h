// Path templates of HTTP rules, compiled once at start:
//   Template = "/" Segments [ ":" Verb ]
//   Segment  = "*" | "**" | LITERAL | "{" FieldPath [ "=" Segments ] "}"
// "**" (bare or inside a variable) may only stand last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::utils::httprule {

struct TemplateSegment {
  enum class Kind { kLiteral, kSingle, kDeep };  // kSingle: one segment, kDeep: the rest (zero or more)
  Kind kind = Kind::kLiteral;
  std::string literal;
};

struct TemplateVariable {
  std::vector<std::string> field_path;  // "metadata.name" as {"metadata", "name"}
  std::string name;                     // as written, dotted
  size_t begin = 0;                     // first segment it covers
  size_t end = 0;                       // one past its last; deep variables reach the path's end
  bool deep = false;
};

struct PathTemplate {
  std::string text;
  std::vector<TemplateSegment> segments;
  std::string verb;
  std::vector<TemplateVariable> variables;
};

// Validates and compiles; the error names the template and the fault.
absl::StatusOr<PathTemplate> ParsePathTemplate(std::string_view text);

}  // namespace vorn::utils::httprule
