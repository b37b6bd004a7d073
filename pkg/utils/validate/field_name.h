#pragma once

#include <string>
#include <string_view>

namespace vorn::utils::validate {

// The camel-case name of a proto field, as validation texts name it: the
// first letter, each letter after an underscore and each letter after a digit
// in upper case, underscores before a lower-case letter dropped ("page_size"
// gives "PageSize", "clusterRef" "ClusterRef", "host_ips" "HostIps",
// "fieldsV1" "FieldsV1").
std::string CamelCaseFieldName(std::string_view proto_name);

}  // namespace vorn::utils::validate
