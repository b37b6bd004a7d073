#include "pkg/integration/quarn/list_items_wire.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/wire_format_lite.h"

namespace vorn::integration::quarn {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// The field numbers from an item down to its namespace text.
std::optional<std::vector<int>> NamespacePath(const Descriptor& item) {
  const FieldDescriptor* object = item.FindFieldByName("involved_object");
  if (object == nullptr) object = item.FindFieldByName("metadata");
  if (object == nullptr || object->is_repeated() || object->type() != FieldDescriptor::TYPE_MESSAGE) return std::nullopt;
  const FieldDescriptor* ns = object->message_type()->FindFieldByName("namespace");
  if (ns == nullptr || ns->is_repeated() || ns->type() != FieldDescriptor::TYPE_STRING) return std::nullopt;
  return std::vector<int>{object->number(), ns->number()};
}

const uint8_t* Data(std::string_view bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// The parser takes a tag or a length in five bytes at most, and no length
// past what an int holds, where CodedInputStream reads up to ten bytes and
// drops the bits past 32: read so, a faulty length would frame an item the
// parser never sees, and the list would be answered where it fails.
constexpr int kMaxTagOrLengthBytes = 5;

// The tag that follows; 0 at the end of the bytes, or where none reads.
uint32_t ReadTag(CodedInputStream& in) {
  const int at = in.CurrentPosition();
  const uint32_t tag = in.ReadTag();
  return in.CurrentPosition() - at > kMaxTagOrLengthBytes ? 0 : tag;
}

// The length-delimited value that follows a tag just read.
std::optional<std::string_view> Delimited(CodedInputStream& in, std::string_view bytes) {
  const int start = in.CurrentPosition();
  uint64_t length = 0;
  if (!in.ReadVarint64(&length) || in.CurrentPosition() - start > kMaxTagOrLengthBytes ||
      length > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  const auto at = static_cast<size_t>(in.CurrentPosition());
  // A length past the bytes does not skip.
  if (!in.Skip(static_cast<int>(length))) return std::nullopt;
  return bytes.substr(at, length);
}

// Reads the text `depth` fields down `path` into *found; of a field given
// more than once the last wins, as the parser merges them.
bool ReadText(std::string_view bytes, const int* path, size_t depth, std::string* found) {
  CodedInputStream in(Data(bytes), static_cast<int>(bytes.size()));
  while (true) {
    const uint32_t tag = ReadTag(in);
    if (tag == 0) return in.ConsumedEntireMessage();
    if (WireFormatLite::GetTagFieldNumber(tag) != path[0]) {
      if (!WireFormatLite::SkipField(&in, tag)) return false;
      continue;
    }
    if (WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) return false;
    auto value = Delimited(in, bytes);
    if (!value) return false;
    if (depth == 1) {
      found->assign(*value);
    } else if (!ReadText(*value, path + 1, depth - 1, found)) {
      return false;
    }
  }
}

}  // namespace

std::optional<std::string> ItemsShownWire(std::string_view bytes, const Descriptor& type,
                                          const std::function<bool(std::string_view)>& shows) {
  const FieldDescriptor* items = type.FindFieldByName("items");
  if (items == nullptr || !items->is_repeated() || items->type() != FieldDescriptor::TYPE_MESSAGE) return std::nullopt;
  const auto path = NamespacePath(*items->message_type());
  if (!path) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  CodedInputStream in(Data(bytes), static_cast<int>(bytes.size()));
  while (true) {
    const auto start = static_cast<size_t>(in.CurrentPosition());
    const uint32_t tag = ReadTag(in);
    if (tag == 0) {
      if (!in.ConsumedEntireMessage()) return std::nullopt;
      return out;
    }
    bool kept = true;
    if (WireFormatLite::GetTagFieldNumber(tag) == items->number()) {
      if (WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) return std::nullopt;
      auto item = Delimited(in, bytes);
      if (!item) return std::nullopt;
      std::string ns;
      if (!ReadText(*item, path->data(), path->size(), &ns)) return std::nullopt;
      kept = shows(ns);
    } else if (!WireFormatLite::SkipField(&in, tag)) {
      return std::nullopt;
    }
    if (kept) out.append(bytes.substr(start, static_cast<size_t>(in.CurrentPosition()) - start));
  }
}

}  // namespace vorn::integration::quarn
