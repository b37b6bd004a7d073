/*
 * Looks an enum number up in its descriptor, falling back to decimal text for numbers without a
 * name.
 */
#include "staging/src/vorn.io/api/core/enum_string.h"

namespace vorn::api::core {

std::string EnumString(const google::protobuf::EnumDescriptor& type, int number) {
  // The lookup returns null for an undefined number, so the name is read only after this check.
  if (const auto* value = type.FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

}  // namespace vorn::api::core
