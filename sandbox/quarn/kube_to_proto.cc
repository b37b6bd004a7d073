/*
 * Copies JSON objects into protobuf messages by reflection, matching keys to fields by name, so a
 * new message needs no code of its own here. FillFromKube walks the message's fields, looks up a
 * value for each and hands it to the map, repeated or singular path; nested objects come back to
 * it recursively. Keys without a field are dropped, and values that do not convert are generally
 * skipped without an error. The accessors at the end reach a single field by name on any message,
 * and treat an unknown name or a wrong type as empty, zero, false or null.
 */
#include "sandbox/quarn/kube_to_proto.h"

#include <cctype>
#include <map>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/time/time.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// Folds spellings together, so "Not-Ready", "not ready" and "NOT_READY" all become "not_ready".
std::string Normalize(std::string s) {
  for (auto& c : s) {
    // The unsigned cast is needed because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == ' ' || c == '-') c = '_';
  }
  return s;
}

// The JSON value a field takes from an object, or null.
const Json* ValueFor(const Json& object, const FD* f, const std::map<std::string, const Json*>& folded) {
  // Exact spellings win over case-folded ones. For a field pod_ip, whose JSON name is podIp, the
  // key "podIP" misses both exact lookups and is found in folded as "podip".
  if (auto it = object.find(f->json_name()); it != object.end()) return &*it;
  if (auto it = object.find(f->name()); it != object.end()) return &*it;
  if (auto it = folded.find(absl::AsciiStrToLower(f->json_name())); it != folded.end()) return it->second;
  if (auto it = folded.find(absl::AsciiStrToLower(f->name())); it != folded.end()) return it->second;
  return nullptr;
}

// Numbers and other values turn into their JSON text, so a port of 8080 fits a string field as
// "8080". Strings avoid dump, which would add quotes.
std::string AsText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::optional<int64_t> AsInt(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    int64_t n = 0;
    // Plain digits are tried before a timestamp: "42" gives 42, and "1970-01-02T00:00:00Z" gives
    // 86400, which lets Kubernetes time strings fill integer fields as Unix seconds.
    if (absl::SimpleAtoi(s, &n)) return n;
    return ParseRfc3339(s);
  }
  return std::nullopt;
}

std::optional<double> AsDouble(const Json& v) {
  if (v.is_number()) return v.get<double>();
  double d = 0;
  if (v.is_string() && absl::SimpleAtod(v.get<std::string>(), &d)) return d;
  // Takes plain numbers only: a quantity such as "250m" gives no value, and the field stays as it
  // was.
  return std::nullopt;
}

std::optional<int> AsEnum(const FD* f, const Json& v) {
  // A number is passed on without checking that the enum declares it; only names are looked up.
  if (v.is_number_integer()) return v.get<int>();
  if (!v.is_string()) return std::nullopt;
  const pb::EnumValueDescriptor* ev = FindEnumValue(f->enum_type(), v.get<std::string>());
  if (!ev) return std::nullopt;
  return ev->number();
}

void SetScalar(pb::Message& m, const FD* f, const Json& v) {
  const pb::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      if (f->type() == FD::TYPE_BYTES) {
        std::string raw;
        // Kubernetes writes bytes as base64 in JSON, as in a Secret's data. Text that does not
        // decode leaves the field alone.
        if (v.is_string() && absl::Base64Unescape(v.get<std::string>(), &raw)) r->SetString(&m, f, raw);
      } else if (!v.is_null()) {
        // Null has to be caught in this function because map values arrive here without the null
        // test FillFromKube makes for fields; AsText would store it as "null".
        r->SetString(&m, f, AsText(v));
      }
      break;
    case FD::CPPTYPE_INT32:
      if (auto n = AsInt(v)) r->SetInt32(&m, f, static_cast<int32_t>(*n));
      break;
    case FD::CPPTYPE_INT64:
      if (auto n = AsInt(v)) r->SetInt64(&m, f, *n);
      break;
    case FD::CPPTYPE_UINT32:
      if (auto n = AsInt(v)) r->SetUInt32(&m, f, static_cast<uint32_t>(*n));
      break;
    case FD::CPPTYPE_UINT64:
      if (auto n = AsInt(v)) r->SetUInt64(&m, f, static_cast<uint64_t>(*n));
      break;
    case FD::CPPTYPE_DOUBLE:
      if (auto d = AsDouble(v)) r->SetDouble(&m, f, *d);
      break;
    case FD::CPPTYPE_FLOAT:
      if (auto d = AsDouble(v)) r->SetFloat(&m, f, static_cast<float>(*d));
      break;
    case FD::CPPTYPE_BOOL:
      if (v.is_boolean()) r->SetBool(&m, f, v.get<bool>());
      // Only the exact text "true" is true; any other string, "True" included, sets false.
      if (v.is_string()) r->SetBool(&m, f, v.get<std::string>() == "true");
      break;
    case FD::CPPTYPE_ENUM:
      if (auto e = AsEnum(f, v)) r->SetEnumValue(&m, f, *e);
      break;
    case FD::CPPTYPE_MESSAGE:
      // MutableMessage marks the field present even for an empty object. MendPod relies on that to
      // see a container state given as {}.
      if (v.is_object()) FillFromKube(v, *r->MutableMessage(&m, f));
      break;
  }
}

// Elements that do not convert are skipped, so the field can end up shorter than the array and
// positions need not line up.
void AddRepeated(pb::Message& m, const FD* f, const Json& v) {
  const pb::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      r->AddString(&m, f, AsText(v));
      break;
    case FD::CPPTYPE_INT32:
      if (auto n = AsInt(v)) r->AddInt32(&m, f, static_cast<int32_t>(*n));
      break;
    case FD::CPPTYPE_INT64:
      if (auto n = AsInt(v)) r->AddInt64(&m, f, *n);
      break;
    case FD::CPPTYPE_DOUBLE:
      if (auto d = AsDouble(v)) r->AddDouble(&m, f, *d);
      break;
    case FD::CPPTYPE_BOOL:
      if (v.is_boolean()) r->AddBool(&m, f, v.get<bool>());
      break;
    case FD::CPPTYPE_ENUM:
      if (auto e = AsEnum(f, v)) r->AddEnumValue(&m, f, *e);
      break;
    case FD::CPPTYPE_MESSAGE:
      if (v.is_object()) FillFromKube(v, *r->AddMessage(&m, f));
      break;
    default:
      break;
  }
}

}  // namespace

void FillFromKube(const Json& object, pb::Message& message) {
  if (!object.is_object()) return;
  std::map<std::string, const Json*> folded;
  // Holds pointers into object, which stays unchanged during the fill. When two keys differ only
  // in case, emplace keeps the first.
  for (auto it = object.begin(); it != object.end(); ++it) folded.emplace(absl::AsciiStrToLower(it.key()), &it.value());
  const pb::Descriptor* d = message.GetDescriptor();
  const pb::Reflection* r = message.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    const Json* v = ValueFor(object, f, folded);
    // An absent or null value leaves the field as it was, so filling does not reset a message that
    // is already in use.
    if (!v || v->is_null()) continue;
    // Tested before is_repeated, which is also true for maps, since reflection presents a map as
    // repeated key and value entries.
    if (f->is_map()) {
      if (!v->is_object()) continue;
      const FD* key = f->message_type()->map_key();
      const FD* value = f->message_type()->map_value();
      for (auto it = v->begin(); it != v->end(); ++it) {
        pb::Message* entry = r->AddMessage(&message, f);
        // The key is set as a string, so a map field reached here must have string keys.
        entry->GetReflection()->SetString(entry, key, it.key());
        SetScalar(*entry, value, it.value());
      }
    } else if (f->is_repeated()) {
      if (!v->is_array()) continue;
      // Elements are appended to those already present, so filling the same message twice doubles
      // its lists.
      for (const auto& e : *v) AddRepeated(message, f, e);
    } else {
      SetScalar(message, f, *v);
    }
  }
}

std::optional<int64_t> ParseRfc3339(const std::string& text) {
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, text, &t, &err)) return std::nullopt;
  // Whole seconds only; a fraction in the text is dropped.
  return absl::ToUnixSeconds(t);
}

// An exact name wins; otherwise the first declared value that is equal after Normalize is taken,
// so "not ready" finds Not_Ready. Null means no match.
const pb::EnumValueDescriptor* FindEnumValue(const pb::EnumDescriptor* e, const std::string& name) {
  if (const auto* v = e->FindValueByName(name)) return v;
  std::string want = Normalize(name);
  for (int i = 0; i < e->value_count(); ++i) {
    if (Normalize(e->value(i)->name()) == want) return e->value(i);
  }
  return nullptr;
}

std::string StringField(const pb::Message& m, const std::string& field) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  // Bytes fields pass this test too, as protobuf gives them the same C++ type as strings.
  if (!f || f->is_repeated() || f->cpp_type() != FD::CPPTYPE_STRING) return "";
  return m.GetReflection()->GetString(m, f);
}

// Enums come back as their number and 32-bit values are widened. The 0 for an unknown or
// unsupported field looks the same as a stored 0.
int64_t IntField(const pb::Message& m, const std::string& field) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  if (!f || f->is_repeated()) return 0;
  const pb::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT32:
      return r->GetInt32(m, f);
    case FD::CPPTYPE_INT64:
      return r->GetInt64(m, f);
    case FD::CPPTYPE_ENUM:
      return r->GetEnumValue(m, f);
    default:
      return 0;
  }
}

bool BoolField(const pb::Message& m, const std::string& field) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  if (!f || f->is_repeated() || f->cpp_type() != FD::CPPTYPE_BOOL) return false;
  return m.GetReflection()->GetBool(m, f);
}

std::string EnumField(const pb::Message& m, const std::string& field) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  if (!f || f->is_repeated() || f->cpp_type() != FD::CPPTYPE_ENUM) return "";
  const pb::EnumValueDescriptor* v = m.GetReflection()->GetEnum(m, f);
  return v ? v->name() : "";
}

// Tells whether the message type declares the field, not whether a value is set in it.
bool HasField(const pb::Message& m, const std::string& field) {
  return m.GetDescriptor()->FindFieldByName(field) != nullptr;
}

bool SetStringField(pb::Message& m, const std::string& field, const std::string& value) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  if (!f || f->is_repeated() || f->cpp_type() != FD::CPPTYPE_STRING) return false;
  m.GetReflection()->SetString(&m, f, value);
  return true;
}

// Asking for the submessage creates it, so the field counts as present afterwards even if the
// caller writes nothing.
pb::Message* MutableMessageField(pb::Message& m, const std::string& field) {
  const FD* f = m.GetDescriptor()->FindFieldByName(field);
  if (!f || f->is_repeated() || f->cpp_type() != FD::CPPTYPE_MESSAGE) return nullptr;
  return m.GetReflection()->MutableMessage(&m, f);
}

void SetCluster(pb::Message& m, const std::string& cluster) {
  const FD* f = m.GetDescriptor()->FindFieldByName("metadata");
  // The type name is checked so that a metadata field of another type is left untouched; messages
  // without metadata pass through unchanged.
  if (!f || f->cpp_type() != FD::CPPTYPE_MESSAGE || f->message_type()->full_name() != "quarn.io.api.types.ObjectMeta") return;
  SetStringField(*m.GetReflection()->MutableMessage(&m, f), "cluster", cluster);
}

}  // namespace vorn::sandbox::quarn
