// The messages' own JSON form (lowerCamel names, only set fields) for the
// KubeEdge objects kept as JSON in member clusters: what is created, and how
// stored objects are read back.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/message.h"

namespace vorn::portune::biz::nodegroup {

absl::StatusOr<std::string> EncodeOwnJSON(const google::protobuf::Message& message);

// Members the message lacks are ignored; the error is the decoder's.
absl::Status DecodeOwnJSON(std::string_view json, google::protobuf::Message* message);

}  // namespace vorn::portune::biz::nodegroup
