// The wire bytes of a message whose repeated message field is given as its
// items' own wire bytes, kept from earlier: the message's other fields are
// serialized, and the items go in among them where the field's number puts
// it, each behind its tag and length, as a repeated field is written. The
// result is what SerializeToString gives of the message holding the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "google/protobuf/message.h"

namespace vorn::utils::protowire {

struct WireAroundItems {
  std::string wire;  // the message's other fields
  size_t gap = 0;    // where the items go
  uint32_t tag = 0;  // the field's, length-delimited

  // The size of the whole message holding `items`.
  size_t SizeWith(std::span<const std::string_view> items) const;
  // Writes the whole message, SizeWith(items) bytes, at `target`; gives the end.
  uint8_t* WriteWith(std::span<const std::string_view> items, uint8_t* target) const;
};

// `list` is a repeated message field of `message`, empty there. A field of
// another kind, one not empty, or a message with unknown fields (which go
// after every known one) is InvalidArgument.
absl::StatusOr<WireAroundItems> SerializeAroundItems(const google::protobuf::Message& message,
                                                     const google::protobuf::FieldDescriptor* list);

// The whole message as one string.
absl::StatusOr<std::string> SerializeWithItems(const google::protobuf::Message& message,
                                               const google::protobuf::FieldDescriptor* list,
                                               std::span<const std::string_view> items);

}  // namespace vorn::utils::protowire
