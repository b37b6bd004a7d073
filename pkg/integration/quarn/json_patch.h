// JSON-patch documents for the container-management product's patch calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace vorn::integration::quarn {

// "add", "remove", "replace", or any other name, passed on unchecked.
using OperationType = std::string;

// One operation. An absent value is left out; an empty text, zero or false
// is written.
struct JSONPath {
  OperationType op;
  std::string path;
  std::optional<nlohmann::ordered_json> value;
};

// The operations as a JSON array, after checking them in order (the first
// failure is returned): "path is required for all operations", "remove
// operation should not have a value", "add and replace operations require a
// value".
absl::StatusOr<std::string> ParseJSONPatch(const std::vector<JSONPath>& operations);

}  // namespace vorn::integration::quarn
