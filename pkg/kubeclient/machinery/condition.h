// The Kubernetes API's standard condition record, as custom resources carry
// it in their status.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "pkg/kubeclient/machinery/record_json.h"
#include "pkg/kubeclient/machinery/time.h"

namespace vorn::kubeclient::inline machinery {

inline constexpr std::string_view kConditionTrue = "True";
inline constexpr std::string_view kConditionFalse = "False";
inline constexpr std::string_view kConditionUnknown = "Unknown";

struct Condition {
  std::string type;
  std::string status;  // "True", "False" or "Unknown"
  int64_t observed_generation = 0;
  Time last_transition_time;  // zero is written as null
  std::string reason;
  std::string message;
  friend bool operator==(const Condition&, const Condition&) = default;
};

constexpr auto JsonFields(const Condition*) {
  using T = Condition;
  return std::tuple{Always("type", &T::type),
                    Always("status", &T::status),
                    OmitEmpty("observedGeneration", &T::observed_generation),
                    Always("lastTransitionTime", &T::last_transition_time),
                    Always("reason", &T::reason),
                    Always("message", &T::message)};
}

}  // namespace vorn::kubeclient::machinery
