// Writes a call's answer for the door: the wire bytes its handler left
// (whole, or its list's items around the response message's other fields),
// else the response message serialized. The bytes are those the message
// holding the same answer serializes to. A response missing a required
// field fails as it does on REST instead of going out partial.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/kept_answer.h"

namespace vorn::portune::grpcserver {

absl::Status EncodeResponse(const google::protobuf::Message& response, const domainobj::keys::WireBytes& wire,
                            std::string* out);

}  // namespace vorn::portune::grpcserver
