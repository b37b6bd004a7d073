#pragma once

#include <optional>

#include "absl/status/status.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/utils/validate/errors.h"

namespace vorn::utils::validate {

// Request validation driven by the field rules of vorn/api/validate.proto.
//
// The walk visits a message's fields in declaration order (the set member of
// each oneof after the plain fields, proto3 optional fields last and only when
// set): the field's own rules first, then, for a message-typed field, the
// nested message (list items in index order, map values in ascending key
// order). A message type from which no rule can be reached is not walked at
// all. Rule plans are built once per message type and shared by all threads.

// First-error mode: the first broken rule, or nothing.
std::optional<ValidationError> Validate(const google::protobuf::Message& message);

// Collect-all mode: every broken rule in walk order, or nothing.
std::optional<MultiError> ValidateAll(const google::protobuf::Message& message);

// The server's validation step: InvalidArgument with the first error's text.
absl::Status CheckRequest(const google::protobuf::Message& message);

// Builds the rule plans of a message type and of every type reachable from it
// now, so that a bad pattern fails start-up rather than the first call.
// A field whose pattern does not compile fails its rule on every value.
absl::Status Prepare(const google::protobuf::Descriptor* type);

}  // namespace vorn::utils::validate
