// Whether a parsed request may have read a field of a wrong wire type. The
// parser keeps such a field as an unknown field of its message, and inside
// a map entry drops it; a request with neither unknown fields nor map
// entries anywhere read every field with the wire type it declares.
#pragma once

#include "google/protobuf/message.h"

namespace vorn::portune::grpcserver {

// True when the message or one of its sub-messages holds unknown fields or
// a map with entries; false for most requests, at the cost of one walk of
// the message fields that are set.
bool MayHoldMistypedFields(const google::protobuf::Message& message);

}  // namespace vorn::portune::grpcserver
