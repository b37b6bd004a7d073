/*
 * Both functions only fix the profile to kOwn, so writing and reading share one JSON form; the
 * codec's status comes back to the caller unchanged.
 */
#include "pkg/portune/biz/nodegroup/own_json.h"

#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::nodegroup {

absl::StatusOr<std::string> EncodeOwnJSON(const google::protobuf::Message& message) {
  return utils::protojson::Encode(message, utils::protojson::Profile::kOwn);
}

absl::Status DecodeOwnJSON(std::string_view json, google::protobuf::Message* message) {
  return utils::protojson::Decode(json, utils::protojson::Profile::kOwn, message);
}

}  // namespace vorn::portune::biz::nodegroup
