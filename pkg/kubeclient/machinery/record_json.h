// JSON of custom-resource records, declared as a table of fields. Each record
// type offers, next to its declaration,
//
//   constexpr auto JsonFields(const MyRecord*) {
//     return std::tuple{kubeclient::Inline(&MyRecord::type_meta),
//                       kubeclient::Always("metadata", &MyRecord::metadata),
//                       kubeclient::OmitEmpty("description", &MyRecord::description)};
//   }
//
// and `using kubeclient::to_json; using kubeclient::from_json;` in its
// namespace. Keys are written in table order. The value types say what
// "absent" is: std::optional for a value that may be absent (written as null
// when Always, left out when OmitEmpty), std::vector and std::map for lists
// and maps (an absent and an empty one are the same; wrap them in
// std::optional where JSON tells null from []). A nested record is always
// written, even when OmitEmpty. Reading ignores keys the table does not name;
// a null or missing key leaves the field at its zero value; a value of the
// wrong JSON type fails the reading with WrongJsonType naming the field.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline machinery {

enum class Emit { kAlways, kOmitEmpty };

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  Emit emit;
};

template <class C, class M>
constexpr Field<C, M> Always(std::string_view key, M C::*member) {
  return {key, member, Emit::kAlways};
}
template <class C, class M>
constexpr Field<C, M> OmitEmpty(std::string_view key, M C::*member) {
  return {key, member, Emit::kOmitEmpty};
}
// Type metadata written inline at the top level: "kind", "apiVersion", each
// left out when empty.
template <class C>
constexpr Field<C, TypeMeta> Inline(TypeMeta C::*member) {
  return {"", member, Emit::kOmitEmpty};
}

// The fields of a Kubernetes object record K: type metadata inline,
// "metadata", "spec" and, where K has one, "status", all always written.
template <class K>
constexpr auto ObjectFields() {
  if constexpr (requires { &K::status; }) {
    return std::tuple{Inline(&K::type_meta), Always("metadata", &K::metadata), Always("spec", &K::spec),
                      Always("status", &K::status)};
  } else {
    return std::tuple{Inline(&K::type_meta), Always("metadata", &K::metadata), Always("spec", &K::spec)};
  }
}

template <class T>
concept Record = requires(const T* p) { JsonFields(p); };

namespace internal {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

[[noreturn]] inline void WrongKind(const Json& j, std::string_view want) { ThrowWrongJsonType(j, want); }

}  // namespace internal

template <Record T>
void WriteRecord(Json& j, const T& v);
template <Record T>
void ReadRecord(const Json& j, T& v);

template <class T>
Json EncodeValue(const T& v) {
  if constexpr (internal::IsOptional<T>::value) {
    return v ? EncodeValue(*v) : Json(nullptr);
  } else if constexpr (internal::IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(EncodeValue(e));
    return a;
  } else if constexpr (internal::IsStringMap<T>::value) {
    Json o = Json::object();
    for (const auto& [k, e] : v) o[k] = EncodeValue(e);
    return o;
  } else if constexpr (Record<T>) {
    Json j;
    WriteRecord(j, v);
    return j;
  } else {
    return Json(v);
  }
}

// What Go's omitempty leaves out: "", 0, false, an absent value, an empty list
// or map. Records are never empty.
template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (internal::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (internal::IsVector<T>::value || internal::IsStringMap<T>::value ||
                       std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <class T>
void DecodeValue(const Json& j, T& out) {
  if (j.is_null()) {
    out = T{};
    return;
  }
  if constexpr (internal::IsOptional<T>::value) {
    out.emplace();
    DecodeValue(j, *out);
  } else if constexpr (internal::IsVector<T>::value) {
    if (!j.is_array()) internal::WrongKind(j, "array");
    out.clear();
    out.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) DecodeValue(j[i], out[i]);
  } else if constexpr (internal::IsStringMap<T>::value) {
    if (!j.is_object()) internal::WrongKind(j, "object");
    out.clear();
    for (const auto& [k, e] : j.items()) DecodeValue(e, out[k]);
  } else if constexpr (Record<T>) {
    ReadRecord(j, out);
  } else if constexpr (std::is_same_v<T, Json>) {
    out = j;
  } else {
    ReadJsonValue(j, out);
  }
}

namespace internal {

template <class C, class M>
void WriteField(Json& j, const C& v, const Field<C, M>& f) {
  const M& m = v.*(f.member);
  if constexpr (std::is_same_v<M, TypeMeta>) {
    WriteTypeMeta(j, m);
  } else {
    if (f.emit == Emit::kOmitEmpty && IsEmptyValue(m)) return;
    j[std::string(f.key)] = EncodeValue(m);
  }
}

template <class C, class M>
void ReadField(const Json& j, C& v, const Field<C, M>& f) {
  M& m = v.*(f.member);
  if constexpr (std::is_same_v<M, TypeMeta>) {
    ReadTypeMeta(j, m);
  } else {
    auto it = j.find(std::string(f.key));
    if (it == j.end()) return;
    try {
      DecodeValue(*it, m);
    } catch (WrongJsonType& e) {
      e.Within(f.key);
      throw;
    }
  }
}

}  // namespace internal

template <Record T>
void WriteRecord(Json& j, const T& v) {
  j = Json::object();
  std::apply([&](const auto&... f) { (internal::WriteField(j, v, f), ...); },
             JsonFields(static_cast<const T*>(nullptr)));
}

template <Record T>
void ReadRecord(const Json& j, T& v) {
  if (!j.is_object()) internal::WrongKind(j, "object");
  std::apply([&](const auto&... f) { (internal::ReadField(j, v, f), ...); },
             JsonFields(static_cast<const T*>(nullptr)));
}

// Found by argument-dependent lookup through using-declarations in the
// records' namespaces, so nlohmann::json and the kube clients can convert them.
template <Record T>
void to_json(Json& j, const T& v) {
  WriteRecord(j, v);
}
template <Record T>
void from_json(const Json& j, T& v) {
  v = T{};
  ReadRecord(j, v);
}

// The record (or list) of a JSON text or value; the error says what did not fit.
template <class T>
absl::StatusOr<T> Decode(const Json& j) {
  T out;
  if (auto st = FromJson(j, out); !st.ok()) return st;
  return out;
}
template <class T>
absl::StatusOr<T> Decode(std::string_view text) {
  auto j = ParseJson(text);
  if (!j.ok()) return j.status();
  return Decode<T>(*j);
}
template <class T>
std::string Encode(const T& v) {
  return DumpJson(EncodeValue(v));
}

}  // namespace vorn::kubeclient::machinery
