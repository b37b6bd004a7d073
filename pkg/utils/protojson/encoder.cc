/*
 * Writes protobuf messages as JSON text, appended to a caller's string. Encoder walks a message by
 * reflection along its type's table, while EncodeTo sends kRest messages through their serialized
 * bytes and the wire writer where the type allows it. Outside kKube, required fields are checked
 * before any text is written. For kRest the type's table also remembers how much text a wire byte
 * has taken, so later calls reserve enough room at once. The functions around TextAroundItems
 * write a message with an empty list and then fit ready item texts into the gap. A failed call may
 * leave partial text in the output string.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/unknown_field_set.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/json_text.h"
#include "pkg/utils/protojson/number_text.h"
#include "pkg/utils/protojson/table.h"
#include "pkg/utils/protojson/wire_writer.h"

namespace vorn::utils::protojson {
namespace {

namespace pb = google::protobuf;
using internal::FieldEntry;
using internal::MessageTable;
using CppType = pb::FieldDescriptor::CppType;
// Most maps of the API are a few labels or add-ons.
using MapEntries = absl::InlinedVector<const pb::Message*, 8>;

using internal::AppendFloat;
using internal::AppendInt;

// The last varint that the unknown fields hold under fd's number.
bool UnlistedEnumValue(const pb::Message& m, const pb::Reflection* r, const pb::FieldDescriptor* fd, int* value) {
  // The whole set is walked because the same number may occur more than once and the last
  // occurrence counts. If there is none, *value is left unset.
  const pb::UnknownFieldSet& unknown = r->GetUnknownFields(m);
  bool found = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const pb::UnknownField& u = unknown.field(i);
    if (u.number() == fd->number() && u.type() == pb::UnknownField::TYPE_VARINT) {
      *value = static_cast<int>(static_cast<int64_t>(u.varint()));
      found = true;
    }
  }
  return found;
}

// Writes one message tree for one profile. Text is appended as the walk proceeds and is not taken
// back on an error, so the caller has to drop the output then.
class Encoder {
 public:
  Encoder(Profile profile, std::string* out)
      : profile_(profile), out_(out), escape_{profile != Profile::kRest, profile != Profile::kRest} {}

  // Notes where the list of `list` begins when written (see EncodeRestWithItems).
  void MarkList(const pb::FieldDescriptor* list) { gap_field_ = list; }
  // An offset into the whole output string, or npos if the marked list was not written.
  size_t MarkedList() const { return gap_; }

  absl::Status Message(const MessageTable& t, const pb::Message& m) {
    if (t.hook && t.hook->Writes()) return t.hook->Write(m, out_);
    if (t.special == MessageTable::Special::kUnsupported) {
      return absl::UnimplementedError(absl::StrCat("JSON form of ", t.descriptor->full_name(), " is not supported"));
    }
    const pb::Reflection* r = m.GetReflection();
    // A wrapper is written as its bare inner value, with no braces or name around it; the decoder
    // reads it back the same way.
    if (t.special == MessageTable::Special::kWrapper) return Value(t.fields[0], m, r, -1);
    out_->push_back('{');
    bool first = true;
    for (const FieldEntry& f : t.fields) {
      const pb::FieldDescriptor* fd = f.fd;
      if (f.repeated) {
        const int n = r->FieldSize(m, fd);
        // Empty lists and maps are left out, except under kRest, which writes them as [] and {}.
        if (n == 0 && profile_ != Profile::kRest) continue;
        Key(f, &first);
        if (f.map) {
          if (absl::Status s = Map(f, m, r, n); !s.ok()) return s;
        } else {
          out_->push_back('[');
          // Without MarkList gap_field_ is null and matches no field. The position is taken before
          // any item is written, so it is the place where items can be inserted.
          if (fd == gap_field_) gap_ = out_->size();
          for (int i = 0; i < n; ++i) {
            if (i > 0) out_->push_back(',');
            if (absl::Status s = Value(f, m, r, i); !s.ok()) return s;
          }
          out_->push_back(']');
        }
        continue;
      }
      // Enums are kept out of this shortcut because they may hold an unlisted number, which has to
      // be looked for further down.
      if (profile_ == Profile::kRest && !f.nullable && !f.in_oneof && f.cpp != CppType::CPPTYPE_ENUM) {
        // A scalar without presence is written set or not: no need to ask.
        Key(f, &first);
        if (absl::Status s = Value(f, m, r, -1); !s.ok()) return s;
        continue;
      }
      const bool has = r->HasField(m, fd);
      // This comes before the test for unset fields because reflection reports such a field as not
      // set, and it would otherwise be left out or written with its default.
      if (!has && f.cpp == CppType::CPPTYPE_ENUM) {
        // A closed enum keeps a number it does not list among the unknown
        // fields; it is still the field's value.
        int unlisted;
        if (UnlistedEnumValue(m, r, fd, &unlisted)) {
          Key(f, &first);
          Enum(f, unlisted);
          continue;
        }
      }
      if (!has) {
        // Outside kRest an unset field is simply omitted. kRest omits it just when it belongs to a
        // oneof, as writing it would make it look like the chosen member.
        if (profile_ != Profile::kRest || f.in_oneof) continue;
        if (f.nullable) {
          Key(f, &first);
          out_->append("null");
          continue;
        }
        // A proto3 scalar at its zero value: written as such below.
      } else if (profile_ == Profile::kKube && f.bytes) {
        std::string scratch;
        // Bytes that are present but empty are left out under kKube; an empty string field that is
        // present is still written.
        if (r->GetStringReference(m, fd, &scratch).empty()) continue;
      }
      Key(f, &first);
      if (absl::Status s = Value(f, m, r, -1); !s.ok()) return s;
    }
    out_->push_back('}');
    return absl::OkStatus();
  }

 private:
  // f.key is appended as it stands and nothing is added after it, so the table's text has to hold
  // the quoted name together with its colon.
  void Key(const FieldEntry& f, bool* first) {
    if (!*first) out_->push_back(',');
    *first = false;
    out_->append(f.key);
  }

  absl::Status String(const FieldEntry& f, const std::string& s) {
    if (!AppendJsonString(out_, s, escape_)) {
      return absl::InvalidArgumentError(absl::StrCat("invalid UTF-8 in string field ", f.fd->full_name()));
    }
    return absl::OkStatus();
  }

  // 64-bit integers are quoted outside kKube, since JSON readers that use doubles lose digits
  // above 2^53. This mirrors the decoder, which takes integers from strings in just those
  // profiles.
  template <typename T>
  void Int64(T v) {
    if (profile_ == Profile::kKube) {
      AppendInt(out_, v);
    } else {
      out_->push_back('"');
      AppendInt(out_, v);
      out_->push_back('"');
    }
  }

  // A template, so that a float reaches AppendFloat as a float and is not widened to double first.
  // Values that are not finite have no JSON number form: kKube fails on them and the others write
  // a quoted name.
  template <typename T>
  absl::Status Float(const FieldEntry& f, T v) {
    if (std::isfinite(v)) {
      AppendFloat(out_, v);
      return absl::OkStatus();
    }
    if (profile_ == Profile::kKube) {
      return absl::InvalidArgumentError(absl::StrCat("unsupported value ", v, " in field ", f.fd->full_name()));
    }
    out_->append(std::isnan(v) ? "\"NaN\"" : v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    return absl::OkStatus();
  }

  // kKube writes plain numbers unless the field is marked named_enum; the other profiles write
  // names. A number without a name becomes an empty string for a named_enum field and stays a
  // number otherwise.
  void Enum(const FieldEntry& f, int v) {
    if (profile_ == Profile::kKube && !f.named_enum) {
      AppendInt(out_, v);
      return;
    }
    const pb::EnumValueDescriptor* ev = f.fd->enum_type()->FindValueByNumber(v);
    if (ev != nullptr) {
      AppendJsonString(out_, ev->name(), escape_);
    } else if (f.named_enum) {
      out_->append("\"\"");
    } else {
      AppendInt(out_, v);
    }
  }

  // One value of field f: the singular value (index < 0) or a list item.
  absl::Status Value(const FieldEntry& f, const pb::Message& m, const pb::Reflection* r, int index) {
    const pb::FieldDescriptor* fd = f.fd;
    // Reflection has separate getters for singular and repeated fields, and calling the wrong one
    // is a fatal error, so index has to be negative exactly when the field is read as singular.
    const bool one = index < 0;
    switch (f.cpp) {
      case CppType::CPPTYPE_INT32: AppendInt(out_, one ? r->GetInt32(m, fd) : r->GetRepeatedInt32(m, fd, index)); break;
      case CppType::CPPTYPE_UINT32: AppendInt(out_, one ? r->GetUInt32(m, fd) : r->GetRepeatedUInt32(m, fd, index)); break;
      case CppType::CPPTYPE_INT64: Int64(one ? r->GetInt64(m, fd) : r->GetRepeatedInt64(m, fd, index)); break;
      case CppType::CPPTYPE_UINT64: Int64(one ? r->GetUInt64(m, fd) : r->GetRepeatedUInt64(m, fd, index)); break;
      case CppType::CPPTYPE_DOUBLE: return Float(f, one ? r->GetDouble(m, fd) : r->GetRepeatedDouble(m, fd, index));
      case CppType::CPPTYPE_FLOAT: return Float(f, one ? r->GetFloat(m, fd) : r->GetRepeatedFloat(m, fd, index));
      case CppType::CPPTYPE_BOOL:
        out_->append((one ? r->GetBool(m, fd) : r->GetRepeatedBool(m, fd, index)) ? "true" : "false");
        break;
      case CppType::CPPTYPE_ENUM: Enum(f, one ? r->GetEnumValue(m, fd) : r->GetRepeatedEnumValue(m, fd, index)); break;
      case CppType::CPPTYPE_STRING: {
        std::string scratch;
        // The reference may point into the message or into scratch, so scratch has to live until
        // the text has been written.
        const std::string& s =
            one ? r->GetStringReference(m, fd, &scratch) : r->GetRepeatedStringReference(m, fd, index, &scratch);
        if (f.bytes) {
          out_->push_back('"');
          AppendBase64(out_, s);
          out_->push_back('"');
          break;
        }
        return String(f, s);
      }
      case CppType::CPPTYPE_MESSAGE:
        return Message(*f.message, one ? r->GetMessage(m, fd) : r->GetRepeatedMessage(m, fd, index));
    }
    return absl::OkStatus();
  }

  absl::Status Map(const FieldEntry& f, const pb::Message& m, const pb::Reflection* r, int n) {
    const FieldEntry& kf = *f.map_key;
    const FieldEntry& vf = *f.map_value;
    MapEntries entries;
    entries.reserve(n);
    // Sorting works on pointers to the entries, which leaves the message untouched. They are good
    // only as long as the message does not change.
    for (int i = 0; i < n; ++i) entries.push_back(&r->GetRepeatedMessage(m, f.fd, i));
    // Protobuf promises no iteration order for maps, so without this step equal messages could
    // give different texts.
    if (n > 1) SortByKey(kf, &entries);
    out_->push_back('{');
    for (int i = 0; i < n; ++i) {
      const pb::Message& e = *entries[i];
      const pb::Reflection* er = e.GetReflection();
      if (i > 0) out_->push_back(',');
      // JSON object keys are strings, so bool and integer keys are put in quotes in each profile,
      // kKube included.
      switch (kf.cpp) {
        case CppType::CPPTYPE_STRING: {
          std::string scratch;
          if (absl::Status s = String(kf, er->GetStringReference(e, kf.fd, &scratch)); !s.ok()) return s;
          break;
        }
        case CppType::CPPTYPE_BOOL: out_->append(er->GetBool(e, kf.fd) ? "\"true\"" : "\"false\""); break;
        default:
          out_->push_back('"');
          switch (kf.cpp) {
            case CppType::CPPTYPE_INT32: AppendInt(out_, er->GetInt32(e, kf.fd)); break;
            case CppType::CPPTYPE_UINT32: AppendInt(out_, er->GetUInt32(e, kf.fd)); break;
            case CppType::CPPTYPE_INT64: AppendInt(out_, er->GetInt64(e, kf.fd)); break;
            case CppType::CPPTYPE_UINT64: AppendInt(out_, er->GetUInt64(e, kf.fd)); break;
            default: break;
          }
          out_->push_back('"');
      }
      out_->push_back(':');
      if (vf.cpp == CppType::CPPTYPE_STRING && !vf.bytes) {
        std::string scratch;
        if (absl::Status s = String(vf, er->GetStringReference(e, vf.fd, &scratch)); !s.ok()) return s;
      } else if (absl::Status s = Value(vf, e, er, -1); !s.ok()) {
        return s;
      }
    }
    out_->push_back('}');
    return absl::OkStatus();
  }

  // Orders strings by their bytes and integers by value: as strings "10" comes before "9", as
  // integers 9 comes before 10.
  static void SortByKey(const FieldEntry& kf, MapEntries* entries) {
    const pb::FieldDescriptor* k = kf.fd;
    if (kf.cpp == CppType::CPPTYPE_STRING) {
      // String keys are fetched once per entry, ahead of the sort, which saves two reflection
      // calls on each comparison.
      absl::InlinedVector<std::pair<std::string_view, const pb::Message*>, 8> keyed;
      keyed.reserve(entries->size());
      for (const pb::Message* e : *entries) {
        // The views are used after this loop step ends, so they have to point at the strings in
        // the entries; a local scratch string would be gone by then.
        keyed.emplace_back(e->GetReflection()->GetStringReference(*e, k, nullptr), e);
      }
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < keyed.size(); ++i) (*entries)[i] = keyed[i].second;
      return;
    }
    std::sort(entries->begin(), entries->end(), [k, &kf](const pb::Message* a, const pb::Message* b) {
      const pb::Reflection* r = a->GetReflection();
      switch (kf.cpp) {
        case CppType::CPPTYPE_INT32: return r->GetInt32(*a, k) < r->GetInt32(*b, k);
        case CppType::CPPTYPE_UINT32: return r->GetUInt32(*a, k) < r->GetUInt32(*b, k);
        case CppType::CPPTYPE_INT64: return r->GetInt64(*a, k) < r->GetInt64(*b, k);
        case CppType::CPPTYPE_UINT64: return r->GetUInt64(*a, k) < r->GetUInt64(*b, k);
        case CppType::CPPTYPE_BOOL: return r->GetBool(*a, k) < r->GetBool(*b, k);
        // Treating two entries as equal keeps the comparison valid for std::sort.
        default: return false;
      }
    });
  }

  const Profile profile_;
  std::string* out_;
  const EscapeOptions escape_;
  // Where the list of gap_field_ began, just after its '['.
  const pb::FieldDescriptor* gap_field_ = nullptr;
  size_t gap_ = std::string::npos;
};

bool MissingRequired(const pb::Message& m, const MessageTable& t, std::string* name);

// The generated check is far cheaper than the reflective walk, which is only
// needed to name the field.
bool AnyMissingRequired(const pb::Message& m, const MessageTable& t, std::string* name) {
  // If nothing is missing, *name is left as the caller passed it.
  if (!t.may_miss_required || m.IsInitialized()) return false;
  return MissingRequired(m, t, name);
}

// Finds one unset required field and stores its full name. It looks at the message's own fields
// before going into nested ones, so an outer gap is reported ahead of an inner one. The recursion
// calls this function directly, because IsInitialized has already covered the nested messages.
bool MissingRequired(const pb::Message& m, const MessageTable& t, std::string* name) {
  if (!t.may_miss_required) return false;
  const pb::Reflection* r = m.GetReflection();
  for (const FieldEntry& f : t.fields) {
    if (f.fd->is_required() && !r->HasField(m, f.fd)) {
      *name = f.fd->full_name();
      return true;
    }
  }
  for (const FieldEntry& f : t.fields) {
    // A map entry is itself a message, so the type to look into is that of its value. Scalar
    // fields have no inner table, and types that cannot miss a required field are passed over
    // without visiting their items.
    const MessageTable* inner = f.map ? f.map_value->message : f.message;
    if (inner == nullptr || !inner->may_miss_required) continue;
    if (f.map) {
      const pb::FieldDescriptor* vf = f.map_value->fd;
      for (int i = 0; i < r->FieldSize(m, f.fd); ++i) {
        const pb::Message& e = r->GetRepeatedMessage(m, f.fd, i);
        if (MissingRequired(e.GetReflection()->GetMessage(e, vf), *inner, name)) return true;
      }
    } else if (f.repeated) {
      // Lists are searched item by item. For a singular message the presence test below is needed:
      // reading an unset one gives the default instance, whose required fields are unset and would
      // be reported wrongly.
      for (int i = 0; i < r->FieldSize(m, f.fd); ++i) {
        if (MissingRequired(r->GetRepeatedMessage(m, f.fd, i), *inner, name)) return true;
      }
    } else if (r->HasField(m, f.fd) && MissingRequired(r->GetMessage(m, f.fd), *inner, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns an empty string if nothing is missing. The decoder calls this after reading kRest and
// kOwn input, with the kRest table in both cases.
std::string FirstMissingRequired(const pb::Message& message) {
  std::string name;
  AnyMissingRequired(message, internal::TableFor(message.GetDescriptor(), Profile::kRest), &name);
  return name;
}

namespace {

// kKube does not insist on required fields, here as in the decoder.
absl::Status CheckRequired(const pb::Message& message, const MessageTable& t, Profile profile) {
  if (profile == Profile::kKube) return absl::OkStatus();
  std::string missing;
  if (AnyMissingRequired(message, t, &missing)) {
    return absl::InvalidArgumentError(absl::StrCat("proto: required field ", missing, " not set"));
  }
  return absl::OkStatus();
}

}  // namespace

// Takes the reflective walk in each profile, whereas EncodeTo may pick the wire writer for kRest.
absl::Status internal::EncodeByReflection(const pb::Message& message, Profile profile, std::string* out) {
  const MessageTable& t = internal::TableFor(message.GetDescriptor(), profile);
  if (absl::Status s = CheckRequired(message, t, profile); !s.ok()) return s;
  return Encoder(profile, out).Message(t, message);
}

namespace {

// Raises t's bytes of text per wire byte to what this message took.
void LearnTextPerWireByte(const MessageTable& t, size_t wire_size, size_t text_size) {
  // The fixed slack covers small messages: their ratio says little.
  if (wire_size < 64) return;
  // The added 1 rounds the ratio up: 4500 bytes of text from 1000 wire bytes count as 5 per byte,
  // so the next message of that size gets room for 5000 plus the slack. The cap keeps one unusual
  // message from inflating later estimates.
  const auto seen = static_cast<uint32_t>(std::min<size_t>(text_size / wire_size + 1, MessageTable::kMostTextPerWireByte));
  uint32_t known = t.text_per_wire_byte.load(std::memory_order_relaxed);
  // A failed exchange loads the current value into `known`, so the loop ends once another thread
  // has stored as much or more, and the value only rises. Relaxed order is enough because the
  // number is a hint and guards no other data.
  while (seen > known && !t.text_per_wire_byte.compare_exchange_weak(known, seen, std::memory_order_relaxed)) {
  }
}

// REST writes every field, several times the binary size: room for as much
// as this type has taken spares a long list the regrowth of its text (and
// the fresh pages each step touches). Room never written costs no memory.
void ReserveRestText(const MessageTable& t, size_t wire_size, std::string* out) {
  // Limits the estimate, not the output: longer text still fits, as the string grows in the usual
  // way.
  constexpr size_t kMostRoom = size_t{64} << 20;
  const size_t per_byte = t.text_per_wire_byte.load(std::memory_order_relaxed);
  const size_t room = out->size() + std::min(wire_size * per_byte, kMostRoom) + 256;
  // Reserving is skipped when there is room already; before C++20, a smaller reserve could be
  // taken as a request to shrink.
  if (room > out->capacity()) out->reserve(room);
}

}  // namespace

// Appends to *out and keeps what it already holds. kRest goes through wire bytes if the type and
// size allow it, and the other profiles use reflection.
absl::Status EncodeTo(const pb::Message& message, Profile profile, std::string* out) {
  const MessageTable& t = internal::TableFor(message.GetDescriptor(), profile);
  if (absl::Status s = CheckRequired(message, t, profile); !s.ok()) return s;
  if (profile != Profile::kRest) return Encoder(profile, out).Message(t, message);
  // This call also caches the sizes inside the message, which both serializer calls below depend
  // on. The message must not change in between.
  const size_t wire_size = message.ByteSizeLong();
  const size_t start = out->size();
  ReserveRestText(t, wire_size, out);
  absl::Status status;
  // The array stream below takes its size as an int, so larger messages are written by reflection.
  if (!t.wire_writable || wire_size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    status = Encoder(profile, out).Message(t, message);
  } else {
    // The generated serializer reads the fields far faster than reflection.
    std::string wire(wire_size, '\0');
    if (t.items_reach_maps) {
      // Maps in key order: equal list items give equal bytes, so their kept
      // texts are found again (a copied map may iterate in another order).
      pb::io::ArrayOutputStream array(wire.data(), static_cast<int>(wire_size));
      pb::io::CodedOutputStream coded(&array);
      coded.SetSerializationDeterministic(true);
      message.SerializeWithCachedSizes(&coded);
    } else {
      // This writes straight into the buffer without a bounds check, so the buffer has to have
      // exactly the size computed above.
      message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(wire.data()));
    }
    status = internal::WriteRestFromWire(t, wire, out);
  }
  // Only the text added by this call is counted, since *out may have held some before. Failed
  // writes teach nothing, as their text is incomplete.
  if (status.ok()) LearnTextPerWireByte(t, wire_size, out->size() - start);
  return status;
}

// Types that might miss a required field are excluded, because with bytes alone there is no
// message on which that could be checked first.
bool WritableFromPeerWire(const pb::Descriptor* type) {
  const MessageTable& t = internal::TableFor(type, Profile::kRest);
  return t.wire_writable && !t.may_miss_required;
}

// Turns serialized bytes directly into kRest text, without building a message. The condition of
// WritableFromPeerWire is tested again here, so a caller who did not ask first gets an error and
// *out stays unchanged.
absl::Status EncodeRestFromPeerWire(const pb::Descriptor* type, std::string_view wire, std::string* out) {
  const MessageTable& t = internal::TableFor(type, Profile::kRest);
  if (!t.wire_writable || t.may_miss_required) {
    return absl::FailedPreconditionError(absl::StrCat(type->full_name(), " is written from messages only"));
  }
  const size_t start = out->size();
  ReserveRestText(t, wire.size(), out);
  absl::Status status = internal::WriteRestFromPeerWire(t, wire, out);
  if (status.ok()) LearnTextPerWireByte(t, wire.size(), out->size() - start);
  return status;
}

absl::StatusOr<TextAroundItems> EncodeRestAroundItems(const pb::Message& message, const pb::FieldDescriptor* list) {
  const MessageTable& t = internal::TableFor(message.GetDescriptor(), Profile::kRest);
  if (absl::Status s = CheckRequired(message, t, Profile::kRest); !s.ok()) return s;
  // The null test has to come first, as the others read the descriptor. Maps count as repeated
  // fields and are ruled out separately. The list has to be empty so that the gap lies between "["
  // and "]" with nothing in it.
  if (list == nullptr || list->containing_type() != message.GetDescriptor() || !list->is_repeated() || list->is_map() ||
      list->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE ||
      message.GetReflection()->FieldSize(message, list) != 0) {
    return absl::InvalidArgumentError("not an empty list of messages of the message");
  }
  // The rest of the message (small), with the list written as "[]".
  TextAroundItems around;
  Encoder encoder(Profile::kRest, &around.text);
  encoder.MarkList(list);
  if (absl::Status s = encoder.Message(t, message); !s.ok()) return s;
  around.gap = encoder.MarkedList();
  // Happens when the type does not go through the field loop, for example because a hook writes
  // it.
  if (around.gap == std::string::npos) return absl::InternalError("the list was not written");
  return around;
}

// The pieces are views and own no text, so this object and the items have to outlive them.
std::vector<std::string_view> TextAroundItems::Pieces(const std::vector<std::string_view>& items) const {
  std::vector<std::string_view> pieces;
  // With n items there are n - 1 commas plus the text before and after, which makes 2n + 1: three
  // items give seven pieces.
  pieces.reserve(2 * items.size() + 1);
  pieces.push_back(Before());
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) pieces.push_back(",");
    pieces.push_back(items[i]);
  }
  pieces.push_back(After());
  return pieces;
}

// Each item has to be the finished JSON text of one list element, since it is copied in unchanged.
// The list in the message itself must be empty.
absl::StatusOr<std::string> EncodeRestWithItems(const pb::Message& message, const pb::FieldDescriptor* list,
                                                const std::vector<std::string_view>& items) {
  auto around = EncodeRestAroundItems(message, list);
  if (!around.ok()) return around.status();
  // `around` has to stay alive until the last append, because the pieces refer to its text.
  const std::vector<std::string_view> pieces = around->Pieces(items);
  // One text of its exact size: a long list's text regrown step by step
  // costs more in copies and fresh pages than the items' texts themselves.
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

// Returns the text as a new string. On an error the partial text is dropped with the local string,
// so the caller sees the status alone.
absl::StatusOr<std::string> Encode(const pb::Message& message, Profile profile) {
  std::string out;
  out.reserve(256);
  if (absl::Status s = EncodeTo(message, profile, &out); !s.ok()) return s;
  return out;
}

}  // namespace vorn::utils::protojson
