#include "pkg/utils/protojson/wire_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/protojson/item_texts.h"
#include "pkg/utils/protojson/json_text.h"
#include "pkg/utils/protojson/number_text.h"

namespace vorn::utils::protojson::internal {
namespace {

namespace pb = google::protobuf;
using CppType = pb::FieldDescriptor::CppType;
using Type = pb::FieldDescriptor::Type;

enum Wire : int { kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// One occurrence of a known field in the wire bytes.
struct Occurrence {
  Occurrence() = default;
  Occurrence(int field, int wire, uint64_t number, std::string_view bytes)
      : field(field), wire(wire), number(number), bytes(bytes) {}
  int field = 0;           // index in the table's fields
  int wire = 0;
  uint64_t number = 0;     // varint or fixed value
  std::string_view bytes;  // length-delimited value
};

class Cursor {
 public:
  explicit Cursor(std::string_view s)
      : p_(reinterpret_cast<const uint8_t*>(s.data())), end_(p_ + s.size()) {}

  bool Done() const { return p_ == end_; }

  bool Varint(uint64_t* v) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
      const uint8_t b = *p_++;
      result |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) {
        *v = result;
        return true;
      }
    }
    return false;
  }

  bool Fixed(int bytes, uint64_t* v) {
    if (end_ - p_ < bytes) return false;
    uint64_t result = 0;
    for (int i = bytes - 1; i >= 0; --i) result = (result << 8) | p_[i];
    p_ += bytes;
    *v = result;
    return true;
  }

  bool Bytes(std::string_view* v) {
    uint64_t n;
    if (!Varint(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    *v = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  // One field: its number, wire type and value. Groups are skipped whole
  // and reported with their start wire type.
  bool Next(int* number, int* wire, uint64_t* value, std::string_view* bytes) {
    uint64_t tag;
    if (!Varint(&tag) || tag >> 3 == 0 || tag >> 3 > 0x1FFFFFFF) return false;
    *number = static_cast<int>(tag >> 3);
    *wire = static_cast<int>(tag & 7);
    switch (*wire) {
      case kVarint: return Varint(value);
      case kFixed64: return Fixed(8, value);
      case kFixed32: return Fixed(4, value);
      case kLen: return Bytes(bytes);
      case kStartGroup: return SkipGroup(*number);
      default: return false;
    }
  }

 private:
  bool SkipGroup(int number) {
    for (int depth = 0; depth < 100;) {
      uint64_t tag;
      if (!Varint(&tag)) return false;
      const int wire = static_cast<int>(tag & 7);
      uint64_t ignored;
      std::string_view ignored_bytes;
      switch (wire) {
        case kVarint: if (!Varint(&ignored)) return false; break;
        case kFixed64: if (!Fixed(8, &ignored)) return false; break;
        case kFixed32: if (!Fixed(4, &ignored)) return false; break;
        case kLen: if (!Bytes(&ignored_bytes)) return false; break;
        case kStartGroup: ++depth; break;
        case kEndGroup:
          if (depth == 0) return static_cast<int>(tag >> 3) == number;
          --depth;
          break;
        default: return false;
      }
    }
    return false;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

int64_t Signed(Type type, uint64_t raw) {
  switch (type) {
    case Type::TYPE_SINT32: {
      const auto u = static_cast<uint32_t>(raw);
      return static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    case Type::TYPE_SINT64: return static_cast<int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
    case Type::TYPE_INT32:
    case Type::TYPE_SFIXED32:
    case Type::TYPE_ENUM: return static_cast<int32_t>(static_cast<uint32_t>(raw));
    default: return static_cast<int64_t>(raw);
  }
}

bool Listed(const FieldEntry& f, uint64_t raw) {
  const int v = static_cast<int32_t>(static_cast<uint32_t>(raw));
  if (v >= 0 && v < static_cast<int>(f.enum_texts.size())) return !f.enum_texts[v].empty();
  return f.fd->enum_type()->FindValueByNumber(v) != nullptr;
}

// The key of a map entry, as the reflective encoder orders it.
struct MapItem {
  int64_t signed_key = 0;
  uint64_t unsigned_key = 0;
  std::string_view text_key;
  bool has_value = false;
  Occurrence value{};
};
using MapItems = absl::InlinedVector<MapItem, 8>;

class WireWriter {
 public:
  // `peer`: the bytes may come from any serializer, not only from the
  // generated one of a parsed message (see WriteRestFromPeerWire).
  WireWriter(std::string* out, bool peer) : out_(out), peer_(peer) { occurrences_.reserve(64); }

  absl::Status Message(const MessageTable& t, std::string_view wire) {
    if (peer_ && ++depth_ > kPeerDepth) return NotCanonical(t.descriptor->full_name());
    const std::size_t base = occurrences_.size();
    if (!Collect(t, wire)) return mistyped_ ? Mistyped(t.descriptor->full_name()) : Malformed(t);
    const std::size_t end = occurrences_.size();
    auto by_field = [](const Occurrence& a, const Occurrence& b) { return a.field < b.field; };
    if (!std::is_sorted(occurrences_.begin() + base, occurrences_.end(), by_field)) {
      std::stable_sort(occurrences_.begin() + base, occurrences_.end(), by_field);
    }
    if (peer_ && !Canonical(t, base, end)) return NotCanonical(t.descriptor->full_name());
    absl::Status status;
    if (t.special == MessageTable::Special::kWrapper) {
      status = Singular(t.fields[0], base, end, /*first=*/nullptr);
    } else {
      out_->push_back('{');
      bool first = true;
      std::size_t at = base;
      for (int i = 0; i < static_cast<int>(t.fields.size()) && status.ok(); ++i) {
        const std::size_t lo = at;
        while (at < end && occurrences_[at].field == i) ++at;
        const FieldEntry& f = t.fields[i];
        if (f.map) {
          status = Map(f, lo, at, &first);
        } else if (f.repeated) {
          status = List(f, lo, at, &first);
        } else {
          status = Singular(f, lo, at, &first);
        }
      }
      out_->push_back('}');
    }
    occurrences_.resize(base);
    if (peer_) --depth_;
    return status;
  }

 private:
  // Nesting past this is left to the parser, which has a limit of its own.
  static constexpr int kPeerDepth = 64;

  static absl::Status Malformed(const MessageTable& t) {
    return absl::InternalError(absl::StrCat("malformed wire form of ", t.descriptor->full_name()));
  }
  static absl::Status Mistyped(const std::string& name) {
    return absl::FailedPreconditionError(
        absl::StrCat("wire form of ", name, " holds a field in another wire type than its own"));
  }
  static absl::Status NotCanonical(const std::string& name) {
    return absl::FailedPreconditionError(absl::StrCat("wire form of ", name, " is read only by parsing"));
  }

  // Whether the sorted occurrences [base, end) give each singular field once
  // and one member of each oneof, as the generated serializer does. (The
  // parser merges the parts of a message given twice and checks every
  // value given, where this writer takes the last.)
  bool Canonical(const MessageTable& t, std::size_t base, std::size_t end) const {
    absl::InlinedVector<bool, 4> oneof_seen(static_cast<std::size_t>(t.oneof_count), false);
    for (std::size_t k = base; k < end;) {
      const int field = occurrences_[k].field;
      std::size_t next = k + 1;
      while (next < end && occurrences_[next].field == field) ++next;
      const FieldEntry& f = t.fields[field];
      if (!f.repeated && !f.map && next - k > 1) return false;
      if (f.oneof_index >= 0) {
        if (oneof_seen[f.oneof_index]) return false;
        oneof_seen[f.oneof_index] = true;
      }
      k = next;
    }
    return true;
  }

  // The occurrences of t's known fields, in wire order; those of another
  // wire type than their field's (an unknown field under a known number)
  // are left out, as the reflective encoder never sees them. Of a peer's
  // bytes, such a field is a fault the caller must hear of, not a field
  // gone: Collect then fails with mistyped_ set.
  bool Collect(const MessageTable& t, std::string_view wire) {
    Cursor in(wire);
    while (!in.Done()) {
      int number;
      int type;
      uint64_t value = 0;
      std::string_view bytes;
      if (!in.Next(&number, &type, &value, &bytes)) return false;
      const MessageTable::NumberSlot slot = t.SlotOf(number);
      if (slot.field < 0) continue;
      if (type != slot.wire && !(slot.packable && type == kLen)) {
        if (!peer_) continue;
        mistyped_ = true;
        return false;
      }
      occurrences_.emplace_back(slot.field, type, value, bytes);
    }
    return true;
  }

  void Key(const FieldEntry& f, bool* first) {
    if (first == nullptr) return;
    Member(f.comma_key, first);
  }

  // A member's text made once, with its leading comma unless it is first.
  void Member(const std::string& comma_text, bool* first) {
    out_->append(comma_text, *first ? 1 : 0);
    *first = false;
  }

  // The key and the value of a field the wire bytes leave out, made once.
  void Unset(const FieldEntry& f, bool* first) { Member(f.comma_key_and_unset, first); }

  absl::Status Singular(const FieldEntry& f, std::size_t lo, std::size_t hi, bool* first) {
    // The last value wins; of a closed enum the last listed one, else the
    // last unlisted one (kept among the unknown fields).
    std::size_t chosen = hi;
    for (std::size_t k = lo; k < hi; ++k) {
      if (f.closed_enum && chosen != hi && !Listed(f, occurrences_[k].number) &&
          Listed(f, occurrences_[chosen].number)) {
        continue;
      }
      chosen = k;
    }
    if (chosen == hi) {
      if (f.in_oneof) return absl::OkStatus();
      if (first == nullptr) return Zero(f);
      Unset(f, first);
      return absl::OkStatus();
    }
    Key(f, first);
    const Occurrence o = occurrences_[chosen];
    return Value(f, o.number, o.bytes);
  }

  absl::Status List(const FieldEntry& f, std::size_t lo, std::size_t hi, bool* first) {
    if (lo == hi) {
      Unset(f, first);
      return absl::OkStatus();
    }
    Key(f, first);
    out_->push_back('[');
    bool any = false;
    auto item = [&](uint64_t raw, std::string_view bytes) -> absl::Status {
      // A closed list keeps its unlisted numbers among the unknown fields.
      if (f.closed_enum && !Listed(f, raw)) return absl::OkStatus();
      if (any) out_->push_back(',');
      any = true;
      if (f.cpp == CppType::CPPTYPE_MESSAGE && bytes.size() >= ItemTexts::kLeastWire) return Item(*f.message, bytes);
      return Value(f, raw, bytes);
    };
    for (std::size_t k = lo; k < hi; ++k) {
      const Occurrence o = occurrences_[k];
      absl::Status status;
      if (f.packable && o.wire == kLen) {
        Cursor in(o.bytes);
        const int element = f.wire;
        while (!in.Done() && status.ok()) {
          uint64_t raw;
          const bool read = element == kVarint ? in.Varint(&raw) : in.Fixed(element == kFixed64 ? 8 : 4, &raw);
          if (!read) return absl::InternalError(absl::StrCat("malformed packed field ", f.fd->full_name()));
          status = item(raw, {});
        }
      } else {
        status = item(o.number, o.bytes);
      }
      if (!status.ok()) return status;
    }
    out_->push_back(']');
    return absl::OkStatus();
  }

  // A list item of some size: its text as kept for its bytes, else written
  // and kept. The items inside one being written are not kept apart.
  absl::Status Item(const MessageTable& t, std::string_view wire) {
    if (writing_item_) return Message(t, wire);
    ItemTexts& texts = KeptItemTexts();
    const ItemTexts::Key key = ItemTexts::KeyOf(t, wire);
    if (texts.AppendKept(key, out_)) return absl::OkStatus();
    const std::size_t start = out_->size();
    writing_item_ = true;
    absl::Status status = Message(t, wire);
    writing_item_ = false;
    if (status.ok()) texts.Keep(key, std::string_view(*out_).substr(start));
    return status;
  }

  absl::Status Map(const FieldEntry& f, std::size_t lo, std::size_t hi, bool* first) {
    if (lo == hi) {
      Unset(f, first);
      return absl::OkStatus();
    }
    const FieldEntry& kf = *f.map_key;
    const FieldEntry& vf = *f.map_value;
    MapItems items;
    items.reserve(hi - lo);
    for (std::size_t k = lo; k < hi; ++k) {
      MapItem item;
      bool has_key = false;
      Cursor in(occurrences_[k].bytes);
      while (!in.Done()) {
        Occurrence o{};
        int number;
        if (!in.Next(&number, &o.wire, &o.number, &o.bytes)) {
          return absl::InternalError(absl::StrCat("malformed map entry of ", f.fd->full_name()));
        }
        if (number == 1 && o.wire == kf.wire) {
          if (peer_ && std::exchange(has_key, true)) return NotCanonical(f.fd->full_name());
          item.text_key = o.bytes;
          item.signed_key = Signed(kf.type, o.number);
          item.unsigned_key = kf.cpp == CppType::CPPTYPE_UINT32 ? static_cast<uint32_t>(o.number) : o.number;
        } else if (number == 2 && o.wire == vf.wire) {
          if (peer_ && item.has_value) return NotCanonical(f.fd->full_name());
          item.value = o;
          item.has_value = true;
        } else if (peer_ && (number == 1 || number == 2)) {
          // The parser would drop it from the entry.
          return Mistyped(f.fd->full_name());
        }
      }
      // An entry whose closed enum value is unlisted stays an unknown field.
      if (vf.closed_enum && item.has_value && !Listed(vf, item.value.number)) continue;
      items.push_back(item);
    }
    if (items.size() > 1) Sort(kf, &items);
    // A key given twice keeps its last value when parsed.
    if (peer_ && HasDuplicateKey(kf, items)) return NotCanonical(f.fd->full_name());
    Key(f, first);
    out_->push_back('{');
    for (std::size_t i = 0; i < items.size(); ++i) {
      const MapItem& item = items[i];
      if (i > 0) out_->push_back(',');
      switch (kf.cpp) {
        case CppType::CPPTYPE_STRING:
          if (absl::Status s = String(kf, item.text_key); !s.ok()) return s;
          break;
        case CppType::CPPTYPE_BOOL: out_->append(item.unsigned_key != 0 ? "\"true\"" : "\"false\""); break;
        case CppType::CPPTYPE_UINT32:
        case CppType::CPPTYPE_UINT64:
          out_->push_back('"');
          AppendInt(out_, item.unsigned_key);
          out_->push_back('"');
          break;
        default:
          out_->push_back('"');
          AppendInt(out_, item.signed_key);
          out_->push_back('"');
      }
      out_->push_back(':');
      absl::Status s = item.has_value ? Value(vf, item.value.number, item.value.bytes) : Zero(vf);
      if (!s.ok()) return s;
    }
    out_->push_back('}');
    return absl::OkStatus();
  }

  // Of items in key order.
  static bool HasDuplicateKey(const FieldEntry& kf, const MapItems& items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      const MapItem& a = items[i - 1];
      const MapItem& b = items[i];
      switch (kf.cpp) {
        case CppType::CPPTYPE_STRING:
          if (a.text_key == b.text_key) return true;
          break;
        case CppType::CPPTYPE_UINT32:
        case CppType::CPPTYPE_UINT64:
        case CppType::CPPTYPE_BOOL:
          if (a.unsigned_key == b.unsigned_key) return true;
          break;
        default:
          if (a.signed_key == b.signed_key) return true;
      }
    }
    return false;
  }

  static void Sort(const FieldEntry& kf, MapItems* items) {
    switch (kf.cpp) {
      case CppType::CPPTYPE_STRING:
        std::sort(items->begin(), items->end(), [](const MapItem& a, const MapItem& b) { return a.text_key < b.text_key; });
        break;
      case CppType::CPPTYPE_UINT32:
      case CppType::CPPTYPE_UINT64:
      case CppType::CPPTYPE_BOOL:
        std::sort(items->begin(), items->end(),
                  [](const MapItem& a, const MapItem& b) { return a.unsigned_key < b.unsigned_key; });
        break;
      default:
        std::sort(items->begin(), items->end(),
                  [](const MapItem& a, const MapItem& b) { return a.signed_key < b.signed_key; });
    }
  }

  // The value a field holds when the wire bytes leave it out.
  absl::Status Zero(const FieldEntry& f) {
    if (f.cpp == CppType::CPPTYPE_MESSAGE) return Message(*f.message, {});
    return Value(f, 0, {});
  }

  absl::Status String(const FieldEntry& f, std::string_view s) {
    if (!AppendJsonString(out_, s, kEscape)) {
      return absl::InvalidArgumentError(absl::StrCat("invalid UTF-8 in string field ", f.fd->full_name()));
    }
    return absl::OkStatus();
  }

  template <typename T>
  absl::Status Float(T v) {
    if (std::isfinite(v)) {
      AppendFloat(out_, v);
    } else {
      out_->append(std::isnan(v) ? "\"NaN\"" : v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    }
    return absl::OkStatus();
  }

  // One value of f: `raw` for numbers, `bytes` for texts and messages.
  absl::Status Value(const FieldEntry& f, uint64_t raw, std::string_view bytes) {
    switch (f.cpp) {
      case CppType::CPPTYPE_INT32: AppendInt(out_, static_cast<int32_t>(Signed(f.type, raw))); break;
      case CppType::CPPTYPE_UINT32: AppendInt(out_, static_cast<uint32_t>(raw)); break;
      case CppType::CPPTYPE_INT64:
        out_->push_back('"');
        AppendInt(out_, Signed(f.type, raw));
        out_->push_back('"');
        break;
      case CppType::CPPTYPE_UINT64:
        out_->push_back('"');
        AppendInt(out_, raw);
        out_->push_back('"');
        break;
      case CppType::CPPTYPE_DOUBLE: return Float(std::bit_cast<double>(raw));
      case CppType::CPPTYPE_FLOAT: return Float(std::bit_cast<float>(static_cast<uint32_t>(raw)));
      case CppType::CPPTYPE_BOOL: out_->append(raw != 0 ? "true" : "false"); break;
      case CppType::CPPTYPE_ENUM: {
        const int v = static_cast<int32_t>(static_cast<uint32_t>(raw));
        if (v >= 0 && v < static_cast<int>(f.enum_texts.size())) {
          if (f.enum_texts[v].empty()) {
            AppendInt(out_, v);
          } else {
            out_->append(f.enum_texts[v]);
          }
          break;
        }
        const pb::EnumValueDescriptor* ev = f.fd->enum_type()->FindValueByNumber(v);
        if (ev != nullptr) {
          AppendJsonString(out_, ev->name(), kEscape);
        } else {
          AppendInt(out_, v);
        }
        break;
      }
      case CppType::CPPTYPE_STRING:
        if (f.bytes) {
          out_->push_back('"');
          AppendBase64(out_, bytes);
          out_->push_back('"');
          break;
        }
        return String(f, bytes);
      case CppType::CPPTYPE_MESSAGE: return Message(*f.message, bytes);
    }
    return absl::OkStatus();
  }

  static constexpr EscapeOptions kEscape{};
  std::string* out_;
  const bool peer_;
  int depth_ = 0;
  bool writing_item_ = false;
  bool mistyped_ = false;
  // The known fields of each message being written, innermost last.
  std::vector<Occurrence> occurrences_;
};

}  // namespace

absl::Status WriteRestFromWire(const MessageTable& t, std::string_view wire, std::string* out) {
  return WireWriter(out, /*peer=*/false).Message(t, wire);
}

absl::Status WriteRestFromPeerWire(const MessageTable& t, std::string_view wire, std::string* out) {
  return WireWriter(out, /*peer=*/true).Message(t, wire);
}

}  // namespace vorn::utils::protojson::internal
