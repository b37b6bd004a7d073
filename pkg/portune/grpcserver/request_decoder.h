// Reads a request off the wire for the door. On failure the status text is
// the decoder's own reason: bad wire data (a known field sent with a wire
// type that does not fit it among it, at any depth), invalid UTF-8 in a
// string field that must hold text, or the first unset required field.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"

namespace vorn::portune::grpcserver {

absl::Status DecodeRequest(std::string_view bytes, google::protobuf::Message* request);

}  // namespace vorn::portune::grpcserver
