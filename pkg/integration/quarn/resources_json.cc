/*
 * Forwards the protobuf message overloads to the protojson codec, while other types take the
 * templates in the header. Decode takes the profile before the message, the reverse of the
 * function wrapping it.
 */
#include "pkg/integration/quarn/resources_json.h"

#include "pkg/utils/protojson/codec.h"

namespace vorn::integration::quarn {

absl::StatusOr<std::string> ParseResourcesToJSON(const google::protobuf::Message& message,
                                                 utils::protojson::Profile profile) {
  return utils::protojson::Encode(message, profile);
}

absl::Status ParseJSONToResources(std::string_view json, google::protobuf::Message* message,
                                  utils::protojson::Profile profile) {
  return utils::protojson::Decode(json, profile, message);
}

}  // namespace vorn::integration::quarn
