// Copies of messages fit for a log or an audit record: every value of a field
// marked (vorn.io.api.validate.sensitive) is replaced by a fixed mask, at any
// depth, so credentials never leave the process through a log line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace vorn::utils::redact {

// What a log shows in place of a marked text or bytes value.
inline constexpr std::string_view kMask = "[REDACTED]";

// Whether the field's values are credentials: it carries the mark, or it is
// the data of a raw HTTP body (an archive, a file), which is opaque.
bool IsSensitive(const google::protobuf::FieldDescriptor* field);

// Whether a message of this type can hold a marked value anywhere below it.
// Answered once per type.
bool HoldsSensitive(const google::protobuf::Descriptor* type);

// Masks every marked value of `message` in place: texts and bytes (singular,
// repeated, map values) become kMask, marked messages are emptied, other
// marked scalars are cleared. Map keys stay: they name values, they are not
// values. Unmarked messages, list items and map values are walked.
void RedactInPlace(google::protobuf::Message& message);

// A redacted copy of `message`.
std::unique_ptr<google::protobuf::Message> Redacted(const google::protobuf::Message& message);

// The one-line text form of the redacted message, for log lines.
std::string RedactedText(const google::protobuf::Message& message);

}  // namespace vorn::utils::redact
