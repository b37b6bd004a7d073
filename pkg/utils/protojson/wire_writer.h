// The REST form written from a message's wire bytes: the generated
// serializer reads the fields, and per-field writers chosen when the table
// was built write them, so no value is read through reflection.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/utils/protojson/table.h"

namespace vorn::utils::protojson::internal {

// Writes the kRest form of `wire`, the serialized message of table `t`
// (t.wire_writable), exactly as the reflective encoder writes that message.
absl::Status WriteRestFromWire(const MessageTable& t, std::string_view wire, std::string* out);

// The same for bytes from any serializer: FailedPrecondition where the text
// of what they parse to cannot be told without parsing (a singular message
// or a map value given in parts, a oneof given twice, a map key repeated,
// deep nesting).
absl::Status WriteRestFromPeerWire(const MessageTable& t, std::string_view wire, std::string* out);

// The reflective encoder itself, the reference the wire writer is held to.
absl::Status EncodeByReflection(const google::protobuf::Message& message, Profile profile, std::string* out);

}  // namespace vorn::utils::protojson::internal
