// JSON text of the KubeEdge objects and of the configuration data carried in
// them: compact; numbers of configuration data held as doubles and written
// in the shortest form that reads back to the same value (3 stays 3, 2.50
// becomes 2.5); <, > and & inside strings escaped, as every JSON text the
// system hands out.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace vorn::portune::biz::device {

// Keys of records keep the order they were written in.
using ObjectJson = nlohmann::ordered_json;
// Free-form data (configuration maps): keys in sorted order.
using DataJson = nlohmann::json;

std::string WriteJSON(const ObjectJson& value);
std::string WriteJSON(const DataJson& value);

// Reads JSON text whole (trailing text is an error); numbers become doubles.
absl::StatusOr<DataJson> ReadDataJSON(std::string_view text);
// Turns every number inside `value` into a double.
void NumbersToDoubles(DataJson& value);

}  // namespace vorn::portune::biz::device
