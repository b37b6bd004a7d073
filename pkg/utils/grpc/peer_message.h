// A peer's message (an answer, or a request to the RPC port) read as the
// peers' library reads it, strictly: protobuf's parser keeps a known field
// sent in another wire type than its own among the unknown fields (and drops
// it inside a map entry), which would take a faulty message as good with the
// field left out.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/message.h"
#include "google/protobuf/message_lite.h"
#include "google/protobuf/wire_format_lite.h"

namespace vorn::utils::grpc {

// Parses `bytes` into *message, an answer or a request alike. A fault reads
// as the peers' library writes it: "proto: cannot parse invalid wire-format
// data", "string field contains invalid UTF-8", "proto: required field
// <name> not set".
absl::Status ParsePeerMessage(std::string_view bytes, google::protobuf::MessageLite* message);

// The first fault of `bytes` read as a message of `type`, worded as above:
// bytes that do not read, a known field in a wire type that does not fit it
// (a repeated number may come packed), a proto3 string that is not UTF-8
// (bytes fields hold anything). "" when they read through.
std::string WireFault(std::string_view bytes, const google::protobuf::Descriptor& type);

// Whether a field may come in `wire`: its own wire type, or packed for a
// repeated number.
bool WireTypeFits(const google::protobuf::FieldDescriptor& field,
                  google::protobuf::internal::WireFormatLite::WireType wire);

// Whether a parsed message may have read a field of a wrong wire type: it
// holds unknown fields, or a map with entries (the parser drops such a
// field from an entry), here or in a sub-message. False for most messages,
// at the cost of one walk of the message fields that are set.
bool MayHoldMistypedFields(const google::protobuf::Message& message);

// The status of an answer that does not decode.
absl::Status UnmarshalFailure(absl::string_view cause);

}  // namespace vorn::utils::grpc
