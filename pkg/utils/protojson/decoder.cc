/*
 * Fills a protobuf message from JSON text, using reflection and the per-type tables of field
 * entries. DecodeValue starts a Decoder, which pulls tokens from one JsonReader and recurses from
 * Message through Field into List, Map or Scalar. The Profile decides how nulls, duplicates,
 * unknown enum names and wrong kinds are treated. A method that returns false has stopped the
 * read, and callers pass that straight up while the path to the failing value stays recorded.
 * Finish then turns the recorded state into one status, so it has to run after the read. kKube
 * also collects its first conversion error and reads on, so a true result does not yet mean
 * success.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/json_text.h"
#include "pkg/utils/protojson/reader.h"
#include "pkg/utils/protojson/table.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::utils::protojson {
namespace {

namespace pb = google::protobuf;
using internal::FieldEntry;
using internal::MessageTable;
using CppType = pb::FieldDescriptor::CppType;

// The two failures are kept apart because integer fields report them differently: kNotInteger as
// an invalid value, kRange as a value out of range.
enum class Num { kOk, kNotInteger, kRange };

absl::string_view A(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// An integer from a JSON number literal. With `exact_only` the literal must
// be plain digits; otherwise a fraction or exponent is fine when the value is
// whole (1.0, 1e2).
Num ParseInteger(std::string_view lit, bool exact_only, bool is_unsigned, int bits, uint64_t* magnitude, bool* neg) {
  *neg = false;
  // Callers pass raw text here too, such as map keys and the contents of JSON strings, so the
  // literal's shape is checked in full rather than taken as given.
  std::size_t i = 0;
  if (i < lit.size() && lit[i] == '-') {
    *neg = true;
    ++i;
  }
  // Integer and fraction digits are joined here without the point, and exp10 keeps the scale.
  // "12.50e1" gives digits "1250" and exp10 -2 + 1 = -1; dropping one trailing zero leaves 125.
  std::string digits;
  std::size_t int_start = i;
  while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') ++i;
  // At least one digit is needed before any point, which refuses "", "-" and ".5".
  if (i == int_start) return Num::kNotInteger;
  digits.assign(lit.substr(int_start, i - int_start));
  int64_t exp10 = 0;
  if (i < lit.size() && lit[i] == '.') {
    if (exact_only) return Num::kNotInteger;
    ++i;
    const std::size_t frac_start = i;
    while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') ++i;
    if (i == frac_start) return Num::kNotInteger;
    digits.append(lit.substr(frac_start, i - frac_start));
    exp10 -= static_cast<int64_t>(i - frac_start);
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    if (exact_only) return Num::kNotInteger;
    ++i;
    bool eneg = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) eneg = lit[i++] == '-';
    int64_t e = 0;
    const std::size_t exp_start = i;
    while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') {
      // Digits past the cap are consumed but not added, so a very long exponent cannot overflow e,
      // which stays below 1000000. Such an exponent is still large enough to give the right answer
      // below.
      if (e < 100000) e = e * 10 + (lit[i] - '0');
      ++i;
    }
    if (i == exp_start) return Num::kNotInteger;
    exp10 += eneg ? -e : e;
  }
  if (i != lit.size()) return Num::kNotInteger;
  // Drop leading zeros, then scale by the exponent.
  const std::size_t nz = digits.find_first_not_of('0');
  // Zero is settled before scaling, so "0e999" is 0 and not out of range. Clearing the sign makes
  // "-0" acceptable for unsigned fields as well.
  if (nz == std::string::npos) {
    *magnitude = 0;
    *neg = false;
    return Num::kOk;
  }
  digits.erase(0, nz);
  // A negative scale means the last `drop` digits lie behind the point, so the value is whole just
  // when they are all zero: "1.0" has digits "10" and becomes "1", while "1.5" is refused.
  if (exp10 < 0) {
    const std::size_t drop = static_cast<std::size_t>(-exp10);
    // More places to drop than digits means a nonzero value below 1, such as 0.01. This has to
    // come before the subtraction below, which would wrap around.
    if (drop >= digits.size() + 1) return Num::kNotInteger;
    if (drop > digits.size()) return Num::kNotInteger;
    if (digits.find_first_not_of('0', digits.size() - drop) != std::string::npos) return Num::kNotInteger;
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 follows resize into its growing branch and warns of a memset past
// any object's size; the line above keeps `drop` within the digits, so this
// only ever shrinks them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    digits.resize(digits.size() - drop);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (digits.empty()) {
      *magnitude = 0;
      return Num::kOk;
    }
  } else if (exp10 > 0) {
    // The largest uint64_t, 18446744073709551615, has 20 digits, so anything longer cannot fit.
    // Testing before the append also keeps "1e999999" from building a string of that many zeros.
    if (digits.size() + static_cast<std::size_t>(exp10) > 20) return Num::kRange;
    digits.append(static_cast<std::size_t>(exp10), '0');
  }
  if (digits.size() > 20) return Num::kRange;
  uint64_t v = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests whether v * 10 + d would pass the maximum, without computing it, since unsigned
    // arithmetic would wrap silently.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return Num::kRange;
    v = v * 10 + d;
  }
  if (is_unsigned) {
    if (*neg && v != 0) return Num::kRange;
    // The width test comes first because shifting a 64-bit value by 64 is undefined; for 64 bits
    // the loop above has already checked the range.
    if (bits < 64 && v > (uint64_t{1} << bits) - 1) return Num::kRange;
  } else {
    // Two's complement has one more negative value than positive. For 32 bits the limit is
    // 2147483648: with a minus sign that magnitude is accepted, without one it is out of range.
    const uint64_t limit = uint64_t{1} << (bits - 1);
    if (*neg ? v > limit : v >= limit) return Num::kRange;
  }
  *magnitude = v;
  return Num::kOk;
}

// One step of the way to the value being read. An element stands for a field name (index -1, no
// key), a list item or a map key, and an item or key follows the element of its own field.
struct PathElem {
  const FieldEntry* field;
  int index;        // list item, or -1
  std::string key;  // map key, when `is_key`
  bool is_key = false;
};

// Holds the state of a single read. Methods return false once the reader has failed; under kKube
// true may also mean that a bad value was noted in deferred_ and passed over.
class Decoder {
 public:
  Decoder(Profile profile, std::string_view text)
      : profile_(profile), reader_(text), replace_(profile != Profile::kRest) {}

  JsonReader& reader() { return reader_; }

  // The order matters. A failed hook also fails the reader with a placeholder text, so the hook's
  // own status is returned first, unchanged. A reader failure outranks a deferred error, even one
  // noted earlier in the text.
  absl::Status Finish() {
    if (!hook_error_.ok()) return hook_error_;
    if (reader_.failed()) return absl::InvalidArgumentError(WithPath(reader_.error()));
    if (!deferred_.empty()) return absl::InvalidArgumentError(deferred_);
    return absl::OkStatus();
  }

  // The message at the current position (an object, or the form of a hook).
  bool Message(const MessageTable& t, pb::Message* m) {
    // A hook may read some JSON kinds and decline others; a declined kind falls through to the
    // ordinary forms below.
    if (t.hook) {
      JsonKind kind;
      if (!reader_.PeekKind(&kind)) return false;
      if (t.hook->Reads(kind)) return Hook(t, m);
    }
    if (t.special == MessageTable::Special::kUnsupported) {
      return Fail(absl::StrCat("JSON form of ", t.descriptor->full_name(), " is not supported"));
    }
    // A wrapper has no object around it in JSON: the value at the current position goes directly
    // into the type's first field.
    if (t.special == MessageTable::Special::kWrapper) {
      return Singular(t.fields[0], m, m->GetReflection());
    }
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    if (kind != JsonKind::kObject) return Mismatch(kind, "object");
    if (!reader_.BeginObject()) return false;
    const pb::Reflection* r = m->GetReflection();
    // Per field: 1 seen under the proto name, 2 under the JSON name.
    absl::InlinedVector<uint8_t, 32> seen(t.fields.size(), 0);
    // Holds, per oneof, the index of the member that has been set, or -1 while there is none.
    absl::InlinedVector<int, 4> oneof_seen(t.oneof_count, -1);
    std::string scratch;
    std::string lower;
    while (true) {
      std::string_view key;
      bool done;
      if (!reader_.NextMember(&key, &scratch, replace_, &done)) return false;
      if (done) return true;
      int index = -1;
      bool by_json = false;
      // Exact names come first. Under kKube alone a key that matches none is tried again in lower
      // case, so an exact match beats one that differs in case.
      auto it = t.names.find(absl::string_view(key.data(), key.size()));
      if (it != t.names.end()) {
        index = it->second.index;
        by_json = it->second.json;
      } else if (profile_ == Profile::kKube) {
        lower.assign(key);
        absl::AsciiStrToLower(&lower);
        auto lit = t.lower_names.find(lower);
        if (lit != t.lower_names.end()) index = lit->second;
      }
      if (index < 0) {
        // Unknown members are dropped in each profile, but their value has to be consumed or the
        // reader would not stand at the next member.
        if (!reader_.SkipValue()) return false;
        continue;
      }
      const FieldEntry& f = t.fields[index];
      if (profile_ == Profile::kRest) {
        // Any earlier mark counts, so under kRest a field given once by its proto name and once by
        // its JSON name is a duplicate too.
        if (seen[index] != 0) return Fail(absl::StrCat("duplicate field ", textconv::QuoteEscaped(key)));
        if (f.oneof_index >= 0) {
          JsonKind vk;
          if (!reader_.PeekKind(&vk)) return false;
          // A null does not claim the oneof: {"a":null,"b":1} is accepted for two members of the
          // same oneof, while two non-null members are an error.
          if (vk != JsonKind::kNull) {
            if (oneof_seen[f.oneof_index] >= 0) {
              return Fail(absl::StrCat("error parsing ", textconv::QuoteEscaped(key), ", oneof ",
                                       f.fd->real_containing_oneof()->full_name(), " is already set"));
            }
            oneof_seen[f.oneof_index] = index;
          }
        }
      } else if (profile_ == Profile::kOwn && !by_json && (seen[index] & 2)) {
        // The value under the JSON name wins.
        if (!reader_.SkipValue()) return false;
        continue;
      }
      // With these marks the order of two spellings does not matter under kOwn: a proto-name value
      // after the JSON name is skipped above, and one before it is overwritten when the JSON name
      // arrives.
      seen[index] |= by_json ? 2 : 1;
      // The element is popped only after success. An early return leaves it in place, which is how
      // Finish can still name the failing field.
      path_.push_back(PathElem{&f, -1, {}});
      if (!Field(f, m, r)) return false;
      path_.pop_back();
    }
  }

 private:
  bool Fail(std::string message) { return reader_.Fail(std::move(message)); }

  // Joins the path as it appears in errors: field names are separated by dots, while items and
  // keys attach directly, as in spec.ports[2].name or labels[app].
  std::string PathText() const {
    std::string out;
    for (const PathElem& e : path_) {
      if (e.is_key) {
        absl::StrAppend(&out, "[", e.key, "]");
      } else if (e.index >= 0) {
        absl::StrAppend(&out, "[", e.index, "]");
      } else {
        if (!out.empty()) out.push_back('.');
        out.append(e.field->name);
      }
    }
    return out;
  }

  std::string WithPath(const std::string& message) const {
    if (path_.empty()) return message;
    return absl::StrCat("field ", textconv::QuoteEscaped(PathText()), ": ", message);
  }

  // A value of the wrong JSON kind. kKube notes the first and reads on.
  bool Mismatch(JsonKind got, std::string_view want) {
    // The value has not been consumed yet, which callers must ensure: kKube skips it here to reach
    // the next token, and the noted offset is the one before that skip.
    const std::string message = absl::StrCat("cannot read ", JsonKindName(got), " as ", A(want));
    if (profile_ == Profile::kKube) {
      if (deferred_.empty()) {
        deferred_ = absl::StrCat(WithPath(message), " at offset ", reader_.offset());
      }
      return reader_.SkipValue();
    }
    return Fail(message);
  }

  // A value of the right kind that does not convert. kKube notes the first
  // and reads on (the value is consumed already).
  bool Invalid(std::string message) {
    if (profile_ == Profile::kKube) {
      if (deferred_.empty()) deferred_ = absl::StrCat(WithPath(message), " at offset ", reader_.offset());
      return true;
    }
    return Fail(std::move(message));
  }

  // Gives the hook the raw JSON text of one whole value. The reader skips the value first, as only
  // then is its end known, and the hook's result does not move the reader.
  bool Hook(const MessageTable& t, pb::Message* m) {
    std::size_t start;
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    if (!reader_.SkipValue(&start)) return false;
    const std::string_view text = TextFrom(start);
    absl::Status s = t.hook->Read(RawValue{kind, text}, m);
    if (!s.ok()) {
      // Keeps the hook's status for Finish, while the Fail below makes the reader fail so that all
      // callers unwind.
      hook_error_ = std::move(s);
      return Fail("type hook failed");
    }
    return true;
  }

  // Works only while the reader stands right at the end of the wanted value, so call it directly
  // after the skip. Offsets come from reader_, which means text_ has to be the same text.
  std::string_view TextFrom(std::size_t start) const {
    return full_text().substr(start, reader_.offset() - start);
  }
  std::string_view full_text() const { return text_; }

  bool Field(const FieldEntry& f, pb::Message* m, const pb::Reflection* r) {
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    // Null is settled before the field's shape is looked at. Apart from the hook case, kKube
    // clears the field, and kRest and kOwn leave whatever the message already held.
    if (kind == JsonKind::kNull) {
      // kOwn hands a null to a type hook of a singular message field.
      if (profile_ == Profile::kOwn && !f.repeated && f.message && f.message->hook) {
        // Taking the mutable message makes the field present even if the hook stores nothing for
        // null, and clearing it keeps older contents from showing through.
        pb::Message* inner = r->MutableMessage(m, f.fd);
        inner->Clear();
        return Hook(*f.message, inner);
      }
      if (!reader_.ReadNull()) return false;
      if (profile_ == Profile::kKube) r->ClearField(m, f.fd);
      return true;
    }
    if (f.map) return Map(f, m, r);
    if (f.repeated) return List(f, m, r);
    if (f.cpp == CppType::CPPTYPE_MESSAGE) {
      // kOwn replaces a message field that was already filled. kRest and kKube merge into it, so
      // subfields the JSON does not mention keep their values.
      if (profile_ == Profile::kOwn) r->ClearField(m, f.fd);
      return Message(*f.message, r->MutableMessage(m, f.fd));
    }
    return Singular(f, m, r);
  }

  bool List(const FieldEntry& f, pb::Message* m, const pb::Reflection* r) {
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    if (kind != JsonKind::kArray) return Mismatch(kind, "array");
    // kRest appends to items already in the message; the others replace them. The clearing comes
    // after the kind check, so a mismatch under kKube leaves the old list alone.
    if (profile_ != Profile::kRest) r->ClearField(m, f.fd);
    if (!reader_.BeginArray()) return false;
    for (int i = 0;; ++i) {
      bool done;
      if (!reader_.NextItem(&done)) return false;
      if (done) return true;
      path_.push_back(PathElem{&f, i, {}});
      JsonKind item;
      if (!reader_.PeekKind(&item)) return false;
      // Under kKube a null item becomes an empty message in a list of messages, while in a list of
      // scalars it goes on to Scalar and ends as a kind mismatch.
      if (item == JsonKind::kNull && profile_ != Profile::kKube) return Fail("null is not a valid list item");
      if (f.cpp == CppType::CPPTYPE_MESSAGE) {
        if (item == JsonKind::kNull) {
          if (!reader_.ReadNull()) return false;
          r->AddMessage(m, f.fd);
        } else if (!Message(*f.message, r->AddMessage(m, f.fd))) {
          return false;
        }
      } else if (!Scalar(f, m, r, /*add=*/true)) {
        return false;
      }
      path_.pop_back();
    }
  }

  bool Map(const FieldEntry& f, pb::Message* m, const pb::Reflection* r) {
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    if (kind != JsonKind::kObject) return Mismatch(kind, "object");
    // Only kOwn starts from an empty map; kRest and kKube add to the entries the message already
    // has.
    if (profile_ == Profile::kOwn) r->ClearField(m, f.fd);
    if (!reader_.BeginObject()) return false;
    const FieldEntry& kf = *f.map_key;
    const FieldEntry& vf = *f.map_value;
    std::string scratch;
    while (true) {
      std::string_view key;
      bool done;
      if (!reader_.NextMember(&key, &scratch, replace_, &done)) return false;
      if (done) return true;
      // The path takes its own copy of the key, since the view may point into scratch, which the
      // next member reuses.
      path_.push_back(PathElem{&f, -1, std::string(key), true});
      // The map is filled through its repeated view of entry messages. The entry is added before
      // its key and value are read, and nothing here compares the key with earlier ones.
      pb::Message* e = r->AddMessage(m, f.fd);
      const pb::Reflection* er = e->GetReflection();
      if (!MapKey(kf, key, e, er)) return false;
      JsonKind vk;
      if (!reader_.PeekKind(&vk)) return false;
      if (vk == JsonKind::kNull) {
        if (profile_ != Profile::kKube) return Fail("null is not a valid map value");
        // Under kKube the key stays, with the value type's default, since the entry already
        // exists.
        if (!reader_.ReadNull()) return false;
      } else if (vf.cpp == CppType::CPPTYPE_MESSAGE) {
        if (!Message(*vf.message, er->MutableMessage(e, vf.fd))) return false;
      } else {
        // If the value is an enum name to be skipped, the whole entry has to go, or its key would
        // remain with a default value. The entry was added last, so RemoveLast hits the right one.
        if (!Scalar(vf, e, er, /*add=*/false, /*drop_entry=*/[&] { r->RemoveLast(m, f.fd); })) return false;
      }
      path_.pop_back();
    }
  }

  bool MapKey(const FieldEntry& kf, std::string_view key, pb::Message* e, const pb::Reflection* er) {
    switch (kf.cpp) {
      case CppType::CPPTYPE_STRING: er->SetString(e, kf.fd, std::string(key)); return true;
      case CppType::CPPTYPE_BOOL:
        if (key == "true") {
          er->SetBool(e, kf.fd, true);
        } else if (key == "false") {
          er->SetBool(e, kf.fd, false);
        } else {
          return Fail(absl::StrCat("invalid map key ", textconv::QuoteEscaped(key), " for bool"));
        }
        return true;
      default: {
        // The remaining key types are integers. They are parsed with exact_only in each profile,
        // so "1.0" and "1e2" are refused as keys although kRest and kOwn take them as values.
        const bool is_unsigned = kf.cpp == CppType::CPPTYPE_UINT32 || kf.cpp == CppType::CPPTYPE_UINT64;
        const int bits = kf.cpp == CppType::CPPTYPE_INT32 || kf.cpp == CppType::CPPTYPE_UINT32 ? 32 : 64;
        uint64_t mag;
        bool neg;
        if (ParseInteger(key, true, is_unsigned, bits, &mag, &neg) != Num::kOk) {
          return Fail(absl::StrCat("invalid map key ", textconv::QuoteEscaped(key)));
        }
        // Negating in unsigned arithmetic stays defined for the lowest value too: magnitude 2^63
        // maps to itself and reads as INT64_MIN, where negating the signed value would overflow.
        const int64_t sv = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
        switch (kf.cpp) {
          case CppType::CPPTYPE_INT32: er->SetInt32(e, kf.fd, static_cast<int32_t>(sv)); break;
          case CppType::CPPTYPE_INT64: er->SetInt64(e, kf.fd, sv); break;
          case CppType::CPPTYPE_UINT32: er->SetUInt32(e, kf.fd, static_cast<uint32_t>(mag)); break;
          case CppType::CPPTYPE_UINT64: er->SetUInt64(e, kf.fd, mag); break;
          default: break;
        }
        return true;
      }
    }
  }

  bool Singular(const FieldEntry& f, pb::Message* m, const pb::Reflection* r) { return Scalar(f, m, r, false); }

  // Reads the number literal of an integer field: a JSON number or (kRest and
  // kOwn) a JSON string holding one. *kind tells what was found.
  bool IntegerLiteral(std::string_view* lit, std::string* scratch, JsonKind* kind) {
    if (!reader_.PeekKind(kind)) return false;
    if (*kind == JsonKind::kNumber) return reader_.ReadNumber(lit);
    if (*kind == JsonKind::kString && profile_ != Profile::kKube) return reader_.ReadStringView(lit, scratch, replace_);
    // For other kinds nothing is consumed and *lit is not set. The caller has to look at *kind
    // before using it, and can then still skip the value.
    return true;
  }

  // Reads one non-message value, appending it when `add` is set and otherwise setting the field.
  // drop_entry runs only when an enum name is skipped; Map uses it to take back its entry.
  template <typename Drop>
  bool Scalar(const FieldEntry& f, pb::Message* m, const pb::Reflection* r, bool add, Drop drop_entry) {
    const pb::FieldDescriptor* fd = f.fd;
    JsonKind kind;
    if (!reader_.PeekKind(&kind)) return false;
    switch (f.cpp) {
      case CppType::CPPTYPE_INT32:
      case CppType::CPPTYPE_INT64:
      case CppType::CPPTYPE_UINT32:
      case CppType::CPPTYPE_UINT64: {
        const bool is_unsigned = f.cpp == CppType::CPPTYPE_UINT32 || f.cpp == CppType::CPPTYPE_UINT64;
        const int bits = f.cpp == CppType::CPPTYPE_INT32 || f.cpp == CppType::CPPTYPE_UINT32 ? 32 : 64;
        const char* type_name = f.cpp == CppType::CPPTYPE_INT32 ? "int32" : f.cpp == CppType::CPPTYPE_INT64 ? "int64"
                                : f.cpp == CppType::CPPTYPE_UINT32 ? "uint32" : "uint64";
        std::string scratch;
        std::string_view lit;
        if (!IntegerLiteral(&lit, &scratch, &kind)) return false;
        if (kind != JsonKind::kNumber && kind != JsonKind::kString) return Mismatch(kind, type_name);
        if (kind == JsonKind::kString && profile_ == Profile::kKube) return Mismatch(kind, type_name);
        uint64_t mag;
        bool neg;
        // kKube wants plain digits, so 1.0 in an integer field is noted as invalid there, while
        // kRest and kOwn store 1.
        const Num res = ParseInteger(lit, profile_ == Profile::kKube, is_unsigned, bits, &mag, &neg);
        if (res == Num::kNotInteger) {
          return Invalid(absl::StrCat("invalid value for ", type_name, ": ", textconv::QuoteEscaped(lit)));
        }
        if (res == Num::kRange) return Invalid(absl::StrCat("value ", A(lit), " out of range for ", type_name));
        const int64_t sv = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
        switch (f.cpp) {
          case CppType::CPPTYPE_INT32:
            add ? r->AddInt32(m, fd, static_cast<int32_t>(sv)) : r->SetInt32(m, fd, static_cast<int32_t>(sv));
            break;
          case CppType::CPPTYPE_INT64: add ? r->AddInt64(m, fd, sv) : r->SetInt64(m, fd, sv); break;
          case CppType::CPPTYPE_UINT32:
            add ? r->AddUInt32(m, fd, static_cast<uint32_t>(mag)) : r->SetUInt32(m, fd, static_cast<uint32_t>(mag));
            break;
          default: add ? r->AddUInt64(m, fd, mag) : r->SetUInt64(m, fd, mag); break;
        }
        return true;
      }
      case CppType::CPPTYPE_DOUBLE:
      case CppType::CPPTYPE_FLOAT: {
        const bool is_float = f.cpp == CppType::CPPTYPE_FLOAT;
        double v;
        if (kind == JsonKind::kNumber) {
          std::string_view lit;
          if (!reader_.ReadNumber(&lit)) return false;
          // On a range error such as 1e400 from_chars leaves v unset, so the return has to come
          // before any use of v.
          auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
          if (res.ec == std::errc::result_out_of_range) return Invalid(absl::StrCat("value ", A(lit), " out of range"));
        } else if (kind == JsonKind::kString && profile_ != Profile::kKube) {
          std::string scratch;
          std::string_view s;
          if (!reader_.ReadStringView(&s, &scratch, replace_)) return false;
          if (s == "NaN") {
            v = std::numeric_limits<double>::quiet_NaN();
          } else if (s == "Infinity") {
            v = std::numeric_limits<double>::infinity();
          } else if (s == "-Infinity") {
            v = -std::numeric_limits<double>::infinity();
          } else {
            // A second reader holds the string to the JSON number form, and AtEnd refuses
            // leftovers, so "1x" is not taken as 1. kKube does not get here, hence the plain Fail.
            JsonReader inner(s);
            std::string_view lit;
            if (!inner.ReadNumber(&lit) || !inner.AtEnd()) return Fail(absl::StrCat("invalid value for double: ", textconv::QuoteEscaped(s)));
            auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
            if (res.ec == std::errc::result_out_of_range) return Fail(absl::StrCat("value ", A(lit), " out of range"));
          }
        } else {
          return Mismatch(kind, is_float ? "float" : "double");
        }
        if (is_float) {
          // The value was read as a double, so 1e39 gets this far and would not fit a float.
          // Infinity and NaN from their string forms pass the finiteness test and are stored.
          if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
            return Fail("value out of range for float");
          }
          add ? r->AddFloat(m, fd, static_cast<float>(v)) : r->SetFloat(m, fd, static_cast<float>(v));
        } else {
          add ? r->AddDouble(m, fd, v) : r->SetDouble(m, fd, v);
        }
        return true;
      }
      case CppType::CPPTYPE_BOOL: {
        if (kind != JsonKind::kBool) return Mismatch(kind, "bool");
        bool v;
        if (!reader_.ReadBool(&v)) return false;
        add ? r->AddBool(m, fd, v) : r->SetBool(m, fd, v);
        return true;
      }
      case CppType::CPPTYPE_STRING: {
        if (kind != JsonKind::kString) return Mismatch(kind, f.bytes ? "base64 string" : "string");
        std::string v;
        if (!reader_.ReadString(&v, replace_)) return false;
        if (f.bytes) {
          std::string decoded;
          if (!DecodeBase64(v, profile_ == Profile::kKube, &decoded)) {
            return Invalid(absl::StrCat("invalid base64 ", textconv::QuoteEscaped(v)));
          }
          v = std::move(decoded);
        }
        add ? r->AddString(m, fd, std::move(v)) : r->SetString(m, fd, std::move(v));
        return true;
      }
      case CppType::CPPTYPE_ENUM: {
        int v;
        bool skip = false;
        if (!EnumValue(f, kind, &v, &skip)) return false;
        // A skipped name stores nothing: a singular field keeps its state, a list gets no item,
        // and a map loses the entry begun for it.
        if (skip) {
          drop_entry();
          return true;
        }
        add ? r->AddEnumValue(m, fd, v) : r->SetEnumValue(m, fd, v);
        return true;
      }
      case CppType::CPPTYPE_MESSAGE:
        return Fail("internal: message read as scalar");
    }
    return true;
  }

  bool Scalar(const FieldEntry& f, pb::Message* m, const pb::Reflection* r, bool add) {
    return Scalar(f, m, r, add, [] {});
  }

  // *skip: kRest met a name the enumeration does not have (left unset).
  bool EnumValue(const FieldEntry& f, JsonKind kind, int* v, bool* skip) {
    const pb::EnumDescriptor* type = f.fd->enum_type();
    const std::string& enum_name = type->full_name();
    if (kind == JsonKind::kString && (profile_ != Profile::kKube || f.named_enum)) {
      // This offset may lie before white space. The kOwn error below moves forward to the opening
      // quote, so that it shows the name exactly as written in the JSON.
      const std::size_t start = reader_.offset();
      std::string name;
      if (!reader_.ReadString(&name, replace_)) return false;
      const pb::EnumValueDescriptor* ev = type->FindValueByName(name);
      if (ev != nullptr) {
        *v = ev->number();
        return true;
      }
      switch (profile_) {
        case Profile::kRest: *skip = true; return true;
        case Profile::kOwn: {
          std::size_t raw_start = start;
          const std::string_view all = full_text();
          while (raw_start < all.size() && all[raw_start] != '"') ++raw_start;
          return Fail(absl::StrCat("unknown value ", textconv::QuoteEscaped(all.substr(raw_start, reader_.offset() - raw_start)),
                                   " for enum ", enum_name));
        }
        case Profile::kKube: return Fail(absl::StrCat("proto: invalid value for enum ", enum_name, ": ", name));
      }
    }
    if (kind == JsonKind::kNumber) {
      std::string_view lit;
      if (!reader_.ReadNumber(&lit)) return false;
      uint64_t mag;
      bool neg;
      // Any number that fits 32 signed bits is accepted without a lookup, so values the enum does
      // not list are passed to reflection as they are.
      if (ParseInteger(lit, profile_ == Profile::kKube, false, 32, &mag, &neg) != Num::kOk) {
        if (f.named_enum) return Fail(absl::StrCat("proto: invalid input for enum ", enum_name, ": ", A(lit)));
        return Fail(absl::StrCat("invalid value for enum ", enum_name, ": ", A(lit)));
      }
      *v = static_cast<int>(neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag));
      return true;
    }
    if (f.named_enum) {
      // The value is skipped first because its raw text, which the message quotes, is known only
      // once the reader has reached its end.
      std::size_t start;
      if (!reader_.SkipValue(&start)) return false;
      return Fail(absl::StrCat("proto: invalid input for enum ", enum_name, ": ", A(TextFrom(start))));
    }
    return Mismatch(kind, "enum");
  }

 public:
  // Must be given the same text as the constructor, and before reading starts: hooks and enum
  // errors cut pieces out of it by the reader's offsets.
  void set_text(std::string_view text) { text_ = text; }

 private:
  const Profile profile_;
  JsonReader reader_;
  // Passed along with each object key and string that is read; off under kRest alone.
  const bool replace_;
  std::string_view text_;
  std::vector<PathElem> path_;
  // First error that kKube passed over. It stays empty in the other profiles, where the same
  // errors stop the read at once.
  std::string deferred_;
  absl::Status hook_error_;
};

absl::Status DecodeValue(std::string_view json, Profile profile, pb::Message* message, bool allow_empty) {
  Decoder d(profile, json);
  d.set_text(json);
  JsonReader& r = d.reader();
  // An empty text returns here with the message untouched, before the check for required fields.
  if (allow_empty && r.AtEnd()) return absl::OkStatus();
  const MessageTable& t = internal::TableFor(message->GetDescriptor(), profile);
  JsonKind kind;
  if (!r.PeekKind(&kind)) return d.Finish();
  // Such a top-level null leaves the message as it is. Under kRest, and for a kOwn type with a
  // hook, the null goes to Message, which offers it to the hook or reports a mismatch.
  const bool null_is_no_change =
      profile == Profile::kKube || (profile == Profile::kOwn && t.hook == nullptr);
  if (kind == JsonKind::kNull && null_is_no_change) {
    r.ReadNull();
  } else {
    // The result can be ignored because each failure is kept inside the decoder and comes out of
    // Finish.
    d.Message(t, message);
  }
  // Runs before Finish so that the error is reported, and only if the reader has not failed, which
  // keeps the first error. The path is empty by now, so no field is named.
  if (profile == Profile::kKube && !r.failed() && !r.AtEnd()) r.Fail("invalid character after top-level value");
  if (absl::Status s = d.Finish(); !s.ok()) return s;
  if (profile != Profile::kKube) {
    // Looks at the whole message after the read, so required fields that were set before the call
    // count as well.
    const std::string missing = FirstMissingRequired(*message);
    if (!missing.empty()) return absl::InvalidArgumentError(absl::StrCat("proto: required field ", missing, " not set"));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status Decode(std::string_view json, Profile profile, pb::Message* message) {
  return DecodeValue(json, profile, message, false);
}

absl::Status DecodeRestBody(std::string_view body, pb::Message* message) {
  return DecodeValue(body, Profile::kRest, message, true);
}

}  // namespace vorn::utils::protojson
