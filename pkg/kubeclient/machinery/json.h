// JSON of Kubernetes objects. Keys keep their order so that objects are
// written back the way they were read.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace vorn::kubeclient::inline machinery {

using Json = nlohmann::ordered_json;

// Parses text; the error says where the text stops being JSON, or where it
// nests too deeply to be read safely.
absl::StatusOr<Json> ParseJson(std::string_view text);

// Compact text of a value (invalid UTF-8 replaced, never throws).
std::string DumpJson(const Json& value);

// A value of the wrong JSON type: "json: cannot unmarshal number into field
// metadata.name of type string". Readers of records name the keys on the way
// out, innermost first, so the text says which field did not fit.
class WrongJsonType : public std::exception {
 public:
  WrongJsonType(std::string got, std::string want);
  void Within(std::string_view key);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string got_;
  std::string want_;
  std::string path_;
  std::string text_;
};

[[noreturn]] void ThrowWrongJsonType(const Json& j, std::string_view want);

namespace internal {

template <class T>
struct IsStringKeyedMap : std::false_type {};
template <class V, class C, class A>
struct IsStringKeyedMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class V, class A>
struct IsList<std::vector<V, A>> : std::true_type {};

template <class T>
std::string ScalarWord() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float" + std::to_string(8 * sizeof(T));
  } else {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  }
}

}  // namespace internal

// Texts, booleans and numbers are read only from values of their own JSON
// type (no number from true, no int32 from 1.5 or 2^31), lists and maps of
// them likewise; other types go to their own from_json.
template <class T>
void ReadJsonValue(const Json& j, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
  } else if constexpr (internal::IsList<T>::value) {
    if (!j.is_array()) ThrowWrongJsonType(j, "array");
    out.clear();
    out.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) ReadJsonValue(j[i], out[i]);
  } else if constexpr (internal::IsStringKeyedMap<T>::value) {
    if (!j.is_object()) ThrowWrongJsonType(j, "object");
    out.clear();
    for (const auto& [k, e] : j.items()) ReadJsonValue(e, out[k]);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) ThrowWrongJsonType(j, "string");
    out = j.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) ThrowWrongJsonType(j, "bool");
    out = j.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) ThrowWrongJsonType(j, internal::ScalarWord<T>());
    out = j.get<T>();
  } else if constexpr (std::is_integral_v<T>) {
    const std::string want = internal::ScalarWord<T>();
    if (j.is_number_unsigned()) {
      const auto v = j.get<uint64_t>();
      if (!std::in_range<T>(v)) ThrowWrongJsonType(j, want);
      out = static_cast<T>(v);
    } else if (j.is_number_integer()) {
      const auto v = j.get<int64_t>();
      if (!std::in_range<T>(v)) ThrowWrongJsonType(j, want);
      out = static_cast<T>(v);
    } else {
      ThrowWrongJsonType(j, want);
    }
  } else {
    j.get_to(out);
  }
}

// Reads a typed value from JSON as a status. The texts are our own: a
// library's exception that still comes through is not shown to callers.
template <class T>
absl::Status FromJson(const Json& j, T& out) {
  try {
    from_json(j, out);
  } catch (const Json::type_error&) {
    return absl::InvalidArgumentError("json: cannot unmarshal a value of the wrong JSON type");
  } catch (const Json::exception&) {
    return absl::InvalidArgumentError("json: cannot unmarshal the value");
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  return absl::OkStatus();
}

// Helpers for writing the omit-when-empty fields of Kubernetes objects.
template <class T>
void SetIfNotEmpty(Json& j, const char* key, const T& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace vorn::kubeclient::machinery
