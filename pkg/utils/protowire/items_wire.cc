/*
 * Splices already serialized items into the wire bytes of a message without parsing them.
 * SerializeAroundItems serializes the message with its list empty and finds the offset where the
 * list's field belongs; the resulting WireAroundItems then sizes and writes the whole around any
 * set of items. The buffer for WriteWith must have the size SizeWith gave for the same items,
 * since writing checks no bounds. SerializeWithItems does all of it in one call.
 */
#include "pkg/utils/protowire/items_wire.h"

#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format_lite.h"

namespace vorn::utils::protowire {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::internal::WireFormatLite;

// An empty view may have a null data pointer, which memcpy must not be given even for zero bytes.
uint8_t* Copy(std::string_view bytes, uint8_t* target) {
  if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
  return target + bytes.size();
}

}  // namespace

size_t WireAroundItems::SizeWith(std::span<const std::string_view> items) const {
  size_t size = wire.size();
  // The tag is the same before each item, so its size is taken once: field 2 has tag 18, one byte,
  // and field 16 has tag 130, two.
  const size_t tag_size = CodedOutputStream::VarintSize32(tag);
  for (std::string_view item : items) {
    size += tag_size + CodedOutputStream::VarintSize32(static_cast<uint32_t>(item.size())) + item.size();
  }
  return size;
}

uint8_t* WireAroundItems::WriteWith(std::span<const std::string_view> items, uint8_t* target) const {
  const std::string_view all(wire);
  target = Copy(all.substr(0, gap), target);
  for (std::string_view item : items) {
    target = CodedOutputStream::WriteVarint32ToArray(tag, target);
    target = CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(item.size()), target);
    target = Copy(item, target);
  }
  return Copy(all.substr(gap), target);
}

absl::StatusOr<WireAroundItems> SerializeAroundItems(const google::protobuf::Message& message,
                                                     const FieldDescriptor* list) {
  // The descriptor check comes before any reflection call, because reflection aborts on a field of
  // another message or of the wrong kind.
  if (list == nullptr || list->containing_type() != message.GetDescriptor() || !list->is_repeated() ||
      list->type() != FieldDescriptor::TYPE_MESSAGE) {
    return absl::InvalidArgumentError(
        absl::StrCat("not a repeated message field of ", message.GetDescriptor()->full_name()));
  }
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  if (reflection.FieldSize(message, list) != 0) {
    return absl::InvalidArgumentError(absl::StrCat("field ", list->full_name(), " is not empty"));
  }
  // The serializer writes unknown fields after the known ones, wherever
  // their numbers fall: the items' place could not be told by number.
  if (!reflection.GetUnknownFields(message).empty()) {
    return absl::InvalidArgumentError(absl::StrCat(message.GetDescriptor()->full_name(), " holds unknown fields"));
  }
  WireAroundItems around;
  around.tag = WireFormatLite::MakeTag(list->number(), WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  if (!message.SerializeToString(&around.wire)) {
    return absl::InvalidArgumentError(absl::StrCat(message.GetDescriptor()->full_name(), " does not serialize"));
  }
  // Fields go out in the order of their numbers: the items go before the
  // first field numbered above theirs.
  CodedInputStream input(reinterpret_cast<const uint8_t*>(around.wire.data()), static_cast<int>(around.wire.size()));
  // Stands if no higher field turns up: the items then go at the end. With only a name "unit" as
  // field 1, that is offset 6.
  around.gap = around.wire.size();
  for (;;) {
    // Taken before the tag is read, so the gap falls in front of the higher field's tag, not
    // behind it.
    const int at = input.CurrentPosition();
    const uint32_t tag = input.ReadTag();
    if (tag == 0) break;
    if (WireFormatLite::GetTagFieldNumber(tag) > list->number()) {
      around.gap = static_cast<size_t>(at);
      break;
    }
    if (!WireFormatLite::SkipField(&input, tag)) {
      return absl::InternalError(absl::StrCat(message.GetDescriptor()->full_name(), " serialized unreadably"));
    }
  }
  return around;
}

absl::StatusOr<std::string> SerializeWithItems(const google::protobuf::Message& message, const FieldDescriptor* list,
                                               std::span<const std::string_view> items) {
  auto around = SerializeAroundItems(message, list);
  if (!around.ok()) return around.status();
  // Sized in full beforehand, so the pieces are written straight into place.
  std::string out(around->SizeWith(items), '\0');
  around->WriteWith(items, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

}  // namespace vorn::utils::protowire
