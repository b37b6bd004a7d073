// The annotations through which whoever installs the resource policies
// orders and describes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

namespace vorn::api::crds::core::v1alpha1 {

// A decimal integer: the policy's position, ascending.
inline constexpr std::string_view kOrderNumberAnnotation = "vorn.io/order-number";
// A JSON object with the string keys "zh" and "en".
inline constexpr std::string_view kResourcePolicyDescAnnotation = "edgeunit.vorn.io/resource-policy-desc";

struct PolicyDescription {
  std::string zh;
  std::string en;
  friend bool operator==(const PolicyDescription&, const PolicyDescription&) = default;
};

// The order number; a missing or non-integer value counts as the largest.
int64_t OrderNumber(const EdgeUnitResourcePolicy& policy);
// Both empty when the annotation is absent, empty or not a JSON object of strings.
PolicyDescription Description(const EdgeUnitResourcePolicy& policy);
// Ascending by order number; equal numbers keep their order.
void SortByOrderNumber(std::vector<EdgeUnitResourcePolicy>& policies);

}  // namespace vorn::api::crds::core::v1alpha1
