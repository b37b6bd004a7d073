/*
 * Writes JSON values as compact text and reads configuration data back in. Both WriteJSON
 * overloads run the same recursive Append, which hands floating-point numbers to AppendDouble and
 * strings to the shared escaper. ReadDataJSON parses first and then turns every number into a
 * double, so numbers read through it are later written by AppendDouble alone.
 */
#include "pkg/portune/biz/device/object_json.h"

#include <charconv>
#include <cmath>

#include "pkg/utils/depthlimit/json_parse.h"
#include "pkg/utils/protojson/json_text.h"

namespace vorn::portune::biz::device {
namespace {

// Used for keys and string values alike, so both are escaped by the same rules.
constexpr utils::protojson::EscapeOptions kEscape{.html_safe = true, .replace_invalid = true};

// Plain decimals between 1e-6 and 1e21, the exponent form outside, with the
// exponent's leading zero dropped ("1e-7", "1e+21"). Either way the digits
// are the shortest that read back to the same double.
void AppendDouble(std::string& out, double v) {
  // JSON has no text for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision argument, to_chars gives the shortest digits that round-trip. The longest
  // such text, as in "-2.2250738585072014e-308", has 24 characters, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // "-1.2345e+19"
  const size_t e = sci.find('e');
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  const double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string text(sci);
    const size_t n = text.size();
    // "1e-07" becomes "1e-7". Positive exponents are at least 21 here and have no leading zero to
    // drop.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    out += text;
    return;
  }
  std::string digits;
  // Keeps digits only: "-1.2345e+19" yields "12345", and the sign is put back below.
  for (char c : sci.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Negative zero is not less than 0, so it is written as plain "0".
  if (v < 0) out += '-';
  if (abs == 0) {
    out += '0';
  } else if (exp < 0) {
    // 0.00012 arrives as "1.2e-04": three zeros after the point, then "12".
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // 1500 has digits "15" and exponent 3, so two zeros are added; 3 needs none.
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // 12.5 has digits "125" and exponent 1, so the point goes after two digits.
    out += digits.substr(0, exp + 1);
    out += '.';
    out += digits.substr(exp + 1);
  }
}

template <class J>
void Append(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    // Integers skip the double path, so large ones keep every digit.
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      AppendDouble(out, v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      utils::protojson::AppendJsonString(&out, v.template get_ref<const std::string&>(), kEscape);
      return;
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        Append(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // Follows the container's own order: insertion order for ObjectJson, sorted keys for
      // DataJson.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        utils::protojson::AppendJsonString(&out, it.key(), kEscape);
        out += ':';
        Append(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string WriteJSON(const ObjectJson& value) {
  std::string out;
  Append(out, value);
  return out;
}

std::string WriteJSON(const DataJson& value) {
  std::string out;
  Append(out, value);
  return out;
}

// Works in place and recurses into arrays and object values. Integers beyond 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
void NumbersToDoubles(DataJson& value) {
  if (value.is_number()) {
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (auto& e : value) NumbersToDoubles(e);
  }
}

absl::StatusOr<DataJson> ReadDataJSON(std::string_view text) {
  auto value = utils::depthlimit::ParseJson<DataJson>(text);
  if (!value.ok()) return value.status();
  NumbersToDoubles(*value);
  return value;
}

}  // namespace vorn::portune::biz::device
