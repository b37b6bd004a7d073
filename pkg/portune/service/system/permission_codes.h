// The product's permission codes ("vorn_edgeunit_get" ...) and how the
// permission records of the caller's roles grant them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"

namespace vorn::portune::service::system {

// Every code name, in code order.
const std::vector<std::string>& PermissionCodeNames();

// Adds to `codes` each code name that one of `records` grants: a record
// applies when its resource type is "*" or the code's resource word, and
// grants the code when one of its actions is "*" or the code's action (both
// compared ignoring case).
void PermissionsToCodes(std::set<std::string>& codes, const std::vector<::ombrix::api::wssdk::v1alpha1::types::Perms>& records);

// The numbers of `codes` in the enumeration `codes_enum`, ascending; names
// the enumeration lacks are left out.
std::vector<int> CodeNumbers(const std::set<std::string>& codes, const google::protobuf::EnumDescriptor& codes_enum);

// "[{edgeunit [get create]} {* [*]}]", for the logs.
std::string FormatPerms(const std::vector<::ombrix::api::wssdk::v1alpha1::types::Perms>& records);

}  // namespace vorn::portune::service::system
