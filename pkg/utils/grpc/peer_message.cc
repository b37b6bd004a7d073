#include "pkg/utils/grpc/peer_message.h"

#include <string>

#include "absl/strings/str_cat.h"

#include "google/protobuf/descriptor.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/message.h"
#include "google/protobuf/unknown_field_set.h"
#include "google/protobuf/wire_format.h"
#include "google/protobuf/wire_format_lite.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::utils::grpc {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormat;
using google::protobuf::internal::WireFormatLite;

constexpr absl::string_view kBadWire = "proto: cannot parse invalid wire-format data";
// The parser's own nesting limit.
constexpr int kMaxDepth = 100;

// `type` and `reflection` are the message's own; a sub-message's come from
// its field, once for all the items of a list.
bool MayHold(const Message& message, const Descriptor& type, const Reflection& reflection) {
  if (!reflection.GetUnknownFields(message).empty()) return true;
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* f = type.field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_map()) {
      if (reflection.FieldSize(message, f) > 0) return true;
    } else if (f->is_repeated()) {
      const int n = reflection.FieldSize(message, f);
      if (n == 0) continue;
      const Message& first = reflection.GetRepeatedMessage(message, f, 0);
      const Reflection& items = *first.GetReflection();
      for (int j = 0; j < n; ++j) {
        if (MayHold(j == 0 ? first : reflection.GetRepeatedMessage(message, f, j), *f->message_type(), items)) {
          return true;
        }
      }
    } else if (reflection.HasField(message, f)) {
      const Message& sub = reflection.GetMessage(message, f);
      if (MayHold(sub, *f->message_type(), *sub.GetReflection())) return true;
    }
  }
  return false;
}


// False at the first known field of another wire type; the bytes are read
// in place, nothing is copied.
bool Fits(CodedInputStream& in, const Descriptor& type, int depth) {
  if (depth > kMaxDepth) return true;
  while (true) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) return true;
    const FieldDescriptor* f = type.FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
    const WireFormatLite::WireType wire = WireFormatLite::GetTagWireType(tag);
    if (f != nullptr && !WireTypeFits(*f, wire)) return false;
    if (f == nullptr || f->type() != FieldDescriptor::TYPE_MESSAGE || wire != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!WireFormatLite::SkipField(&in, tag)) return true;
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > static_cast<uint32_t>(in.BytesUntilLimit())) return true;
    const auto limit = in.PushLimit(static_cast<int>(length));
    if (!Fits(in, *f->message_type(), depth + 1)) return false;
    in.Skip(in.BytesUntilLimit());
    in.PopLimit(limit);
  }
}

}  // namespace

bool WireTypeFits(const FieldDescriptor& f, WireFormatLite::WireType wire) {
  return wire == WireFormat::WireTypeForFieldType(f.type()) ||
         (f.is_packable() && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
}

bool MayHoldMistypedFields(const Message& message) {
  return MayHold(message, *message.GetDescriptor(), *message.GetReflection());
}

bool KnownFieldsFitTheirWireTypes(const google::protobuf::MessageLite& message, std::string_view bytes) {
  const auto* full = dynamic_cast<const Message*>(&message);
  if (full == nullptr) return true;
  CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kMaxDepth + 1);
  return Fits(in, *full->GetDescriptor(), 0);
}

absl::Status UnmarshalFailure(absl::string_view cause) {
  return absl::InternalError(absl::StrCat("grpc: failed to unmarshal the received message: ", cause));
}

absl::Status ParsePeerMessage(std::string_view bytes, google::protobuf::MessageLite* message) {
  if (message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    const auto* full = dynamic_cast<const Message*>(message);
    // Most answers hold neither unknown fields nor map entries, and pay
    // for no second look at their bytes.
    if (full == nullptr || !MayHoldMistypedFields(*full) ||
        KnownFieldsFitTheirWireTypes(*message, bytes)) {
      return absl::OkStatus();
    }
    message->Clear();
    return absl::InvalidArgumentError(kBadWire);
  }
  // The bytes may read and lack a required field only.
  message->Clear();
  if (auto* full = dynamic_cast<Message*>(message);
      full != nullptr && message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    const std::string missing = protojson::FirstMissingRequired(*full);
    message->Clear();
    if (!missing.empty()) return absl::InvalidArgumentError(absl::StrCat("proto: required field ", missing, " not set"));
  }
  message->Clear();
  return absl::InvalidArgumentError(kBadWire);
}

}  // namespace vorn::utils::grpc
