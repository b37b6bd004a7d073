/*
 * Reads the display order and the description of a resource policy from its annotations. Bad input
 * is never reported: an unusable order number sorts last and an unusable description comes back
 * empty. SortByOrderNumber parses the annotation anew in each comparison and stores nothing.
 */
#include "staging/src/vorn.io/api/crds/core/v1alpha1/policy_annotations.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vorn::api::crds::core::v1alpha1 {

int64_t OrderNumber(const EdgeUnitResourcePolicy& policy) {
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  auto it = policy.metadata.annotations.find(std::string(kOrderNumberAnnotation));
  if (it == policy.metadata.annotations.end()) return kLast;
  const std::string& text = it->second;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars does not accept a leading plus, so "+7" is read as 7 by skipping it.
  if (begin != end && *begin == '+') ++begin;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(begin, end, n);
  // The whole text must be a number in range: "12a" stops before the end and an overflow sets ec,
  // so both sort last.
  if (ec != std::errc() || ptr != end || begin == end) return kLast;
  return n;
}

PolicyDescription Description(const EdgeUnitResourcePolicy& policy) {
  auto it = policy.metadata.annotations.find(std::string(kResourcePolicyDescAnnotation));
  if (it == policy.metadata.annotations.end() || it->second.empty()) return {};
  auto j = kube::ParseJson(it->second);
  if (!j.ok() || !j->is_object()) return {};
  PolicyDescription d;
  for (auto [key, out] : {std::pair{"zh", &d.zh}, std::pair{"en", &d.en}}) {
    auto v = j->find(key);
    if (v == j->end() || v->is_null()) continue;
    // One value of the wrong type discards everything: {"zh":"x","en":5} gives an empty
    // description, not just zh.
    if (!v->is_string()) return {};
    *out = v->get<std::string>();
  }
  return d;
}

void SortByOrderNumber(std::vector<EdgeUnitResourcePolicy>& policies) {
  // Stable, so policies with equal numbers, or with none, keep their relative order.
  std::stable_sort(policies.begin(), policies.end(),
                   [](const auto& a, const auto& b) { return OrderNumber(a) < OrderNumber(b); });
}

}  // namespace vorn::api::crds::core::v1alpha1
