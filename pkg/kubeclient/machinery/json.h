// JSON of Kubernetes objects. Keys keep their order so that objects are
// written back the way they were read.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace vorn::kubeclient::inline machinery {

using Json = nlohmann::ordered_json;

// Parses text; the error says where the text stops being JSON, or where it
// nests too deeply to be read safely.
absl::StatusOr<Json> ParseJson(std::string_view text);

// Compact text of a value (invalid UTF-8 replaced, never throws).
std::string DumpJson(const Json& value);

// Reads a typed value from JSON, turning the library's exceptions into a status.
template <class T>
absl::Status FromJson(const Json& j, T& out) {
  try {
    from_json(j, out);
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  return absl::OkStatus();
}

// Helpers for writing the omit-when-empty fields of Kubernetes objects.
template <class T>
void SetIfNotEmpty(Json& j, const char* key, const T& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace vorn::kubeclient::machinery
