/*
 * Turns text from a URL into protobuf field values through descriptors and reflection.
 * SetQueryField walks a field path down to the message that holds the field; SetPathParam binds a
 * route variable and goes through SetQueryField when the variable names a nested field. Both end
 * in Store, which switches on the field's type and takes integer and enum parsing from QueryForms
 * or PathForms, while message fields go on to SetWellKnown. Errors leave both entry points as
 * InvalidArgument, and the request may by then be partly filled.
 */
#include "pkg/portune/grpcgateway/mux/field_value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "absl/strings/escaping.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/util/time_util.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/utils/textconv/parse.h"
#include "pkg/utils/textconv/quote.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using utils::textconv::QuoteEscaped;

absl::Status Err(std::string text) { return absl::InvalidArgumentError(std::move(text)); }

std::string Msg(const absl::Status& st) { return std::string(st.message()); }

// Go's strconv.ParseFloat for the forms clients send.
absl::StatusOr<double> ParseFloat(std::string_view s, bool single) {
  // strtof and strtod need a terminating NUL, which a view does not promise, so the text is
  // copied.
  const std::string text(s);
  auto syntax = [&] { return Err("strconv.ParseFloat: parsing " + QuoteEscaped(s) + ": invalid syntax"); };
  // Both parsers skip leading spaces, so text that starts with one has to be refused beforehand.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return syntax();
  char* end = nullptr;
  errno = 0;
  // strtof rounds once to float; parsing as double and narrowing afterwards could round twice.
  const double v = single ? std::strtof(text.c_str(), &end) : std::strtod(text.c_str(), &end);
  // The whole text must be used up: 1.5x stops at the x and is refused, as is text with a NUL
  // inside.
  if (end != text.c_str() + text.size()) return syntax();
  // ERANGE may also report a result too small, which is let through; only an infinite one is
  // refused. 1e39 fails as a float but parses as a double, and a literal inf passes because it
  // raises no ERANGE.
  if (errno == ERANGE && std::isinf(v)) return Err("strconv.ParseFloat: parsing " + QuoteEscaped(s) + ": value out of range");
  return v;
}

// Texts of the URL are the caller's: one that is not UTF-8 is refused here,
// as a body's would be, rather than failing on its way to a service.
absl::Status CheckText(const FieldDescriptor* f, std::string_view s) {
  if (utils::textconv::ValidUtf8(s)) return absl::OkStatus();
  return Err("invalid UTF-8 in string field " + f->full_name());
}

absl::StatusOr<std::string> ParseBytes(std::string_view s) {
  std::string out;
  const absl::string_view in(s.data(), s.size());
  // Standard alphabet first, then the URL-safe one. Text with none of + / - _ decodes alike in
  // both, so the order does not change the result.
  if (absl::Base64Unescape(in, &out)) return out;
  if (absl::WebSafeBase64Unescape(in, &out)) return out;
  return Err("illegal base64 data at input byte 0");
}

// An enum value by name, or by its number parsed with `parse_number`.
template <class ParseNumber>
absl::StatusOr<int> ParseEnum(const google::protobuf::EnumDescriptor& e, std::string_view s, ParseNumber parse_number,
                              const std::string& failure) {
  // A name wins over a number, and a number counts only if the enum declares it. Every failure
  // returns the caller's text, so the number parser's own reason is dropped.
  if (const EnumValueDescriptor* v = e.FindValueByName(std::string(s))) return v->number();
  auto n = parse_number(s);
  if (!n.ok()) return Err(failure);
  if (const EnumValueDescriptor* v = e.FindValueByNumber(static_cast<int>(*n))) return v->number();
  return Err(failure);
}

// The value forms a query (or a nested path field) takes: decimal integers.
struct QueryForms {
  static absl::StatusOr<int64_t> Int(std::string_view s, int bits) { return utils::textconv::ParseInt(s, 10, bits); }
  static absl::StatusOr<uint64_t> Uint(std::string_view s, int bits) { return utils::textconv::ParseUint(s, 10, bits); }
  static absl::StatusOr<int> Enum(const google::protobuf::EnumDescriptor& e, std::string_view s) {
    return ParseEnum(e, s, [](std::string_view t) { return utils::textconv::ParseInt(t, 10, 64); },
                     QuoteEscaped(s) + " is not a valid value");
  }
};

// The forms of a top-level path variable: base-0 integers.
struct PathForms {
  // Base 0 takes the base from the prefix, so 0x10 is 16 here, while the decimal query form
  // refuses it.
  static absl::StatusOr<int64_t> Int(std::string_view s, int bits) { return utils::textconv::ParseInt(s, 0, bits); }
  static absl::StatusOr<uint64_t> Uint(std::string_view s, int bits) { return utils::textconv::ParseUint(s, 0, bits); }
  static absl::StatusOr<int> Enum(const google::protobuf::EnumDescriptor& e, std::string_view s) {
    return ParseEnum(e, s, [](std::string_view t) { return utils::textconv::ParseInt(t, 0, 32); },
                     std::string(s) + " is not valid");
  }
};

// Fills the messages that have a plain text form: Timestamp, FieldMask and the one-field wrappers,
// told apart by full name. The target is known only as a Message, so its fields are found by name
// and written through reflection.
absl::Status SetWellKnown(Message* target, std::string_view value) {
  const Descriptor* d = target->GetDescriptor();
  const Reflection* r = target->GetReflection();
  const std::string& name = d->full_name();
  auto field = [&](const char* n) { return d->FindFieldByName(n); };
  if (name == "google.protobuf.Timestamp") {
    // Parsed into a local first, so a bad time leaves the target's fields untouched.
    google::protobuf::Timestamp ts;
    if (!google::protobuf::util::TimeUtil::FromString(std::string(value), &ts)) {
      return Err("parsing time " + QuoteEscaped(value) + " as \"2006-01-02T15:04:05.999999999Z07:00\": cannot parse " +
                 QuoteEscaped(value) + " as \"2006\"");
    }
    r->SetInt64(target, field("seconds"), ts.seconds());
    r->SetInt32(target, field("nanos"), ts.nanos());
    return absl::OkStatus();
  }
  if (name == "google.protobuf.FieldMask") {
    // Paths are appended to those already there: a,b adds two, and an empty value adds one empty
    // path.
    for (absl::string_view p : absl::StrSplit(absl::string_view(value.data(), value.size()), ','))
      r->AddString(target, field("paths"), std::string(p));
    return absl::OkStatus();
  }
  // The name alone is not enough: google.protobuf.Value and ListValue fit the pattern too, but
  // have no field called value.
  const bool wrapper = name.starts_with("google.protobuf.") && name.ends_with("Value") && field("value") != nullptr &&
                       d->field_count() == 1;
  if (!wrapper) return Err("unsupported message type: " + QuoteEscaped(name));
  const FieldDescriptor* f = field("value");
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      auto v = ParseFloat(value, false);
      if (!v.ok()) return v.status();
      r->SetDouble(target, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      auto v = ParseFloat(value, true);
      if (!v.ok()) return v.status();
      // ParseFloat already rounded to float, so this narrowing loses nothing.
      r->SetFloat(target, f, static_cast<float>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      // Wrappers read decimal integers even for a path variable, as the forms chosen in Store are
      // not passed on to here.
      auto v = utils::textconv::ParseInt(value, 10, 64);
      if (!v.ok()) return v.status();
      r->SetInt64(target, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_INT32: {
      auto v = utils::textconv::ParseInt(value, 10, 32);
      if (!v.ok()) return v.status();
      r->SetInt32(target, f, static_cast<int32_t>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      auto v = utils::textconv::ParseUint(value, 10, 64);
      if (!v.ok()) return v.status();
      r->SetUInt64(target, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      auto v = utils::textconv::ParseUint(value, 10, 32);
      if (!v.ok()) return v.status();
      r->SetUInt32(target, f, static_cast<uint32_t>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      auto v = utils::textconv::ParseBool(value);
      if (!v.ok()) return v.status();
      r->SetBool(target, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // Strings and bytes share one C++ type, so the declared type decides: bytes are
      // base64-decoded, and only strings must be UTF-8.
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        auto v = ParseBytes(value);
        if (!v.ok()) return v.status();
        r->SetString(target, f, std::move(*v));
      } else {
        if (absl::Status st = CheckText(f, value); !st.ok()) return st;
        r->SetString(target, f, std::string(value));
      }
      return absl::OkStatus();
    }
    default:
      return Err("unsupported message type: " + QuoteEscaped(name));
  }
}

// Parses `value` for `f` and sets it (singular) or appends it (repeated).
template <class Forms>
absl::Status Store(Message* m, const FieldDescriptor* f, std::string_view value) {
  // The scalar, enum and string cases parse before they write, so a bad value leaves the field as
  // it was.
  const Reflection* r = m->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      // The field's width goes to the parser, and the cast relies on it to refuse what does not
      // fit, such as 3000000000 for an int32.
      auto v = Forms::Int(value, 32);
      if (!v.ok()) return v.status();
      rep ? r->AddInt32(m, f, static_cast<int32_t>(*v)) : r->SetInt32(m, f, static_cast<int32_t>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      auto v = Forms::Int(value, 64);
      if (!v.ok()) return v.status();
      rep ? r->AddInt64(m, f, *v) : r->SetInt64(m, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      auto v = Forms::Uint(value, 32);
      if (!v.ok()) return v.status();
      rep ? r->AddUInt32(m, f, static_cast<uint32_t>(*v)) : r->SetUInt32(m, f, static_cast<uint32_t>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      auto v = Forms::Uint(value, 64);
      if (!v.ok()) return v.status();
      rep ? r->AddUInt64(m, f, *v) : r->SetUInt64(m, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      auto v = ParseFloat(value, false);
      if (!v.ok()) return v.status();
      rep ? r->AddDouble(m, f, *v) : r->SetDouble(m, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      auto v = ParseFloat(value, true);
      if (!v.ok()) return v.status();
      rep ? r->AddFloat(m, f, static_cast<float>(*v)) : r->SetFloat(m, f, static_cast<float>(*v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      auto v = utils::textconv::ParseBool(value);
      if (!v.ok()) return v.status();
      rep ? r->AddBool(m, f, *v) : r->SetBool(m, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      auto v = Forms::Enum(*f->enum_type(), value);
      if (!v.ok()) return v.status();
      rep ? r->AddEnumValue(m, f, *v) : r->SetEnumValue(m, f, *v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string v(value);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        auto b = ParseBytes(value);
        if (!b.ok()) return b.status();
        v = std::move(*b);
      } else if (absl::Status st = CheckText(f, value); !st.ok()) {
        return st;
      }
      rep ? r->AddString(m, f, std::move(v)) : r->SetString(m, f, std::move(v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // The message is created before its text is parsed, so an error can leave an empty one in
      // the request.
      Message* target = rep ? r->AddMessage(m, f) : r->MutableMessage(m, f);
      return SetWellKnown(target, value);
    }
  }
  return Err("unsupported field type");
}


}  // namespace

// Each entry of path is one level down: {spec, replicas} with {3} sets replicas inside spec. The
// kind of the last field decides how many values are allowed: a pair for a map, one or more for a
// repeated field, exactly one otherwise.
absl::Status SetQueryField(Message* request, const std::vector<std::string>& path,
                           const std::vector<std::string>& values) {
  if (path.empty()) return Err("no field path");
  if (values.empty()) return Err("no value provided");
  Message* m = request;
  const FieldDescriptor* f = nullptr;
  for (size_t i = 0; i < path.size(); ++i) {
    f = FindFieldByNameOrJsonName(*m->GetDescriptor(), path[i]);
    if (f == nullptr) return absl::OkStatus();  // not a field of the request: some other parameter
    // The last name is not entered, so the loop ends with m as the message that holds f.
    if (i + 1 == path.size()) break;
    // Only a single message can be walked through; a repeated one would leave open which element
    // is meant.
    if (f->message_type() == nullptr || f->is_repeated()) return Err("invalid path: " + QuoteEscaped(path[i]) + " is not a message");
    // This creates the parent when absent, so an unknown name further down returns OK but leaves
    // the parent present.
    m = m->GetReflection()->MutableMessage(m, f);
  }
  const Reflection* r = m->GetReflection();
  // The synthetic oneof behind a proto3 optional field is not a real one, so such a field skips
  // this check.
  if (const auto* oneof = f->real_containing_oneof()) {
    if (const FieldDescriptor* set = r->GetOneofFieldDescriptor(*m, oneof)) {
      // Setting one member of a oneof clears the other, so a second member is refused rather than
      // replacing the first. A message member may be given again, a scalar one may not.
      if (f->message_type() == nullptr || set != f) return Err("field already set for oneof " + QuoteEscaped(oneof->name()));
    }
  }
  if (f->is_map()) {
    // For a map the values are a key and its value: {env, prod} adds the entry env with prod.
    if (values.size() != 2) {
      return Err("more than one value provided for key " + QuoteEscaped(values[0]) + " in map " +
                 QuoteEscaped(f->full_name()));
    }
    // Reflection shows a map as a repeated entry message with a key and a value field, which lets
    // Store fill both like ordinary fields.
    Message* entry = r->AddMessage(m, f);
    const Descriptor* ed = f->message_type();
    if (absl::Status st = Store<QueryForms>(entry, ed->map_key(), values[0]); !st.ok()) {
      return Err("parsing map key " + QuoteEscaped(f->name()) + ": " + Msg(st));
    }
    if (absl::Status st = Store<QueryForms>(entry, ed->map_value(), values[1]); !st.ok()) {
      return Err("parsing map value " + QuoteEscaped(f->name()) + ": " + Msg(st));
    }
    return absl::OkStatus();
  }
  if (f->is_repeated()) {
    // Values are added to what the field already holds, and those before a failing one stay: 1, 2,
    // x leaves 1 and 2 in an integer list.
    for (const std::string& v : values) {
      if (absl::Status st = Store<QueryForms>(m, f, v); !st.ok()) {
        return Err("parsing list " + QuoteEscaped(f->name()) + ": " + Msg(st));
      }
    }
    return absl::OkStatus();
  }
  if (values.size() > 1) {
    return Err("too many values for field " + QuoteEscaped(f->name()) + ": " + absl::StrJoin(values, ", "));
  }
  // An empty list was refused at the top and a longer one just above, so there is exactly one
  // value.
  if (absl::Status st = Store<QueryForms>(m, f, values[0]); !st.ok()) {
    return Err("parsing field " + QuoteEscaped(f->name()) + ": " + Msg(st));
  }
  return absl::OkStatus();
}

absl::Status SetPathParam(Message* request, const PathParam& param, std::string_view value) {
  auto mismatch = [&](const absl::Status& st) {
    return Err("type mismatch, parameter: " + param.name + ", error: " + Msg(st));
  };
  // A nested variable such as spec.replicas follows the query rules, so its integers are decimal
  // and the oneof check applies. The single-field code below does neither.
  if (param.fields.size() > 1) {
    std::vector<std::string> names;
    for (const FieldDescriptor* f : param.fields) names.push_back(f->name());
    if (absl::Status st = SetQueryField(request, names, {std::string(value)}); !st.ok()) return mismatch(st);
    return absl::OkStatus();
  }
  // The variable must be bound to at least one field, as the first is read without a check.
  const FieldDescriptor* f = param.fields[0];
  const Reflection* r = request->GetReflection();
  // A path variable supplies one text, but a map entry needs both a key and a value.
  if (f->is_map()) return mismatch(Err("map fields cannot be bound by the path"));
  if (f->is_repeated()) {
    // Cleared first, so the path replaces what the request held instead of adding to it. 3,5 gives
    // two elements, and an empty value gives a string field one empty element.
    r->ClearField(request, f);
    for (absl::string_view part : absl::StrSplit(absl::string_view(value.data(), value.size()), ',')) {
      if (absl::Status st = Store<PathForms>(request, f, std::string_view(part.data(), part.size())); !st.ok()) {
        return mismatch(st);
      }
    }
    return absl::OkStatus();
  }
  // A message is filled in place, and FieldMask paths would pile up on the old ones without this.
  // A scalar needs no clearing because setting it overwrites the old value.
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) r->ClearField(request, f);
  if (absl::Status st = Store<PathForms>(request, f, value); !st.ok()) return mismatch(st);
  return absl::OkStatus();
}

}  // namespace vorn::portune::grpcgateway::mux
