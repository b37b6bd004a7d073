#include "pkg/portune/grpcserver/request_decoder.h"

#include <string>
#include <string_view>
#include <vector>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format.h"
#include "google/protobuf/wire_format_lite.h"
#include "pkg/utils/grpc/peer_message.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::portune::grpcserver {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::io::CodedInputStream;
using utils::grpc::MayHoldMistypedFields;
using utils::grpc::WireTypeFits;
using google::protobuf::internal::WireFormatLite;

constexpr std::string_view kBadWire = "proto: cannot parse invalid wire-format data";
// The parser's own nesting limit.
constexpr int kMaxDepth = 100;

// Only proto3 strings are checked by the parser; proto2 ones take any bytes.
bool MustBeUtf8(const FieldDescriptor& f) {
  return f.type() == FieldDescriptor::TYPE_STRING && f.file()->syntax() == FileDescriptor::SYNTAX_PROTO3;
}

// Walks the encoded message as the parser reads it and names the first fault
// found; "" when the data reads through to its end.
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
    if (f == nullptr || !delimited ||
        (f->type() != FieldDescriptor::TYPE_STRING && f->type() != FieldDescriptor::TYPE_MESSAGE)) {
      if (!WireFormatLite::SkipField(&in, tag)) return std::string(kBadWire);
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > static_cast<uint32_t>(in.BytesUntilLimit())) {
      return std::string(kBadWire);
    }
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      std::string value;
      if (!in.ReadString(&value, static_cast<int>(length))) return std::string(kBadWire);
      if (MustBeUtf8(*f) && !utils::textconv::ValidUtf8(value)) {
        return "invalid UTF-8 in string field " + f->full_name();
      }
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

absl::Status DecodeRequest(std::string_view flat, google::protobuf::Message* request) {
  const bool parsed = request->ParseFromArray(flat.data(), static_cast<int>(flat.size()));
  if (parsed && !MayHoldMistypedFields(*request)) return absl::OkStatus();
  // Only a refused or doubtful request pays for reading its wire again.
  CodedInputStream in(reinterpret_cast<const uint8_t*>(flat.data()), static_cast<int>(flat.size()));
  in.SetRecursionLimit(kMaxDepth + 1);
  if (std::string fault = FindFault(in, *request->GetDescriptor(), 0); !fault.empty()) {
    return absl::InvalidArgumentError(fault);
  }
  if (parsed) return absl::OkStatus();
  // The data reads; what is left is completeness.
  request->Clear();
  if (request->ParsePartialFromArray(flat.data(), static_cast<int>(flat.size()))) {
    if (std::string missing = utils::protojson::FirstMissingRequired(*request); !missing.empty()) {
      return absl::InvalidArgumentError("proto: required field " + missing + " not set");
    }
  }
  return absl::InvalidArgumentError(std::string(kBadWire));
}

}  // namespace vorn::portune::grpcserver
