// Label selectors: the text form of the Kubernetes API ("a=b,c in (d,e),!f"),
// matching against labels, the canonical text, and the LabelSelector record
// that API objects carry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/json.h"

namespace vorn::kubeclient::inline machinery {

using Labels = std::map<std::string, std::string>;

enum class SelectorOperator { kEquals, kDoubleEquals, kNotEquals, kIn, kNotIn, kExists, kDoesNotExist, kGreaterThan, kLessThan };

struct LabelRequirement {
  std::string key;
  SelectorOperator op = SelectorOperator::kEquals;
  std::vector<std::string> values;  // sorted, without duplicates

  // Checks the key, the operator's number of values and each value.
  static absl::StatusOr<LabelRequirement> Make(std::string key, SelectorOperator op, std::vector<std::string> values);
  bool Matches(const Labels& labels) const;
  std::string String() const;
  friend bool operator==(const LabelRequirement&, const LabelRequirement&) = default;
};

class Selector {
 public:
  // Matches everything.
  Selector() = default;
  static absl::StatusOr<Selector> Parse(std::string_view text);
  static Selector Everything() { return Selector(); }
  // From a set of labels: every one must be equal.
  static Selector FromLabels(const Labels& labels);

  bool Empty() const { return requirements_.empty(); }
  bool Matches(const Labels& labels) const;
  // A new selector with the requirement added; requirements stay sorted by key.
  Selector Add(LabelRequirement r) const;
  // Requirements sorted by key and joined by ",".
  std::string String() const;
  const std::vector<LabelRequirement>& Requirements() const { return requirements_; }

 private:
  std::vector<LabelRequirement> requirements_;
};

// A label key: an optional DNS subdomain prefix and "/", then a name of at most
// 63 characters. The error lists what is wrong.
absl::Status ValidateLabelKey(std::string_view key);
absl::Status ValidateLabelValue(std::string_view value);

// The label selector record of API objects.
struct LabelSelectorRequirement {
  std::string key;
  std::string operator_;  // "In", "NotIn", "Exists", "DoesNotExist"
  std::vector<std::string> values;
  friend bool operator==(const LabelSelectorRequirement&, const LabelSelectorRequirement&) = default;
};

struct LabelSelector {
  std::map<std::string, std::string> match_labels;
  std::vector<LabelSelectorRequirement> match_expressions;
  friend bool operator==(const LabelSelector&, const LabelSelector&) = default;
};

void to_json(Json& j, const LabelSelectorRequirement& v);
void from_json(const Json& j, LabelSelectorRequirement& v);
void to_json(Json& j, const LabelSelector& v);
void from_json(const Json& j, LabelSelector& v);

// An empty record matches everything.
absl::StatusOr<Selector> LabelSelectorAsSelector(const LabelSelector& s);

}  // namespace vorn::kubeclient::machinery
