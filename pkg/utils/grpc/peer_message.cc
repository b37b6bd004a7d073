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
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::grpc {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormat;
using google::protobuf::internal::WireFormatLite;

constexpr absl::string_view kBadWire = "proto: cannot parse invalid wire-format data";
constexpr absl::string_view kBadUtf8 = "string field contains invalid UTF-8";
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


// Only proto3 strings must hold text; proto2 ones take any bytes, as
// bytes fields do.
bool MustBeUtf8(const FieldDescriptor& f) {
  return f.type() == FieldDescriptor::TYPE_STRING && f.file()->syntax() == FileDescriptor::SYNTAX_PROTO3;
}

// Walks the encoded message as the parser reads it, in place, and names the
// first fault found.
std::string FindFault(CodedInputStream& in, const Descriptor& type, int depth) {
  if (depth > kMaxDepth) return "proto: exceeded maximum recursion depth";
  while (true) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) return in.ConsumedEntireMessage() ? "" : std::string(kBadWire);
    const FieldDescriptor* f = type.FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
    const WireFormatLite::WireType wire = WireFormatLite::GetTagWireType(tag);
    // The parser would keep it as an unknown field, or drop it in a map entry.
    if (f != nullptr && !WireTypeFits(*f, wire)) return std::string(kBadWire);
    const bool delimited = wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    if (f == nullptr || !delimited || (!MustBeUtf8(*f) && f->type() != FieldDescriptor::TYPE_MESSAGE)) {
      if (!WireFormatLite::SkipField(&in, tag)) return std::string(kBadWire);
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > static_cast<uint32_t>(in.BytesUntilLimit())) {
      return std::string(kBadWire);
    }
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      if (length == 0) continue;
      const void* data = nullptr;
      int size = 0;
      // The length is within the buffer, which is one flat array.
      if (!in.GetDirectBufferPointer(&data, &size) || size < static_cast<int>(length)) return std::string(kBadWire);
      if (!textconv::ValidUtf8(std::string_view(static_cast<const char*>(data), length))) return std::string(kBadUtf8);
      in.Skip(static_cast<int>(length));
      continue;
    }
    const auto limit = in.PushLimit(static_cast<int>(length));
    std::string fault = FindFault(in, *f->message_type(), depth + 1);
    if (!fault.empty()) return fault;
    if (in.BytesUntilLimit() != 0) return std::string(kBadWire);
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

std::string WireFault(std::string_view bytes, const Descriptor& type) {
  CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kMaxDepth + 1);
  return FindFault(in, type, 0);
}

absl::Status UnmarshalFailure(absl::string_view cause) {
  return absl::InternalError(absl::StrCat("grpc: failed to unmarshal the received message: ", cause));
}

absl::Status ParsePeerMessage(std::string_view bytes, google::protobuf::MessageLite* message) {
  const bool parsed = message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  auto* full = dynamic_cast<Message*>(message);
  // Most messages hold neither unknown fields nor map entries, and pay for
  // no second look at their bytes.
  if (parsed && (full == nullptr || !MayHoldMistypedFields(*full))) return absl::OkStatus();
  if (full != nullptr) {
    if (std::string fault = WireFault(bytes, *full->GetDescriptor()); !fault.empty()) {
      message->Clear();
      return absl::InvalidArgumentError(fault);
    }
    if (parsed) return absl::OkStatus();
    // The bytes read through: what is left is a required field unset.
    message->Clear();
    if (message->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      const std::string missing = protojson::FirstMissingRequired(*full);
      message->Clear();
      if (!missing.empty()) return absl::InvalidArgumentError(absl::StrCat("proto: required field ", missing, " not set"));
    }
  }
  message->Clear();
  return absl::InvalidArgumentError(kBadWire);
}

}  // namespace vorn::utils::grpc
