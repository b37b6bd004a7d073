// The text of an API enum value as the services write it into objects and
// patches: its name, or its decimal number when the enum has no name for it
// (an Operation of 7 is sent as "7", not as an empty text).
#pragma once

#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/generated_enum_reflection.h"

namespace vorn::api::core {

std::string EnumString(const google::protobuf::EnumDescriptor& type, int number);

template <typename Enum>
std::string EnumString(Enum value) {
  return EnumString(*google::protobuf::GetEnumDescriptor<Enum>(), static_cast<int>(value));
}

}  // namespace vorn::api::core
