// Small text helpers shared by the services.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorn::utils::strings {

// Decoded standard base64 (padding required, CR and LF skipped); the input
// unchanged when it is not valid base64.
std::string AttemptDecodeBase64(const std::string& text);

// The JSON text of a value, with the system's escaping.
std::string StructToString(const nlohmann::json& value);

// Blank: empty after trimming U+0020 only (tabs and line breaks count).
bool IsBlank(std::string_view text);
inline bool NotBlank(std::string_view text) { return !IsBlank(text); }
inline bool IsEmptyP(const std::string* text) { return text == nullptr || text->empty(); }

// A set of texts; order is not kept.
class String {
 public:
  String() = default;
  explicit String(std::initializer_list<std::string> texts) { for (const auto& t : texts) set_.insert(t); }
  template <class... T>
  String& Add(const T&... texts) {
    (set_.insert(std::string(texts)), ...);
    return *this;
  }
  size_t Len() const { return set_.size(); }
  bool Has(const std::string& t) const { return set_.contains(t); }
  std::vector<std::string> List() const { return {set_.begin(), set_.end()}; }

 private:
  std::unordered_set<std::string> set_;
};

template <class... T>
String NewString(const T&... texts) {
  String s;
  s.Add(texts...);
  return s;
}

template <class T>
std::unique_ptr<T> AnyP(T value) {
  return std::make_unique<T>(std::move(value));
}

}  // namespace vorn::utils::strings
