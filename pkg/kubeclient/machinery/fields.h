// Field selectors ("metadata.name=x,metadata.namespace!=y").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::kubeclient::inline machinery {

struct FieldRequirement {
  std::string field;
  bool equal = true;  // "=" and "==" match equal values, "!=" the others
  std::string value;
};

class FieldSelector {
 public:
  static absl::StatusOr<FieldSelector> Parse(std::string_view text);
  bool Empty() const { return requirements_.empty(); }
  // A field absent from the map has the empty value.
  bool Matches(const std::map<std::string, std::string>& fields) const;
  const std::vector<FieldRequirement>& Requirements() const { return requirements_; }

 private:
  std::vector<FieldRequirement> requirements_;
};

}  // namespace vorn::kubeclient::machinery
