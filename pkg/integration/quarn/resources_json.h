// JSON text of the resources the services send to and read from the
// container-management product: API messages in their own JSON form (or the
// form the caller names), anything else through its JSON conversion.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "absl/status/statusor.h"
#include "google/protobuf/message.h"
#include "nlohmann/json.hpp"
#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/protojson/profile.h"

namespace vorn::integration::quarn {

// The encoder's error is returned as it is.
absl::StatusOr<std::string> ParseResourcesToJSON(const google::protobuf::Message& message,
                                                 utils::protojson::Profile profile = utils::protojson::Profile::kOwn);
// Decodes into `message` on top of what it holds; the decoder's error is
// returned as it is.
absl::Status ParseJSONToResources(std::string_view json, google::protobuf::Message* message,
                                  utils::protojson::Profile profile = utils::protojson::Profile::kOwn);

template <class T>
  requires(!std::is_base_of_v<google::protobuf::Message, T>)
absl::StatusOr<std::string> ParseResourcesToJSON(const T& value) {
  try {
    nlohmann::ordered_json j = value;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

template <class T>
  requires(!std::is_base_of_v<google::protobuf::Message, T>)
absl::Status ParseJSONToResources(std::string_view json, T* out) {
  auto parsed = utils::depthlimit::ParseJson<nlohmann::ordered_json>(json);
  if (!parsed.ok()) return parsed.status();
  try {
    parsed->get_to(*out);
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  return absl::OkStatus();
}

}  // namespace vorn::integration::quarn
