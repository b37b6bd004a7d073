// Fills the container-management service's messages from Kubernetes objects
// in their JSON form. The messages follow the Kubernetes field names closely,
// so one reflective walk does most of the work: a field takes the JSON key of
// its JSON name or proto name (case ignored), RFC 3339 times become Unix
// seconds, enum values are matched by name, and text fields take nested JSON
// as text. What differs per kind is mended afterwards (kinds.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <google/protobuf/message.h>

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::sandbox::quarn {

using kubeclient::Json;

void FillFromKube(const Json& object, google::protobuf::Message& message);

// Unix seconds of an RFC 3339 time; none when the text is not one.
std::optional<int64_t> ParseRfc3339(const std::string& text);

// The enum value whose name equals `name`, ignoring case and treating " " and
// "-" as "_"; none when there is no such value.
const google::protobuf::EnumValueDescriptor* FindEnumValue(const google::protobuf::EnumDescriptor* e,
                                                           const std::string& name);

// Reflective access to the plain fields of requests: an absent field reads as
// empty or zero.
std::string StringField(const google::protobuf::Message& m, const std::string& field);
int64_t IntField(const google::protobuf::Message& m, const std::string& field);
bool BoolField(const google::protobuf::Message& m, const std::string& field);
// The enum value's name, "" when absent.
std::string EnumField(const google::protobuf::Message& m, const std::string& field);
bool HasField(const google::protobuf::Message& m, const std::string& field);
// Sets a string field when the message has it; false otherwise.
bool SetStringField(google::protobuf::Message& m, const std::string& field, const std::string& value);
// The message field, created when absent; null when there is no such field.
google::protobuf::Message* MutableMessageField(google::protobuf::Message& m, const std::string& field);
// Sets metadata.cluster when the message has quarn object metadata.
void SetCluster(google::protobuf::Message& m, const std::string& cluster);

}  // namespace vorn::sandbox::quarn
